#include "core/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<FolderIdentity>& identities, const FolderIdentity& identity) {
    return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

}  // namespace

bool folderIdentity(const fs::path& path, FolderIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

std::error_code walkTree(const fs::path& root, bool skipUnreadable, const WalkVisit& visit) {
    std::error_code ec;
    const fs::directory_options options =
        skipUnreadable ? fs::directory_options::skip_permission_denied : fs::directory_options::none;
    fs::recursive_directory_iterator it(root, options, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The listing's own types, which cost no call for each entry.
        std::error_code typeError;
        const bool isFolder = !it->is_symlink(typeError) && !typeError && it->is_directory(typeError) && !typeError;
        // lstat, not the listing's inode: at a mount point the listing names
        // the folder underneath, not the one mounted over it.
        struct stat info {};
        FolderIdentity identity;
        const bool known = isFolder && ::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (known) identity = {info.st_dev, info.st_ino};
        const WalkStep step = visit(*it, known ? &identity : nullptr);
        if (step == WalkStep::Stop) break;
        if (step == WalkStep::LeaveOut) it.disable_recursion_pending();
    }
    return skipUnreadable ? std::error_code() : ec;
}

bool liesInTree(const fs::path& root, const fs::path& path) {
    FolderIdentity top;
    if (!folderIdentity(root, top)) return false;
    std::vector<FolderIdentity> above;  // the existing folders on `path`
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        FolderIdentity identity;
        if (folderIdentity(p, identity)) {
            if (identity == top) return true;
            above.push_back(identity);
        }
        if (p == p.parent_path()) break;
    }
    if (above.empty()) return false;
    bool found = false;
    std::set<std::pair<dev_t, ino_t>> seen{{top.device, top.inode}};
    (void)walkTree(root, true, [&](const fs::directory_entry&, const FolderIdentity* folder) {
        if (folder == nullptr) return WalkStep::Go;
        if (contains(above, *folder)) {
            found = true;
            return WalkStep::Stop;
        }
        // A bind mount of a folder inside itself would lead on for ever.
        return seen.insert({folder->device, folder->inode}).second ? WalkStep::Go : WalkStep::LeaveOut;
    });
    return found;
}

}  // namespace brimel::launcher
