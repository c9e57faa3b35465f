/*
 * Runs a program under strace, parses the output file into TraceLine records and searches them.
 * runTraced builds the strace command line, and runTestTraced reruns one test of this same binary
 * through it. readTrace splits each line into the call name, the whole text and the number after
 * the last " = ". findCall and findMadeFolder scan that list in order. foldersNotMadeDurable
 * combines them to check that each folder made below a root was followed by an fsync of its parent
 * before a given line.
 */
#include "support/syscall_trace.h"

#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The first double-quoted argument of a traced call (plain paths only).
std::string firstQuoted(const std::string& text) {
    // For example, mkdir("/a/b", 0755) gives /a/b. Without a pair of quotes the result is empty.
    const std::size_t open = text.find('"');
    if (open == std::string::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

// The folder a successful mkdir or mkdirat line made: mkdirat's name is
// taken in the folder of its descriptor ("mkdirat(5</a/b>, \"c\", ...)"),
// as strace shows it with paths.
fs::path madeFolder(const TraceLine& line) {
    const fs::path name = firstQuoted(line.text);
    // A mkdir, or a mkdirat with an absolute name, only has its name normalised. A mkdirat with a
    // relative name is joined to the path strace shows in angle brackets after the descriptor.
    if (line.call != "mkdirat" || name.is_absolute()) return name.lexically_normal();
    const std::size_t open = line.text.find('<');
    const std::size_t close = line.text.find('>', open);
    const std::size_t quote = line.text.find('"');
    // When the first '<' comes after the first quote, the descriptor carried no path, so the bare
    // relative name is returned.
    if (open == std::string::npos || close == std::string::npos || open > quote) return name;
    return (fs::path(line.text.substr(open + 1, close - open - 1)) / name).lexically_normal();
}

}  // namespace

ProcessResult runTraced(const std::vector<std::string>& command, std::map<std::string, std::string> env,
                        const fs::path& traceFile, const std::string& calls, bool withPaths, const fs::path& cwd) {
    // This is set in the copied env, overriding any ASAN_OPTIONS the caller passed.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // Strings in full: a test may look for a sentence in what was written.
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-s", "65536"};
    if (withPaths) argv.push_back("-y");
    argv.insert(argv.end(), {"-e", "trace=" + calls, "-o", traceFile.string()});
    argv.insert(argv.end(), command.begin(), command.end());
    return runProgram(argv, env, cwd);
}

ProcessResult runTestTraced(const std::string& test, const std::map<std::string, std::string>& env,
                            const fs::path& traceFile, const std::string& calls, bool withPaths) {
    // The child runs this very binary, found through /proc/self/exe, so it is the same build as
    // the caller.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return runTraced({self.string(), "--gtest_filter=" + test}, env, traceFile, calls, withPaths);
}

std::vector<TraceLine> readTrace(const fs::path& file) {
    std::vector<TraceLine> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        // "<pid> call(args) = result"; "<pid>" is padded with spaces to a fixed width.
        const std::size_t start = line.find_first_not_of(' ', line.find(' '));
        const std::size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos) continue;
        TraceLine t;
        t.call = line.substr(start, paren - start);
        t.text = line;
        // The result is taken after the last " = ", so an equals sign inside an argument does not
        // count. A line without " = " keeps the default of -1.
        const std::size_t eq = line.rfind(" = ");
        if (eq != std::string::npos) t.result = std::strtol(line.c_str() + eq + 3, nullptr, 10);
        lines.push_back(t);
    }
    return lines;
}

std::size_t findCall(const std::vector<TraceLine>& trace, std::size_t from, const std::string& call,
                     const std::string& needle) {
    for (std::size_t i = from; i < trace.size(); ++i) {
        // This is a substring match, so a needle such as "</a/b>" picks out calls on a descriptor
        // showing exactly that path.
        if (trace[i].call == call && trace[i].text.find(needle) != std::string::npos) return i;
    }
    return std::string::npos;
}

std::size_t findMadeFolder(const std::vector<TraceLine>& trace, const fs::path& folder) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TraceLine& line = trace[i];
        // Only calls that returned 0 count, so a failed attempt on a folder that already existed
        // is never taken as making it.
        if ((line.call == "mkdir" || line.call == "mkdirat") && line.result == 0 &&
            madeFolder(line) == folder.lexically_normal())
            return i;
    }
    return std::string::npos;
}

std::string foldersNotMadeDurable(const std::vector<TraceLine>& trace, const fs::path& under, std::size_t from,
                                  std::size_t before) {
    std::string missing;
    std::size_t made = 0;
    const std::string root = under.lexically_normal().string();
    // before bounds the scan, so a mkdir at or after that line is not checked at all.
    for (std::size_t i = from; i < trace.size() && i < before; ++i) {
        const TraceLine& line = trace[i];
        if ((line.call != "mkdir" && line.call != "mkdirat") || line.result != 0) continue;
        const fs::path folder = madeFolder(line);
        // Relative paths and folders outside the root are not counted in made.
        if (!folder.is_absolute() || folder.string().rfind(root, 0) != 0) continue;
        ++made;
        // The parent is matched by its descriptor annotation. For example, folder /r/x/y needs an
        // fsync line containing </r/x> somewhere after the mkdir.
        const std::string parent = "<" + folder.parent_path().string() + ">";
        // Only the first such fsync after the mkdir is judged. One at index before or later is
        // reported as too late.
        const std::size_t flushed = findCall(trace, i + 1, "fsync", parent);
        if (flushed == std::string::npos) {
            missing += folder.string() + " made, its parent never flushed after\n";
        } else if (flushed >= before) {
            missing += folder.string() + " made, its parent flushed too late (line " + std::to_string(flushed) +
                       ", the point of no return is line " + std::to_string(before) + ")\n";
        }
    }
    if (made == 0) missing += "no folder was made below " + root + "\n";
    return missing;
}

}  // namespace testsupport
