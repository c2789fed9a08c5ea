// TOA5 files as loggers write them (every text quoted) and as a spreadsheet saves them again
// (no quotes, short lines padded with empty fields, possibly another separator).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "companion/import/header.hpp"

namespace lysi::companion::import {

namespace {

// The UTF-8 byte order mark. It would hide the word TOA5 from a test at offset 0, so both TOA5
// functions step over it.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Gives an offset instead of a shortened view, so that positions counted from it stay valid in the
// whole text.
std::size_t text_start(std::string_view text) {
    return text.starts_with(kBom) ? kBom.size() : 0;
}

}  // namespace

// The unquoted word needs a separator or a line end behind it, or the end of the text, so a CSV
// column called "TOA5x" is not mistaken for the format.
bool is_toa5(std::string_view text) {
    text.remove_prefix(text_start(text));
    if (text.starts_with("\"TOA5\"")) return true;
    if (!text.starts_with("TOA5")) return false;
    return text.size() == 4 || std::strchr(",;\t\r\n", text[4]) != nullptr;
}

// Expects text that is_toa5 has accepted, because the separator is looked up at a fixed place
// behind the first word.
TableHeader read_toa5_header(std::string_view text, const std::string& file) {
    TableHeader h;
    h.format = Format::toa5;
    std::size_t pos = text_start(text);
    const Line first = line_at(text, pos);
    // The separator is the character behind the first field.
    std::string_view l1 = first.text;
    // 6 is the length of the word with its quotes, 4 without: `"TOA5",abc` gives the comma at 6,
    // `TOA5;abc` the semicolon at 4. A first line that ends there, or another character, falls
    // back to the comma.
    std::size_t k = l1.starts_with('"') ? 6 : 4;
    h.separator = k < l1.size() ? l1[k] : ',';
    if (h.separator != ',' && h.separator != ';' && h.separator != '\t') h.separator = ',';
    std::vector<std::string_view> fields;
    std::string scratch;
    split_fields(l1, h.separator, fields, scratch);
    if (fields.size() > 1) h.station = std::string(fields[1]);
    pos = first.next;
    std::int64_t line = 2;
    for (; line <= 4; ++line) {
        if (pos >= text.size())
            throw file_error(file, line - 1,
                             "TOA5 file ends inside its four header lines (file information, "
                             "field names, units, processing)");
        const Line l = line_at(text, pos);
        if (line == 2) {
            split_fields(l.text, h.separator, fields, scratch);
            // A spreadsheet pads short lines with empty fields: drop them at the end.
            while (!fields.empty() && fields.back().empty()) fields.pop_back();
            h.names.assign(fields.begin(), fields.end());
            if (h.names.empty()) throw file_error(file, 2, "TOA5 file has no field names");
        }
        pos = l.next;
    }
    h.names_line = 2;
    h.data_line = 5;
    // Counted from the start of text, byte order mark included. A file that ends right behind its
    // fourth line gets here too, with no data rows.
    h.data_offset = pos;
    return h;
}

namespace {

// What a file that is no text table is, or nothing.
std::optional<std::string> other_kind(std::string_view text) {
    const auto starts = [&](std::string_view word) {
        return text.starts_with(word) ||
               (text.starts_with('"') && text.substr(1).starts_with(word));
    };
    // The two bytes that open gzip data. The casts matter where char is signed: 0x8b would then be
    // negative and never compare equal.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
        static_cast<unsigned char>(text[1]) == 0x8b)
        return "gzip-compressed data: unpack it first (gunzip)";
    const bool bom16 = text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xff &&
                                             static_cast<unsigned char>(text[1]) == 0xfe) ||
                                            (static_cast<unsigned char>(text[0]) == 0xfe &&
                                             static_cast<unsigned char>(text[1]) == 0xff));
    // UTF-16 without a byte order mark: in plain ASCII text one byte of each pair is zero, as in
    // 'T' 0 'O' 0. The last test refuses a first pair of two zeros.
    const bool zeros16 = text.size() >= 4 && (text[1] == '\0' || text[0] == '\0') &&
                         (text[3] == '\0' || text[2] == '\0') && text[0] != text[1];
    if (bom16 || zeros16) return "UTF-16 text: save it as UTF-8 (e.g. iconv -f UTF-16 -t UTF-8)";
    for (const char* kind : {"TOACI1", "TOB1", "TOB2", "TOB3"})
        if (starts(kind)) {
            const std::string k = kind;
            return "a " + k + " file, not TOA5: " +
                   (k == "TOACI1" ? "convert it to TOA5 with the logger's software"
                                  : "binary data; convert it to TOA5 with the logger's software");
        }
    return std::nullopt;
}

}  // namespace

// The order matters: UTF-16 and the logger's binary formats can contain zero bytes, so other_kind
// gets to name them before the general binary test. sep and lines count for CSV alone.
TableHeader read_header(std::string_view text, const std::string& file, char sep, CsvLines lines) {
    if (text.empty()) throw file_error(file, 0, "the file is empty");
    if (const auto kind = other_kind(text)) throw file_error(file, 0, *kind);
    const std::size_t probe = std::min<std::size_t>(text.size(), 4096);
    if (std::memchr(text.data(), '\0', probe) != nullptr)
        throw file_error(file, 0, "binary data: neither a TOA5 nor a CSV text file");
    if (is_toa5(text)) return read_toa5_header(text, file);
    return read_csv_header(text, file, sep, lines);
}

// Works in place and keeps the size, so offsets stay valid: "a\rb" becomes "a\nb". A single '\n'
// anywhere leaves the text as it is, which spares CR LF files. True means the text was changed.
bool mend_cr_line_ends(char* text, std::size_t size) {
    if (size == 0 || std::memchr(text, '\n', size) != nullptr ||
        std::memchr(text, '\r', size) == nullptr)
        return false;
    std::replace(text, text + size, '\r', '\n');
    return true;
}

}  // namespace lysi::companion::import
