// The applet's own window icons: loaded at start-up without status lines of
// their own, checked against the size of their slot, and given to the windows.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tb::test::RunProgram;
using tb::test::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

// The shell's limit of the player's address space (512 MB): far more than
// it needs, far less than a gigabyte picture. AddressSanitizer reserves
// terabytes for its shadow memory, so its builds run without it.
#if defined(__SANITIZE_ADDRESS__)
const std::string kAddressSpaceLimit;
#else
const std::string kAddressSpaceLimit = "ulimit -v 524288 && ";
#endif

class WindowIconsE2E : public ::testing::Test {
protected:
    tb::test::TempDir dir;

    // A picture made by ImageMagick, e.g. Picture("red.png", "32x32", "red").
    std::string Picture(const std::string& name, const std::string& size, const std::string& colour) {
        const std::string path = dir.file(name);
        const RunResult r = RunProgram({"/usr/bin/convert", "-size", size, "xc:" + colour, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    std::string Applet(const std::string& script, const std::string& file, std::vector<std::string> options) {
        const std::string chunk = dir.file(script + ".tbc");
        RunResult r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/" + script + ".tbs", "-o", chunk});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> argv = {TB_MKAPPLET, chunk};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-o", dir.file(file)});
        r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.file(file);
    }
};

// The icons load without a status line of their own: start-up prints the
// same lines with and without them, plain or packed, quiet or not.
TEST_F(WindowIconsE2E, StartUpPrintsTheSameLinesWithAndWithoutIcons) {
    const std::string red = Picture("red.png", "16x16", "red");
    const std::string blue = Picture("blue.png", "32x32", "rgba(0,0,255,0.5)");
    // The table's address differs from run to run.
    const auto run = [](std::vector<std::string> argv) {
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::regex_replace(r.out, std::regex("0x[0-9a-f]+"), "0x");
    };
    for (const bool packed : {false, true}) {
        for (const bool quiet : {false, true}) {
            const std::string name = packed ? "packed.tba" : "plain.tba";
            std::vector<std::string> options = {};
            if (packed) options.push_back("-packed");
            std::vector<std::string> argv = {TB_TESTPLAYER};
            if (quiet) argv.push_back("-QUIET");
            argv.push_back(Applet("print", name, options));
            const std::string without = run(argv);
            options.insert(options.end(), {"-icon", "32x32:1=" + blue, "-icon", "16x16:2=" + red});
            Applet("print", name, options);
            const std::string with = run(argv);
            EXPECT_EQ(with, without);
            EXPECT_THAT(with, HasSubstr("42 100% sure 0.5")) << with;
            EXPECT_THAT(with, Not(HasSubstr("icon"))) << with;
            if (!quiet && !packed) {
                EXPECT_THAT(with, HasSubstr("Loading applet plain.tba...createdisplay")) << with;
            }
        }
    }
}

// The four bytes of a number, most significant first.
std::string BigEndian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG chunk with its length and CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : body) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return BigEndian32(uint32_t(data.size())) + body + BigEndian32(~crc);
}

// A picture of a size other than its slot's ends the start-up with
// ERR_ICONDIMS naming the slot's size; so does one that is no picture. A
// few bytes declaring a picture of 16384 x 16384 are refused from their
// header: the player runs with too little address space for the gigabyte
// of pixels, and the PNG has no pixel data at all, so decoding either
// would end in a load error instead.
TEST_F(WindowIconsE2E, PictureOfAnotherSizeEndsTheStartUp) {
    const std::string narrow = Picture("narrow.png", "32x30", "red");
    const std::string junk = dir.file("junk.png");
    tb::test::WriteFile(junk, "not a picture at all");
    // 35 bytes: a 16384 x 16384 screen with one 1 x 1 picture in it.
    const std::string hugeGif = dir.file("huge.gif");
    tb::test::WriteFile(hugeGif, std::string("GIF89a\x00\x40\x00\x40\x80\x00\x00"
                                             "\x00\x00\x00\xff\xff\xff"
                                             "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                                             "\x02\x02\x44\x01\x00\x3b",
                                             35));
    // The header of a 16384 x 16384 RGBA picture, and its end.
    const std::string hugePng = dir.file("huge.png");
    tb::test::WriteFile(hugePng, "\x89PNG\r\n\x1a\n" +
                                     PngChunk("IHDR", BigEndian32(16384) + BigEndian32(16384) +
                                                          std::string("\x08\x06\x00\x00\x00", 5)) +
                                     PngChunk("IEND", ""));
    struct Case {
        std::string option, message;
    };
    const std::vector<Case> cases = {
        {"32x32=" + narrow, "Error: Specified image does not match required icon dimensions (32x32)!\n"},
        {"16x16=" + junk, "16x16"},
        {"16x16=" + hugeGif, "Error: Specified image does not match required icon dimensions (16x16)!\n"},
        {"32x32=" + hugePng, "Error: Specified image does not match required icon dimensions (32x32)!\n"},
    };
    const std::string status = "Loading applet bad.tba...";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string applet = Applet("print", "bad.tba", {"-icon", c.option});
        const RunResult r = RunProgram({"/bin/sh", "-c", kAddressSpaceLimit + "exec \"$0\" \"$@\"", TB_TESTPLAYER,
                                        "-DEBUGDEVICE", "console", applet});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t at = r.out.find(status);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message, at + status.size()), std::string::npos) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("Loading icon"))) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("42 100% sure"))) << r.out;
    }
    // An icon of a size no slot has is skipped, and the next one is read
    // (its picture, of the wrong size, is refused).
    const std::string applet =
        Applet("print", "odd.tba", {"-icon", "40x40=" + junk, "-icon", "16x16=" + Picture("odd.png", "16x15", "red")});
    const RunResult r = RunProgram({TB_TESTPLAYER, "-DEBUGDEVICE", "console", applet});
    EXPECT_THAT(r.out, Not(HasSubstr("40x40"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("icon dimensions (16x16)!")) << r.out;
}

// Under X11 the window carries the applet's icon of 32 x 32 pixels (opaque
// where the picture had no alpha) in _NET_WM_ICON, in the set's place for
// that size.
TEST(WindowIconsX11E2E, WindowsCarryTheAppletsIcons) {
    TB_SKIP_WITHOUT_XVFB();
    tb::test::TempDir dir;
    tb::test::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.ok());
    const std::string icon = dir.file("icon.png");
    RunResult r = RunProgram({"/usr/bin/convert", "-size", "32x32", "xc:#123456", icon});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string chunk = dir.file("icons.tbc"), applet = dir.file("icons.tba");
    r = RunProgram({TB_TBASM, std::string(TB_E2E_SCRIPTS) + "/icons.tbs", "-o", chunk});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_MKAPPLET, chunk, "-display", "1:IconApplet:64:48", "-icon", "32x32=" + icon, "-o", applet});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({TB_PLAYER, "-QUIET", applet}, {"DISPLAY=" + server.display()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("_NET_WM_ICON 0x20 0x20 0xff123456 0xff123456")) << r.out << r.err;
}

}  // namespace
