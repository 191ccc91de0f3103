// Helpers the end-to-end tests share: building applets from scripts with
// tbasm and mkapplet, running the player, and reading back the pixels of
// saved pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tb::test::e2e {

// Assembles the script at `sourcePath` into <dir>/<name>.tbc and packs it
// into <dir>/<name>.tba; `mkappletOptions` go before the chunk on mkapplet's
// command line. A failing tool is a test failure; then the result is empty.
std::string AssembleApplet(const TempDir& dir, const std::string& name, const std::string& sourcePath,
                           const std::vector<std::string>& mkappletOptions = {});

// The applet of tests/e2e/scripts/<name>.tbs.
std::string BuildScriptApplet(const TempDir& dir, const std::string& name);

// Writes `script` to <dir>/<name>.tbs and builds its applet.
std::string WriteApplet(const TempDir& dir, const std::string& name, const std::string& script,
                        const std::vector<std::string>& mkappletOptions = {});

// An environment entry that keeps programs run with it from loading GTK 2:
// LD_LIBRARY_PATH names a folder under `dir` whose "libgtk-x11-2.0.so.0" is
// no library, so opening GTK by that name fails and the player's requesters
// use the console.
std::string WithoutGtk(const TempDir& dir);

// The player on X display `display` (empty: none, and the player stays on
// the headless back-end the test build chooses), script output on standard
// output.
RunResult RunPlayerWithConsole(const std::string& applet, const std::string& display);

// The test player (with its test commands), script output on standard output.
RunResult RunTestPlayerWithConsole(const std::string& applet);

// Packed 8-bit RGB rows of a picture.
struct RgbImage {
    std::string rgb;
    int width = 0;
    bool read = false;  // the picture could be converted
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
    }
};

// The whole picture in `file`, `width` pixels a row; the size is not checked.
RgbImage ReadRgb(const std::string& file, int width);

// The top left `width` x `height` pixels of the picture in `file`; a short
// read is a test failure and is padded so that at() stays inside.
RgbImage ReadRgbArea(const std::string& file, int width, int height);

// xdotool with `args` on X display `display`; its output. Failing is a test failure.
std::string Xdo(const std::string& display, std::vector<std::string> args);

// Waits for the window titled `title`, focuses it and sends the xdotool
// steps. While the dialog stays up (keys lost on a busy machine) the last
// step is sent again.
void AnswerWindow(const std::string& display, const std::string& title,
                  const std::vector<std::vector<std::string>>& steps);

}  // namespace tb::test::e2e
