// The Online tab inside the hub page.
#include "ui/hub_page.h"

namespace brimel::launcher {

void HubPage::refreshOnline() {}

void HubPage::drawOnlineTab(float, ImVec2) {}

}  // namespace brimel::launcher
