// The stand-in reading its own folder, as a game does that checks its files,
// lists its data or starts a crash reporter that looks around: with
// TARVEX_STANDIN_READ_OWN_FILES=DONE the stand-in, once started, opens and
// closes every file and folder of its working folder's tree (its launcher
// "tarvex-launcher" and its data folder among them), then writes
// "opened and closed N" (how many it opened) to the file DONE. Whatever it was handed stays open meanwhile.
#pragma once

namespace tarvex_standin {

// Reads the folder when the variable asks for it.
void readOwnFilesIfAsked();

}  // namespace tarvex_standin
