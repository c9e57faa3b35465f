// How fast the hub opens and how little it costs while it waits, against a
// minimal program of the same kind.
//
//   hub_open_bench [--frames] [launcher]   (under an X display and a session
//                                           bus, e.g. dbus-run-session xvfb-run -a)
//
// --frames measures only the frames, not the opening.
//
// Players' desktops have a session bus, and the launcher loads the OpenGL
// driver while SDL's video starts only where the session names its bus (see
// ui/gl_driver_preload.h); without one it opens as before.
//
// Artwork: two flat installations with the full artwork set of an installed
// game (world map, five area snapshots, button skin and sun as BTI files) are
// made in a temporary folder. In one, every CMPR block of the pictures is in
// its opaque mode; in the other the blocks are as random bytes make them, half
// of them in the mode with a transparent texel, as the game's files may be.
// A cover with transparent texels shows the hub's backdrop through them: both
// kinds are measured, so neither way of drawing a cover goes unmeasured.
//
// Opening: the launcher is started in each installation 31 times (a median of
// fewer starts moves by several percent from run to run here).
// Each start is timed from the fork to the "test rescale" line, which the hub
// prints when its third frame begins: two frames are drawn by then, so this
// bounds the time to the first frame from above. In turn with those starts,
// the same installation without artwork, the minimal program
// (hub_open_minimal: SDL2, OpenGL and Dear ImGui with one font and one
// full-window picture, timed to its own third frame the same way) and the
// stand-in game (the cost of starting any program here) are started and read
// the same way.
//
// Frames: in this process, a hub opened over each installation is followed
// by a minimal window, each left for one cover cycle (7.5 s), in three
// rounds; each kind's CPU time per frame is compared with that of the minimal
// windows that followed it. The hub is measured twice in each round: left
// untouched, and with the mouse resting on its Games card (the card grown,
// its suns turning). Then a hub is marked hidden as a window manager
// minimises it, for five seconds.
#include <SDL.h>
#include <SDL_syswm.h>
// Xlib's macros would clash with the launcher's names below.
#undef None
#undef Status
#undef Bool
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/process.h"
#include "minimal_window.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"

namespace {

namespace fs = std::filesystem;
namespace bl = brimel::launcher;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 31;
constexpr int kUntouchedRounds = 3;
constexpr double kUntouchedSeconds = 7.5;
constexpr double kMinimisedSeconds = 5.0;

struct Bti {
    const char* name;
    int format;
    int width;
    int height;
};
// The artwork the hub loads when it opens, at sizes like the game's.
constexpr Bti kArtwork[] = {{"w_map", 14, 640, 480},  {"fo_snap", 14, 320, 240}, {"ya_snap", 14, 320, 240},
                            {"ga_snap", 14, 320, 240}, {"pr_snap", 14, 320, 240}, {"ca_snap", 14, 320, 240},
                            {"w08_160", 5, 160, 88},   {"sun_64", 6, 64, 64}};

// Which CMPR blocks an installation's pictures have.
enum class Blocks { Opaque, AnyKind };

struct ArtworkKind {
    const char* name;
    Blocks blocks;
};
constexpr ArtworkKind kArtworkKinds[] = {{"opaque artwork", Blocks::Opaque},
                                         {"transparent texels", Blocks::AnyKind}};
constexpr std::size_t kKinds = std::size(kArtworkKinds);

// A BTI file of random block data (every format takes any bytes).
void writeBti(const fs::path& file, int format, int width, int height, Blocks kind) {
    const int blockWidth = format == 14 ? 8 : 4;
    const int blockHeight = format == 14 ? 8 : 4;
    const std::size_t blockBytes = format == 6 ? 64 : 32;
    const std::size_t blocks = static_cast<std::size_t>((width + blockWidth - 1) / blockWidth) *
                               static_cast<std::size_t>((height + blockHeight - 1) / blockHeight);
    std::vector<unsigned char> bytes(32 + blocks * blockBytes);
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    // Colour blocks whose first colour is the greater use no transparent
    // texel; random ones are in that mode only half the time.
    if (format == 14 && kind == Blocks::Opaque) {
        for (std::size_t at = 32; at + 4 <= bytes.size(); at += 8) {
            int c0 = bytes[at] << 8 | bytes[at + 1];
            int c1 = bytes[at + 2] << 8 | bytes[at + 3];
            if (c0 < c1) std::swap(c0, c1);
            if (c0 == c1) c0 == 0 ? c0 = 1 : c1 = c0 - 1;
            bytes[at] = static_cast<unsigned char>(c0 >> 8);
            bytes[at + 1] = static_cast<unsigned char>(c0);
            bytes[at + 2] = static_cast<unsigned char>(c1 >> 8);
            bytes[at + 3] = static_cast<unsigned char>(c1);
        }
    }
    std::fill(bytes.begin(), bytes.begin() + 32, 0);
    bytes[0] = static_cast<unsigned char>(format);
    bytes[2] = static_cast<unsigned char>(width >> 8);
    bytes[3] = static_cast<unsigned char>(width);
    bytes[4] = static_cast<unsigned char>(height >> 8);
    bytes[5] = static_cast<unsigned char>(height);
    bytes[31] = 32;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void copyProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// An installation; with `artwork` null it has none.
fs::path makeInstallation(const fs::path& dir, const fs::path& launcher, const fs::path& game,
                          const ArtworkKind* artwork) {
    fs::create_directories(dir / "assets/dataDir/parms");
    std::ofstream(dir / "assets/.brimel-assets") << "GQXE01 revision=1\n";
    std::ofstream(dir / "assets/dataDir/parms/gamePrms.bin") << "parameters";
    copyProgram(launcher, dir / "tarvex-launcher");
    copyProgram(game, dir / "tarvex");
    if (artwork) {
        const fs::path textures = dir / "assets/dataDir/screen/eng_tex";
        fs::create_directories(textures);
        for (const Bti& bti : kArtwork) {
            writeBti(textures / (std::string(bti.name) + ".bti"), bti.format, bti.width, bti.height, artwork->blocks);
        }
    }
    return dir;
}

// Milliseconds from the fork until a line holding `marker` was printed.
double timeUntilLine(const fs::path& program, const fs::path& workDir, const std::string& marker,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::vector<std::string>& args = {}) {
    bl::SpawnRequest request;
    request.program = program.string();
    request.args = args;
    request.changeDir = true;
    request.workDir = workDir;
    request.in = bl::ChildStdio::DevNull;
    request.out = bl::ChildStdio::Pipe;
    request.err = bl::ChildStdio::DevNull;
    request.setEnv = env;
    bl::ChildProcess child;
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!bl::startChild(request, child, error)) {
        std::fprintf(stderr, "could not start %s: %s\n", program.c_str(), error.c_str());
        std::exit(1);
    }
    std::string seen;
    double ms = -1;
    char block[256];
    for (;;) {
        const ssize_t n = ::read(child.stdoutFd, block, sizeof block);
        if (n <= 0) break;
        seen.append(block, static_cast<std::size_t>(n));
        if (seen.find(marker) != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    ::kill(child.pid, SIGTERM);
    ::close(child.stdoutFd);
    bl::waitForChild(child.pid);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Share {
    int frames = 0;
    double seconds = 0;
    double cpu = 0;
};

// Frames of `frame` for `seconds`; `count` tells the frames drawn so far.
template <typename Frame, typename Count>
Share runFor(Frame frame, Count count, double seconds) {
    const int frames = count();
    const double cpu = cpuSeconds();
    const Clock::time_point start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) frame();
    Share share;
    share.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    share.frames = count() - frames;
    share.cpu = cpuSeconds() - cpu;
    return share;
}

Share runFor(bl::HubWindow& hub, double seconds) {
    return runFor([&hub] { hub.impl().frame(); }, [&hub] { return hub.impl().frameCount; }, seconds);
}

void add(Share& total, const Share& part) {
    total.frames += part.frames;
    total.seconds += part.seconds;
    total.cpu += part.cpu;
}

double msPerFrame(const Share& share) { return share.frames > 0 ? 1000.0 * share.cpu / share.frames : 0.0; }

// The mouse moved onto the middle of the Games card, as the window's own
// events bring it.
void hoverCard(bl::HubWindow& hub) {
    hub.impl().frame();
    const bl::GamesCardLayout& card = hub.impl().page->gamesCard;
    const float scale = hub.impl().scale;
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(hub.impl().window);
    event.motion.x = static_cast<Sint32>((card.cardMin.x + card.cardMax.x) / 2.0f * scale);
    event.motion.y = static_cast<Sint32>((card.cardMin.y + card.cardMax.y) / 2.0f * scale);
    SDL_PushEvent(&event);
}

// What a window manager does when the player minimises the window.
bool markHidden(bl::HubWindow& hub) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(hub.impl().window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    std::string output;
    std::string error;
    if (!bl::runProcess("xprop", {"-id", std::to_string(info.info.x11.window), "-f", "_NET_WM_STATE", "32a", "-set",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"},
                        "/", output, error)) {
        return false;
    }
    for (int i = 0; i < 200 && (SDL_GetWindowFlags(hub.impl().window) & SDL_WINDOW_MINIMIZED) == 0; ++i) {
        hub.impl().frame();
    }
    return (SDL_GetWindowFlags(hub.impl().window) & SDL_WINDOW_MINIMIZED) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::absolute(argv[0]).parent_path();
    int arg = 1;
    const bool framesOnly = argc > arg && std::string(argv[arg]) == "--frames";
    if (framesOnly) ++arg;
    const fs::path launcher = argc > arg ? fs::path(argv[arg]) : self.parent_path() / "tarvex-launcher";
    const fs::path game = launcher.parent_path() / "tarvex";
    if (!fs::exists(launcher) || !fs::exists(game) || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "usage: hub_open_bench [--frames] [launcher] (with tarvex beside it, under an X display)\n");
        return 2;
    }
    // An X server left with no client resets itself, and a program that
    // connects meanwhile is refused ("x11 not available") or waits. This
    // process keeps a connection for the whole run, as a desktop session's
    // own clients do.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "the X display could not be opened: %s\n", SDL_GetError());
        return 2;
    }
    char pattern[] = "/tmp/hub-open-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path home = root / "home";
    fs::create_directories(home);
    fs::path withArt[kKinds];
    for (std::size_t k = 0; k < kKinds; ++k) {
        withArt[k] = makeInstallation(root / ("with-art-" + std::to_string(k)), launcher, game, &kArtworkKinds[k]);
    }
    const fs::path bare = makeInstallation(root / "bare", launcher, game, nullptr);

    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.string()}, {"TARVEX_OFFLINE", "1"}, {"BRIMEL_TEST_HIDDEN", "1"},
        {"TARVEX_LAUNCHER_UI_SCALE", "1"}, {"TARVEX_LAUNCHER_TEST_RESCALE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    const fs::path minimalProgram = self / "hub_open_minimal";
    std::vector<double> art[kKinds], plain, minimal, process;
    // The order turns each round: what a program leaves running (the hub's
    // settings dump starts as it is ended) slows the next one, so each
    // follows each in turn.
    std::vector<std::function<void()>> starts = {
        [&] {
            minimal.push_back(
                timeUntilLine(minimalProgram, root, "minimal: third frame", env, {HUB_OPEN_BENCH_FONT}));
        },
        [&] { plain.push_back(timeUntilLine(bare / "tarvex-launcher", bare, "test rescale", env)); },
        [&] { process.push_back(timeUntilLine(withArt[0] / "tarvex", root, "stand-in: started", env)); },
    };
    for (std::size_t k = 0; k < kKinds; ++k) {
        starts.push_back([&, k] {
            art[k].push_back(timeUntilLine(withArt[k] / "tarvex-launcher", withArt[k], "test rescale", env));
        });
    }
    for (int i = 0; i < kStarts && !framesOnly; ++i) {
        for (std::size_t k = 0; k < starts.size(); ++k) starts[(k + static_cast<std::size_t>(i)) % starts.size()]();
    }
    if (!framesOnly) {
        std::printf("opening to the end of the second frame (median of %d starts):\n", kStarts);
        for (std::size_t k = 0; k < kKinds; ++k) {
            std::printf("  artwork, %-19s %7.1f ms\n", kArtworkKinds[k].name, median(art[k]));
        }
        std::printf("  without artwork             %7.1f ms\n", median(plain));
        std::printf("  the minimal program         %7.1f ms\n", median(minimal));
        std::printf("  a program start (stand-in)  %7.1f ms\n", median(process));
        for (std::size_t k = 0; k < kKinds; ++k) {
            std::printf("  hub with %s / minimal program: %.2f\n", kArtworkKinds[k].name,
                        median(art[k]) / median(minimal));
        }
    }

    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TARVEX_OFFLINE", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    bl::HubOptions options[kKinds];
    for (std::size_t k = 0; k < kKinds; ++k) {
        options[k].launcherName = "tarvex-launcher";
        options[k].dataDir = (withArt[k] / "assets/dataDir").string();
        options[k].games[0].installed = true;
        options[k].games[0].installDir = withArt[k].string();
        options[k].games[0].gameExe = (withArt[k] / "tarvex").string();
    }
    std::string error;
    Share hubShare[kKinds];
    Share hoveredShare[kKinds];
    Share minimalShare[kKinds];
    for (int round = 0; round < kUntouchedRounds; ++round) {
        for (std::size_t turn = 0; turn < kKinds; ++turn) {
            // Each kind goes first in turn.
            const std::size_t k = (turn + static_cast<std::size_t>(round)) % kKinds;
            {
                bl::HubWindow hub;
                if (!hub.open(options[k], error)) {
                    std::fprintf(stderr, "the hub did not open: %s\n", error.c_str());
                    return 1;
                }
                add(hubShare[k], runFor(hub, kUntouchedSeconds));
            }
            {
                bl::HubWindow hub;
                if (!hub.open(options[k], error)) {
                    std::fprintf(stderr, "the hub did not open: %s\n", error.c_str());
                    return 1;
                }
                hoverCard(hub);
                add(hoveredShare[k], runFor(hub, kUntouchedSeconds));
            }
            minimal::MinimalWindow window;
            if (!window.open(HUB_OPEN_BENCH_FONT, error)) {
                std::fprintf(stderr, "the minimal window did not open: %s\n", error.c_str());
                return 1;
            }
            add(minimalShare[k], runFor([&window] { window.frame(); }, [&window] { return window.frames(); },
                                        kUntouchedSeconds));
        }
    }
    std::printf("frames, %d rounds of %.1f s each:\n", kUntouchedRounds, kUntouchedSeconds);
    for (std::size_t k = 0; k < kKinds; ++k) {
        std::printf("  with %s:\n", kArtworkKinds[k].name);
        for (const auto& [name, share] :
             {std::pair<const char*, Share>{"hub, untouched", hubShare[k]}, {"hub, card hovered", hoveredShare[k]},
              {"minimal program", minimalShare[k]}}) {
            std::printf("    %-18s %.1f frames a second, %.1f %% of a core, %.2f ms of CPU a frame\n", name,
                        share.frames / share.seconds, 100 * share.cpu / share.seconds, msPerFrame(share));
        }
        std::printf("    hub untouched / minimal program, CPU a frame: %.2f\n",
                    msPerFrame(hubShare[k]) / msPerFrame(minimalShare[k]));
        std::printf("    hub card hovered / minimal program, CPU a frame: %.2f\n",
                    msPerFrame(hoveredShare[k]) / msPerFrame(minimalShare[k]));
    }
    {
        bl::HubWindow hub;
        if (!hub.open(options[0], error)) {
            std::fprintf(stderr, "the hub did not open: %s\n", error.c_str());
            return 1;
        }
        if (markHidden(hub)) {
            const Share minimised = runFor(hub, kMinimisedSeconds);
            std::printf("minimised hub: %.1f wake-ups a second, %.2f %% of a core over %.0f s\n",
                        minimised.frames / minimised.seconds, 100 * minimised.cpu / minimised.seconds,
                        minimised.seconds);
        } else {
            std::printf("minimised hub: the window could not be marked hidden (xprop missing?)\n");
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}
