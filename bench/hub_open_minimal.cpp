// The minimal program of hub_open_bench as a process of its own: it opens its
// window and draws until it is ended, printing "minimal: third frame" when
// its third frame begins (two frames shown), as the hub prints its "test
// rescale" line. It ends when asked to close (SIGTERM included).
//
//   hub_open_minimal FONT_FILE     (under an X display)
#include <cstdio>
#include <string>

#include "minimal_window.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hub_open_minimal FONT_FILE\n");
        return 2;
    }
    minimal::MinimalWindow window;
    std::string error;
    if (!window.open(argv[1], error)) {
        std::fprintf(stderr, "the window did not open: %s\n", error.c_str());
        return 1;
    }
    while (!window.closed()) {
        if (window.frames() == 2) {
            std::printf("minimal: third frame\n");
            std::fflush(stdout);
        }
        window.frame();
    }
    return 0;
}
