// launcher.conf in the installation folder: single-key reads, single-key
// writes that keep every other line, and the line trimming shared with the
// text installer. Writes go through the atomic-write helper.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kLauncherSettingsFileName = "launcher.conf";

std::string trimLine(const std::string& text);
std::string readLauncherSetting(const std::filesystem::path& installDir, const std::string& key);
bool updateCheckEnabled(const std::filesystem::path& installDir);
bool writeLauncherSetting(const std::filesystem::path& installDir, const std::string& key,
                          const std::string& value);
bool setUpdateCheck(const std::filesystem::path& installDir, bool on);

}  // namespace brimel::launcher
