/*
 * Answers the game's settings options. runSettingsOption first acts out any misbehaviour the
 * environment asks for. Otherwise it loads the state file, applies one option through carryOut,
 * saves atomically unless the option only reads or was refused, and prints the whole state as one
 * JSON line. The fixed catalogue lives in groupSpecs and kModels, and State holds only what was
 * chosen or installed. A refusal is not an argument error: it sets messageError, keeps status 0
 * and skips the save.
 */
#include "settings.h"

#include "core/atomic_file.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvex_standin {

namespace {

namespace fs = std::filesystem;

// Relative to the working folder, so each game folder keeps its own settings.
constexpr const char* kStateFile = "tarvex-settings.conf";
// Selects a behaviour in runSettingsOption: hang, crash, empty, garbage, partial, huge, slow,
// stdin or status3; any other value answers normally.
constexpr const char* kModeVariable = "TARVEX_STANDIN_SETTINGS_MODE";
constexpr const char* kLogVariable = "TARVEX_STANDIN_SETTINGS_LOG";
// Only a positive number bounds hang(); unset, zero or unparsable means waiting until killed.
constexpr const char* kHangSecondsVariable = "TARVEX_STANDIN_SETTINGS_HANG_SECONDS";
// Names a file whose bytes are sent as the reply, skipping load, change and save.
constexpr const char* kReplyVariable = "TARVEX_STANDIN_SETTINGS_REPLY";
constexpr int kBadArguments = 2;
constexpr int kStatus3 = 3;
constexpr std::size_t kHugeReplyBytes = 16u * 1024 * 1024;
// takeZip accepts a file only when its first four bytes equal these, compared with an explicit
// length of 4.
constexpr const char* kZipMagic = "PK\x03\x04";

// One row of the fixed catalogue. A row with options has a current index into them. A row without
// options shows fixedValue and is refused by --settings-set. action and picker are only echoed
// into the reply.
struct RowSpec {
    int row;
    const char* label;
    const char* help;
    const char* section;
    std::vector<std::string> options;  // empty: an action or a value chosen in the game
    // Used when State has no entry for the row; -1 for rows without options.
    int defaultIndex;
    bool action;
    int picker;
    const char* fixedValue;
};

struct GroupSpec {
    int id;
    const char* name;
    std::vector<RowSpec> rows;
};

// Built once on first call. Its order is the order of groups and rows in the reply.
const std::vector<GroupSpec>& groupSpecs() {
    static const std::vector<GroupSpec> kGroups = {
        {1, "Graphics",
         {{0, "Display mode", "Play in a window or on the whole screen.", "Window", {"Windowed", "Fullscreen"}, 0,
           false, 0, ""},
          {1, "Resolution", "The size of the picture in full screen.", "", {"1280x720", "1920x1080", "2560x1440"},
           1, false, 0, ""},
          {2, "Shadows", "How detailed shadows are.", "Quality", {"Off", "Low", "High"}, 2, false, 0, ""},
          {3, "Frame rate limit", "The most frames drawn each second.", "", {"30", "60", "Unlimited"}, 1, false,
           0, ""}}},
        {2, "Audio",
         {{0, "Music volume", "How loud the music plays.", "", {"0%", "25%", "50%", "75%", "100%"}, 4, false, 0,
           ""},
          {1, "Subtitles", "Show what characters say.", "", {"Off", "On"}, 1, false, 0, ""}}},
        {3, "Controls",
         {{0, "Calibrate motion", "Done in the game with the controller in hand.", "", {}, -1, true, 0,
           "In the game"},
          {1, "Button layout", "Chosen in the game's own menu.", "", {}, -1, false, 1, "Standard"}}},
    };
    return kGroups;
}

struct ModelSpec {
    int row;
    const char* name;
};

// Only these rows are accepted by --hdmodel-enable and --hdmodel-install, and each one is listed
// in the reply, installed or not.
const std::vector<ModelSpec> kModels = {{0, "Quillfen"}, {1, "Brimel's airship"}};

// A model with no entry in State reads as this: not installed, enabled.
struct ModelState {
    bool installed = false;
    bool enabled = true;
};

// message and messageError are not saved by saveState; they last for one reply.
struct State {
    std::map<std::pair<int, int>, int> chosen;  // (group, row) -> option index
    std::vector<std::string> packs;
    std::string active;
    std::map<int, ModelState> models;
    std::string message;
    bool messageError = false;
};

// A linear search of the catalogue; it gives -1 for an unknown (group, row) as well as for rows
// without options.
int defaultIndex(int group, int row) {
    for (const auto& g : groupSpecs())
        for (const auto& r : g.rows)
            if (g.id == group && r.row == row) return r.defaultIndex;
    return -1;
}

int chosenIndex(const State& state, int group, int row) {
    auto it = state.chosen.find({group, row});
    return it != state.chosen.end() ? it->second : defaultIndex(group, row);
}

// A missing file gives the all-default state. Each line is one record keyed by its first word;
// lines with unknown words or malformed numbers are skipped, so a damaged line loses only itself.
State loadState() {
    State state;
    std::ifstream in(kStateFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "set") {
            int g = 0, r = 0, i = 0;
            if (words >> g >> r >> i) state.chosen[{g, r}] = i;
        } else if (kind == "pack" && line.size() > 5) {
            state.packs.push_back(line.substr(5));
        } else if (kind == "active" && line.size() > 7) {
            state.active = line.substr(7);
        } else if (kind == "model") {
            // All three numbers must parse for the record to count.
            int row = 0, installed = 0, enabled = 1;
            if (words >> row >> installed >> enabled) state.models[row] = {installed != 0, enabled != 0};
        }
    }
    return state;
}

// Written as the launcher writes its own files: beside the target, flushed,
// renamed over it, the folder flushed, all before the reply says "Saved.".
bool saveState(const State& state) {
    std::ostringstream out;
    for (const auto& [key, index] : state.chosen)
        out << "set " << key.first << " " << key.second << " " << index << "\n";
    for (const auto& pack : state.packs) out << "pack " << pack << "\n";
    if (!state.active.empty()) out << "active " << state.active << "\n";
    for (const auto& [row, m] : state.models)
        out << "model " << row << " " << (m.installed ? 1 : 0) << " " << (m.enabled ? 1 : 0) << "\n";
    std::string error;
    // The error text is dropped; the caller turns a failure into a refusal.
    return brimel::launcher::writeFileAtomically(kStateFile, out.str(), error);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Built by hand in catalogue order. Resolution (group 1, row 1) is reported disabled unless
// Display mode's index is 1, Fullscreen. Rows without options report current -1, their fixedValue
// and an empty options list. Each model in kModels is listed, using ModelState's defaults when
// State has no entry for it.
std::string replyJson(const State& state) {
    const bool fullscreen = chosenIndex(state, 1, 0) == 1;
    std::string j = "{\"groups\":[";
    bool firstGroup = true;
    for (const auto& g : groupSpecs()) {
        if (!firstGroup) j += ",";
        firstGroup = false;
        j += "{\"id\":" + std::to_string(g.id) + ",\"name\":" + quoted(g.name) + ",\"rows\":[";
        bool firstRow = true;
        for (const auto& r : g.rows) {
            if (!firstRow) j += ",";
            firstRow = false;
            const int current = r.options.empty() ? -1 : chosenIndex(state, g.id, r.row);
            const std::string value = r.options.empty() ? r.fixedValue : r.options[static_cast<std::size_t>(current)];
            const bool enabled = !(g.id == 1 && r.row == 1 && !fullscreen);
            j += "{\"row\":" + std::to_string(r.row) + ",\"label\":" + quoted(r.label) + ",\"help\":" + quoted(r.help);
            if (*r.section) j += ",\"section\":" + quoted(r.section);
            j += ",\"value\":" + quoted(value) + ",\"enabled\":" + boolText(enabled) +
                 ",\"action\":" + boolText(r.action) + ",\"picker\":" + std::to_string(r.picker) +
                 ",\"current\":" + std::to_string(current) + ",\"options\":[";
            for (std::size_t i = 0; i < r.options.size(); ++i) j += (i ? "," : "") + quoted(r.options[i]);
            j += "]}";
        }
        j += "]}";
    }
    j += "],\"texturePacks\":{\"active\":" + quoted(state.active) + ",\"installed\":[";
    for (std::size_t i = 0; i < state.packs.size(); ++i) j += (i ? "," : "") + quoted(state.packs[i]);
    j += "]},\"hdModels\":[";
    for (std::size_t i = 0; i < kModels.size(); ++i) {
        auto it = state.models.find(kModels[i].row);
        const ModelState m = it != state.models.end() ? it->second : ModelState{};
        j += std::string(i ? "," : "") + "{\"row\":" + std::to_string(kModels[i].row) +
             ",\"name\":" + quoted(kModels[i].name) + ",\"installed\":" + boolText(m.installed) +
             ",\"enabled\":" + boolText(m.enabled) + "}";
    }
    j += "],\"message\":" + quoted(state.message) + ",\"messageError\":" + boolText(state.messageError) + "}";
    return j;
}

// A whole decimal number, as the launcher writes them.
bool readNumber(const char* text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < -1000000 || v > 1000000) return false;
    value = static_cast<int>(v);
    return true;
}

// Sets the reply's message as an error, which also stops runSettingsOption from saving.
void refuse(State& state, const std::string& sentence) {
    state.message = sentence;
    state.messageError = true;
}

// Copies a zip file the user chose into the game's "load" folder.
bool takeZip(const std::string& path, const fs::path& into, State& state) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(state, "Could not open " + path + ".");
        return false;
    }
    char magic[4] = {};
    in.read(magic, 4);
    if (in.gcount() != 4 || std::memcmp(magic, kZipMagic, 4) != 0) {
        refuse(state, "That file is not a .zip file.");
        return false;
    }
    std::error_code ec;
    if (brimel::launcher::createDirectoriesDurably(into.parent_path(), ec)) {
        ec = brimel::launcher::copyFileAtomically(path, into);
    }
    if (ec) {
        refuse(state, "Could not copy the file: " + ec.message() + ".");
        return false;
    }
    return true;
}

bool knownModel(int row) {
    for (const auto& m : kModels)
        if (m.row == row) return true;
    return false;
}

// Carries out one option. Returns false for malformed arguments.
bool carryOut(const std::string& option, const std::vector<std::string>& args, State& state) {
    if (option == "--settings-dump") return args.empty();
    if (option == "--settings-reset") {
        if (!args.empty()) return false;
        // Only chosen rows go back to defaults; packs, the active pack and models stay.
        state.chosen.clear();
        state.message = "Every setting is back to its default.";
        return true;
    }
    if (option == "--settings-set") {
        int group = 0, row = 0, index = 0;
        if (args.size() != 3 || !readNumber(args[0].c_str(), group) || !readNumber(args[1].c_str(), row) ||
            !readNumber(args[2].c_str(), index))
            return false;
        // The matching catalogue row decides, and its checks run in order, so a row without
        // options is refused before its index is looked at. For example, "1 1 2" while Display
        // mode is Windowed gets the full-screen refusal.
        for (const auto& g : groupSpecs()) {
            for (const auto& r : g.rows) {
                if (g.id != group || r.row != row) continue;
                if (r.options.empty()) {
                    refuse(state, std::string(r.label) + " is set in the game.");
                } else if (index < 0 || static_cast<std::size_t>(index) >= r.options.size()) {
                    refuse(state, std::string(r.label) + " has no such option.");
                } else if (group == 1 && row == 1 && chosenIndex(state, 1, 0) != 1) {
                    refuse(state, "The resolution can be chosen in full screen only.");
                } else {
                    state.chosen[{group, row}] = index;
                    state.message = "Saved.";
                }
                return true;
            }
        }
        refuse(state, "There is no such setting.");
        return true;
    }
    if (option == "--texpack-activate") {
        if (args.size() != 1) return false;
        // An empty name is always accepted and switches back to the original textures.
        if (!args[0].empty() && std::find(state.packs.begin(), state.packs.end(), args[0]) == state.packs.end()) {
            refuse(state, "The texture pack \"" + args[0] + "\" is not installed.");
            return true;
        }
        state.active = args[0];
        state.message = args[0].empty() ? "The original textures are used." : "Using \"" + args[0] + "\".";
        return true;
    }
    if (option == "--texpack-install") {
        if (args.size() != 1) return false;
        // The pack is named by the file's stem, so /x/Sharp.zip installs as Sharp. The extension
        // itself is not checked; the magic bytes are.
        const std::string name = fs::path(args[0]).stem().string();
        if (name.empty()) {
            refuse(state, "That file is not a .zip file.");
            return true;
        }
        if (!takeZip(args[0], fs::path("load") / "textures" / (name + ".zip"), state)) return true;
        // Reinstalling a pack replaces its zip but keeps a single entry in the list.
        if (std::find(state.packs.begin(), state.packs.end(), name) == state.packs.end()) state.packs.push_back(name);
        state.message = "Installed the texture pack \"" + name + "\".";
        return true;
    }
    if (option == "--hdmodel-enable") {
        int row = 0, on = 0;
        if (args.size() != 2 || !readNumber(args[0].c_str(), row) || !readNumber(args[1].c_str(), on) ||
            (on != 0 && on != 1))
            return false;
        // knownModel is checked first, so an unknown row adds no entry. For a known row,
        // operator[] inserts a default entry, which is not installed, so the request is still
        // refused.
        if (!knownModel(row) || !state.models[row].installed) {
            refuse(state, "That HD model is not installed.");
            return true;
        }
        state.models[row].enabled = on == 1;
        state.message = on == 1 ? "The HD model is on." : "The HD model is off.";
        return true;
    }
    if (option == "--hdmodel-install") {
        int row = 0;
        if (args.size() != 2 || !readNumber(args[0].c_str(), row)) return false;
        if (!knownModel(row)) {
            refuse(state, "There is no such HD model.");
            return true;
        }
        if (!takeZip(args[1], fs::path("load") / "models" / (std::to_string(row) + ".zip"), state)) return true;
        // Installing also turns the model on, even if it had been switched off.
        state.models[row] = {true, true};
        state.message = "The HD model is installed.";
        return true;
    }
    return false;
}

std::string mode() {
    const char* m = std::getenv(kModeVariable);
    return m ? m : "";
}

// Hangs for good, or for TARVEX_STANDIN_SETTINGS_HANG_SECONDS and then ends
// with status 1.
[[noreturn]] void hang() {
    const char* bound = std::getenv(kHangSecondsVariable);
    const int seconds = bound != nullptr ? std::atoi(bound) : 0;
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::exit(1);
    }
    // pause() returns after each signal that is caught, so the loop goes on waiting.
    for (;;) ::pause();
}

}  // namespace

bool isSettingsOption(const char* word) {
    for (const char* o : {"--settings-dump", "--settings-set", "--settings-reset", "--texpack-activate",
                          "--texpack-install", "--hdmodel-enable", "--hdmodel-install"})
        if (std::strcmp(word, o) == 0) return true;
    return false;
}

// The log line and the banner come before any mode acts, so a caller can see the process started
// even when it then hangs, crashes or replies badly. Modes are checked in order, so a reply file
// is ignored under hang, crash, empty, garbage, partial and huge.
int runSettingsOption(int argc, char** argv) {
    const std::string how = mode();
    if (const char* log = std::getenv(kLogVariable); log != nullptr && *log != '\0') {
        // Appends the option and the process number, flushed at once, so several runs can be told
        // apart in one log.
        std::ofstream(log, std::ios::app) << argv[1] << " " << ::getpid() << "\n" << std::flush;
    }
    std::cout << "tarvex: reading settings\n" << std::flush;
    if (how == "hang") hang();
    if (how == "crash") std::abort();
    if (how == "empty") {
        std::cout.flush();
        return 0;
    }
    if (how == "garbage") {
        std::cout << "{this is not json\nnor is this\n";
        return 0;
    }
    if (how == "partial") {
        std::cout << "{\"groups\":[{\"id\":1,\"name\":\"Graph" << std::flush;
        return 0;
    }
    if (how == "huge") {
        std::cout << "{\"groups\":[],\"message\":\"" << std::string(kHugeReplyBytes, 'x') << "\"}\n";
        return 0;
    }
    if (const char* reply = std::getenv(kReplyVariable); reply != nullptr && *reply != '\0') {
        std::ifstream in(reply, std::ios::binary);
        // A file that opens is sent byte for byte, followed by a newline; one that cannot be
        // opened gives status 1.
        std::cout << in.rdbuf() << "\n" << std::flush;
        return in ? 0 : 1;
    }
    if (how == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
    if (how == "stdin") {
        std::string ignored;
        // Reads standard input up to a zero byte or its end and discards it, so the reply waits
        // until the caller's input is done.
        std::getline(std::cin, ignored, '\0');
    }

    State state = loadState();
    std::vector<std::string> args(argv + 2, argv + argc);
    if (!carryOut(argv[1], args, state)) {
        std::cerr << "tarvex: wrong arguments for " << argv[1] << "\n";
        return kBadArguments;
    }
    // A dump only reads: the game's folder stays as it was.
    const bool changes = std::strcmp(argv[1], "--settings-dump") != 0;
    // Saving is skipped for a dump and for any refusal, so the state file is left untouched. A
    // failed save turns the reply into a refusal but keeps status 0.
    if (changes && !state.messageError && !saveState(state)) refuse(state, "Could not save the settings.");
    std::cout << replyJson(state) << "\n" << std::flush;
    // status3 prints a normal reply, already flushed, and then ends with status 3.
    return how == "status3" ? kStatus3 : 0;
}

}  // namespace tarvex_standin
