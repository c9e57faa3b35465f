/*
 * Asks the text installer's questions on the console and returns trimmed answers.
 */
#include "core/text_installer.h"

#include <iostream>

#include "core/launcher_settings.h"

namespace brimel::launcher {

std::string promptLine(const std::string& question) {
    std::cout << question;
    std::cout.flush();
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    return trimLine(line);
}

std::filesystem::path promptDiscImage() {
    std::cout << "Instalador en modo texto (sin Zenity/KDialog).\n";
    // An empty answer yields an empty path.
    return promptLine("Path to your Brimel disc image (.iso/.gcm/.ciso): ");
}

}  // namespace brimel::launcher
