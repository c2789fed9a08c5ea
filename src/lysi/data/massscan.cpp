#include "lysi/data/massscan.hpp"

#include <algorithm>

#include "lysi/data/massline.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

namespace {

// Pieces of a quarter MiB: a block of 16 MiB makes 64 of them, which keeps every thread busy
// to the end of the block.
constexpr std::size_t kPieceBytes = 1 << 18;

// Value buffers of one piece: grown as a line reaches further lysimeters, so that an absurd nlys
// on a short line allocates no more than the line's fields need.
struct LineValues {
    std::vector<double> sw, lys;
    void store(int i, double s, double l) {
        const auto k = static_cast<std::size_t>(i);
        if (k >= sw.size()) {
            sw.resize(std::max<std::size_t>(2 * sw.size(), k + 1));
            lys.resize(sw.size());
        }
        sw[k] = s;
        lys[k] = l;
    }
};

// Parses the lines of t from p on, `count` of them, numbered from `number`; returns the position
// behind them.
std::size_t parse_lines(std::string_view t, std::size_t p, std::int64_t number, std::int64_t count,
                        int nlys, int ntimecols, LocalStandardClock& clock, LineValues& values,
                        MassLineVisitor& visitor) {
    MassLine line;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::size_t start = p;
        line.number = number + k;
        line.time = 0;
        line.fault =
            massline::parse_line(t, p, nlys, ntimecols, clock, line.time,
                                 [&](int i, double s, double l) { values.store(i, s, l); });
        line.used = p - start;
        p = massline::next_line_start(t, p);
        std::size_t end = p;
        if (end > start && t[end - 1] == '\n') {
            --end;
            if (end > start && t[end - 1] == '\r') --end;
        }
        line.text = t.substr(start, end - start);
        if (line.fault == MassLineFault::none) {
            const auto n = static_cast<std::size_t>(nlys);
            line.sw = std::span<const double>(values.sw.data(), n);
            line.lys = std::span<const double>(values.lys.data(), n);
        } else {
            line.sw = line.lys = {};
        }
        visitor.line(line);
    }
    return p;
}

}  // namespace

std::string mass_line_fault_message(MassLineFault fault, std::int64_t line) {
    return massline::fault_message(fault, line);
}

bool scan_mass_file(const std::string& path, int nlys, int ntimecols, std::int64_t max_lines,
                    int threads, const std::function<std::unique_ptr<MassLineVisitor>()>& make,
                    const std::function<void(std::unique_ptr<MassLineVisitor>)>& done,
                    std::int64_t& lines) {
    lines = 0;
    BlockReader reader(path, threads);
    if (!reader.open()) return false;
    for (std::string_view block = reader.next(); !block.empty() && lines < max_lines;
         block = reader.next()) {
        const massline::BlockChunks chunks = massline::split_block(block, threads, kPieceBytes);
        const std::size_t n = chunks.count();
        const std::int64_t rows = std::min(chunks.first[n], max_lines - lines);
        std::vector<std::unique_ptr<MassLineVisitor>> visitors(n);
        parallel_for(threads, static_cast<std::int64_t>(n), [&](std::int64_t c) {
            const auto i = static_cast<std::size_t>(c);
            const std::int64_t r0 = std::min(chunks.first[i], rows);
            const std::int64_t r1 = std::min(chunks.first[i + 1], rows);
            visitors[i] = make();
            if (r0 >= r1) return;
            LocalStandardClock clock;
            LineValues values;
            parse_lines(block, chunks.starts[i], lines + r0 + 2, r1 - r0, nlys, ntimecols, clock,
                        values, *visitors[i]);
        });
        for (auto& v : visitors) done(std::move(v));
        lines += rows;
    }
    return !reader.failed();
}

MassLineFault parse_mass_line(std::string_view text, int nlys, int ntimecols, std::int32_t& time,
                              std::vector<double>& sw, std::vector<double>& lys) {
    LocalStandardClock clock;
    LineValues values;
    std::size_t p = 0;
    const MassLineFault fault =
        massline::parse_line(text, p, nlys, ntimecols, clock, time,
                             [&](int i, double s, double l) { values.store(i, s, l); });
    const auto n = fault == MassLineFault::none ? static_cast<std::size_t>(nlys) : 0;
    sw.assign(values.sw.begin(),
              values.sw.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.sw.size())));
    lys.assign(values.lys.begin(),
               values.lys.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.lys.size())));
    return fault;
}

}  // namespace lysi
