// The stand-in's helper left behind: as real games start a crash reporter or
// a shader compiler that outlives them, with TARVEX_STANDIN_LEAVE_HELPER=CUE
// the stand-in starts a detached child (a session of its own, adopted by
// init, holding every descriptor the game had) named "crash-reporter", which
// writes its process number to CUE.pid and runs until the file CUE exists
// (two minutes at most). The game does not wait for it.
#pragma once

namespace tarvex_standin {

// Starts the helper when the variable asks for one.
void leaveHelperIfAsked();

}  // namespace tarvex_standin
