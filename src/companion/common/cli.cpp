/*
 * Builds the command line of lysi and turns the outcome of a command into one exit status and a
 * message on standard error. Commands are first registered with add_command and the option
 * helpers, and on_run gives each its callback; run_app then sorts out the command word and hands
 * the words to CLI11, which fires that callback while parsing. The callback and run_app share one
 * status variable by reference: the callback writes it, run_app returns it after the parse.
 * Exceptions thrown by a command body are turned into messages inside the callback, parse errors
 * in run_app.
 */
#include "companion/common/cli.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

#include "companion/common/files.hpp"
#include "companion/common/text.hpp"
#include "lysi/error.hpp"

namespace lysi::companion::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWidth = 95;

// indent + text as lines of at most kWidth characters, broken at spaces, each line indented.
std::string wrapped(const std::string& text, const std::string& indent) {
    std::string out;
    std::string line = indent;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(pos, end - pos);
        // Steps over the space; after the last word pos becomes size + 1, which ends the loop.
        pos = end + 1;
        // A run of several spaces gives empty words here and so shrinks to one space.
        if (word.empty()) continue;
        // The first test asks whether the line holds a word yet, so a word too long for any line
        // gets a line of its own instead of an empty line before it. A line of 90 characters still
        // takes a word of 4 (90 + 1 + 4 = 95), but a word of 5 starts a new line.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line = indent;
        }
        if (line.size() > indent.size()) line += ' ';
        line += word;
    }
    return out + line + "\n";
}

void print_usage_error(const std::string& name, const std::string& message) {
    // Flushed first so that output already printed appears before the error when both streams go
    // to the same terminal.
    std::cout.flush();
    if (name.empty())
        std::cerr << "lysi: " << message << "\n(lysi --help lists the commands)\n";
    else
        std::cerr << failure_text(name, message) << "(lysi " << name
                  << " --help lists the options)\n";
}

// lysiproc's message, each of its lines quoted, without the blank lines around it.
std::string quoted(const std::string& message) {
    std::string out;
    for_each_line(message, [&out](std::string_view line, std::size_t) {
        const std::size_t b = line.find_first_not_of(' ');
        if (b == std::string_view::npos) return;
        out += "  > ";
        // For "  no data  " b is 2 and the last other character is at 8, so 8 - 2 + 1 = 7
        // characters are kept. The second search cannot fail, since b has found a character that
        // is not a space.
        out += line.substr(b, line.find_last_not_of(' ') - b + 1);
        out += '\n';
    });
    return out;
}

// "cannot create directories out/input: Not a directory" of the library's "filesystem error:
// cannot create directories: Not a directory [out/input]".
std::string filesystem_text(const std::filesystem::filesystem_error& e) {
    std::string what = e.what();
    const std::string prefix = "filesystem error: ";
    if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
    const std::string reason = ": " + e.code().message();
    const std::size_t at = what.find(reason);
    // The text is rebuilt only when the reason is found in it and a path is known; otherwise the
    // library's wording is returned without its prefix.
    if (at == std::string::npos || e.path1().empty()) return what;
    std::string text = what.substr(0, at) + " " + e.path1().string();
    if (!e.path2().empty()) text += " and " + e.path2().string();
    return text + reason;
}

std::string command_list(const CLI::App& app) {
    std::string names;
    // The filter that accepts everything is needed: without an argument CLI11 returns just the
    // subcommands that were parsed, not those declared.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

}  // namespace

CLI::App* add_command(CLI::App& app, const std::string& name, const Help& help) {
    CLI::App* cmd = app.add_subcommand(name, help.summary);
    cmd->footer(help_footer(help));
    return cmd;
}

std::string help_footer(const Help& help) {
    std::string out = help.description;
    if (!out.empty()) out += "\n\n";
    out += help.examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const auto& [line, what] : help.examples) {
        out += "  " + line + "\n";
        if (!what.empty()) out += wrapped(what, "      ");
    }
    out += "\n" + wrapped("Exit status: 0 " + help.done + ", 1 " + help.failure +
                              ", 2 wrong command line.",
                          "");
    out.pop_back();  // CLI11 ends the footer
    return out;
}

bool parse_whole_number(const std::string& text, std::int64_t lo, std::int64_t hi,
                        std::int64_t& value) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // The whole text must be the number: from_chars stops at the x of "12x", so r.ptr is not end.
    // It also takes no leading space or plus sign, and reports a number beyond 64 bits through
    // r.ec. On failure value keeps what it held.
    if (text.empty() || r.ec != std::errc{} || r.ptr != end || v < lo || v > hi) return false;
    value = v;
    return true;
}

// The option is read as text so that a bad value gets the message built here. That message shows
// the part of name after the last comma, "--threads" for "-j,--threads"; without a comma rfind
// gives npos, npos + 1 wraps to 0 and the whole name is shown. set is called only with a number
// inside lo..hi.
CLI::Option* add_whole_number(CLI::App* cmd, const std::string& name, std::int64_t lo,
                              std::int64_t hi, const std::string& what,
                              std::function<void(std::int64_t)> set) {
    return cmd
        ->add_option_function<std::string>(
            name,
            [set = std::move(set), shown = name.substr(name.rfind(',') + 1), lo,
             hi](const std::string& text) {
                std::int64_t v = 0;
                // The largest 64-bit value as hi means no upper limit, so the message says "1 or
                // more" rather than printing a huge number.
                const std::string range = hi == std::numeric_limits<std::int64_t>::max()
                                              ? std::to_string(lo) + " or more"
                                              : std::to_string(lo) + ".." + std::to_string(hi);
                if (!parse_whole_number(text, lo, hi, v))
                    throw CLI::ValidationError(
                        shown, "invalid value '" + text + "' (a whole number " + range + ")");
                set(v);
            },
            what)
        ->type_name("N");
}

void add_threads(CLI::App* cmd, int& threads, const std::string& note) {
    add_whole_number(cmd, "-j,--threads", threads, 1, kMaxThreads,
                     "threads to use, 1.." + std::to_string(kMaxThreads) + " (default: every core" +
                         (note.empty() ? "" : "; " + note) + ")");
}

// Makes a check for CLI11, where an empty result accepts the value and any other text is the error
// message. The limits are captured by value, so the check can outlive this call.
std::function<std::string(const std::string&)> number_between(double lo, double hi) {
    return [lo, hi](const std::string& text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The test for empty text matters because strtod reads nothing there and leaves end at the
        // end of the text, which would pass as 0. A NaN fails both comparisons and is refused.
        if (!text.empty() && end == text.c_str() + text.size() && v >= lo && v <= hi) return "";
        return "invalid value '" + text + "' (a number " + number_text(lo) + ".." +
               number_text(hi) + ")";
    };
}

void add_dir(CLI::App* cmd, std::string& dir, const std::string& what) {
    cmd->add_option("DIR", dir, what + " (default .)")
        ->type_name("")
        ->check([](const std::string& v) { return v.empty() ? "an empty directory name" : ""; });
}

void add_quiet(CLI::App* cmd, bool& quiet) {
    // Disabling the override makes CLI11 refuse a form such as --quiet=false; the flag can only be
    // switched on.
    cmd->add_flag("-q,--quiet", quiet, "no progress line on a terminal")->disable_flag_override();
}

void add_json(CLI::App* cmd, bool& json, const std::string& what) {
    cmd->add_flag("--json", json, what)->disable_flag_override();
}

void require_directory(const std::string& dir) {
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st))
        throw std::runtime_error("the working directory " + dir +
                                 " does not exist (give the folder that holds param.dat and "
                                 "input/)");
    if (!fs::is_directory(st))
        throw std::runtime_error(dir +
                                 " is not a directory (give the folder that holds "
                                 "param.dat and input/)");
    // Opening the listing tests the read permission, which the directory test above does not
    // cover.
    fs::directory_iterator it(dir, ec);
    if (ec)
        throw std::runtime_error("cannot read the working directory " + dir + ": " + ec.message() +
                                 " (check its permissions)");
}

std::string failure_text(const std::string& name, const std::string& message) {
    std::string m = message;
    while (!m.empty() && m.back() == '\n') m.pop_back();
    // The newlines at the end are stripped and one is put back, so messages with and without their
    // own line end come out alike.
    return "lysi " + name + ": " + m + "\n";
}

// Only installs the callback; body runs later, inside the app.parse call of run_app. status is
// captured by reference and must outlive the parse, while name, run and body are owned by the
// callback.
void on_run(CLI::App* cmd, int& status, Run run, std::function<int()> body) {
    cmd->callback([&status, name = cmd->get_name(), run = std::move(run), body = std::move(body)] {
        const auto fail = [&](const std::string& message) {
            std::cout.flush();
            std::cerr << failure_text(name, message);
            status = kFailure;
        };
        // A null dir marks a command that works without a working directory. The test comes before
        // body, so a wrong path is reported as such and not as a later failure to read a file.
        if (run.dir != nullptr) {
            try {
                require_directory(*run.dir);
            } catch (const std::exception& e) {
                fail(e.what());
                return;
            }
        }
        const std::string after = run.nothing.empty() ? "" : " (" + run.nothing + ")";
        const std::string dir = run.dir != nullptr ? *run.dir : std::string(".");
        // The first handler that matches wins, so the specific types must stand before
        // std::exception; behind it, bad_alloc or filesystem_error would lose its own wording.
        try {
            status = body();
        } catch (const UsageError& e) {
            print_usage_error(name, e.what());
            // A usage error found by the body gets the same status as one found by the parser.
            status = kUsage;
        } catch (const RunError& e) {
            fail("lysiproc would fail on " + dir + after + "; lysiproc's message:\n" +
                 quoted(e.what()) + "(lysi check " + dir +
                 " names the file, the line and what to change)");
        } catch (const std::bad_alloc&) {
            fail("not enough memory" + after);
        } catch (const std::length_error&) {  // a size beyond what a container can hold
            fail("not enough memory" + after);
        } catch (const std::filesystem::filesystem_error& e) {
            fail(filesystem_text(e) + after);
        } catch (const std::exception& e) {
            fail(e.what() + after);
        }
    });
}

// status is a reference because the callback changes it during the parse; a copy taken at the call
// would miss the result.
int run_app(CLI::App& app, int argc, char** argv, const int& status) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "lysi: give a command: " << command_list(app) << " (lysi --help)\n";
        return kUsage;
    }
    // lysi's own options take no value: the first other word names the command.
    std::string name;
    std::size_t at = 0;
    // The increment still runs after the name is found, so at ends one past the command word. For
    // "help check" the name is at 0 and at becomes 1, the index of "check".
    for (; at < args.size() && name.empty(); ++at) {
        const std::string& a = args[at];
        if (a.empty() || a[0] != '-') {
            name = a;
        } else if (a != "-h" && a != "--help" && a != "--version") {
            std::cerr << "lysi: unknown option '" << a
                      << "' (the options of a command come after it: lysi COMMAND --help)\n";
            return kUsage;
        }
    }
    const auto known = [&app](const std::string& n) {
        return !app.get_subcommands([&](const CLI::App* s) { return s->get_name() == n; }).empty();
    };
    // "lysi help" and "lysi help COMMAND", as with git and cargo.
    if (name == "help") {
        // at is the word after help, so a word at at + 1 means that more than one command was
        // given.
        if (at + 1 < args.size()) {
            std::cerr << "lysi: help takes one command (lysi help COMMAND)\n";
            return kUsage;
        }
        name = at < args.size() ? args[at] : std::string();
        // Rewritten to the --help form, so that CLI11 prints the same text for "lysi help check"
        // as for "lysi check --help".
        args = name.empty() ? std::vector<std::string>{"--help"}
                            : std::vector<std::string>{name, "--help"};
    }
    // The name is empty when only options such as --version were given; those go on to the parser.
    if (!name.empty() && !known(name)) {
        std::cerr << "lysi: '" << name << "' is not a lysi command; the commands are "
                  << command_list(app) << " (lysi --help)\n";
        return kUsage;
    }
    // The pointers lead into the strings of args, which must not change or go away until the parse
    // is over.
    std::vector<char*> words = {argv[0]};
    for (std::string& a : args) words.push_back(a.data());
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws to print help or the version, with exit code 0; exit prints that text
        // and gives the status.
        if (e.get_exit_code() == 0) return app.exit(e);
        print_usage_error(name, e.what());
        // Covers memory running out in the parsing itself; the callback of on_run handles it for a
        // command body.
        return kUsage;
    } catch (const std::bad_alloc&) {
        std::cerr << "lysi: not enough memory\n";
        return kFailure;
    }
    // Buffered output may not have reached the disk or pipe yet. The flush forces it out, so that
    // a failed write shows in the stream state and replaces the command's own status.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "lysi " << name
                  << ": standard output cannot be written (a full disk or a closed pipe?)\n";
        return kFailure;
    }
    return status;
}

}  // namespace lysi::companion::cli
