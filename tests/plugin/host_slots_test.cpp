// Slots of the host table a plug-in reaches by position: kernel hooks,
// custom events and object types, the date, files and directories,
// software drawing into the plug-in's own pixels, the built-in faces and
// the FreeType and libjpeg tables. Each is called through the table, as a
// plug-in calls it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

// clang-format off
#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>
// clang-format on

#include "gfx/bitmap.h"
#include "scene/layers/shown_objects.h"
#include "gfx/blit.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "scene/put/graphics_state.h"
#include "stdlib/system/system_library.h"
#include "kernel/files/chunk_name.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "kernel/script_hooks.h"
#include "kernel/player_state.h"
#include "plugin/event_loop.h"
#include "plugin/host_api.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::plugin {
namespace {

// Reads the dos table by position. The caller names the function type and nothing checks it, so a
// wrong signature still compiles and then calls the slot with mismatched arguments. Keep each cast
// in step with the table.
template <typename F>
F Dos(int slot) {
    return reinterpret_cast<F>(HostAPI()->dos->slot[slot]);
}
// The gfx table is split over several arrays, and slot16 begins at position 16, so slot 22 is
// slot16[6]. Numbers below 16 must go through GfxLow, since here they would index before the start
// of the array.
template <typename F>
F Gfx(int slot) {
    return reinterpret_cast<F>(HostAPI()->gfx->slot16[slot - 16]);
}

class HostSlotsTest : public ::testing::Test {
protected:
    tb::test::TempDir dir;
    // Closing first drops any runtime state still open from earlier in the process, so a test
    // starts from a fresh one. A fatal failure here also keeps the test body from running.
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override { kernel::CloseRuntimeState(); }
};

// The hook is a lambda without captures, turned into a plain function pointer, so its running
// total has to live outside it. The test sets it back to 0 before use.
int gHookCalls = 0;

TEST_F(HostSlotsTest, SystemServices) {
    const tbSysTable* sys = HostAPI()->sys;
    char date[32] = {};
    // The answer is the length of the text without its terminator: eleven characters of date such
    // as 01-Jan-2024, a space and eight of time make 20.
    EXPECT_EQ(sys->FormatCurrentDate(date), 20);
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{2}-[A-Z][a-z]{2}-20[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << date;

    // Kernel hooks of kind 1 run with the event pump; disabled ones do not.
    gHookCalls = 0;
    // Declaring a function pointer converts the lambda at once; the lambda object itself could not
    // be cast to void* for AddHook. The user pointer is read back as the int the test registered.
    uint32_t (*hook)(tbScriptState*, void*, tbScriptState*) = [](tbScriptState*, void* user, tbScriptState*) {
        gHookCalls += *static_cast<int*>(user);
        return 0u;
    };
    // Registered by address and read on each run of the hook, so it has to outlive the
    // registration.
    int step = 5;
    // Kind 7 is refused with a null handle, so nothing is registered and nothing needs removing.
    EXPECT_EQ(sys->AddHook(7, reinterpret_cast<void*>(hook), &step), nullptr);
    void* h = sys->AddHook(1, reinterpret_cast<void*>(hook), &step);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kernel::RunHooks(nullptr, 1), ERR_NONE);
    // One run adds the 5 that step holds. The later checks expect the same 5, because any further
    // run would make it 10.
    EXPECT_EQ(gHookCalls, 5);
    sys->SetHookDisabled(h, 1);
    EXPECT_EQ(kernel::RunHooks(nullptr, 1), ERR_NONE);
    EXPECT_EQ(gHookCalls, 5);
    // Enabled again before the removal, so that the unchanged total afterwards is due to
    // RemoveHook and not to the hook still being disabled.
    sys->SetHookDisabled(h, 0);
    sys->RemoveHook(h);
    EXPECT_EQ(kernel::RunHooks(nullptr, 1), ERR_NONE);
    EXPECT_EQ(gHookCalls, 5);

    // The line hook switch and the frame-rate limit.
    uintptr_t fps = 0, gtk = 7;
    // Tag 33 carries a value in, while 35 and 32 carry addresses for answers. The pair with tag 0
    // ends the list. gtk starts at 7 so that the check for at most 1 shows it was written.
    tbTag attrs[] = {{33, 0}, {35, reinterpret_cast<uintptr_t>(&fps)}, {32, reinterpret_cast<uintptr_t>(&gtk)},
                     {99, 0}, {0, 0}};
    // The result counts the tags that were understood: 33, 35 and 32 make 3, and 99 is passed over
    // without stopping the call.
    EXPECT_EQ(sys->GetSystemAttributes(attrs), 3u);
    EXPECT_EQ(stdlib::SystemState().lineHookDisabled, 1u);
    EXPECT_EQ(fps, uintptr_t(display::Graphics().fpsLimit));
    EXPECT_LE(gtk, 1u);
    // The sense is inverted between tag and state: value 0 set lineHookDisabled to 1 above, and
    // value 1 brings it back to 0. This also leaves the line hook switched on for later tests.
    attrs[0].value = 1;
    sys->GetSystemAttributes(attrs);
    EXPECT_EQ(stdlib::SystemState().lineHookDisabled, 0u);

    // A plug-in's object type gets the next number from 58.
    kernel::ObjectHeader* head = nullptr;
    const uint32_t type = sys->RegisterPluginObjectType(nullptr, "PLUGINTHING", reinterpret_cast<void**>(&head),
                                                        nullptr);
    // Only the lower bound is checked, because the exact number depends on how many types were
    // registered earlier.
    EXPECT_GE(type, kernel::kFirstPluginObjectType);
    EXPECT_STREQ(kernel::GetObjectTypeName(type), "PLUGINTHING");
    // Without a name the registration is refused with 0, which lies below the plug-in range and so
    // cannot be mistaken for a new type.
    EXPECT_EQ(sys->RegisterPluginObjectType(nullptr, nullptr, reinterpret_cast<void**>(&head), nullptr), 0u);
}

// The steps build on each other: the directory is made, the file is written into it, examined,
// opened, listed, renamed and at last deleted. Moving a step changes what the later ones find.
TEST_F(HostSlotsTest, FilesAndDirectories) {
    const std::string sub = dir.file("sub");
    EXPECT_EQ(Dos<uint32_t (*)(const char*)>(16)(sub.c_str()), 0u);
    EXPECT_NE(Dos<uint32_t (*)(const char*)>(16)(sub.c_str()), 0u);  // exists already
    const std::string file = sub + "/a.bin";
    // SaveData writes the block; a name that cannot be opened gives ERR_WRITEFILE.
    auto save = Dos<uint32_t (*)(const char*, const void*, uintptr_t, uintptr_t, size_t, uintptr_t, uint32_t)>(28);
    // The fifth argument is the length in bytes. 5 leaves out the terminator of "hello", which is
    // why the file reads back as exactly that text.
    EXPECT_EQ(save(file.c_str(), "hello", 0, 0, 5, 0, 1), 0u);
    // The directory "none" does not exist, so the file cannot be created in it.
    EXPECT_EQ(save((sub + "/none/x").c_str(), "x", 0, 0, 1, 0, 1), ERR_WRITEFILE);
    EXPECT_EQ(tb::test::ReadFile(file), "hello");

    tbExamineRecord r{};
    auto examinePath = Dos<int32_t (*)(const char*, uint32_t, tbExamineRecord*)>(24);
    ASSERT_EQ(examinePath(file.c_str(), 0, &r), 1);
    EXPECT_EQ(r.isDir, 0u);
    EXPECT_EQ(r.sizeLow, 5u);
    // The year stands at index 5 of a date. The file was written a moment ago, so a small number
    // here would mean that the fields are in another order.
    EXPECT_GE(r.dates[0][5], 2020);
    // With flag 2 the path and name in the record are handed to the caller, who gives them back
    // through HostFreeMem as below. After the calls with 0 the test frees nothing.
    ASSERT_EQ(examinePath(sub.c_str(), 2, &r), 1);
    EXPECT_EQ(r.isDir, 1u);
    HostAPI()->sys->HostFreeMem(const_cast<char*>(r.fullPath));
    HostAPI()->sys->HostFreeMem(const_cast<char*>(r.fileName));
    // A missing path is an ordinary answer of 0, not an error word.
    EXPECT_EQ(examinePath(dir.file("nothere").c_str(), 0, &r), 0);

    // A file opened with tags, examined while open.
    const tbTag tags[] = {{1, reinterpret_cast<uintptr_t>("inbuilt")}, {0, 0}};
    void* fh = Dos<void* (*)(const char*, uint32_t, const tbTag*)>(32)(file.c_str(), 0, tags);
    ASSERT_NE(fh, nullptr);
    // Slot 27 takes the open handle where slot 24 took a path, and fills the same kind of record.
    // The size must again be 5.
    ASSERT_EQ(Dos<int32_t (*)(void*, uint32_t, tbExamineRecord*)>(27)(fh, 0, &r), 1);
    EXPECT_EQ(r.sizeLow, 5u);
    EXPECT_EQ(std::memcmp(r.dates[0], r.dates[2], sizeof r.dates[0]), 0);
    // Closed through the table that opened it, before the file is renamed and deleted below.
    Dos<int (*)(void*)>(1)(fh);

    // The directory lists its one entry.
    void* d = Dos<void* (*)(const char*, uint32_t)>(9)(sub.c_str(), 0);
    ASSERT_NE(d, nullptr);
    int32_t isDir = 0;
    // Success is the returned 0, while the answer itself comes through the pointer. isDir starts
    // at 0, so the 1 must have been written by the slot.
    EXPECT_EQ(Dos<uint32_t (*)(void*, int32_t*)>(13)(d, &isDir), 0u);
    EXPECT_EQ(isDir, 1);
    tbDirRecord e{};
    // The record is filled anew by each call, so its name is copied into a string at once. The
    // loop ends when the slot stops answering above 0. Exactly one name is expected, so entries
    // such as "." and ".." must not be reported.
    std::vector<std::string> names;
    while (Dos<int32_t (*)(void*, uint32_t, tbDirRecord*)>(15)(d, 0, &e) > 0) names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"a.bin"});
    char path[1024];
    EXPECT_EQ(Dos<int32_t (*)(void*, char*, size_t)>(11)(d, path, sizeof path), 1);
    // Looks only for the directory's own name, so the test does not depend on how the host spells
    // the rest of the path.
    EXPECT_NE(std::string(path).find("sub"), std::string::npos) << path;
    EXPECT_EQ(Dos<int32_t (*)(void*, char*, size_t)>(11)(d, path, 2), 0);  // does not fit
    Dos<void (*)(void*)>(10)(d);

    // Rename and delete.
    const std::string moved = sub + "/b.bin";
    // Rename and delete answer non-zero for success, the opposite of the error words from slots 16
    // and 28. The second delete gets 0 because the file has already gone.
    EXPECT_NE(Dos<int32_t (*)(const char*, const char*)>(17)(file.c_str(), moved.c_str()), 0);
    EXPECT_NE(Dos<int32_t (*)(const char*)>(8)(moved.c_str()), 0);
    EXPECT_EQ(Dos<int32_t (*)(const char*)>(8)(moved.c_str()), 0);
}

TEST_F(HostSlotsTest, PathTextsAndChunkNames) {
    char buffer[16] = "dir";
    auto addPart = Dos<int32_t (*)(char*, const char*, size_t)>(20);
    // "dir", a separator and "file" make 8 characters plus the terminator, which fits in 16 bytes.
    EXPECT_EQ(addPart(buffer, "file", sizeof buffer), 1);
    EXPECT_STREQ(buffer, "dir/file");
    // Adding 18 more characters and a separator to the 8 already there would need 28 bytes with
    // the terminator. The slot refuses and leaves the old text whole instead of cutting it.
    EXPECT_EQ(addPart(buffer, "a-much-longer-name", sizeof buffer), 0);
    EXPECT_STREQ(buffer, "dir/file");
    // The last part begins at its separator, so that cutting there leaves the directory.
    EXPECT_STREQ(Dos<const char* (*)(const char*)>(21)("a/b/c.txt"), "/c.txt");
    char part[8];
    // Slot 22 copies the last part without the separator that slot 21 keeps. "c.txt" takes 6 of
    // the 8 bytes.
    EXPECT_EQ(Dos<int32_t (*)(const char*, char*, size_t)>(22)("a/b/c.txt", part, sizeof part), 1);
    EXPECT_STREQ(part, "c.txt");

    auto split = Dos<int32_t (*)(const char*, char*, size_t, int64_t*, int64_t*)>(23);
    char path[64];
    int64_t offset = 0, size = 0;
    // A plain file name is accepted as it stands, and -1 for both numbers says that no section of
    // a file was named. Both start at 0, so the slot must have written them.
    EXPECT_EQ(split("plain.txt", path, sizeof path, &offset, &size), 1);
    EXPECT_STREQ(path, "plain.txt");
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(size, -1);
    // Builds a name for 20 bytes at offset 100 of /data/pack.bin that go by the name pic.png. The
    // test does not create that file; the slots have just the text to take apart.
    const std::string chunk = kernel::MakeFileChunkName("pic.png", 100, 20, 0, "/data/pack.bin");
    EXPECT_EQ(split(chunk.c_str(), path, sizeof path, &offset, &size), 1);
    EXPECT_STREQ(path, "/data/pack.bin");
    EXPECT_EQ(offset, 100);
    EXPECT_EQ(size, 20);
    // The 14 characters of the path and a terminator need 15 bytes. With room for 4 the call fails
    // instead of giving a shortened path.
    EXPECT_EQ(split(chunk.c_str(), path, 4, &offset, &size), 0);

    tbChunkRecord record{};
    auto parse = Dos<int32_t (*)(const char*, tbChunkRecord*)>(29);
    EXPECT_EQ(parse(chunk.c_str(), &record), 1);
    EXPECT_STREQ(record.embeddedName, "pic.png");
    EXPECT_EQ(record.size, 20u);
    // Parsing differs from splitting: a plain name is not a chunk and gets 0 here, although slot
    // 23 accepted it. The bare ":::chunk12" is refused as well.
    EXPECT_EQ(parse("plain.txt", &record), 0);
    EXPECT_EQ(parse(":::chunk12", &record), 0);

    char temp[1024];
    ASSERT_EQ(Dos<int32_t (*)(char*, size_t)>(19)(temp, sizeof temp), 1);
    // Removing the file succeeds only if the slot really created it, so this checks more than the
    // name and also clears up.
    EXPECT_EQ(std::remove(temp), 0);
    char cwd[1024];
    EXPECT_EQ(Dos<int32_t (*)(char*, size_t)>(18)(cwd, sizeof cwd), 1);
    // The working directory has to come back as an absolute path, which on POSIX systems begins
    // with a slash.
    EXPECT_EQ(cwd[0], '/');
}

TEST_F(HostSlotsTest, SoftwareDrawingIntoPluginPixels) {
    // A 4 x 3 ARGB buffer.
    uint32_t px[12] = {};
    // Tag 1 gives the pixel format and tag 2 the row length in pixels. With 4 pixels to a row, the
    // pixel at (x, y) is px[y * 4 + x].
    const tbTag argb[] = {{1, 10}, {2, 4}, {0, 0}};
    auto fill = Gfx<void (*)(void*, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const tbTag*)>(22);
    // The rectangle covers (1, 1) to (2, 2), so its corners are px[5] and px[10], while px[11] at
    // (3, 2) lies just outside. The colour has alpha 0, but in mode 0 that is ignored and the
    // pixels are written opaque.
    fill(px, 1, 1, 2, 2, 0x00FF0000, 0, argb);
    EXPECT_EQ(px[5], 0xFFFF0000u);
    EXPECT_EQ(px[10], 0xFFFF0000u);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[11], 0u);
    // Without a row length nothing is drawn.
    const tbTag noRow[] = {{1, 10}, {0, 0}};
    fill(px, 0, 0, 1, 1, 0x123456, 0, noRow);
    EXPECT_EQ(px[0], 0u);
    // The colour's alpha as opacity: half of white over red.
    fill(px, 1, 1, 1, 1, 0x80FFFFFF, 1, argb);
    // With alpha 0x80, 128 of 255 parts are white: red stays at 255, and green and blue rise from
    // 0 to 128, or 0x80. The alpha byte of the result is masked out of the comparison.
    EXPECT_EQ(px[5] & 0xFFFFFF, 0xFF8080u);
    // A diagonal line.
    auto line = Gfx<void (*)(void*, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const tbTag*)>(24);
    uint32_t lines[12] = {};
    // Both ends belong to the line: (0, 0), (1, 1) and (2, 2) are elements 0, 5 and 10. Element 1
    // checks that no neighbouring pixel is touched.
    line(lines, 0, 0, 2, 2, 0x0000FF, 0, argb);
    EXPECT_EQ(lines[0], 0xFF0000FFu);
    EXPECT_EQ(lines[5], 0xFF0000FFu);
    EXPECT_EQ(lines[10], 0xFF0000FFu);
    EXPECT_EQ(lines[1], 0u);
    // One pixel in a 16-bit format.
    uint16_t rgb16[4] = {};
    // The row length counts pixels here too: with 2 to a row, (1, 1) is element 3. Counted in
    // bytes it would land elsewhere. Full red in a 5-6-5 layout fills the top five bits, 0xF800.
    const tbTag r16[] = {{1, 4}, {2, 2}, {0, 0}};
    Gfx<void (*)(void*, int32_t, int32_t, uint32_t, uint32_t, const tbTag*)>(23)(rgb16, 1, 1, 0xFF0000, 0, r16);
    EXPECT_EQ(rgb16[3], 0xF800);
    // A blit through a mask: only the set bits (most significant first) land.
    const uint32_t source[4] = {0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444};
    // One mask byte serves each row. 0x80 picks column 0 of the first row and 0x40 column 1 of the
    // second, so the first and last source pixels are the ones that land.
    const uint8_t mask[2] = {0x80, 0x40};
    tbBlitRecord b{};
    b.destX = 0;
    b.destY = 0;
    b.source = source;
    // Source rows are measured in pixels but mask rows in bytes. The destination's row length of 4
    // is passed separately in the call, so source[3] goes to dest[5] and not to dest[3].
    b.sourceRowLength = 2;
    b.pixelFormat = 10;
    b.mask = mask;
    b.maskBytesPerRow = 1;
    b.width = 2;
    b.height = 2;
    uint32_t dest[12] = {};
    Gfx<void (*)(void*, int32_t, const tbBlitRecord*)>(21)(dest, 4, &b);
    EXPECT_EQ(dest[0], 0xFF111111u);
    EXPECT_EQ(dest[1], 0u);
    EXPECT_EQ(dest[4], 0u);
    EXPECT_EQ(dest[5], 0xFF444444u);
    // Pixel conversions keep alpha.
    const uint32_t bgra = Gfx<uint32_t (*)(uint32_t, uint32_t)>(27)(0x80102030, 11);
    // The bytes 80 10 20 30 are alpha, red, green and blue; format 11 holds them in the reverse
    // order, 30 20 10 80. Slot 28 takes the same format number and turns them back.
    EXPECT_EQ(bgra, 0x30201080u);
    EXPECT_EQ(Gfx<uint32_t (*)(uint32_t, uint32_t)>(28)(bgra, 11), 0x80102030u);
}

// Covers the part of the gfx table below position 16: 0 to 7 come from slot, and 10 onward from
// slot10, so position 12 is slot10[2]. Positions 8 and 9 must not be passed, as they would index
// before slot10.
template <typename F>
F GfxLow(int slot) {
    return slot < 8 ? reinterpret_cast<F>(HostAPI()->gfx->slot[slot])
                    : reinterpret_cast<F>(HostAPI()->gfx->slot10[slot - 10]);
}

// A 2 x 1 BMP of 24-bit pixels: red, then green.
std::string TinyBmp() {
    std::string s = "BM";
    // The numbers are appended in the machine's own byte order, which matches the little-endian
    // BMP format on a little-endian host.
    auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
    // The whole file: 14 bytes of file header, 40 of image header and 8 of pixels. The pixels
    // therefore start at 54, the offset given two fields further on.
    u32(62);
    u32(0);
    u32(54);
    u32(40);
    u32(2);
    u32(1);
    u16(1);
    u16(24);
    u32(0);
    // Two pixels of 3 bytes make 6, and rows are padded to a multiple of 4, hence 8.
    u32(8);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // The length is given because the data begin with a zero byte; without it the string would end
    // there and be empty.
    s += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);  // B, G, R per pixel, rows padded to 4
    return s;
}

TEST_F(HostSlotsTest, ImagesBrushesAndBitmaps) {
    const std::string file = dir.file("tiny.bmp");
    tb::test::WriteFile(file, TinyBmp());
    int32_t w = 0, h = 0, a = 9;
    EXPECT_EQ(GfxLow<int32_t (*)(const char*, int32_t*, int32_t*, int32_t*)>(0)(file.c_str(), &w, &h, &a), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(GfxLow<int32_t (*)(const char*, int32_t*, int32_t*, int32_t*)>(0)(dir.file("none").c_str(), &w, &h,
                                                                                 &a),
              0);
    void* img = GfxLow<void* (*)(const char*, uintptr_t, int32_t*, int32_t*, int32_t*)>(1)(file.c_str(), 0, &w, &h, &a);
    ASSERT_NE(img, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(GfxLow<uint32_t* (*)(void*)>(2)(img));
    // Read as bytes, each pixel is red, green, blue, alpha: the file's blue-first order has been
    // turned round and a full alpha added. The comparison copies the bytes before slot 3 gives the
    // image back.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    GfxLow<void (*)(void*)>(3)(img);

    // A brush made from pixels with a transparent colour: its mask comes
    // back as alpha in the ARGB copy.
    const uint32_t pixels[4] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    tbBrushDescription d{};
    d.pixels = pixels;
    d.rowLength = 2;
    d.transparentColour = 0x000000;
    // Flags 2 make the transparent colour count, so the black pixels[0] comes back with alpha 0.
    // The brush made later with flags 1 has the same pixels and colour but keeps that pixel
    // opaque.
    d.flags = 2;
    tbObjectID id{7, nullptr};
    auto create = GfxLow<uint32_t (*)(tbScriptState*, tbObjectID*, int32_t, int32_t, const tbBrushDescription*)>(12);
    ASSERT_EQ(create(nullptr, &id, 2, 2, &d), 0u);
    // plain starts at 7, so the 0 expected below must have come from the slot through tag 3.
    int32_t bw = 0, bh = 0, plain = 7;
    const tbTag tags[] = {{1, reinterpret_cast<uintptr_t>(&bw)},
                          {2, reinterpret_cast<uintptr_t>(&bh)},
                          {3, reinterpret_cast<uintptr_t>(&plain)},
                          {0, 0}};
    uint32_t* argb = GfxLow<uint32_t* (*)(const tbObjectID*, const tbTag*)>(6)(&id, tags);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(bw, 2);
    EXPECT_EQ(bh, 2);
    EXPECT_EQ(plain, 0);
    // Only the alpha of the transparent pixel is checked; the colour beneath it is left open.
    EXPECT_EQ(argb[0] >> 24, 0u);
    EXPECT_EQ(argb[1], 0xFFFF0000u);
    EXPECT_EQ(argb[3], 0xFF0000FFu);
    // The ARGB copy belongs to the caller and goes back through the host's own free function.
    HostAPI()->sys->HostFreeMem(argb);
    tbBrushLock lock{};
    void* l = GfxLow<void* (*)(const tbObjectID*, const tbTag*, tbBrushLock*)>(4)(&id, nullptr, &lock);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(lock.width, 2);
    EXPECT_NE(lock.pixels, nullptr);
    EXPECT_NE(lock.mask, nullptr);
    // This brush has a mask and no alpha channel, so a plug-in must be ready for a null alpha
    // pointer. Slot 5 ends the lock before the brush is made again.
    EXPECT_EQ(lock.alpha, nullptr);
    GfxLow<void (*)(void*)>(5)(l);
    // Made again under the same number: the old brush goes first.
    d.flags = 1;
    ASSERT_EQ(create(nullptr, &id, 2, 2, &d), 0u);
    argb = GfxLow<uint32_t* (*)(const tbObjectID*, const tbTag*)>(6)(&id, tags);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[0], 0xFF000000u);
    HostAPI()->sys->HostFreeMem(argb);
    const tbObjectID missing{8, nullptr};
    EXPECT_EQ(GfxLow<uint32_t* (*)(const tbObjectID*, const tbTag*)>(6)(&missing, tags), nullptr);
    // A width of 0 is refused as wrong usage.
    EXPECT_EQ(create(nullptr, &id, 0, 2, &d), ERR_WRONGUSAGE);
    const kernel::ObjectID oid{7, nullptr};
    // Removes brush 7 so that it does not outlive the test.
    EXPECT_EQ(image::FreeBrushObject(&oid, 1), 0u);

    // Bitmaps: locked, and read as ARGB inside their bounds only.
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(3, 2, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    gfx::FillBitmapRect(bm, 0, 0, 3, 2, 0xFF123456);
    tbBitmapLock bl{};
    l = Gfx<void* (*)(void*, uint32_t, tbBitmapLock*, const tbTag*)>(16)(bm, 0, &bl, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(bl.width, 3);
    EXPECT_EQ(bl.height, 2);
    Gfx<void (*)(void*)>(17)(l);
    auto toARGB = Gfx<uint32_t* (*)(void*, void*, void*, const tbTag*)>(25);
    // Tags 1 to 4 are x, y, width and height. This asks for the one pixel at (2, 1), the last of
    // the 3 x 2 bitmap.
    const tbTag part[] = {{1, 2}, {2, 1}, {3, 1}, {4, 1}, {0, 0}};
    uint32_t* one = toARGB(bm, nullptr, nullptr, part);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 0xFF123456u);
    HostAPI()->sys->HostFreeMem(one);
    // Two columns from x = 2 would end at 4, past the width of 3. The slot answers null for the
    // whole request and does not cut it down to what fits.
    const tbTag outside[] = {{1, 2}, {3, 2}, {0, 0}};
    EXPECT_EQ(toARGB(bm, nullptr, nullptr, outside), nullptr);
    gfx::FreeColorBitmap(bm);

    // No display with that number.
    EXPECT_EQ(Gfx<uint32_t (*)(int32_t)>(19)(42), ERR_FINDDISPLAY);
    const tbObjectID display{42, nullptr};
    EXPECT_EQ(Gfx<void* (*)(const tbObjectID*, const void*)>(20)(&display, nullptr), nullptr);
    EXPECT_EQ(GfxLow<uint32_t (*)(void*)>(10)(nullptr), ERR_WRONGUSAGE);
}

TEST_F(HostSlotsTest, BuiltInFacesThroughTheFreeTypeTable) {
    const tbInbuiltFonts* fonts = HostAPI()->inbuiltFonts;
    // Exact byte counts, so a font that is swapped or cut short fails here before FreeType sees
    // it.
    EXPECT_EQ(fonts->size[0], 65932u);
    EXPECT_EQ(fonts->size[1], 49224u);
    EXPECT_EQ(fonts->size[2], 60280u);
    const tbFreeTypeTable* ft = HostAPI()->freetype;
    FT_Library library = nullptr;
    // FreeType answers 0 for success. The library made here must be released through slot 1, after
    // the faces opened from it.
    ASSERT_EQ(reinterpret_cast<FT_Error (*)(FT_Library*)>(ft->slot[0])(&library), 0);
    for (int i = 0; i < 3; ++i) {
        FT_Face face = nullptr;
        ASSERT_EQ(reinterpret_cast<FT_Error (*)(FT_Library, const FT_Byte*, FT_Long, FT_Long, FT_Face*)>(ft->slot[3])(
                      library, static_cast<const FT_Byte*>(fonts->data[i]), FT_Long(fonts->size[i]), 0, &face),
                  0);
        // Glyph index 0 stands for a missing character, so any other number shows that the face
        // can draw an A.
        EXPECT_NE(reinterpret_cast<FT_UInt (*)(FT_Face, FT_ULong)>(ft->slot[14])(face, 'A'), 0u);
        EXPECT_STREQ(reinterpret_cast<const char* (*)(FT_Face)>(ft->slot[26])(face), "TrueType");
        reinterpret_cast<FT_Error (*)(FT_Face)>(ft->slot[13])(face);
    }
    // Slot 21 multiplies 16.16 fixed-point numbers: 3.0 times 0.5 is 1.5, which is 3 << 15.
    EXPECT_EQ(reinterpret_cast<FT_Long (*)(FT_Long, FT_Long)>(ft->slot[21])(3 << 16, 1 << 15), 3 << 15);
    reinterpret_cast<FT_Error (*)(FT_Library)>(ft->slot[1])(library);
    // An unknown name gets null, not some other face in its place.
    EXPECT_EQ(HostAPI()->fontList->FindTrueTypeFont("No Such Face At All", -1, 0, 1, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(HostSlotsTest, JpegRoundTripThroughTheLibjpegTable) {
    const tbJpegTable* j = HostAPI()->jpeg;
    const std::string file = dir.file("grey.jpg");
    // Compress an 8 x 8 grey image through slots 3, 8, 12, 14, 11, 13, 9, 10.
    {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        // The error manager has to be in place before the compressor is created, because libjpeg
        // already reports through it while checking the version and structure size passed next.
        c.err = reinterpret_cast<jpeg_error_mgr* (*)(jpeg_error_mgr*)>(j->slot[3])(&err);
        reinterpret_cast<void (*)(j_compress_ptr, int, size_t)>(j->slot[8])(&c, JPEG_LIB_VERSION,
                                                                           sizeof(jpeg_compress_struct));
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        jpeg_stdio_dest(&c, f);
        c.image_width = 8;
        c.image_height = 8;
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        // The defaults depend on the input colour space, so that is set first. Quality follows
        // afterwards, since setting the defaults would overwrite it.
        reinterpret_cast<void (*)(j_compress_ptr)>(j->slot[12])(&c);
        reinterpret_cast<void (*)(j_compress_ptr, int, boolean)>(j->slot[14])(&c, 95, TRUE);
        reinterpret_cast<void (*)(j_compress_ptr, boolean)>(j->slot[11])(&c, TRUE);
        JSAMPLE row[8];
        std::memset(row, 100, sizeof row);
        JSAMPROW rows[1] = {row};
        // One row per call. All eight must be written before slot 9 finishes the image, or libjpeg
        // treats it as an error.
        for (int y = 0; y < 8; ++y) reinterpret_cast<JDIMENSION (*)(j_compress_ptr, JSAMPARRAY, JDIMENSION)>(j->slot[13])(&c, rows, 1);
        // Finishing still writes to the file, so it is closed only after this and the destroy
        // call.
        reinterpret_cast<void (*)(j_compress_ptr)>(j->slot[9])(&c);
        reinterpret_cast<void (*)(j_compress_ptr)>(j->slot[10])(&c);
        std::fclose(f);
    }
    // Decompress through slots 0, 4, 6, 5, 1, 2.
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = reinterpret_cast<jpeg_error_mgr* (*)(jpeg_error_mgr*)>(j->slot[3])(&err);
    reinterpret_cast<void (*)(j_decompress_ptr, int, size_t)>(j->slot[0])(&d, JPEG_LIB_VERSION,
                                                                         sizeof(jpeg_decompress_struct));
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_src(&d, f);
    // The header has to be read before the image size is known and before slot 6 starts
    // decompression.
    EXPECT_EQ(reinterpret_cast<int (*)(j_decompress_ptr, boolean)>(j->slot[4])(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(d.image_width, 8u);
    reinterpret_cast<boolean (*)(j_decompress_ptr)>(j->slot[6])(&d);
    JSAMPLE row[8];
    JSAMPROW rows[1] = {row};
    int sum = 0;
    for (int y = 0; y < 8; ++y) {
        reinterpret_cast<JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)>(j->slot[5])(&d, rows, 1);
        sum += row[3];
    }
    // Takes one pixel of each row: eight times 100 is 800, averaging 100. JPEG is lossy, so a
    // difference of 2 is allowed.
    EXPECT_NEAR(sum / 8, 100, 2);
    reinterpret_cast<boolean (*)(j_decompress_ptr)>(j->slot[1])(&d);
    reinterpret_cast<void (*)(j_decompress_ptr)>(j->slot[2])(&d);
    std::fclose(f);
}

// The table answers errors as plain words, whatever the host functions
// behind its slots return: each slot reaches its own function and hands its
// code on unchanged.
TEST_F(HostSlotsTest, SlotsAnswerTheirFunctionsErrorWords) {
    const tbPluginAPI* api = HostAPI();
    tbObjectID id{7, nullptr};
    tbBrushDescription d{};
    int32_t isDir = 0;
    struct Case {
        const char* slot;
        uint32_t code;
        uint32_t expected;
    };
    // The slots are called while this array is being filled, so every call has been made before
    // the loop checks the first result. The different expected words help to show a slot that
    // leads to the wrong function.
    const Case cases[] = {
        {"SetPluginAttr", api->sys->SetPluginAttr(nullptr, 1, 0), 0},
        {"AddPluginToCapList", api->sys->AddPluginToCapList(nullptr, PLUGINCAPS_IMAGE), ERR_WRONGUSAGE},
        {"SetTimerAdapter", api->sys->SetTimerAdapter(nullptr, 0), ERR_WRONGUSAGE},
        {"ServiceEventLoop", api->sys->ServiceEventLoop(nullptr, 1), ERR_WRONGUSAGE},
        {"CheckEvents", api->sys->CheckEventsForPlugin(nullptr, 0, nullptr), ERR_WRONGUSAGE},
        {"WaitEvents", api->sys->WaitEventsForPlugin(nullptr, 0), ERR_WRONGUSAGE},
        {"SetDisplayAdapter", api->gfx->SetDisplayAdapter(nullptr, 0, nullptr), ERR_WRONGUSAGE},
        {"SetAudioAdapter", api->audio->SetAudioAdapter(nullptr, 0, nullptr), ERR_WRONGUSAGE},
        {"SetRequesterAdapter", api->requester->SetRequesterAdapter(nullptr, 0), ERR_WRONGUSAGE},
        {"RefreshDisplayOfHook", GfxLow<uint32_t (*)(void*)>(10)(nullptr), ERR_WRONGUSAGE},
        {"ResizeDisplay", GfxLow<uint32_t (*)(void*, int32_t, int32_t)>(11)(nullptr, 8, 8), ERR_FINDDISPLAY},
        {"CreateBrush",
         GfxLow<uint32_t (*)(tbScriptState*, tbObjectID*, int32_t, int32_t, const tbBrushDescription*)>(12)(
             nullptr, &id, 0, 2, &d),
         ERR_WRONGUSAGE},
        {"RefreshDisplayById", Gfx<uint32_t (*)(int32_t)>(19)(4711), ERR_FINDDISPLAY},
        {"DirRequireDirectory", Dos<uint32_t (*)(void*, int32_t*)>(13)(nullptr, &isDir), ERR_WRONGUSAGE},
        {"MakeDir", Dos<uint32_t (*)(const char*)>(16)(nullptr), ERR_WRONGUSAGE},
        {"SaveData",
         Dos<uint32_t (*)(const char*, const void*, uintptr_t, uintptr_t, size_t, uintptr_t, uint32_t)>(28)(
             nullptr, nullptr, 0, 0, 0, 0, 0),
         ERR_WRONGUSAGE},
        {"SaveData to a directory",
         Dos<uint32_t (*)(const char*, const void*, uintptr_t, uintptr_t, size_t, uintptr_t, uint32_t)>(28)(
             dir.path().c_str(), "x", 0, 0, 1, 0, 0),
         ERR_WRITEFILE},
    };
    // The slot's name is added to the message, as the two numbers alone would not tell which entry
    // failed.
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.slot;
}

// The event slots run the loop the player sets, with the script handle the
// plug-in passed, and never look into it themselves.
struct LoopCalls {
    // One word for each callback, with its flags or timer number, in the order in which they ran.
    std::vector<std::string> calls;
    ScriptHandle* script = nullptr;
    // What the flush callback answers; the test changes it to make a flush fail.
    ErrorCode flushError = ERR_NONE;
};
// The callbacks capture nothing and so record here. The test puts a fresh value in before it
// installs them.
LoopCalls gLoop;

// Each callback leaves its own mark, and the wait answers ERR_USERABORT so that a slot which
// dropped the loop's result and returned 0 would be noticed.
PluginEventLoop RecordingLoop() {
    return {.checkEvents =
                [](ScriptHandle* s, uint32_t flags, uint32_t* delivered) {
                    gLoop.script = s;
                    gLoop.calls.push_back("check " + std::to_string(flags));
                    // The caller may pass null when it does not want the count.
                    if (delivered) *delivered = 3;
                    return ERR_NONE;
                },
            .waitEvents =
                [](ScriptHandle* s, uint32_t flags) {
                    gLoop.script = s;
                    gLoop.calls.push_back("wait " + std::to_string(flags));
                    return ERR_USERABORT;
                },
            .flushVideoFrames =
                [](ScriptHandle*) {
                    gLoop.calls.push_back("flush");
                    return gLoop.flushError;
                },
            .runOnePass =
                [](ScriptHandle*) {
                    gLoop.calls.push_back("pass");
                    return ERR_NONE;
                },
            .adapterTimerFired =
                [](ScriptHandle*, uint32_t timer) {
                    gLoop.calls.push_back("timer " + std::to_string(timer));
                    return ERR_NONE;
                }};
}

TEST_F(HostSlotsTest, EventSlotsRunTheLoopTheyAreGiven) {
    const tbSysTable* sys = HostAPI()->sys;
    int anything = 0;
    auto* state = reinterpret_cast<tbScriptState*>(&anything);  // opaque to the host: never read
    gLoop = LoopCalls{};
    SetPluginEventLoop(RecordingLoop());
    uint32_t delivered = 0;
    EXPECT_EQ(sys->CheckEventsForPlugin(state, 2, &delivered), 0u);
    EXPECT_EQ(delivered, 3u);
    // The slot hands on the very address it was given, merely under another type.
    EXPECT_EQ(gLoop.script, reinterpret_cast<ScriptHandle*>(&anything));
    EXPECT_EQ(sys->WaitEventsForPlugin(state, 1), ERR_USERABORT);
    // The flags select the work: 1 runs a pass, 2 flushes the video frames, and 3 flushes first
    // and then runs the pass. The recorded order below depends on this.
    EXPECT_EQ(sys->ServiceEventLoop(state, 1), 0u);
    EXPECT_EQ(sys->ServiceEventLoop(state, 2), 0u);
    EXPECT_EQ(sys->ServiceEventLoop(state, 3), 0u);
    // A flush that fails ends the service before the pass.
    gLoop.flushError = ERR_MEM;
    EXPECT_EQ(sys->ServiceEventLoop(state, 3), ERR_MEM);
    EXPECT_EQ(sys->FireAdapterTimer(state, 9), 0u);
    EXPECT_EQ(gLoop.calls, (std::vector<std::string>{"check 2", "wait 1", "pass", "flush", "flush", "pass", "flush",
                                                     "timer 9"}));

    // While the player shuts down nothing reaches the loop.
    gLoop.calls.clear();
    kernel::SetPlayerShuttingDown(true);
    EXPECT_EQ(sys->CheckEventsForPlugin(state, 0, nullptr), 0u);
    EXPECT_EQ(sys->ServiceEventLoop(state, 3), 0u);
    EXPECT_EQ(sys->FireAdapterTimer(state, 9), 0u);
    // Set back before the next part, which would otherwise get its zeros from the shutdown and not
    // from the missing loop.
    kernel::SetPlayerShuttingDown(false);
    EXPECT_TRUE(gLoop.calls.empty());

    // Without a loop the slots deliver nothing.
    SetPluginEventLoop({});
    // Starts at 7 to show that the slot itself writes 0 when there is no loop to do so.
    delivered = 7;
    EXPECT_EQ(sys->CheckEventsForPlugin(state, 0, &delivered), 0u);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(sys->WaitEventsForPlugin(state, 0), 0u);
    EXPECT_EQ(sys->ServiceEventLoop(state, 3), 0u);
    EXPECT_EQ(sys->FireAdapterTimer(state, 9), 0u);
}

}  // namespace
}  // namespace tb::plugin
