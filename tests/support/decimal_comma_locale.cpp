/*
 * Puts the process into a locale whose decimal point is a comma and restores the earlier LC_ALL
 * setting afterwards. The constructor first tries the installed German names. Failing that, it
 * compiles de_DE with localedef into a temporary folder and loads it through LOCPATH. tryLocale
 * accepts a locale only if localeconv reports "," and otherwise switches back. Any failure leaves
 * active() false, with the reason in problem().
 */
#include "support/decimal_comma_locale.h"

#include <clocale>
#include <cstring>

namespace testsupport {

namespace {

constexpr const char* kSystemNames[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
constexpr const char* kBuiltName = "de_DE";
constexpr const char* kLocaledefCandidates[] = {"/usr/bin/localedef", "/usr/sbin/localedef", "/bin/localedef"};

}  // namespace

ScopedDecimalCommaLocale::ScopedDecimalCommaLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Passing nullptr only queries the current locale without changing it.
    previous_ = current ? current : "C";
    for (const char* name : kSystemNames) {
        if (tryLocale(name)) return;
    }

    std::string localedef;
    for (const char* candidate : kLocaledefCandidates) {
        if (fs::exists(candidate)) {
            localedef = candidate;
            break;
        }
    }
    if (localedef.empty()) {
        problem_ = "no de_DE locale is installed and localedef is missing";
        return;
    }
    folder_ = std::make_unique<TempDir>();
    // ISO-8859-1 compiles in a fraction of the time of UTF-8 and has the same
    // numeric conventions, which are all the tests need.
    const ProcessResult built =
        runProgram({localedef, "-i", "de_DE", "-f", "ISO-8859-1", (folder_->path() / kBuiltName).string()});
    // Success is judged by the presence of the LC_NUMERIC file rather than by localedef's exit
    // status; stderr is kept only for the message.
    if (!fs::exists(folder_->path() / kBuiltName / "LC_NUMERIC")) {
        problem_ = "localedef could not build de_DE (is the locales package installed?): " + built.err;
        return;
    }
    // LOCPATH must be set before tryLocale so setlocale can find the built name in folder_. Both
    // members live as long as the object.
    locpath_ = std::make_unique<ScopedEnv>("LOCPATH", folder_->path().string());
    if (!tryLocale(kBuiltName)) problem_ = "the de_DE locale built by localedef does not load";
}

bool ScopedDecimalCommaLocale::tryLocale(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) return false;
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && std::strcmp(conventions->decimal_point, ",") == 0) {
        active_ = true;
        return true;
    }
    // This switches back so that a locale which loads but has a non-comma decimal point does not
    // stay in force.
    std::setlocale(LC_ALL, previous_.c_str());
    return false;
}

ScopedDecimalCommaLocale::~ScopedDecimalCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace testsupport
