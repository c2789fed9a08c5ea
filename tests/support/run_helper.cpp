/*
 * Runs a program as a child process in a chosen directory, captures what it prints, and supplies
 * the files, parameters and checks around such a run. run_tool forks; the child sets up its
 * streams, limits and identity before execv, while the parent waits and then reads the captured
 * text from a TempDir. For the default program it also compares the input files before and after.
 * TempDir and ScopedTZ undo their effect in their destructors.
 */
#include "support/run_helper.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace lysi::test {

// mkdtemp replaces the X's in place, so it needs a writable buffer, and that buffer then holds the
// real path.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lysi-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Uses the error_code overloads so that a failing file operation does not throw out of the
// destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken write permission away; give it back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A directory gets its permissions back when it is visited, before the increment descends
        // into it. Symlinks are left out because permissions would follow them and change the
        // target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator yields only what lies below path_, so the root needs its own step.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Opens at the end so that tellg gives the size.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    const std::streamoff size = in.tellg();
    if (size > 0) {
        // A regular file: one read of its known size.
        std::string bytes(static_cast<std::size_t>(size), '\0');
        in.seekg(0);
        // The peek confirms that the file ends where its size said. A file that shrank or grew
        // meanwhile is read again below as a stream.
        if (in.read(bytes.data(), size) && in.peek() == std::char_traits<char>::eof()) return bytes;
        // A short read leaves the fail bit set, and seekg would then do nothing.
        in.clear();
    }
    in.seekg(0);
    std::ostringstream s;
    // Also serves files that report size 0 yet have content, such as those in /proc. For an empty
    // one the insertion sets failbit on s, but str() is still the empty string.
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Keys are relative paths with forward slashes. A missing dir gives an empty map, and empty
// directories leave no trace.
std::map<std::string, std::string> read_tree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[e.path().lexically_relative(dir).generic_string()] = read_file(e.path());
    }
    return files;
}

namespace {

// param.dat and every regular file below input/, by path relative to the working directory.
std::map<std::string, std::string> input_files(const fs::path& workdir) {
    std::map<std::string, std::string> files;
    // The temporary map lives until the loop ends, so its contents can be moved out.
    for (auto& [name, bytes] : read_tree(workdir / "input"))
        files["input/" + name] = std::move(bytes);
    if (fs::is_regular_file(workdir / "param.dat"))
        files["param.dat"] = read_file(workdir / "param.dat");
    return files;
}

// The first pass finds removed and changed files, the second only added ones. Equal maps give an
// empty string, which the caller takes as no change.
std::string changed_names(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            names += " " + name + " (removed)";
        else if (it->second != bytes)
            names += " " + name + " (changed)";
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) names += " " + name + " (added)";
    return names;
}

}  // namespace

RunResult run_tool(const fs::path& workdir, const std::string& tz,
                   const std::vector<std::string>& args, const std::string& exe,
                   const RunOptions& options) {
    const std::string program = exe.empty() ? std::string(LYSIPROC_EXE) : exe;
    // Only the default program is held to leaving its inputs alone; a run with a given exe skips
    // both snapshots.
    const bool check_inputs = exe.empty();
    std::map<std::string, std::string> inputs_before;
    if (check_inputs) inputs_before = input_files(workdir);
    TempDir capture;
    const std::string out_path = (capture.path() / "out").string();
    const std::string err_path = (capture.path() / "err").string();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // From here the child leaves only through execv or _exit. _exit runs no destructors and
        // flushes no stdio buffers, so a failed child neither deletes capture nor repeats the
        // parent's pending output. Status 127 marks a failed chdir, open or execv, 126 a failed
        // limit or identity change.
        if (chdir(workdir.c_str()) != 0) _exit(127);
        // Opened before the change of user: the files are private to the current one, but
        // descriptors already open keep working afterwards.
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nul = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || nul < 0) _exit(127);
        // A program that reads standard input meets end of file instead of waiting.
        dup2(nul, 0);
        dup2(o, 1);
        dup2(e, 2);
        setenv("TZ", tz.c_str(), 1);
        if (options.address_space_limit != 0) {
            const rlimit limit{options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (options.one_cpu) {
            cpu_set_t allowed;
            if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
            // Takes the first CPU the process may use, as CPU 0 need not be among them. The
            // affinity carries over execv.
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
        }
        // Groups go first, because after setuid to an ordinary user the process may no longer
        // change them. A negative id leaves the identity as it is.
        if (options.run_as_gid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.run_as_gid)) != 0))
            _exit(126);
        if (options.run_as_uid >= 0 && setuid(static_cast<uid_t>(options.run_as_uid)) != 0)
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv searches no PATH, and a relative program path counts from workdir because of the
        // chdir above. It returns only on failure.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");
    RunResult r;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    // A child ended by a signal gives -1, which no normal exit can, since exit statuses run from 0
    // to 255.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (check_inputs) {
        const std::string changed = changed_names(inputs_before, input_files(workdir));
        // Records a failure without stopping the test, so the caller still gets the result.
        if (!changed.empty()) ADD_FAILURE() << "the run changed its inputs:" << changed;
    }
    return r;
}

// Copies the old value, since setenv may invalidate the pointer from getenv. had_ keeps an unset
// TZ apart from an empty one. The environment belongs to the whole process, so nested scopes must
// end in reverse order.
ScopedTZ::ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
        had_ = true;
        old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTZ::~ScopedTZ() {
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::string param_text(const std::map<std::string, std::string>& values) {
    // A vector rather than a map, so the lines come out in this order. Keys in values that are not
    // listed here have no effect.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"ntimecols", "1"},   {"nlys", "1"},      {"maxSPF", "1000"}, {"minSPF", "-1000"},
        {"maxLF", "1000"},    {"minLF", "-1000"}, {"median_n", "1"},  {"runmean_n", "1"},
        {"noisethresh", "0"}, {"synchro", "0"},   {"verbose", "0"},   {"printinter", "0"},
        {"printlog", "0"}};
    std::string text = "parameters of a test run\r\n";
    for (const auto& [key, value] : defaults) {
        auto it = values.find(key);
        text += key + "\t" + (it != values.end() ? it->second : value) + "\r\n";
    }
    return text;
}

// Trims each line at both ends, including the \r of a CRLF: "  a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    return lines;
}

void expect_quotes_lysiproc(const RunResult& lysi, const std::string& engine_out,
                            const std::string& first, const std::string& dir) {
    EXPECT_EQ(lysi.out, "");
    // Split by hand, because nonblank_lines would strip the indent of the quote marks and hide
    // blank lines.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < lysi.err.size();) {
        const std::size_t end = lysi.err.find('\n', pos);
        // Without a final newline end is npos, and substr cuts the oversized count at the end of
        // the text.
        lines.push_back(lysi.err.substr(pos, end - pos));
        pos = end == std::string::npos ? lysi.err.size() : end + 1;
    }
    // Opening line, at least one quoted line and closing line. A failed ASSERT leaves only this
    // function; the calling test goes on.
    ASSERT_GE(lines.size(), 3u) << lysi.err;
    EXPECT_EQ(lines.front(), first);
    EXPECT_EQ(lines.back(), "(lysi check " + dir + " names the file, the line and what to change)");
    std::vector<std::string> quoted;
    for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
        ASSERT_EQ(lines[k].substr(0, 4), "  > ") << lysi.err;
        quoted.push_back(lines[k].substr(4));
    }
    const std::vector<std::string> engine = nonblank_lines(engine_out);
    // Keeps the iterator arithmetic below from reaching before the start of engine.
    ASSERT_GE(engine.size(), quoted.size());
    // The quotes must be the engine's last lines in order: with 5 lines and 2 quoted, the fourth
    // and fifth.
    EXPECT_EQ(std::vector<std::string>(engine.end() - static_cast<std::ptrdiff_t>(quoted.size()),
                                       engine.end()),
              quoted)
        << lysi.err;
}

}  // namespace lysi::test
