/*
 * Builds gzip-compressed tar files for the tests by handing the work to Python's tarfile or to GNU
 * tar. writeTarGz turns each ArchiveMember into a JSON object, writes that list and a small Python
 * script into a temporary folder, and runs the script, which adds the entries in the order given.
 * writeTarGzWithGnuTar packs a real folder instead, and writeZeroBombTarGz writes zero-filled
 * members as gzip streams joined end to end. All three throw std::runtime_error when the child
 * process exits with a nonzero status.
 */
#include "support/update_archives.h"

#include <cstdio>
#include <stdexcept>

#include "support/test_support.h"

namespace testsupport {

namespace {

// Takes the archive path as argv[1] and the JSON member list as argv[2]. Content and target are
// used only by the kinds that need them. Every entry gets the same fixed mtime, so an archive does
// not depend on the clock, and a chardev entry gets fixed device numbers.
constexpr const char* kWriterScript = R"PY(
import io, json, sys, tarfile
kinds = {"file": tarfile.REGTYPE, "folder": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE}
with open(sys.argv[2], encoding="utf-8") as f:
    members = json.load(f)
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as tar:
    for m in members:
        info = tarfile.TarInfo(m["name"])
        info.type = kinds[m["kind"]]
        info.mode = m["mode"]
        info.mtime = 1700000000
        data = None
        if m["kind"] == "file":
            data = m["content"].encode("utf-8")
            info.size = len(data)
        if m["kind"] in ("symlink", "hardlink"):
            info.linkname = m["target"]
        if m["kind"] == "chardev":
            info.devmajor, info.devminor = 1, 3
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
)PY";

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// These words must match the keys of the kinds table in kWriterScript. The return after the switch
// covers a value outside the enumerators.
const char* kindName(ArchiveMember::Kind kind) {
    switch (kind) {
        case ArchiveMember::Kind::File: return "file";
        case ArchiveMember::Kind::Folder: return "folder";
        case ArchiveMember::Kind::Symlink: return "symlink";
        case ArchiveMember::Kind::HardLink: return "hardlink";
        case ArchiveMember::Kind::Fifo: return "fifo";
        case ArchiveMember::Kind::CharDevice: return "chardev";
    }
    return "file";
}

void runOrThrow(const std::vector<std::string>& argv) {
    ProcessResult result = runProgram(argv);
    // The message names argv[1], which is the script path for writeTarGz and "tar" for
    // writeTarGzWithGnuTar, and it carries the child's standard error.
    if (result.status != 0) throw std::runtime_error(argv[1] + " failed: " + result.err);
}

}  // namespace

ArchiveMember fileMember(const std::string& name, const std::string& content, int mode) {
    return {name, ArchiveMember::Kind::File, content, "", mode};
}

ArchiveMember folderMember(const std::string& name, int mode) {
    return {name, ArchiveMember::Kind::Folder, "", "", mode};
}

ArchiveMember linkMember(ArchiveMember::Kind kind, const std::string& name, const std::string& target) {
    return {name, kind, "", target, 0777};
}

void writeTarGz(const fs::path& archive, const std::vector<ArchiveMember>& members) {
    TempDir work;
    std::string json = "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ArchiveMember& m = members[i];
        // The mode is written in decimal, so a 0755 member goes out as "mode": 493, and Python
        // reads it back as the same permission bits.
        json += (i ? ",\n" : "") + std::string("{\"name\": ") + jsonString(m.name) + ", \"kind\": \"" +
                kindName(m.kind) + "\", \"content\": " + jsonString(m.content) +
                ", \"target\": " + jsonString(m.target) + ", \"mode\": " + std::to_string(m.mode) + "}";
    }
    json += "]";
    writeFile(work / "members.json", json);
    writeFile(work / "writer.py", kWriterScript);
    runOrThrow({kSystemPython, (work / "writer.py").string(), archive.string(),
                (work / "members.json").string()});
}

void writeTarGzWithGnuTar(const fs::path& archive, const fs::path& folder) {
    // With -C and ".", every member name starts with "./".
    runOrThrow({"/usr/bin/env", "tar", "--sparse", "-czf", archive.string(), "-C", folder.string(), "."});
}

std::vector<ArchiveMember> launcherPackage(const std::string& prefix) {
    return {fileMember(prefix + "tarvex-launcher", "#!/bin/sh\n", 0755), fileMember(prefix + "README.txt", "hello")};
}

// Writes a ".tar.gz" of members that are all zeros, as gzip members joined
// end to end (gzip reads them as one stream): one compressed MiB of zeros is
// written again and again, so making gigabytes takes a moment and a few MiB.
void writeZeroBombTarGz(const fs::path& archive, const std::vector<std::pair<std::string, std::uint64_t>>& members) {
    std::string args;
    // All members travel in one argument, such as "big=3145828,". The script splits it on commas
    // and drops the empty piece after the trailing comma.
    for (const auto& [name, size] : members) args += name + "=" + std::to_string(size) + ",";
    // For a size of 3 MiB plus 100 bytes, the script writes a gzipped header, then three copies of
    // the compressed MiB, then 100 zeros plus 412 padding zeros to reach a 512-byte boundary. The
    // final 1024 zero bytes are tar's end-of-archive blocks.
    const std::string script =
        "import gzip, sys, tarfile\n"
        "mib = gzip.compress(bytes(1 << 20), 9)\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    for member in filter(None, sys.argv[2].split(',')):\n"
        "        name, size = member.split('='); size = int(size)\n"
        "        info = tarfile.TarInfo(name); info.size = size; info.mode = 0o755\n"
        "        f.write(gzip.compress(info.tobuf(format=tarfile.GNU_FORMAT)))\n"
        "        for _ in range(size >> 20): f.write(mib)\n"
        "        f.write(gzip.compress(bytes((size & ((1 << 20) - 1)) + (-size % 512))))\n"
        "    f.write(gzip.compress(bytes(1024)))\n";
    ProcessResult r = runProgram({kSystemPython, "-c", script, archive.string(), args});
    if (r.status != 0) throw std::runtime_error("could not write the bomb: " + r.err);
}

}  // namespace testsupport
