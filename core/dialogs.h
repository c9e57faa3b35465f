// zenity (first) or kdialog file choosers and message boxes, run as child
// programs through `runAndCapture`. Without either tool a chooser returns an
// empty path and a message box falls back to standard error. Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

std::string runAndCapture(const std::string& program, const std::vector<std::string>& args);
std::filesystem::path chooseFolderDialog(const std::string& title);
std::filesystem::path chooseFileDialog(const std::string& title, const std::string& filterName,
                                       const std::string& pattern);
std::filesystem::path chooseDiscImageDialog();
std::filesystem::path chooseDolphinToolDialog();
void showMessageDialog(const std::string& title, const std::string& text, bool isError);

}  // namespace brimel::launcher
