#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersionBanner = "Project Quillfen 0.3.0 (Open Tarvex 0.9.2 base)";

int launcherMain(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", kVersionBanner);
        return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return launcherMain(argc, argv); }
