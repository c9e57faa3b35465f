// Switches the test process into a German locale, whose decimal separator is a
// comma, for the lifetime of the object; the previous locale comes back after.
// When the system has no such locale compiled, one is built with localedef
// into a private folder and found through LOCPATH, so the test needs no root.
#pragma once

#include <memory>
#include <string>

#include "support/test_support.h"

namespace testsupport {

class ScopedDecimalCommaLocale {
public:
    ScopedDecimalCommaLocale();
    ~ScopedDecimalCommaLocale();
    ScopedDecimalCommaLocale(const ScopedDecimalCommaLocale&) = delete;
    ScopedDecimalCommaLocale& operator=(const ScopedDecimalCommaLocale&) = delete;

    // True when the locale is in force and its decimal point really is ",".
    bool active() const { return active_; }
    // Why it is not active, for the test's failure message.
    const std::string& problem() const { return problem_; }

private:
    bool tryLocale(const char* name);

    std::string previous_;
    std::unique_ptr<TempDir> folder_;
    std::unique_ptr<ScopedEnv> locpath_;
    bool active_ = false;
    std::string problem_;
};

}  // namespace testsupport
