// The launcher's last line of defence: a start runs inside this handler, and
// a standard exception that escapes it (a file-system failure of a throwing
// test, for one) ends the launcher in words instead of a crash: the sentence
// "The launcher ran into a problem and has to close:", an empty line and the
// exception's text on standard error, the same text in an error dialog
// unless BRIMEL_TEST_HIDDEN marks a run without a user, and status 1.
#pragma once

#include <functional>

namespace brimel::launcher {

int runGuarded(const std::function<int()>& body);

}  // namespace brimel::launcher
