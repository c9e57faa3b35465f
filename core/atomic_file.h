// The one way the launcher replaces a file that must never be half-written:
// the bytes go to a temporary file beside the target (target name + suffix),
// are flushed to the device, and the temporary file is renamed over the
// target. On any failure the temporary file is removed and the target is
// left exactly as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace brimel::launcher {

struct AtomicWriteOptions {
    std::string suffix = ".part";
    mode_t mode = 0644;          // permissions of a newly written file
    bool syncDirectory = true;   // also flush the folder after the rename
};

// Writes `bytes` to `target` atomically. On failure sets `error` to one
// sentence naming the file and the system's reason.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         const AtomicWriteOptions& options = {});

// Reads a whole file. False (with a sentence in `error`) when it cannot be
// opened or read completely; `missing` tells whether it simply did not exist.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error,
                   bool* missing = nullptr);

}  // namespace brimel::launcher
