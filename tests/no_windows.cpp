// The core's tests link the window-free library alone: here the windows are
// absent, as in a launcher without them, so a start that would open one goes
// on as a windowless start.
#include "core/launcher_windows.h"

namespace brimel::launcher {

namespace {

constexpr const char* kNoWindowsReason = "this launcher was built without its windows";

}  // namespace

HubOutcome runHub(LauncherRun&, int&, std::string& error) {
    error = kNoWindowsReason;
    return HubOutcome::NotOpened;
}

std::unique_ptr<InstallerUi> openInstallerWindow(std::string& error) {
    error = kNoWindowsReason;
    return nullptr;
}

int endAfterInputsAbandoned(LauncherRun& run) {
    run.ui.reset();
    return kExitOk;
}

}  // namespace brimel::launcher
