// The Move Install tab inside the hub page.
#include "ui/hub_page.h"

namespace brimel::launcher {

bool HubPage::moveCopying() const { return false; }

void HubPage::drawMoveInstallTab(float, float) {}

}  // namespace brimel::launcher
