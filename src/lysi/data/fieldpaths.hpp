// The instruction sets TextBuffer::put_fixed_fields and put_fixed_rows can format table fields
// with, so that tests run every one of them on one machine. Not an interface of the library:
// nothing outside src/lysi/data/, its tests and the benchmarks includes it.
#pragma once

namespace lysi {

// Ordered from narrowest to widest.
enum class FieldsPath { kScalar, kSse2, kAvx2 };

// The widest path this processor has: AVX2 where it has it, else SSE2 on x86-64, else scalar.
FieldsPath widest_fields_path();

// Makes put_fixed_fields take path from now on (the widest path where path is wider than
// that); returns the path taken before. Every path writes the same text.
FieldsPath use_fields_path(FieldsPath path);

}  // namespace lysi
