// Fuzz target: a TOA5 file read the way lysi import reads it (header, columns Sw_{n} and
// Lys_{n} or a list of names, the time in one field or two, every row converted), then merged
// with a copy of itself shifted into an overlap and averaged over intervals. A
// faulty file ends with ImportError, which is an expected outcome; anything else that escapes
// is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "companion/import/average.hpp"
#include "companion/import/convert.hpp"
#include "companion/import/error.hpp"
#include "companion/import/header.hpp"
#include "companion/import/merge.hpp"

namespace {

constexpr std::size_t kMaxInput = 64 << 10;

using namespace lysi::companion::import;

void merge_with_itself(const std::shared_ptr<const ConvertedFile>& file) {
    if (file->rows.empty()) return;
    std::size_t written = 0;
    Merger merger(OnConflict::last,
                  [&](const ConvertedFile& f, std::size_t first, std::size_t count) {
                      for (std::size_t k = first; k < first + count; ++k)
                          written += f.line(f.rows[k]).size();
                  });
    const std::size_t half = file->rows.size() / 2;
    merger.add(file, file->rows[half].stamp);
    auto tail = std::make_shared<ConvertedFile>(*file);
    tail->rows.erase(tail->rows.begin(), tail->rows.begin() + static_cast<std::ptrdiff_t>(half));
    merger.add(tail, std::nullopt);
    merger.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ImportOptions options;
    options.sw_pattern = "Sw_{n}";
    options.lys_pattern = "Lys_{n}";
    options.missing = {-99.8, 999.8, -991};
    // The other options by the input's length, so that the seeds stay plain TOA5 files.
    const std::size_t choice = size % 8;
    if (choice & 1) {
        options.sw_pattern = "Sw_1,Sw_2";
        options.lys_pattern = "Lys_1,Lys_2";
    }
    if (choice & 2) options.time_column = "TIMESTAMP,RECORD";
    try {
        const TableHeader header = read_toa5_header(text, "fuzz.dat");
        const Columns columns = find_columns(header, options, "fuzz.dat");
        auto file = std::make_shared<ConvertedFile>();
        RowConverter(options, columns, header, "fuzz.dat").convert(text, *file);
        merge_with_itself(file);
        if (choice & 4) {
            std::size_t written = 0;
            Averager means(10, static_cast<std::size_t>(2 * columns.nlys()),
                           [&](std::string_view line) { written += line.size(); });
            std::vector<double> values(static_cast<std::size_t>(2 * columns.nlys()));
            for (const ConvertedRow& row : file->rows) {
                read_values(file->line(row), values.size(), values.data());
                means.add(row.stamp, values.data());
            }
            means.finish();
        }
    } catch (const ImportError&) {
    }
    return 0;
}
