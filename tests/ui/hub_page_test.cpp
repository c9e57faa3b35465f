// Which of the hub page's actions leave the hub while background work runs:
// a settings command that changes the game's files holds every way out, a
// read of the settings (the one the hub starts when it opens) holds none.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/hub_page.h"
#include "ui/settings_client.h"

namespace {

using namespace brimel::launcher;

TEST(HubPageActions, OnlyACommandThatChangesTheGamesFilesHoldsThePlayer) {
    struct Case {
        const char* name;
        bool client;
        bool busy;
        bool writes;
        bool leaves;
    };
    const Case cases[] = {
        {"no settings client", false, false, false, true},
        {"a read of the settings running", true, true, false, true},
        {"a change of the settings running", true, true, true, false},
        {"a change that has ended", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubOptions options;
        HubChoice choice;
        HubPage page(&options, &choice);
        if (c.client) {
            auto client = std::make_shared<SettingsClient>();
            client->busy.store(c.busy);
            client->writes.store(c.writes);
            page.settingsClients[0] = client;
        }
        page.chooseAction(kHubPlay);
        EXPECT_EQ(choice.action, c.leaves ? kHubPlay : kHubClosed);
        EXPECT_EQ(page.closed, c.leaves);
        EXPECT_EQ(page.toastText, c.leaves ? "" : "Wait until the game's settings are saved.");
    }
}

}  // namespace
