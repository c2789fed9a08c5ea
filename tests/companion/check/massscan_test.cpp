// The streamed mass file shows every line as the reader reads it: the same stamps, the same
// values (bit for bit) and the same first fault, on awkward files and over several blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lysi/data/massdata.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/error.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Common form for both reading paths: by_reader and by_scan each fill one, so expect_same can
// compare them without knowing where the data came from.
struct Read {
    std::string failure;  // the reader's message, or empty
    std::vector<std::int32_t> times;
    // Line after line, and within a line sw then lys for lysimeter 0, then for lysimeter 1 and so
    // on. Both producers must keep this order, because the comparison goes by index.
    std::vector<double> values;  // per line: sw and lys of every lysimeter
    std::int64_t lines = 0;
};

// Comparing bytes tells -0 from 0, which == would call equal. Two NaNs match whatever their
// payload.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Gives the reference result. The lines are counted first because the containers need their size
// before read fills them. When read throws, only the line count and the message come back; times
// and values stay empty.
Read by_reader(const std::string& path, int nlys, int ntimecols) {
    Read r;
    MassFileReader reader(path, 1);
    std::int32_t n = 0;
    EXPECT_TRUE(reader.count_data_lines(n));
    r.lines = n;
    TimeVector times(static_cast<std::size_t>(n));
    SeriesMatrix lys(nlys, n), sw(nlys, n);
    try {
        EXPECT_TRUE(reader.read(n, nlys, ntimecols, times, lys, sw));
    } catch (const RunError& e) {
        r.failure = e.what();
        return r;
    }
    r.times.assign(times.begin(), times.end());
    // The matrices are indexed by lysimeter, then line; walking lines on the outside turns them
    // into the order in which Keep::line appends.
    for (std::int32_t k = 0; k < n; ++k)
        for (int i = 0; i < nlys; ++i) {
            r.values.push_back(sw.at(i, k));
            r.values.push_back(lys.at(i, k));
        }
    return r;
}

// Stores what the scan shows for its share of the lines, for by_scan to join together later.
// Numbers and faults get an entry for every line, times and values only for lines without a fault,
// so after a fault the indexes of the two pairs no longer agree.
class Keep : public MassLineVisitor {
  public:
    std::vector<MassLineFault> faults;
    std::vector<std::int64_t> numbers;
    std::vector<std::int32_t> times;
    std::vector<double> values;
    void line(const MassLine& l) override {
        numbers.push_back(l.number);
        faults.push_back(l.fault);
        if (l.fault != MassLineFault::none) return;
        times.push_back(l.time);
        // The loop is bounded by sw alone, so lys must be at least as long. When both are empty
        // nothing is stored, which is what expect_same_stamps relies on for scans without values.
        for (std::size_t i = 0; i < l.sw.size(); ++i) {
            values.push_back(l.sw[i]);
            values.push_back(l.lys[i]);
        }
    }
};

MassScanOptions scan_options(int threads, std::int64_t max_lines = -1,
                             std::size_t piece_bytes = std::size_t{1} << 20, std::int64_t end = -1,
                             bool values = true) {
    MassScanOptions o;
    o.values = values;
    o.threads = threads;
    // A negative limit leaves the default of MassScanOptions in place, whereas end is handed on
    // even when it is -1.
    if (max_lines >= 0) o.max_lines = max_lines;
    o.piece_bytes = piece_bytes;
    o.end = end;
    return o;
}

// Runs the scan with one Keep per visitor and appends their contents in the order they are handed
// back. A malformed line is no failure of the scan: it arrives as a fault, and the call is still
// expected to return true.
Read by_scan(const std::string& path, int nlys, int ntimecols, const MassScanOptions& options) {
    Read r;
    std::int64_t expected_number = 2;
    bool failed = false;
    const bool ok = scan_mass_file(
        path, nlys, ntimecols, options, [] { return std::make_unique<Keep>(); },
        [&](std::unique_ptr<MassLineVisitor> v) {
            // The cast holds because the factory above creates nothing but Keep objects.
            const auto& k = static_cast<Keep&>(*v);
            for (std::size_t i = 0; i < k.numbers.size(); ++i) {
                EXPECT_EQ(k.numbers[i], expected_number++);
                if (!failed && k.faults[i] != MassLineFault::none) {
                    // Only the first fault is kept, worded with its line number, since it has to
                    // equal the text of the reader's exception.
                    r.failure = mass_line_fault_message(k.faults[i], k.numbers[i]);
                    failed = true;
                }
            }
            r.times.insert(r.times.end(), k.times.begin(), k.times.end());
            r.values.insert(r.values.end(), k.values.begin(), k.values.end());
        },
        r.lines);
    EXPECT_TRUE(ok);
    return r;
}

void expect_same(const Read& reader, const Read& scan) {
    EXPECT_EQ(scan.lines, reader.lines);
    EXPECT_EQ(scan.failure, reader.failure);
    // After a failure the reader's times and values are empty while the scan has kept its good
    // lines, so only line count and message can be compared.
    if (!reader.failure.empty()) return;
    EXPECT_EQ(scan.times, reader.times);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(scan.values.size(), reader.values.size());
    for (std::size_t i = 0; i < scan.values.size(); ++i)
        ASSERT_TRUE(same_bits(scan.values[i], reader.values[i]))
            << i << ": " << scan.values[i] << " vs " << reader.values[i];
}

// A scan without values shows the reader's stamps and first fault, and no values.
void expect_same_stamps(const Read& reader, const Read& scan) {
    EXPECT_EQ(scan.lines, reader.lines);
    EXPECT_EQ(scan.failure, reader.failure);
    EXPECT_TRUE(scan.values.empty());
    if (reader.failure.empty()) {
        EXPECT_EQ(scan.times, reader.times);
    }
}

TEST(MassScan, SameLinesAsTheReader) {
    struct Case {
        const char* name;
        std::string text;
        int nlys;
        int ntimecols;
    };
    const std::string h = "header\r\n";
    // No expected result is written down; the reader's is the reference. A line needs ntimecols +
    // 2 * nlys fields: with six lysimeters and one time column that is 13, and the case that is
    // one field short has 12 on its second line.
    const Case cases[] = {
        {"CR LF, TAB", h + "2012/06/01_00:00:00\t1.5\t2\r\n2012/06/01_00:01:00\t1.25\t3\r\n", 1, 1},
        {"LF, mixed separators, no last line end",
         "h\n2012/06/01_00:00:00;1.5,2\t3;4\n2012.06.01_00:01:00,1e3;-0x1p3\t.5;inf", 2, 1},
        {"awkward fields",
         h + "2012/06/01_00:00:00\t "
             "NAN\t\t-\t12.5kg\r\n2012/06/01_00:01:00\t+7\t1234567890123456789\t"
             "0.000000000000000001\t-0\r\n",
         2, 1},
        {"record numbers", h + "1\t2012/06/01_00:00:00\t1\t2\r\n 2;2012/06/01_00:01:00;3;4\r\n", 1,
         2},
        {"extra fields and trailing blank lines",
         h + "2012/06/01_00:00:00\t1\t2\t9\t9\r\n2012/06/01_00:01:00\t1\t2\r\n\r\n\r\n", 1, 1},
        {"too few fields", h + "2012/06/01_00:00:00\t1\t2\r\n2012/06/01_00:01:00\t1\r\n", 1, 1},
        {"an empty line inside",
         h + "2012/06/01_00:00:00\t1\t2\r\n\r\n2012/06/01_00:02:00\t1\t2\r\n", 1, 1},
        {"no leading number",
         h + "1\t2012/06/01_00:00:00\t1\t2\r\nx\t2012/06/01_00:01:00\t1\t2\r\n", 1, 2},
        {"invalid stamp", h + "2012/06/01_00:00:00\t1\t2\r\n2012/06/01 00:01:00\t1\t2\r\n", 1, 1},
        {"a stamp beyond 2038", h + "2040/06/01_00:00:00\t1\t2\r\n", 1, 1},
        {"the first fault in file order", h + "2012/06/01_00:00:00\t1\r\n2012/06/01\t1\t2\r\n", 1,
         1},
        {"a line longer than a piece and what is read beyond it",
         h + "2012/06/01_00:00:00\t1\t2\r\n2012/06/01_00:01:00\t" + std::string(40000, ' ') +
             "3\t4\r\n2012/06/01_00:02:00\t5\t6\r\n",
         1, 1},
        {"a header longer than a piece", std::string(300, 'h') + "\n2012/06/01_00:00:00\t1\t2\n", 1,
         1},
        {"six lysimeters, the fields just enough",
         h + "2012/06/01_00:00:00\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\r\n" +
             "2012/06/01_00:01:00,,,,,,,,,,,\r\n2012/06/01_00:02:00;1;2;3;4;5;6;7;8;9;10;11;12;\n",
         6, 1},
        {"six lysimeters, one field short after a long field",
         h + "2012/06/01_00:00:00\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\r\n" +
             "2012/06/01_00:01:00\t" + std::string(70, '7') +
             "\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\r\n",
         6, 1},
        {"separators behind the line end do not count",
         h + "2012/06/01_00:00:00\t1\t2\t3\t4\n2012/06/01_00:01:00\t1\t2\t3\n\t\t\t\t\t\t\t\t\n", 2,
         1},
        {"a CR inside a line and a lone CR at its end",
         h + "2012/06/01_00:00:00\t1\r2\t3\t4\r\r\n2012/06/01_00:01:00\t1\t2\t3\t4\r\n", 2, 1},
        {"a stamp that ends at the line end",
         h + "2012/06/01_00:00:00\t1\t2\r\n2012/06/01_00:01:00\r\n", 1, 1},
        {"a stamp longer than sixteen characters before its separator",
         h + "2012/06/01_00:00:00\t1\t2\r\n2012/06/01_00:01:00.000000000000000000000\t1\t2\r\n", 1,
         1},
        {"leading numbers of every form",
         h +
             "1.\t2012/06/01_00:00:00\t1\t2\n-.5\t2012/06/01_00:01:00\t1\t2\n0x1p3\t2012/06/"
             "01_00:02:00\t1\t2\n" +
             std::string(400, '9') + "\t2012/06/01_00:03:00\t1\t2\n-inf;2012/06/01_00:04:00;1;2\n",
         1, 2},
        {"a leading point alone",
         h + "1\t2012/06/01_00:00:00\t1\t2\n.\t2012/06/01_00:01:00\t1\t2\n", 1, 2},
        {"a leading minus alone",
         h + "1\t2012/06/01_00:00:00\t1\t2\n-\t2012/06/01_00:01:00\t1\t2\n", 1, 2},
        {"a leading number with a unit",
         h + "1\t2012/06/01_00:00:00\t1\t2\n2s\t2012/06/01_00:01:00\t1\t2\n", 1, 2},
    };
    // Stays in force for the whole loop, so that reader and scan turn stamps into numbers under
    // the same time zone.
    ScopedTZ tz("CET-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir.path() / "mass.dat").string();
        write_file(path, c.text);
        const Read reader = by_reader(path, c.nlys, c.ntimecols);
        // Pieces of the smallest size cut nearly every line; the file's end is the last line
        // with content, as the reader counts them.
        const std::size_t last = c.text.find_last_not_of("\r\n");
        // Searching from the last content character finds the end of that line, not of the file.
        // With "2\r\n\r\n\r\n" at the end, the first LF is taken and both blank lines fall
        // outside; without a final LF the end is the text's size.
        const std::size_t lf = c.text.find('\n', last);
        const auto end =
            static_cast<std::int64_t>(lf == std::string::npos ? c.text.size() : lf + 1);
        // At 1 MiB each of these texts fits into one piece, so a difference that shows only at 64
        // bytes points to the cutting.
        for (const int threads : {1, 4})
            for (const std::size_t piece : {std::size_t{64}, std::size_t{1} << 20}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, pieces of " << piece);
                // The same lines are reached in two ways: here by the reader's line count, next by
                // a byte position with no line limit.
                expect_same(reader, by_scan(path, c.nlys, c.ntimecols,
                                            scan_options(threads, reader.lines, piece)));
                expect_same(reader, by_scan(path, c.nlys, c.ntimecols,
                                            scan_options(threads, -1, piece, end)));
                expect_same_stamps(reader,
                                   by_scan(path, c.nlys, c.ntimecols,
                                           scan_options(threads, reader.lines, piece, -1, false)));
            }
    }
}

// A file of several blocks of the reader (more than 16 MiB), lines of varying length.
TEST(MassScan, SameLinesOverSeveralBlocks) {
    ScopedTZ tz("CET-1");
    TempDir dir;
    const std::string path = (dir.path() / "mass.dat").string();
    std::string text = "header\r\n";
    char buf[256];
    for (int k = 0; k < 380000; ++k) {
        // Ten seconds per line, with months of 30 days. The last line has s = 3799990, which is
        // day 43: month 6 + 43 / 30 = 7, day 1 + 43 % 30 = 14. All dates therefore fall in June
        // and July and exist.
        const int s = k * 10;
        std::snprintf(buf, sizeof buf,
                      "2012/%02d/%02d_%02d:%02d:%02d\t%d.%03d\t%d.5\t%s\t3000.%d\r\n",
                      6 + s / 86400 / 30, 1 + s / 86400 % 30, s / 3600 % 24, s / 60 % 60, s % 60,
                      k % 50, k % 1000, 2000 + k % 7, k % 97 == 0 ? "NAN" : "12.25", k % 10);
        text += buf;
        // These blanks follow the line end, so they lead the next line. For k = 1000, 2000 and
        // 3000 they number 100, 200 and 0, which keeps shifting where the cuts fall within a line.
        if (k % 1000 == 0) text += std::string(static_cast<std::size_t>(k % 300), ' ');
    }
    write_file(path, text);
    // The text comes to about 18.2 million bytes against a bound of 17825792, so even slightly
    // fewer or shorter lines would fail here.
    ASSERT_GT(text.size(), std::size_t{17} << 20);
    const Read reader = by_reader(path, 2, 1);
    // A failure would make expect_same return before comparing any stamp or value, so the file
    // must read without one.
    ASSERT_EQ(reader.failure, "");
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        expect_same(reader, by_scan(path, 2, 1, scan_options(threads, reader.lines)));
        expect_same(reader, by_scan(path, 2, 1, scan_options(threads, -1, 100000)));
        expect_same_stamps(
            reader, by_scan(path, 2, 1, scan_options(threads, reader.lines, 100000, -1, false)));
    }
    // A limit shows only the first lines.
    const Read first = by_scan(path, 2, 1, scan_options(4, 1000, 4096));
    EXPECT_EQ(first.lines, 1000);
    // Every line here is well formed, so each one shown adds exactly one stamp.
    EXPECT_EQ(first.times.size(), 1000u);
}

// A file that does not exist, and one that is no regular file (a directory), cannot be scanned.
TEST(MassScan, AFileThatCannotBeOpenedOrIsNoRegularFile) {
    TempDir dir;
    // The directory exists while dir lives, so its refusal is not just that of a missing path.
    for (const std::string& path : {std::string("/nonexistent/mass.dat"), dir.path().string()}) {
        SCOPED_TRACE(path);
        std::int64_t lines = -1;
        EXPECT_FALSE(scan_mass_file(
            path, 1, 1, scan_options(2, 10), [] { return std::make_unique<Keep>(); },
            [](std::unique_ptr<MassLineVisitor>) {}, lines));
    }
}

}  // namespace
}  // namespace lysi::test
