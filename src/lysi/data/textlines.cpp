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
    LineCounter counter;
    if (file.pos < file.text.size()) counter.feed(file.text.substr(file.pos));
    file.pos = 0;
    return counter.count();
}

void LineCounter::feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        const auto* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        if (pending_ == 0 && stop > p) first_ = *p;
        pending_ += stop - p;
        if (lf == nullptr) break;
        // A line has content unless it is empty or a lone CR before its LF.
        if (pending_ >= 2 || (pending_ == 1 && first_ != '\r')) last_content_ = lines_;
        ++lines_;
        pending_ = 0;
        p = lf + 1;
    }
}

std::int32_t LineCounter::count() const {
    const std::int64_t last = pending_ > 0 ? lines_ : last_content_;
    // More lines than a count holds cannot fit into memory either; the allocation reports it.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(last + 1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace lysi
