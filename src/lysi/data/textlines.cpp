#include "lysi/data/textlines.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lysi {

bool read_whole_file(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    // Reserving the size up front keeps a large file from being held twice while it grows.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) out.reserve(static_cast<std::size_t>(size));
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        std::size_t got = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, got);
        if (got < sizeof buf) {
            ok = std::ferror(f) == 0;
            break;
        }
    }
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
    std::int64_t count = 0;
    if (end > begin) {
        count = 1;
        for (std::size_t p = begin; p < end; ++p) {
            const void* lf = std::memchr(t.data() + p, '\n', end - p);
            if (lf == nullptr) break;
            ++count;
            p = static_cast<std::size_t>(static_cast<const char*>(lf) - t.data());
        }
    }
    file.pos = 0;
    if (count > std::numeric_limits<std::int32_t>::max())
        count = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(count);
}

}  // namespace lysi
