#include "core/launcher_windows.h"

namespace brimel::launcher {

namespace {

constexpr const char* kNoWindowsReason = "this launcher was built without its windows";

}  // namespace

HubOutcome runHub(LauncherRun& run, int& status, std::string& error) {
    (void)run;
    (void)status;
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
