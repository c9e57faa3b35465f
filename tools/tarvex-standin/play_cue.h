// The stand-in game playing on until a test gives its cue: with
// TARVEX_STANDIN_PLAY_UNTIL naming a cue file, a start without arguments
// keeps running after its record until that file exists (two minutes at
// most), then saves as the game does when the player quits: it writes the
// cue file's bytes over "save/card0/slot1.sav" in its working folder, prints
// "tarvex stand-in: saved" and ends with status 0. An empty cue file ends it
// without a save. A save that cannot be written is said on standard error,
// with status 1. Whatever the launcher
// handed the game (its open descriptors) stays held meanwhile.
#pragma once

#include <string>

namespace tarvex_standin {

// TARVEX_STANDIN_PLAY_UNTIL is set and not empty.
bool playsUntilCue();

// Waits for the cue and saves; the exit status.
int playUntilCue();

// Waits until the file `cue` exists, two minutes at most.
void waitForCue(const std::string& cue);

}  // namespace tarvex_standin
