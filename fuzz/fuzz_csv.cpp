// Fuzz target: a CSV export read the way lysi import reads it, with the options chosen by the
// first byte (separator detected or given, a time format, decimal comma, scaling, error codes)
// and by the length of the input (the lines of the names and readings, the time in one or two
// fields, the masses by pattern or by a list of names, the means of intervals).
// A faulty file ends with ImportError, which is an expected outcome; anything else that escapes
// is a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "companion/import/average.hpp"
#include "companion/import/convert.hpp"
#include "companion/import/error.hpp"
#include "companion/import/header.hpp"

namespace {

constexpr std::size_t kMaxInput = 64 << 10;

using namespace lysi::companion::import;

constexpr std::array<const char*, 4> kFormats = {"", "%d.%m.%Y %H:%M:%S", "%m/%d/%Y %I:%M:%S %p",
                                                 "%Y %j %T"};
constexpr std::array<char, 4> kSeparators = {0, ',', ';', '\t'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput || size == 0) return -1;
    const unsigned choice = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    ImportOptions options;
    options.sw_pattern = (choice & 0x10) ? "Tank {n} (kg)" : "Sw_{n}";
    options.lys_pattern = (choice & 0x10) ? "Lysimeter {n} (kg)" : "Lys_{n}";
    if ((choice & 3) != 0) options.time_formats = {kFormats[choice & 3]};
    const std::size_t more = size % 16;
    if (more & 1) {
        options.header_line = 2;
        options.data_line = 4;  // a title before the names, units between them and the readings
    }
    if (more & 2) options.time_column = "Datum,Uhrzeit";
    if (more & 4) {
        options.sw_pattern = "Sw_1,Sw_2";
        options.lys_pattern = (choice & 0x10) ? "Lysimeter {n} (kg)" : "Lys_1,Lys_2";
    }
    options.separator = kSeparators[(choice >> 2) & 3];
    options.decimal_comma = (choice & 0x20) != 0 && options.separator != ',';
    if (choice & 0x40) options.missing = {-99.8, 999.8};
    if (choice & 0x80) {
        parse_factor("0.001", options.scale_sw);
        parse_factor("1e3", options.scale_lys);
    }
    try {
        const TableHeader header = read_header(text, "fuzz.csv", options.separator,
                                               CsvLines{options.header_line, options.data_line});
        const Columns columns = find_columns(header, options, "fuzz.csv");
        ConvertedFile file;
        RowConverter(options, columns, header, "fuzz.csv").convert(text, file);
        if (more & 8) {
            std::size_t written = 0;
            Averager means(1 + static_cast<std::int64_t>(choice % 7),
                           static_cast<std::size_t>(2 * columns.nlys()),
                           [&](std::string_view line) { written += line.size(); });
            std::vector<double> values(static_cast<std::size_t>(2 * columns.nlys()));
            for (const ConvertedRow& row : file.rows) {
                read_values(file.line(row), values.size(), values.data());
                means.add(row.stamp, values.data());
            }
            means.finish();
        }
    } catch (const ImportError&) {
    }
    return 0;
}
