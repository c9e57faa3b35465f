// Sentences that more than one disc unit gives, kept in one place so that the
// same situation is always worded the same way.
#pragma once

#include <string_view>

namespace brimel::launcher {

inline constexpr std::string_view kMsgCannotOpenImage = "Could not open the disc image.";
inline constexpr std::string_view kMsgEmptyImage = "The disc image is empty.";
inline constexpr std::string_view kMsgCisoHeaderCut = "This CISO image is cut short: its header is incomplete.";

}  // namespace brimel::launcher
