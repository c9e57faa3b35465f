// What the hub does when the X server takes its window or its connection
// away: another program destroys the window (as `xdotool windowclose` does),
// or kills the launcher's connection to the display (as xkill does). Xlib's
// own handlers print the error and end the process at once with status 1,
// cutting off a choice that is being saved.
//
// With these handlers an X protocol error about one of the launcher's own
// resources (its window, the drawable and buffers OpenGL draws it with: every
// resource this connection made) is noted instead, once on standard error,
// and the hub ends as a window that has been closed: the saves under way
// finish, within the time a forced end gives them (core/background_save.h).
// An error about another program's window is no loss of the launcher's: the
// hub writes to other windows in normal use (the answer to a paste of what
// it copied, its replies to a drag), and they may be gone by then. Such an
// error is noted once on standard error and the hub goes on. A lost
// connection cannot go back into Xlib, which ends the process when its
// handler returns: the handler waits there for the saves the same way and
// ends the process with status 1 itself.
//
// Installed for the process before the window system starts (they matter
// only when it is X); main thread.
#pragma once

namespace brimel::launcher {

// Installs the handlers.
void watchXErrors();

// An X error about the launcher's own window or resources has been seen
// since the handlers were installed: the window cannot be relied on any more.
bool xWindowLost();

}  // namespace brimel::launcher
