/*
 * Runs a start's body and turns a std::exception escaping it into a message and kExitFailure;
 * other thrown types pass through uncaught.
 */
#include "core/launcher_guard.h"

#include <exception>
#include <iostream>
#include <string>

#include "core/command_line.h"
#include "core/dialogs.h"
#include "core/folders.h"

namespace brimel::launcher {

int runGuarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& problem) {
        const std::string text = std::string("The launcher ran into a problem and has to close:\n\n") + problem.what();
        // Pending standard output is flushed first, so it appears before the error text.
        std::cout.flush();
        std::cerr << text << "\n";
        std::cerr.flush();
        if (!envFlagSet("BRIMEL_TEST_HIDDEN")) showMessageDialog("Project Quillfen", text, true);
        return kExitFailure;
    }
}

}  // namespace brimel::launcher
