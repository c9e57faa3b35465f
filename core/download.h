// The launcher's one download: a small file fetched with curl, today the
// release file of the background release check.
//
// curl hands the reply to the launcher through a pipe, and the launcher
// writes it into `destination.part`, counting as it goes: the moment the
// reply passes 65,536 bytes curl is ended and the part removed, whether or
// not the reply announced its length (curl's own --max-filesize refuses only
// a declared one; a chunked reply, or one that runs until the connection
// closes, would otherwise be written whole). No download outlives the
// launcher: curl is an owned child that an exec or the launcher's end stops
// (core/owned_children.h), and the system kills it when the launcher dies.
// No shared state; may run on a worker thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace brimel::launcher {

// The most a download may hold.
inline constexpr std::size_t kMaxDownloadBytes = 65536;

// Fetches `url` (https, or the loopback test address) into `destination`
// through `destination.part`, renamed over it once curl has ended well.
// False with one reason: "only https", "too large", "curl is not installed",
// "curl exit N" (-1 when a signal ended curl), "the launcher is closing", or
// the system's text. A failed download leaves no part and the old
// destination as it was.
bool downloadFile(const std::string& url, const std::filesystem::path& destination, std::string& error);

// True when `url` is a loopback test address: "http://127.0.0.1:" + port + "/" or end.
bool isLocalTestUrl(const std::string& url);

}  // namespace brimel::launcher
