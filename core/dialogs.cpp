/*
 * Picks zenity or kdialog afresh on every call and builds that tool's own argument list for each
 * chooser and message box. Each tool runs as a child found on PATH, and the chosen path is read
 * from its standard output. A cancelled, failed or missing tool yields an empty path; with no
 * tool, a message box is written to standard error instead.
 */
#include "core/dialogs.h"

#include <cstdio>
#include <cstdlib>

#include "core/folders.h"
#include "core/process.h"

namespace brimel::launcher {

namespace {

constexpr const char* kTitlePrefix = "Project Quillfen - ";
constexpr const char* kDiscPatterns = "*.iso *.ISO *.gcm *.GCM *.ciso *.CISO *.rvz *.RVZ *.wia *.WIA *.gcz *.GCZ";
constexpr const char* kDiscFilterName = "GameCube disc image";

enum class DialogTool { Zenity, Kdialog, None };

// zenity wins when both are there; once chosen, a failing tool is not
// retried with the other one.
DialogTool dialogTool() {
    // Looked up again on each call, so a tool installed or removed while the launcher runs is seen
    // by the next dialog.
    if (isOnPath("zenity")) return DialogTool::Zenity;
    if (isOnPath("kdialog")) return DialogTool::Kdialog;
    return DialogTool::None;
}

std::filesystem::path pathAnswer(const std::string& program, const std::vector<std::string>& args) {
    // An empty answer, from a cancel or a failed run, becomes an empty path.
    return std::filesystem::path(runAndCapture(program, args));
}

}  // namespace

// The child's standard error goes to /dev/null; when runCaptured reports failure the answer is
// empty. Only trailing line ends are cut, so "/home/a/disc.iso\r\n" becomes "/home/a/disc.iso".
std::string runAndCapture(const std::string& program, const std::vector<std::string>& args) {
    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.searchPath = true;
    request.err = ChildStdio::DevNull;
    std::string output, error;
    if (!runCaptured(std::move(request), output, error)) return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

std::filesystem::path chooseFolderDialog(const std::string& title) {
    const char* home = std::getenv("HOME");
    switch (dialogTool()) {
    case DialogTool::Zenity:
        // zenity starts from the home folder, given with a trailing slash; with HOME unset the
        // option is passed with an empty value.
        return pathAnswer("zenity", {"--file-selection", "--directory", std::string("--title=") + kTitlePrefix + title,
                                     "--filename=" + (home ? std::string(home) + "/" : std::string())});
    case DialogTool::Kdialog:
        // kdialog takes the start folder as a separate argument, falling back to the current
        // folder when HOME is unset.
        return pathAnswer("kdialog", {"--getexistingdirectory", home ? std::string(home) : std::string("."),
                                      "--title", kTitlePrefix + title});
    case DialogTool::None:
        break;
    }
    return {};
}

std::filesystem::path chooseFileDialog(const std::string& title, const std::string& filterName,
                                       const std::string& pattern) {
    switch (dialogTool()) {
    case DialogTool::Zenity:
        // zenity gets two filters, the given one and an all-files one, each written "name |
        // pattern"; kdialog gets one, written "pattern|name", and starts in the current folder.
        return pathAnswer("zenity", {"--file-selection", std::string("--title=") + kTitlePrefix + title,
                                     "--file-filter=" + filterName + " | " + pattern, "--file-filter=All files | *"});
    case DialogTool::Kdialog:
        return pathAnswer("kdialog", {"--getopenfilename", ".", pattern + "|" + filterName});
    case DialogTool::None:
        break;
    }
    return {};
}

std::filesystem::path chooseDiscImageDialog() {
    // The disc chooser is the file chooser with the disc filter; its argument
    // lists come out exactly as the disc chooser's own.
    return chooseFileDialog("Choose your disc image", kDiscFilterName, kDiscPatterns);
}

std::filesystem::path chooseDolphinToolDialog() {
    switch (dialogTool()) {
    case DialogTool::Zenity:
        // No filter for zenity here, while kdialog is given the program's file name itself as its
        // pattern.
        return pathAnswer("zenity", {"--file-selection", "--title=Choose dolphin-tool from your Dolphin installation"});
    case DialogTool::Kdialog:
        return pathAnswer("kdialog", {"--getopenfilename", ".", "dolphin-tool", "--title", "Choose dolphin-tool"});
    case DialogTool::None:
        break;
    }
    return {};
}

void showMessageDialog(const std::string& title, const std::string& text, bool isError) {
    switch (dialogTool()) {
    case DialogTool::Zenity:
        // Without --no-markup zenity reads the text as Pango markup and shows
        // nothing at all for a message holding a bare "&" or "<".
        (void)runAndCapture("zenity", {isError ? "--error" : "--info", "--title=" + title, "--text=" + text,
                                       "--width=480", "--no-markup"});
        return;
    case DialogTool::Kdialog:
        (void)runAndCapture("kdialog", {isError ? "--error" : "--msgbox", text, "--title", title});
        return;
    case DialogTool::None:
        break;
    }
    // Standard output is flushed first, so anything printed to it earlier appears before the
    // message on a shared terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace brimel::launcher
