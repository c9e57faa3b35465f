// The Settings tab inside the hub page.
#include "ui/hub_page.h"

namespace brimel::launcher {

void HubPage::drawSettingsTab(float, ImVec2, float) {}

void HubPage::startQueuedCommand() { queuedGameArgs.clear(); }

}  // namespace brimel::launcher
