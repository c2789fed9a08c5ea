// One logger file turned into lines of input/mass.dat: its columns found by pattern, its rows
// checked and formatted ("YYYY/MM/DD_hh:mm:ss", then Sw and Lys of every lysimeter, TAB
// separated, CR LF), kept in memory for the merge.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/import/header.hpp"
#include "companion/import/stamp.hpp"
#include "companion/import/values.hpp"

namespace lysi::companion::import {

struct ImportOptions {
    // A field name with {n} for the lysimeter number, or the field names of the lysimeters in
    // their order, separated by commas.
    std::string sw_pattern;
    std::string lys_pattern;
    // The field of the time stamps, or two fields (date, then time of day) separated by a
    // comma, joined by a blank; empty: TIMESTAMP when there is one, else the first field.
    std::string time_column;
    // Formats in strptime notation; each file takes the first that reads its first stamp.
    // Empty: the formats the import knows (ISO, M/D/YYYY H:MM[:SS], D.M.YYYY H:MM[:SS]).
    std::vector<std::string> time_formats;
    char separator = 0;            // CSV separator; 0: detected
    std::int64_t header_line = 0;  // CSV: the line of the field names (0: the first)
    std::int64_t data_line = 0;    // CSV: the first line of readings (0: the one after the names)
    std::vector<double> missing;   // logger error codes read as missing
    DecimalFactor scale_sw{"1", 0, false};
    DecimalFactor scale_lys{"1", 0, false};
    bool decimal_comma = false;
};

// Where the needed fields stand in a file.
struct Columns {
    std::size_t time = 0;
    std::optional<std::size_t> time2;  // the time of day, when date and time stand apart
    std::string time_name;             // joined by a blank when there are two
    std::string time_default;          // how the time field was taken when --time named none
    std::vector<std::size_t> sw, lys;  // per lysimeter 1..nlys
    std::vector<std::string> sw_names, lys_names;
    std::vector<std::string> unpaired;  // matched columns beyond nlys (no partner)
    std::size_t needed = 0;             // fields a row must have: the highest index + 1
    int nlys() const { return static_cast<int>(sw.size()); }
};

// The items of a comma-separated list, blanks around them cut, empty ones left out.
std::vector<std::string> split_list(std::string_view list);

// The n of name when it matches pattern (one "{n}" standing for a number), or nothing.
std::optional<int> match_pattern(std::string_view pattern, std::string_view name);

// Finds the time column and the Sw and Lys columns. Throws ImportError naming the file and the
// line of the field names when a pattern or a name matches nothing (with the nearest names),
// when a number of the Sw pattern lacks its Lys partner or the other way round (between the
// first and the last number both find), when two fields carry the same number, when the counts
// of two lists differ, or when the time column is missing or a mass field.
Columns find_columns(const TableHeader& header, const ImportOptions& options,
                     const std::string& file);

// A row of a converted file: its stamp, its 1-based line and its text in ConvertedFile::text.
struct ConvertedRow {
    Stamp stamp;
    std::int64_t line = 0;
    std::size_t offset = 0;
    std::uint32_t length = 0;
    bool has_missing = false;  // a value of the row was turned into NAN
};

// A growing text that is never filled with zeros first.
class TextBuffer {
  public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer& other) { append(other.view()); }
    TextBuffer& operator=(const TextBuffer& other) {
        if (this != &other) {
            clear();
            append(other.view());
        }
        return *this;
    }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }
    // Room for n more characters behind the text; grow(k) then adds the first k written there.
    char* tail(std::size_t n) {
        if (cap_ - size_ < n) reallocate(std::max(cap_ * 2, size_ + n));
        return data_.get() + size_;
    }
    void grow(std::size_t k) { size_ += k; }
    void append(std::string_view s) {
        if (s.empty()) return;
        std::memcpy(tail(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    void reserve(std::size_t n) {
        if (n > cap_) reallocate(n);
    }

  private:
    void reallocate(std::size_t n) {
        auto bigger = std::make_unique_for_overwrite<char[]>(n);
        if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        cap_ = n;
    }
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, cap_ = 0;
};

struct ConvertedFile {
    std::string path;
    std::size_t order = 0;  // position among the files sorted by first stamp
    std::vector<ConvertedRow> rows;
    TextBuffer text;  // the mass file lines of the rows, each with its CR LF
    std::string_view line(const ConvertedRow& r) const {
        return {text.data() + r.offset, r.length};
    }
};

// Turns the rows of one file into mass file lines.
class RowConverter {
  public:
    RowConverter(const ImportOptions& options, const Columns& columns, const TableHeader& header,
                 std::string file);

    // Converts the data rows of text (starting at header.data_offset) into out. With
    // first_only, stops after the first data row. Blank lines are skipped. Throws ImportError
    // naming the file and line for a row with too few fields, an unreadable stamp, a value that
    // is no number, and a stamp earlier than the one before it.
    void convert(std::string_view text, ConvertedFile& out, bool first_only = false) const;

  private:
    struct State;  // what one conversion carries from row to row
    // The fields of a row into state; false for a blank line. Throws for too few fields.
    bool split_row(std::string_view text, std::int64_t line, State& st) const;
    // The row's stamp. The first row chooses the file's format. Throws for a stamp that none
    // fits, a second TOA5 header, a stamp outside lysiproc's years or earlier than the one
    // before it.
    Stamp read_stamp(std::int64_t line, State& st) const;
    [[noreturn]] void unreadable_stamp(std::string_view stamp, std::int64_t line,
                                       const State& st) const;
    // The row's mass file line behind out.text; true when a value was turned into NAN.
    bool write_plain(std::string_view row, std::string_view day_time, std::int64_t line, State& st,
                     TextBuffer& out) const;
    bool write_general(std::string_view day_time, std::int64_t line, State& st,
                       TextBuffer& out) const;
    // Appends a TAB and the value to out; true when it was turned into NAN.
    bool append_value(std::string_view field, const DecimalFactor& scale, bool scaled,
                      std::size_t column, std::int64_t line, std::string& out) const;
    // The text to copy for a field that is not a plain number; nothing for a missing reading.
    std::optional<std::string_view> other_value(std::string_view field, std::size_t column,
                                                std::int64_t line) const;
    bool is_error_code(std::string_view number) const;
    // False for a plain number whose first significant digit begins no error code: the quick
    // test of is_error_code, inline for the many values that pass it.
    bool may_be_error_code(std::string_view plain_number) const {
        if (options_.missing.empty()) return false;
        if (any_first_) return true;
        const std::size_t i = plain_number[0] == '-' || plain_number[0] == '+' ? 1 : 0;
        const auto c = static_cast<unsigned char>(plain_number[i]);
        return c < '1' || c > '9' || code_first_[c];
    }
    [[noreturn]] void not_a_number(std::string_view field, std::size_t column,
                                   std::int64_t line) const;

    const ImportOptions& options_;
    const Columns& columns_;
    const TableHeader& header_;
    std::string file_;
    std::vector<StampFormat> formats_;  // the candidates, in their order
    std::string formats_text_;          // how a message names them
    bool scale_sw_ = false, scale_lys_ = false;
    std::vector<CanonicalNumber> codes_;  // the error codes of options.missing
    std::vector<std::string> code_texts_;
    std::array<bool, 256> code_first_{};  // first significant characters of the codes
    bool any_first_ = false;              // a code of 0: no quick test
};

}  // namespace lysi::companion::import
