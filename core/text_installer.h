// The text installer's two questions, asked on standard output and answered
// on standard input in the launcher's own terminal. Answers are trimmed of
// blanks, tabs, CR and LF at both ends; the end of input counts as an empty
// answer, so a closed terminal never hangs the road. Main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

// Writes the question without a line feed, flushes, reads one line.
std::string promptLine(const std::string& question);

// The text installer's heading, then the question for the disc image.
std::filesystem::path promptDiscImage();

}  // namespace brimel::launcher
