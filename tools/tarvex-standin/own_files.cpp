/*
 * Counts the entries of the working folder's tree, the folder itself included, that can be opened
 * read-only, closing each at once, and writes the count to the file the variable names.
 */
#include "own_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarvex_standin {

namespace {

namespace fs = std::filesystem;

// True when it could be opened.
bool openAndClose(const fs::path& path) {
    // O_NOFOLLOW makes a symlink fail to open instead of reaching its target, and O_NONBLOCK keeps
    // a FIFO or device from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

void readOwnFilesIfAsked() {
    const char* done = std::getenv("TARVEX_STANDIN_READ_OWN_FILES");
    if (done == nullptr || *done == '\0') return;
    std::error_code ec;
    long opened = openAndClose(".") ? 1 : 0;
    // An error while walking ends the walk quietly, and the count so far is still written.
    for (fs::recursive_directory_iterator it(".", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        opened += openAndClose(it->path()) ? 1 : 0;
    std::ofstream(done, std::ios::trunc) << "opened and closed " << opened << "\n";
}

}  // namespace tarvex_standin
