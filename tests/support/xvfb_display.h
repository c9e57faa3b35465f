// A private X display for one test: starts Xvfb on a free display number it
// picks itself (-displayfd), so tests running side by side never share one,
// and stops it when the object goes away (killed if it does not stop within
// five seconds).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace testsupport {

class XvfbDisplay {
public:
    // width x height x 24 bits; `ok()` tells whether the server started.
    explicit XvfbDisplay(int width = 1280, int height = 800);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"
    // Adds DISPLAY and Mesa's software renderer to a child's environment.
    void addTo(std::map<std::string, std::string>& env) const;

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testsupport
