#include "lysi/data/textlines.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lysi {

bool read_whole_file(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    // Reading into space of the file's size keeps a large file from being copied or held twice;
    // a file that is larger than it said (or has no size) still gets read to its end.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::size_t used = 0;
    out.resize(ec ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1);
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(out.data() + used, 1, out.size() - used, f);
        used += got;
        if (used < out.size()) {
            ok = std::ferror(f) == 0;
            break;
        }
        out.resize(out.size() * 2);
    }
    out.resize(used);
    std::fclose(f);
    return ok;
}

int nextline(TextCursor& file) {
    const std::string_view t = file.text;
    if (file.pos >= t.size()) return -1;
    const void* lf = std::memchr(t.data() + file.pos, '\n', t.size() - file.pos);
    if (lf == nullptr) {
        file.pos = t.size();
        return -1;
    }
    file.pos = static_cast<std::size_t>(static_cast<const char*>(lf) - t.data()) + 1;
    return 0;
}

std::int32_t datalines(TextCursor& file) {
    const std::string_view t = file.text;
    std::size_t begin = file.pos < t.size() ? file.pos : t.size();
    // Find the end of the last line that holds something besides its line end.
    std::size_t end = t.size();
    while (end > begin) {
        if (t[end - 1] == '\n') {
            --end;
            if (end > begin && t[end - 1] == '\r') --end;
        } else {
            break;
        }
    }
    std::int64_t line_ends = 0;
    const char* const stop = t.data() + end;
    for (const char* p = t.data() + begin;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)))) !=
         nullptr;
         ++p)
        ++line_ends;
    const std::int64_t count = end > begin ? line_ends + 1 : 0;
    file.pos = 0;
    // More lines than a count holds cannot fit into memory either; the allocation reports it.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace lysi
