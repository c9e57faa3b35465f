/*
 * Lists the co-op save folders under the install folder, gives each a readable label and sorts
 * them. listCoopSaves walks save/coop and keeps each subfolder that holds card0. It fills a
 * CoopSave with the folder's name and path and a label from formatSaveStamp, then sorts with
 * coopSaveOrder. A name counts as dated only when hasStampShape and parseStamp both accept it, and
 * the labelling and the ordering use that same test. A name that fails it keeps its raw text as
 * label and sorts after every dated save.
 */
#include "online/coop_saves.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace brimel::launcher {

namespace {

constexpr std::size_t kStampLength = 16;  // "YYYY-MM-DD hh-mm"
// Indexed by month - 1; parseStamp only lets months 1 to 12 through, so the index stays within
// these twelve names.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Checks only the length and the four separator positions; digits are left to parseStamp, so a
// name needs both checks to count as dated.
bool hasStampShape(const std::string& name) {
    return name.size() == kStampLength && name[4] == '-' && name[7] == '-' && name[10] == ' ' && name[13] == '-';
}

// The decimal value of `count` digits at `pos`, or -1 when one is not a digit.
int digitsAt(const std::string& text, std::size_t pos, std::size_t count) {
    // Built left to right; for "0042" at pos 0, count 4, the value goes 0, 0, 4, 42.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The same two-step test formatSaveStamp applies, so a save sorts as dated exactly when it gets a
// date label.
bool isDated(const CoopSave& save) {
    int year, month, day, hour, minute;
    return hasStampShape(save.stamp) && save.parseStamp(year, month, day, hour, minute);
}

}  // namespace

bool CoopSave::parseStamp(int& year, int& month, int& day, int& hour, int& minute) const {
    // Only the length is checked here and the separators are never read, which is why callers test
    // hasStampShape first.
    if (stamp.size() < kStampLength) return false;
    const int y = digitsAt(stamp, 0, 4);
    const int mo = digitsAt(stamp, 5, 2);
    const int d = digitsAt(stamp, 8, 2);
    const int h = digitsAt(stamp, 11, 2);
    const int mi = digitsAt(stamp, 14, 2);
    // A non-digit field comes back as -1, which falls below every lower bound, so these range
    // checks also reject non-digits; a year of 0000 passes, and day 31 passes in any month.
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) return false;
    // The outputs are written only after all five fields pass.
    year = y;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
    return true;
}

std::string formatSaveStamp(const CoopSave& save) {
    int year, month, day, hour, minute;
    if (!hasStampShape(save.stamp) || !save.parseStamp(year, month, day, hour, minute)) return save.stamp;
    char label[48];
    // Every field is range-checked, so the longest label is like "31 Dec 9999, 23:59", well inside
    // 48 bytes.
    std::snprintf(label, sizeof label, "%d %s %d, %02d:%02d", day, kMonthNames[month - 1], year, hour, minute);
    return label;
}

bool coopSaveOrder(const CoopSave& a, const CoopSave& b) {
    const bool aDated = isDated(a);
    const bool bDated = isDated(b);
    // A dated save goes before any undated one; the other case is false, which keeps this a strict
    // ordering.
    if (aDated != bDated) return aDated;
    // The fixed stamp form sorts like the date itself, so byte order is time order.
    return aDated ? a.stamp > b.stamp : a.stamp < b.stamp;
}

std::vector<CoopSave> listCoopSaves(const std::filesystem::path& installDir) {
    namespace fs = std::filesystem;
    std::vector<CoopSave> saves;
    const fs::path coopDir = installDir / "save" / "coop";
    std::error_code ec;
    // A missing or unreadable save/coop gives an empty list; ec is never reported.
    if (!fs::is_directory(coopDir, ec)) return saves;
    fs::directory_iterator it(coopDir, ec);
    // An error while advancing ends the walk, keeping the saves already gathered.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        const fs::path path = it->path();
        // Any error on either check counts as not a directory and skips the entry.
        if (!fs::is_directory(path, entryEc) || !fs::is_directory(path / "card0", entryEc)) continue;
        CoopSave save;
        save.stamp = path.filename().string();
        save.folder = path;
        save.label = formatSaveStamp(save);
        saves.push_back(std::move(save));
    }
    std::sort(saves.begin(), saves.end(), coopSaveOrder);
    return saves;
}

}  // namespace brimel::launcher
