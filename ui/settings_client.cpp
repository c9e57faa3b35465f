#include "ui/settings_client.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/background_work.h"
#include "core/json.h"
#include "core/process.h"

namespace brimel::launcher {

namespace {

constexpr const char* kNoAnswer = "the game did not answer with its settings";
constexpr const char* kUnreadable = "could not read the settings sent by the game";
constexpr const char* kNoGroups = "the settings sent by the game have no groups";

// The one option that only reads the game's state.
constexpr const char* kReadOnlyCommand = "--settings-dump";

// Every option but the read may change the game's files.
bool changesGameFiles(const std::vector<std::string>& args) {
    return args.empty() || args.front() != kReadOnlyCommand;
}

// The options whose runs install something and may take minutes.
bool isInstallCommand(const std::vector<std::string>& args) {
    return !args.empty() && (args.front() == "--texpack-install" || args.front() == "--hdmodel-install");
}

// The last line that begins with "{", up to its line feed; empty when none.
std::string_view replyLine(std::string_view output) {
    std::string_view found;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (output[start] == '{') found = output.substr(start, end - start);
        start = end + 1;
    }
    return found;
}

JsonValue* member(JsonValue& object, const char* name, int type) {
    if (object.type != kJsonObject) return nullptr;
    auto it = object.members.find(name);
    if (it == object.members.end() || it->second.type != type) return nullptr;
    return &it->second;
}

// Drops the fraction; a number outside the 32-bit range gives the lowest value.
std::int32_t toInt32(double number) {
    constexpr double kLow = -2147483649.0;
    constexpr double kHigh = 2147483648.0;
    if (!(number > kLow && number < kHigh)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(number));
}

std::int32_t intMember(JsonValue& object, const char* name, std::int32_t fallback) {
    const JsonValue* v = member(object, name, kJsonNumber);
    return v ? toInt32(v->number) : fallback;
}

bool boolMember(JsonValue& object, const char* name, bool fallback) {
    const JsonValue* v = member(object, name, kJsonBoolean);
    return v ? v->boolean : fallback;
}

// The texts below are moved out of the tree, which is thrown away after the
// read: the record then holds the reply's texts once, not twice.
std::string textMember(JsonValue& object, const char* name) {
    JsonValue* v = member(object, name, kJsonString);
    return v ? std::move(v->text) : std::string();
}

std::vector<std::string> textList(JsonValue& object, const char* name) {
    std::vector<std::string> texts;
    if (JsonValue* list = member(object, name, kJsonArray)) {
        for (JsonValue& item : list->items)
            if (item.type == kJsonString) texts.push_back(std::move(item.text));
    }
    return texts;
}

// One record per element of an array member, each read by `read`; none when
// the member is missing or not an array.
template <typename Record, typename Read>
std::vector<Record> recordList(JsonValue& object, const char* name, Read read) {
    std::vector<Record> records;
    JsonValue* list = member(object, name, kJsonArray);
    if (list == nullptr) return records;
    records.reserve(list->items.size());
    for (JsonValue& item : list->items) records.push_back(read(item));
    return records;
}

SettingsRow readRow(JsonValue& v) {
    SettingsRow row;
    row.row = intMember(v, "row", 0);
    row.label = textMember(v, "label");
    row.help = textMember(v, "help");
    row.section = textMember(v, "section");
    row.value = textMember(v, "value");
    row.enabled = boolMember(v, "enabled", true);
    row.action = boolMember(v, "action", false);
    row.picker = intMember(v, "picker", 0);
    row.current = intMember(v, "current", -1);
    row.options = textList(v, "options");
    return row;
}

SettingsGroup readGroup(JsonValue& v) {
    SettingsGroup group;
    group.id = intMember(v, "id", 0);
    group.name = textMember(v, "name");
    group.rows = recordList<SettingsRow>(v, "rows", readRow);
    return group;
}

HdModel readModel(JsonValue& v) {
    HdModel model;
    model.row = intMember(v, "row", 0);
    model.name = textMember(v, "name");
    model.installed = boolMember(v, "installed", false);
    model.enabled = boolMember(v, "enabled", true);
    return model;
}

}  // namespace

bool parseGameSettings(const std::string& output, GameSettings& settings, std::string& error) {
    const std::string_view line = replyLine(output);
    if (line.empty()) {
        error = kNoAnswer;
        return false;
    }
    JsonValue reply;
    JsonReader reader{line, 0};
    reader.mostValues = kSettingsReplyMostValues;
    if (!reader.parseValue(reply, 0) || reply.type != kJsonObject) {
        error = kUnreadable;
        return false;
    }
    if (member(reply, "groups", kJsonArray) == nullptr) {
        error = kNoGroups;
        return false;
    }
    settings = GameSettings{};
    settings.groups = recordList<SettingsGroup>(reply, "groups", readGroup);
    if (JsonValue* packs = member(reply, "texturePacks", kJsonObject)) {
        settings.activePack = textMember(*packs, "active");
        settings.installedPacks = textList(*packs, "installed");
    }
    settings.hdModels = recordList<HdModel>(reply, "hdModels", readModel);
    settings.message = textMember(reply, "message");
    settings.messageError = boolMember(reply, "messageError", false);
    return true;
}

void runSettingsClient(std::shared_ptr<SettingsClient> client, std::vector<std::string> args) {
    CaptureLimits limits;
    limits.deadline = isInstallCommand(args) ? client->installDeadline : client->commandDeadline;
    limits.maxOutput = kSettingsReplyLimit;
    // A read may be cut short when the launcher gives way to the game; a
    // change is let finish, so the game's files are never left half-written.
    limits.atExec = changesGameFiles(args) ? AtExec::Await : AtExec::Stop;

    std::string output;
    std::string reason;
    GameSettings fresh;
    bool ok = runProcess(client->exe, args, client->workDir, limits, output, reason);
    if (ok) ok = parseGameSettings(output, fresh, reason);

    std::lock_guard<std::mutex> lock(client->mutex);
    if (ok) {
        client->settings = std::move(fresh);
        client->error.clear();
        client->loaded = true;
    } else {
        client->error = "Could not read the game's settings (" + reason + ").";
    }
    client->busy.store(false);
}

void startSettingsCommand(const std::shared_ptr<SettingsClient>& client, std::vector<std::string> args,
                          const std::string& busyText) {
    if (client->busy.exchange(true)) return;
    client->writes.store(changesGameFiles(args));
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->busyText = busyText;
        client->settings.message.clear();
    }
    try {
        startBackgroundWork([client, args = std::move(args)]() mutable { runSettingsClient(client, std::move(args)); });
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->error = std::string("Could not read the game's settings (") + e.code().message() + ").";
        client->busy.store(false);
    }
}

}  // namespace brimel::launcher
