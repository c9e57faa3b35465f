// The display helpers that the windows' tests wait and look with read the
// server over Xlib: they must see what the X tools see. Windows of known
// names and colours are made on the test's own Xvfb, and the helpers'
// answers are held against xwininfo's list and ImageMagick's screenshot.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "ui/x_display.h"

namespace {

using testsupport::Screenshot;
using testsupport::XServer;

struct Colour {
    unsigned char r, g, b;
};

class XDisplayHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running());
        d = XOpenDisplay(x.display().c_str());
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }

    // A mapped top-level window filled with `colour`.
    Window window(int left, int top, int width, int height, Colour colour) {
        const unsigned long pixel = (static_cast<unsigned long>(colour.r) << 16) |
                                    (static_cast<unsigned long>(colour.g) << 8) | colour.b;
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, pixel);
        XMapWindow(d, w);
        return w;
    }

    void name(Window w, Atom property, const char* type, const std::string& text) {
        XChangeProperty(d, w, property, XInternAtom(d, type, False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }

    XServer x;
    Display* d = nullptr;
};

// The ids of the windows named `name` in xwininfo's list of the root's children.
std::vector<std::string> xwininfoWindows(const XServer& x, const std::string& name) {
    std::vector<std::string> ids;
    std::istringstream lines(x.tool({"/usr/bin/xwininfo", "-root", "-children"}).out);
    const std::string quoted = " \"" + name + "\":";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(quoted);
        const auto start = line.find("0x");
        if (at == std::string::npos || start == std::string::npos || start > at) continue;
        ids.push_back(std::to_string(std::stoul(line.substr(start), nullptr, 16)));
    }
    return ids;
}

// ImageMagick's screenshot of the root window, as the helpers' Screenshot.
Screenshot importScreenshot(const XServer& x) {
    const std::string ppm = x.tool({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:-"}).out;
    Screenshot shot;
    std::size_t pos = 2;
    auto number = [&] {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        int value = 0;
        while (pos < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[pos]))) value = value * 10 + (ppm[pos++] - '0');
        return value;
    };
    if (ppm.rfind("P6", 0) != 0) return shot;
    shot.width = number();
    shot.height = number();
    if (number() != 255) return Screenshot{};
    shot.rgb = ppm.substr(pos + 1);
    return shot;
}

TEST_F(XDisplayHelpers, WindowNamesOfEveryTextTypeInXwininfosOrder) {
    const Window utf8 = window(10, 10, 50, 50, {1, 2, 3});
    name(utf8, XInternAtom(d, "_NET_WM_NAME", False), "UTF8_STRING", "Project Quillfen (Open Tarvex)");
    name(utf8, XA_WM_NAME, "STRING", "an older name");
    const Window compound = window(70, 10, 50, 50, {1, 2, 3});
    name(compound, XA_WM_NAME, "COMPOUND_TEXT", "Something went wrong");
    // Two of one name: the one mapped last is on top, and comes first.
    const Window lower = window(10, 70, 50, 50, {1, 2, 3});
    const Window upper = window(70, 70, 50, 50, {1, 2, 3});
    for (Window w : {lower, upper}) name(w, XA_WM_NAME, "STRING", "Twin");
    window(130, 10, 50, 50, {1, 2, 3});  // no name at all
    XSync(d, False);

    EXPECT_EQ(x.windowsNamed("Project Quillfen (Open Tarvex)"), std::vector<std::string>{std::to_string(utf8)});
    EXPECT_TRUE(x.windowsNamed("an older name").empty()) << "_NET_WM_NAME is the name when it is there";
    EXPECT_EQ(x.windowsNamed("Something went wrong"), std::vector<std::string>{std::to_string(compound)});
    EXPECT_EQ(x.windowsNamed("Twin"), (std::vector<std::string>{std::to_string(upper), std::to_string(lower)}));
    EXPECT_TRUE(x.windowsNamed("Twi").empty());
    EXPECT_TRUE(x.windowsNamed("").empty());
    // xwininfo reads no compound text; where it reads a name, it agrees.
    for (const char* n : {"Project Quillfen (Open Tarvex)", "Twin"}) {
        EXPECT_EQ(x.windowsNamed(n), xwininfoWindows(x, n)) << n;
    }

    XDestroyWindow(d, upper);
    XSync(d, False);
    EXPECT_EQ(x.windowsNamed("Twin"), std::vector<std::string>{std::to_string(lower)});
    EXPECT_EQ(x.waitForWindows("Twin", std::chrono::milliseconds(0)), std::vector<std::string>{std::to_string(lower)});
    XDestroyWindow(d, lower);
    XSync(d, False);
    EXPECT_TRUE(x.waitForNoWindow("Twin", std::chrono::milliseconds(0)));
}

TEST_F(XDisplayHelpers, ScreenshotHasTheServersPixelsAsImportReadsThem) {
    window(100, 50, 300, 200, {200, 50, 20});
    window(250, 150, 100, 100, {10, 120, 240});
    XSync(d, False);

    const Screenshot shot = x.screenshot();
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 800);
    ASSERT_EQ(shot.rgb.size(), 1280u * 800u * 3u);
    EXPECT_EQ(shot.at(100, 50), (Screenshot::Pixel{200, 50, 20}));
    EXPECT_EQ(shot.at(399, 149), (Screenshot::Pixel{200, 50, 20}));
    EXPECT_EQ(shot.at(250, 150), (Screenshot::Pixel{10, 120, 240}));
    EXPECT_EQ(shot.at(349, 249), (Screenshot::Pixel{10, 120, 240}));
    EXPECT_NE(shot.at(99, 49), (Screenshot::Pixel{200, 50, 20}));

    const Screenshot imported = importScreenshot(x);
    ASSERT_EQ(imported.width, shot.width);
    ASSERT_EQ(imported.height, shot.height);
    EXPECT_TRUE(imported.rgb == shot.rgb) << "the screenshots differ";
}

}  // namespace
