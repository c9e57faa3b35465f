// The co-op saves the game keeps under save/coop in the installation folder:
// one folder per save, holding a "card0" folder, named by the date and time
// the game made it ("2026-10-03 21-40"). The launcher only lists them, with a
// label for people, newest first; it never creates, changes or removes
// anything there. Listing never fails: whatever cannot be read is left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

struct CoopSave {
    std::string stamp;              // the folder's name exactly as on disk
    std::string label;              // what the Online tab shows
    std::filesystem::path folder;   // save/coop joined with `stamp`

    // The five numbers of a stamp already known to have the dated shape
    // ("YYYY-MM-DD hh-mm"); false, outputs untouched, when a field is not
    // all digits or out of range. The day is not compared with the month.
    bool parseStamp(int& year, int& month, int& day, int& hour, int& minute) const;
};

// "3 Oct 2026, 21:40" for a dated stamp, the stamp unchanged otherwise.
std::string formatSaveStamp(const CoopSave& save);

// Dated saves first, newest first; then undated ones in plain byte order.
bool coopSaveOrder(const CoopSave& a, const CoopSave& b);

// The saves under installDir/save/coop in `coopSaveOrder`.
std::vector<CoopSave> listCoopSaves(const std::filesystem::path& installDir);

}  // namespace brimel::launcher
