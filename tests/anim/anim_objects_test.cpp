// Anim objects without a script: the source dispatcher over the readers,
// loading from files (loop frames, disk-based anims), frame editing,
// scaling and saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "anim/anim_build.h"
#include "scene/layers/shown_anims.h"
#include "anim/anim_play.h"
#include "anim/anim_save.h"
#include "anim/anim_source.h"
#include "anim/formats/iff_anim.h"
#include "anim_fixtures.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/gfx_cache.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/image_handle_services.h"
#include "kernel/runtime_state.h"
#include "kernel/script_data.h"
#include "support/test_support.h"

namespace tb::test::anim {
namespace {

using namespace tb::anim;

// The fixture sets up what the tests share: a bitmap pixel format, a directory for files, and two
// builders of known input. WriteIff writes a file whose frames differ by colour, to be opened
// through the loaders, while SolidAnim builds an anim in memory without any file. Anims made
// either way go into one list that FirstAnim walks, and the fixture empties that list after each
// test, so a test that counts or looks up anims starts from none. The checks mostly read single
// pixels back and compare them with the colours that the builders put in.
class AnimObjects : public ::testing::Test {
protected:
    // Bitmaps need a default format, so it is set before any anim is made. One test below unsets
    // it on purpose, to load frames while no bitmap can be built yet.
    void SetUp() override { gfx::SetDefaultPixelFormat(gfx::ARGB32); }
    void TearDown() override {
        FreeAllAnims();
        FreeAllAnimStreams();
    }
    // An IFF ANIM of `count` frames of 16x8 whose frame k is filled with palette colour k % 4.
    std::string WriteIff(int count) {
        AnimRecipe s;
        // Two planes give four pens, which is why the palette has four entries and the frame
        // number is taken modulo 4. Frame 5, for example, is filled with pen 1, red.
        s.planes = 2;
        s.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        for (int k = 0; k < count; k++) {
            Chunky c{16, 8, std::vector<uint8_t>(16 * 8, uint8_t(k % 4))};
            s.frames.push_back(c);
        }
        // The name depends only on the frame count: a second call with the same count replaces the
        // file, and different counts give separate files. The test that copies a disk-based anim
        // relies on both.
        const std::string path = dir.file("a" + std::to_string(count) + ".anim");
        WriteFile(path, BuildAnim(s));
        return path;
    }
    // The mask drops the top byte, so a pixel read as 0xFFFF0000 and one read as 0x00FF0000 both
    // compare equal to the plain colour 0xFF0000.
    static uint32_t Pixel(gfx::BitmapHandle* b, int32_t x, int32_t y) {
        return gfx::ReadBitmapPixel(b, x, y, false) & 0xFFFFFF;
    }
    // A memory anim of solid frames, colours in order.
    AnimObject* SolidAnim(const std::vector<uint32_t>& colours) {
        AnimFrames frames;
        for (uint32_t c : colours) {
            gfx::BitmapHandle* b = gfx::AllocColorBitmap(4, 4, 0, nullptr);
            gfx::FillBitmapRect(b, 0, 0, 4, 4, c);
            frames.bitmaps.push_back(b);
            // The frames have neither mask nor alpha, but null entries keep these arrays as long
            // as the bitmap array.
            frames.masks.push_back(nullptr);
            frames.alphas.push_back(nullptr);
        }
        kernel::ObjectID id{0, reinterpret_cast<void*>(1)};
        AnimObject* a = nullptr;
        // ASSERT_EQ returns without a value and so does not compile in a function that returns a
        // pointer. EXPECT_EQ records the failure and leaves it to the caller to check the result
        // for null.
        EXPECT_EQ(CreateMemoryAnim(&id, 4, 4, &frames, kNoKeyColour, 0, &a), 0u);
        return a;
    }
    // googletest makes a new fixture object for each test, so each test has a TempDir of its own
    // and names such as grid.png can be used by several tests.
    TempDir dir;
};

// Anim records let go of script data through the kernel's script-data
// table: a copy gets its own copy of the data, freeing an anim frees its
// data, and a failed copy of the data adds nothing. Without the table no
// script value can exist, so copying data then is an internal error.
TEST_F(AnimObjects, ScriptDataGoesThroughTheKernelTable) {
    // The functions installed below capture locals of this test by reference. The destructor puts
    // an empty table back even when an ASSERT returns early; otherwise FreeAllAnims in TearDown
    // would call functions whose captured variables are gone.
    struct Reset {
        ~Reset() { kernel::SetScriptDataRelease({}); }
    } reset;
    AnimObject* a = SolidAnim({0xFF0000, 0x00FF00});
    ASSERT_NE(a, nullptr);
    // Both items live on the stack and are told apart by their addresses alone; the fake functions
    // below neither allocate nor free them.
    kernel::ObjectDataItem data, copied;
    a->header.data = &data;
    std::vector<kernel::ObjectDataItem*> freed;
    // The fake dupObjectData reads this at each call, so setting it later turns the same table
    // from one that succeeds into one that fails.
    ErrorCode dupError = ERR_NONE;
    kernel::SetScriptDataRelease({
        .freeObjectData = [&](kernel::ObjectDataItem* head) { freed.push_back(head); },
        .dupObjectData = [&](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
            EXPECT_EQ(source, &data);
            // The error returns before out is written, so CloneAnim gets no data to attach and
            // must undo what it has built so far.
            if (dupError) return dupError;
            *out = &copied;
            return ERR_NONE;
        },
        .releaseRef = nullptr,
    });
    // Walks the whole list instead of trusting a counter, so a record left behind by a failed
    // clone would be seen.
    const auto count = [] {
        int n = 0;
        for (AnimObject* x = FirstAnim(); x; x = x->Next()) n++;
        return n;
    };

    kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
    AnimObject* copy = nullptr;
    ASSERT_EQ(CloneAnim(a, &copyId, &copy), 0u);
    // The copy must hold the item that dupObjectData handed out. If it shared the source's
    // pointer, the same data would be freed twice, once for each anim.
    EXPECT_EQ(copy->header.data, &copied);
    EXPECT_EQ(count(), 2);

    dupError = ERR_MEM;
    // The id goes in by pointer and the call may change it, so it is set afresh before each clone.
    copyId = kernel::ObjectID{0, reinterpret_cast<void*>(1)};
    EXPECT_EQ(CloneAnim(a, &copyId, &copy), ERR_MEM);
    // Before the failed call copy still pointed at the first clone, so null here shows that
    // CloneAnim clears the result on failure.
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(count(), 2);  // nothing added

    FreeAllAnims();
    // The list holds each item once and in the order in which the anims were added, the source
    // before its copy. The failed clone contributes nothing.
    EXPECT_EQ(freed, (std::vector<kernel::ObjectDataItem*>{&data, &copied}));

    // The table is emptied only now, after the anims above were freed, because their data had to
    // reach freeObjectData.
    kernel::SetScriptDataRelease({});
    a = SolidAnim({0x0000FF});
    a->header.data = &data;
    copyId = kernel::ObjectID{0, reinterpret_cast<void*>(1)};
    EXPECT_EQ(CloneAnim(a, &copyId, &copy), ERR_INTERNAL);
    EXPECT_EQ(copy, nullptr);
    // Only the new source is counted: FreeAllAnims emptied the list before it was made, and the
    // refused clone was not added.
    EXPECT_EQ(count(), 1);
    a->header.data = nullptr;  // not ours to free without the table
}

// One good file is opened and read through the dispatcher first. Then come files that fail in
// different ways, each with its own error: too short to identify, readable but of no known format,
// absent, and damaged behind a valid signature.
TEST_F(AnimObjects, TheDispatcherSniffsEachFormatAndReportsItsErrors) {
    const std::string iff = WriteIff(4);
    AnimHandle* h = nullptr;
    ASSERT_EQ(OpenAnimHandle(iff.c_str(), {}, &h, nullptr), 0u);
    EXPECT_EQ(h->kind, uint32_t(ANIMSRC_IFF));
    EXPECT_EQ(h->frameCount, 4);
    EXPECT_TRUE(IsIFFAnimHandle(h));
    // Starting from 7 shows that the call writes the flag: if it left the variable alone, the
    // check for 0 below would fail.
    int32_t alpha = 7;
    uint32_t* px = LoadAnimHandleFrame(h, 2, false, &alpha);
    ASSERT_NE(px, nullptr);
    // Frames count from 0 in this call, so frame 2 is the third one, filled with pen 2, green.
    EXPECT_EQ(px[5] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(alpha, 0);
    // The pixels go back through the handle that produced them, while that handle is still open.
    FreeAnimHandleFrame(h, px);
    // The four frames are numbered 0 to 3, so 4 is the first number past the end. It gives null,
    // and the alpha argument may be null too.
    EXPECT_EQ(LoadAnimHandleFrame(h, 4, false, nullptr), nullptr);
    CloseAnimHandle(h);
    EXPECT_EQ(IsAnimFile(iff.c_str(), nullptr, nullptr), 1);

    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-size", "8x6", "xc:red", dir.file("one.gif")}).exitCode, 0);
    // A GIF can hold an anim, but this one has a single frame, and IsAnimFile answers 0 for it.
    EXPECT_EQ(IsAnimFile(dir.file("one.gif").c_str(), nullptr, nullptr), 0);

    // These are eleven bytes, one fewer than the twelve that an IFF file needs for FORM, the size
    // and the form type. The file ends inside the header, which gives a read error and not the
    // unknown-format error of the next case.
    WriteFile(dir.file("short"), "FORM1234ANI");
    EXPECT_EQ(OpenAnimHandle(dir.file("short").c_str(), {}, &h, nullptr), ERR_READ);
    WriteFile(dir.file("text"), "this is no anim at all");
    EXPECT_EQ(OpenAnimHandle(dir.file("text").c_str(), {}, &h, nullptr), ERR_OPENANIM2);
    EXPECT_EQ(std::string(GetErrorArg()), dir.file("text"));
    EXPECT_EQ(OpenAnimHandle(dir.file("none").c_str(), {}, &h, nullptr), ERR_READFILE);
    // A broken reader refuses the file: no crash, the unknown-format error.
    WriteFile(dir.file("bad.anim"), "FORM\x7f\xff\xff\xf0" "ANIMFORM\x7f\xff\xff\xf0ILBM");
    // Both chunk sizes in this file are 0x7FFFFFF0, while the file holds only a few bytes. The
    // signature matches IFF ANIM, so the reader does get to look at the sizes before the file is
    // refused.
    EXPECT_EQ(OpenAnimHandle(dir.file("bad.anim").c_str(), {}, &h, nullptr), ERR_OPENANIM2);
    // Only the native loader selected: it accepts nothing on this platform.
    AnimOpenOptions native;
    native.loaders = "native";
    EXPECT_EQ(OpenAnimHandle(iff.c_str(), native, &h, nullptr), ERR_OPENANIM2);
}

// The same option is given to three files: ten IFF frames become eight, two IFF frames would
// become none and are refused, and a GIF of three frames keeps them all.
TEST_F(AnimObjects, SkipLoopFramesDropsTheLastTwoFramesOfIffAnimsOnly) {
    kernel::ObjectID id{1, nullptr};
    AnimObject* a = nullptr;
    LoadAnimOptions o;
    o.skipLoopFrames = true;
    ASSERT_EQ(LoadAnimFile(WriteIff(10).c_str(), o, &id, &a), 0u);
    EXPECT_EQ(a->frameCount, 8);
    kernel::ObjectID id2{2, nullptr};
    EXPECT_EQ(LoadAnimFile(WriteIff(2).c_str(), o, &id2, &a), ERR_WRONGUSAGE);
    // ImageMagick takes the delay in hundredths of a second, so 5 here is the 50 ms checked below.
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-delay", "5", "-size", "8x6", "xc:red", "xc:lime", "xc:blue",
                          dir.file("three.gif")})
                  .exitCode,
              0);
    ASSERT_EQ(LoadAnimFile(dir.file("three.gif").c_str(), o, &id2, &a), 0u);
    EXPECT_EQ(a->frameCount, 3);
    EXPECT_EQ(GetAnimFrameDelay(a, 1), 50);
}

// LoadAnimFileFrames hands bitmaps, masks and delays to the caller and adds no anim to the list.
// FreeAllAnims therefore does not reach them, and the test has to call Free itself.
TEST_F(AnimObjects, FramesForSpritesComeWithoutAnAnim) {
    LoadAnimOptions o;
    // This option normally leaves the frames in the file, but here all three bitmaps must be
    // present after the call.
    o.fromDisk = true;
    o.keyColour = 0x000000;
    LoadedAnimFrames loaded;
    ASSERT_EQ(LoadAnimFileFrames(WriteIff(3).c_str(), o, &loaded), 0u);
    EXPECT_EQ(FirstAnim(), nullptr);
    ASSERT_EQ(loaded.frames.bitmaps.size(), 3u);
    EXPECT_EQ(loaded.width, 16);
    EXPECT_EQ(loaded.keyColour, 0x000000u);
    EXPECT_NE(loaded.frames.masks[0], nullptr);  // frame 1 is all key colour
    // This is the last pixel of a 16x8 frame, so a bitmap with too few or shortened rows would not
    // pass. Index 2 is the third frame, green.
    EXPECT_EQ(Pixel(loaded.frames.bitmaps[2], 15, 7), 0x00FF00u);
    EXPECT_EQ(loaded.frames.delays.size(), 3u);
    loaded.frames.Free();
}

TEST_F(AnimObjects, FrameEditingKeepsEveryArrayInStepAndRefusesPositionsOutside) {
    AnimObject* a = SolidAnim({0x100000, 0x200000, 0x300000, 0x400000, 0x500000});
    ASSERT_NE(a, nullptr);
    struct Case {
        // Positions count from 1. For removal 0 means the end of the anim; for insertion one past
        // the frame count is allowed and appends.
        int32_t delta, position;
        uint32_t err;
    };
    // Positions past the end + 1 would write outside the arrays.
    for (const Case& c : {Case{0, 0, ERR_WRONGUSAGE}, Case{-5, 0, ERR_WRONGUSAGE}, Case{1, -1, ERR_WRONGUSAGE},
                          Case{1, 7, ERR_WRONGUSAGE}, Case{3, 100000, ERR_WRONGUSAGE},
                          Case{-2, 5, ERR_WRONGUSAGE}, Case{-1, 7, ERR_WRONGUSAGE}})
        EXPECT_EQ(ChangeAnimFrameCount(a, c.delta, c.position), c.err) << c.delta << " at " << c.position;
    // With five frames, removing two at 5 would need a sixth, removing one at 7 names no frame,
    // and inserting at 7 lies beyond the append position 6. None of the refused calls may have
    // changed the count.
    EXPECT_EQ(a->frameCount, 5);
    // The count goes from 5 to 3, then to 5 and to 6 in these three calls, so position 6 in the
    // last one is just past the end.
    ASSERT_EQ(ChangeAnimFrameCount(a, -2, 0), 0u);  // frames 4 and 5 go
    ASSERT_EQ(ChangeAnimFrameCount(a, 2, 1), 0u);   // two black frames first
    ASSERT_EQ(ChangeAnimFrameCount(a, 1, 6), 0u);   // one more at the end
    ASSERT_EQ(a->frameCount, 6);
    // All these arrays are indexed by frame number, so each needs exactly one entry per frame. An
    // edit that skipped one of them would shift its entries against the frames or leave it too
    // short.
    ASSERT_EQ(a->bitmaps.size(), 6u);
    ASSERT_EQ(a->masks.size(), 6u);
    ASSERT_EQ(a->alphas.size(), 6u);
    ASSERT_EQ(a->delays.size(), 6u);
    const uint32_t expected[] = {0, 0, 0x100000, 0x200000, 0x300000, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(Pixel(a->bitmaps[size_t(i)], 1, 1), expected[i]) << "frame " << i + 1;
    // An inserted frame has no delay of its own: -1 is stored for it, and GetAnimFrameDelay
    // reports that as 0.
    EXPECT_EQ(a->delays[0], -1);
    EXPECT_EQ(GetAnimFrameDelay(a, 0), 0);
}

// Scaling a disk-based anim only records the new size, and a frame is scaled when it is fetched.
// The unchanged delta count shows the first half of this, the size of the fetched frame the
// second.
TEST_F(AnimObjects, ScalingADiskAnimDecodesNothingAndItsFramesComeAtTheNewSize) {
    kernel::ObjectID id{1, nullptr};
    AnimObject* a = nullptr;
    LoadAnimOptions o;
    o.fromDisk = true;
    ASSERT_EQ(LoadAnimFile(WriteIff(4).c_str(), o, &id, &a), 0u);
    ASSERT_TRUE(a->diskBased);
    EXPECT_EQ(ChangeAnimFrameCount(a, 1, 0), ERR_ANIMDISK);
    // static_cast checks nothing at run time. It is right here only because WriteIff made the
    // file, so the handle's decoder is the IFF reader.
    auto* reader = static_cast<IFFAnimReader*>(a->animHandle->decoder);
    const uint64_t before = GetIFFAnimDeltaCount(reader);
    ASSERT_EQ(ScaleAnimObject(a, 32, 4, false), 0u);
    EXPECT_EQ(GetIFFAnimDeltaCount(reader), before);
    FramePlanes p;
    ASSERT_EQ(GetAnimFrameBitmaps(a, 3, false, false, &p), 0u);
    // The scaled bitmap was made for this call and belongs to the caller, so it is released before
    // p is filled again.
    EXPECT_TRUE(p.owned);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.height, 4);
    // This is the last pixel of the 32x4 result, and frame 3 is filled with pen 3, blue.
    EXPECT_EQ(Pixel(p.bitmap, 31, 3), 0x0000FFu);
    FreeFramePlanes(&p);
    // With the fourth argument true the frame comes at the size stored in the file, so its width
    // is 16 again although the anim stays scaled to 32.
    ASSERT_EQ(GetAnimFrameBitmaps(a, 3, false, true, &p), 0u);
    EXPECT_EQ(p.width, 16);
    FreeFramePlanes(&p);
}

// A copy of a disk-based anim opens the file again and takes the source's
// size and frame count: loop frames dropped at loading stay dropped, and
// a file that lost frames or changed its size since is refused.
TEST_F(AnimObjects, ACopyOfADiskAnimReopensItsFile) {
    struct Case {
        const char* name;
        bool skipLoopFrames;
        int rewriteFrames;  // > 0: the file is rewritten with this many frames before the copy
        ErrorCode err;
        int32_t frames;     // of the copy
    };
    // Six frames without the two loop frames leave four. A file rewritten with four frames cannot
    // supply the six of the source, and one rewritten with three cannot supply even the four that
    // were kept.
    const Case cases[] = {
        {"plain", false, 0, ERR_NONE, 6},
        {"loop frames skipped", true, 0, ERR_NONE, 4},
        {"file lost frames", false, 4, ERR_OPENANIM2, 0},
        {"loop frames skipped, file lost frames", true, 3, ERR_OPENANIM2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The six-frame file is written anew for each case, since the case before may have put a
        // shorter one in its place.
        const std::string path = WriteIff(6);
        kernel::ObjectID id{1, nullptr};
        AnimObject* a = nullptr;
        LoadAnimOptions o;
        o.fromDisk = true;
        o.skipLoopFrames = c.skipLoopFrames;
        ASSERT_EQ(LoadAnimFile(path.c_str(), o, &id, &a), 0u);
        if (c.rewriteFrames) {
            // The shorter file is written under its own name and then moved over the path. A
            // source anim that still has the old file open can go on reading it, while the copy,
            // which opens the path again, meets the new one.
            std::string fresh = WriteIff(c.rewriteFrames);
            ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
        }
        kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
        AnimObject* copy = nullptr;
        ASSERT_EQ(CloneAnim(a, &copyId, &copy), c.err);
        if (!c.err) {
            ASSERT_NE(copy, nullptr);
            EXPECT_TRUE(copy->diskBased);
            EXPECT_EQ(copy->frameCount, c.frames);
            FramePlanes p;
            ASSERT_EQ(GetAnimFrameBitmaps(copy, c.frames - 1, false, false, &p), 0u);
            FramePlanes q;
            ASSERT_EQ(GetAnimFrameBitmaps(a, c.frames - 1, false, false, &q), 0u);
            EXPECT_EQ(Pixel(p.bitmap, 3, 3), Pixel(q.bitmap, 3, 3));
            FreeFramePlanes(&p);
            FreeFramePlanes(&q);
            // c.frames is one past the last valid index. With loop frames skipped that is 4, a
            // frame the file does contain but the copy must not give out.
            EXPECT_EQ(GetAnimFrameBitmaps(copy, c.frames, false, false, &p), ERR_ANIMFRAME);
        } else {
            EXPECT_EQ(copy, nullptr);
        }
        // Empties the list so that the next case loads under id 1 with no anim left over.
        FreeAllAnims();
    }
}

TEST_F(AnimObjects, ScalingAMemoryAnimScalesEveryFrame) {
    AnimObject* a = SolidAnim({0xFF0000, 0x00FF00});
    ASSERT_EQ(ScaleAnimObject(a, 9, 3, true), 0u);
    EXPECT_EQ(a->width, 9);
    // The native width follows the new width, unlike in the disk-based case, because the stored
    // bitmaps themselves now have the new size.
    EXPECT_EQ(a->nativeWidth, 9);
    for (gfx::BitmapHandle* b : a->bitmaps) {
        EXPECT_EQ(b->width, 9);
        EXPECT_EQ(b->height, 3);
    }
    EXPECT_EQ(Pixel(a->bitmaps[1], 8, 2), 0x00FF00u);
    // A width of zero is refused as wrong usage, before any bitmap of that size could be asked
    // for.
    EXPECT_EQ(ScaleAnimObject(a, 0, 3, false), ERR_WRONGUSAGE);
}

TEST_F(AnimObjects, SavingADiskAnimDecodesEachFrameOnce) {
    kernel::ObjectID id{1, nullptr};
    AnimObject* a = nullptr;
    LoadAnimOptions o;
    o.fromDisk = true;
    ASSERT_EQ(LoadAnimFile(WriteIff(6).c_str(), o, &id, &a), 0u);
    auto* reader = static_cast<IFFAnimReader*>(a->animHandle->decoder);
    // The count is taken here and subtracted later, because loading may already have applied
    // deltas.
    const uint64_t before = GetIFFAnimDeltaCount(reader);
    const std::string out = dir.file("out.gif");
    ASSERT_EQ(SaveAnimObject(a, out.c_str(), ANMFMT_GIF, {}, {}), 0u);
    // Six frames need five deltas: the first frame is stored whole, and each later one adds one
    // step. Decoding a frame twice or starting over for each frame would give a higher number.
    EXPECT_EQ(GetIFFAnimDeltaCount(reader) - before, 5u);
    // identify prints one line per frame, each with the frame count, the size and the delay in
    // hundredths of a second, so the first line is enough for the comparison.
    RunResult r = RunProgram({"/usr/bin/identify", "-format", "%n %wx%h %T\n", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // IFF delays are 1/60 s: 50 ms, stored as 5/100 s.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "6 16x8 5");
}

TEST_F(AnimObjects, AGifSavedWithATransparentColourShowsItTransparent) {
    AnimObject* a = SolidAnim({0xFF0000, 0x00FF00});
    AnimFrameOptions f;
    // Green fills the whole second frame and does not occur in the first, so the two frames must
    // come out at opposite ends of the alpha range.
    f.transparency = 0x00FF00;
    const std::string out = dir.file("t.gif");
    ASSERT_EQ(SaveAnimObject(a, out.c_str(), ANMFMT_GIF, {}, f), 0u);
    // The second frame is all transparent colour: ImageMagick reads it as
    // fully transparent.
    RunResult r = RunProgram({"/usr/bin/identify", "-format", "%[fx:p{1,1}.a] ", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // There is one alpha value per frame, read at pixel 1,1: 1 for the opaque red frame and 0 for
    // the green one.
    EXPECT_EQ(r.out, "1 0 ");
}

// Without a default pixel format the loaded frames wait as lists of pixels in argbFrames. Once a
// format is set, looking the anim up turns them into bitmaps. One anim cut from a picture and one
// read from an IFF file go through both states.
TEST_F(AnimObjects, FramesLoadedBeforeAnyDisplayBecomeBitmapsOnceOneExists) {
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-size", "4x2", "xc:red", "xc:lime", "xc:blue", "+append",
                          dir.file("grid.png")})
                  .exitCode,
              0);
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    kernel::ObjectID gridId{1, nullptr}, iffId{2, nullptr};
    AnimObject *grid = nullptr, *iff = nullptr;
    LoadAnimOptions o;
    // The picture is 12x2 and holds three cells of 4x2 side by side: red, lime and blue.
    o.grid.frameWidth = 4;
    o.grid.frameHeight = 2;
    o.grid.frames = 3;
    o.framesGiven = true;
    ASSERT_EQ(LoadAnimFile(dir.file("grid.png").c_str(), o, &gridId, &grid), 0u);
    ASSERT_EQ(LoadAnimFile(WriteIff(3).c_str(), {}, &iffId, &iff), 0u);
    ASSERT_EQ(grid->frameCount, 3);
    // The frame already has its slot in the bitmap array, but the slot is null until the frames
    // are turned into bitmaps, so code that reads bitmaps directly must have that done first.
    EXPECT_EQ(grid->bitmaps[1], nullptr);
    EXPECT_EQ(grid->argbFrames.size(), 3u);
    FramePlanes p;
    // While no format is set, asking for a frame gives an error and not a plane with a null
    // bitmap.
    EXPECT_EQ(GetAnimFrameBitmaps(grid, 1, false, false, &p), ERR_BITMAP);
    // Removing a frame while pending keeps the pixel list in step.
    ASSERT_EQ(ChangeAnimFrameCount(iff, -1, 1), 0u);
    EXPECT_EQ(iff->argbFrames.size(), 2u);

    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    AnimObject* found = nullptr;
    // This is the first lookup since the format was set, and it is the lookup that makes the
    // bitmaps and empties the pixel list.
    ASSERT_EQ(FindAnim(&gridId, &found, 0), 0u);
    EXPECT_TRUE(found->argbFrames.empty());
    EXPECT_EQ(Pixel(found->bitmaps[1], 3, 1), 0x00FF00u);
    EXPECT_EQ(Pixel(found->bitmaps[2], 0, 0), 0x0000FFu);
    ASSERT_EQ(FindAnim(&iffId, &found, 0), 0u);
    // The black first frame was removed while the frames were still pending, so red and green are
    // now at indices 0 and 1.
    EXPECT_EQ(Pixel(found->bitmaps[0], 0, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(found->bitmaps[1], 0, 0), 0x00FF00u);
}

// A load with a cache name stores its picture only during the preload phase, and a load with
// cachedLoad then takes the picture from the cache. The name is stored as Grid and found as GRID,
// so letter case does not matter.
TEST_F(AnimObjects, PreloadedAnimsShareTheirPictureThroughTheGraphicsCache) {
    // The cache counts its references on the picture as the player does.
    image::InstallImageHandleServices();
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-size", "8x4", "xc:red", "-fill", "lime", "-draw",
                          "rectangle 4,0 7,3", dir.file("grid.png")})
                  .exitCode,
              0);
    LoadAnimOptions o;
    // The cells are 4x4 and the picture is 8x4, so it splits into two frames, red on the left and
    // lime on the right.
    o.grid = AnimGrid{0, 0, 4, 4, 2, 2};
    o.framesGiven = true;
    o.cache = "Grid";
    // Outside preloading the cache options do nothing.
    kernel::ObjectID id{1, nullptr};
    AnimObject* a = nullptr;
    ASSERT_EQ(LoadAnimFile(dir.file("grid.png").c_str(), o, &id, &a), 0u);
    uint32_t w = 0, h = 0;
    uintptr_t row = 0, kind = 0;
    void* image = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    EXPECT_EQ(gfx::FindGfxCacheEntry("grid", false, &w, &h, &row, &image, &alpha, &kind), int(ERR_CACHEERROR));
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, 1));
    kernel::ObjectID id2{2, nullptr};
    ASSERT_EQ(LoadAnimFile(dir.file("grid.png").c_str(), o, &id2, &a), 0u);
    // A second anim made from the cached picture, the file never read.
    LoadAnimOptions cached;
    cached.cachedLoad = "GRID";
    kernel::ObjectID id3{3, nullptr};
    AnimObject* whole = nullptr;
    // absent.png does not exist, so success means that the picture came from the cache. No grid is
    // given, so the whole picture becomes one frame of 8x4 although the first user of the picture
    // had cut it in two.
    ASSERT_EQ(LoadAnimFile(dir.file("absent.png").c_str(), cached, &id3, &whole), 0u);
    cached.cachedLoad = "other";
    kernel::ObjectID id4{4, nullptr};
    // A name that is not in the cache is an error, even though grid.png exists: there is no
    // falling back to the file.
    EXPECT_EQ(LoadAnimFile(dir.file("grid.png").c_str(), cached, &id4, &a), ERR_CACHEERROR);
    // The phase is a runtime attribute that the fixture does not reset, so the test ends it
    // itself.
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, 0));
    // Makes sure that the frames are bitmaps before bitmaps[0] is read, without a lookup by id.
    ASSERT_EQ(RealizeAnimFrames(whole), 0u);
    EXPECT_EQ(whole->frameCount, 1);
    EXPECT_EQ(whole->width, 8);
    EXPECT_EQ(whole->height, 4);
    ASSERT_NE(whole->bitmaps[0], nullptr);
    EXPECT_EQ(Pixel(whole->bitmaps[0], 1, 1), 0xFF0000u);
    // Pixel 1 lies in the red half and pixel 6 in the lime half, so this one frame spans both grid
    // cells.
    EXPECT_EQ(Pixel(whole->bitmaps[0], 6, 1), 0x00FF00u);
    // TearDown frees anims and streams but not the cached picture, so the cache is emptied here.
    gfx::FreeGfxCache();
}

// Frames decoded straight into a target give exactly the pixels the
// decoder hands out, copied or composed over a background, for palette
// frames (written from their indices) and for frames the reader can only
// give as pixels (HAM); frames with transparency are handed back instead.
TEST_F(AnimObjects, FramesRenderedIntoATargetAreTheDecodedPixels) {
    constexpr int32_t kCount = 6;
    constexpr uint32_t kKey = 0x00FF00;
    struct Source {
        const char* name;
        int planes;
        uint32_t camg;
        int masking;
        bool loadTransparency;
        int32_t width, height;
    };
    // Masking 2 is the ILBM value for a transparent colour. Only that source loads transparency,
    // so it is the one meant for the branch below where whole frames are handed back.
    const Source sources[] = {
        {"palette", 8, 0, 0, false, 24, 16},
        {"wide", 8, 0, 0, false, 1100, 6},  // rows longer than the composing pieces
        {"ham", 6, 0x800, 0, false, 24, 16},
        {"transparent pen", 4, 0, 2, true, 24, 16},
    };
    struct Rect {
        int32_t sx, sy, w, h;
    };
    for (const Source& src : sources) {
        const int32_t W = src.width, H = src.height;
        // For a 24x16 frame these are the whole frame, a part of 19x8 at 3,4 and the single last
        // pixel at 23,15.
        const Rect rects[] = {{0, 0, W, H}, {W / 8, H / 4, W - W / 8 - 2, H / 2}, {W - 1, H - 1, 1, 1}};
        AnimRecipe r;
        r.planes = src.planes;
        r.camg = src.camg;
        r.masking = src.masking;
        r.transparent = 3;
        // Eight planes use 256 palette entries and the other sources 16. HAM has six planes, but
        // only four of its bits select a palette entry, so 16 is right for it too.
        const int colours = 1 << (src.planes > 6 ? 8 : 4);
        r.palette = RandomPalette(colours, 11);
        // The transparent colour is in the palette, and so is white, which
        // must stay white when no colour is transparent.
        r.palette[1] = kKey;
        r.palette[2] = 0xFFFFFF;
        r.frames = MovingFrames(W, H, kCount, colours, 7);
        const std::string path = dir.file(std::string(src.name) + ".anim");
        WriteFile(path, BuildAnim(r));
        AnimOpenOptions o;
        o.loadTransparency = src.loadTransparency;
        // Two handles are open on the same file. One renders into targets and the other hands out
        // whole frames for comparison, so each keeps its own decoding state and cannot hide a
        // mistake of the other.
        AnimHandle *h = nullptr, *oracle = nullptr;
        ASSERT_EQ(OpenAnimHandle(path.c_str(), o, &h, nullptr), 0u) << src.name;
        ASSERT_EQ(OpenAnimHandle(path.c_str(), o, &oracle, nullptr), 0u) << src.name;
        // In order, then backwards (the reader replays its deltas).
        const int32_t order[] = {0, 1, 2, 3, 4, 5, 4, 0, 2};
        for (const Rect& rc : rects) {
            for (const bool keyed : {false, true}) {
                for (const int32_t f : order) {
                    SCOPED_TRACE(std::string(src.name) + " frame " + std::to_string(f) + " at " +
                                 std::to_string(rc.sx) + "," + std::to_string(rc.sy) + (keyed ? " keyed" : ""));
                    // Target and background inside wider buffers.
                    const size_t outModulo = size_t(rc.w) + 5, backModulo = size_t(rc.w) + 3;
                    // Pixels that the call leaves alone keep this filler. The column right after
                    // the rectangle is checked for it below, which would show a row written too
                    // far.
                    std::vector<uint32_t> out(outModulo * size_t(rc.h), 0xDEADBEEF);
                    std::vector<uint32_t> back(backModulo * size_t(rc.h));
                    // The values repeat after 97 pixels, and none of the row lengths used here is
                    // a multiple of 97. Neighbouring rows therefore differ, and a background read
                    // with the wrong row length shows up.
                    for (size_t i = 0; i < back.size(); i++) back[i] = 0x404000u + uint32_t(i % 97);
                    FrameTarget t;
                    t.out = out.data();
                    t.outModulo = outModulo;
                    // Without this block the target has no key colour, and pixels of the colour
                    // kKey must be copied like the others.
                    if (keyed) {
                        t.back = back.data();
                        t.backModulo = backModulo;
                        t.keyColour = kKey;
                    }
                    t.sx = rc.sx;
                    t.sy = rc.sy;
                    t.w = rc.w;
                    t.h = rc.h;
                    uint32_t* handed = nullptr;
                    int32_t hasAlpha = 0;
                    ASSERT_EQ(RenderAnimHandleFrame(h, f, false, t, &handed, &hasAlpha), 0u);
                    int32_t oracleAlpha = 0;
                    Pixels want(LoadAnimHandleFrame(oracle, f, false, &oracleAlpha));
                    ASSERT_TRUE(want);
                    ASSERT_EQ(hasAlpha, oracleAlpha);
                    // A frame with transparency comes back whole, W by H, whatever rectangle was
                    // asked for. The caller then owns the buffer and has to compose it, because
                    // the target was left as it was.
                    if (hasAlpha) {
                        ASSERT_NE(handed, nullptr);
                        EXPECT_EQ(std::memcmp(handed, want.get(), size_t(W) * H * 4), 0);
                        FreeAnimHandleFrame(h, handed);
                        EXPECT_EQ(out[0], 0xDEADBEEFu);  // nothing written
                        continue;
                    }
                    ASSERT_EQ(handed, nullptr);
                    int wrong = 0;
                    for (int32_t y = 0; y < rc.h; y++)
                        for (int32_t x = 0; x < rc.w; x++) {
                            const uint32_t p = want[size_t(rc.sy + y) * W + size_t(rc.sx + x)];
                            const uint32_t b = back[size_t(y) * backModulo + size_t(x)];
                            // Only the lower 24 bits decide whether a pixel is the key, but a
                            // copied pixel has to match with its top byte as well.
                            const uint32_t expect = keyed && (p & 0xFFFFFF) == kKey ? b : p;
                            if (out[size_t(y) * outModulo + size_t(x)] != expect) wrong++;
                        }
                    EXPECT_EQ(wrong, 0);
                    for (int32_t y = 0; y < rc.h; y++)
                        EXPECT_EQ(out[size_t(y) * outModulo + size_t(rc.w)], 0xDEADBEEFu);  // nothing beside
                }
            }
        }
        // A rectangle outside the frame is refused before anything is decoded.
        std::vector<uint32_t> out(size_t(W) * H);
        FrameTarget t;
        t.out = out.data();
        t.outModulo = W;
        // Starting at column 1 with the full width W reaches one column past the right edge of the
        // frame.
        t.sx = 1;
        t.w = W;
        t.h = H;
        uint32_t* handed = nullptr;
        int32_t hasAlpha = 0;
        EXPECT_EQ(RenderAnimHandleFrame(h, 0, false, t, &handed, &hasAlpha), ERR_INTERNAL);
        // The rectangle is made valid again, so that only the missing background can cause the
        // next error.
        t.sx = 0;
        t.keyColour = kKey;  // a key colour without a background
        EXPECT_EQ(RenderAnimHandleFrame(h, 0, false, t, &handed, &hasAlpha), ERR_INTERNAL);
        // Now the target is in order and only the frame number is wrong: kCount is 6, while the
        // last frame is 5.
        t.keyColour = kNoTargetKey;
        EXPECT_EQ(RenderAnimHandleFrame(h, kCount, false, t, &handed, &hasAlpha), ERR_LOADFRAME);
        CloseAnimHandle(h);
        CloseAnimHandle(oracle);
    }
}

// Keyed palette frames are composed sixteen pixels at a time, with groups
// that hold no key pixel or only key pixels taken whole: every run length
// (past two whole groups) and offset of key pixels, rectangles at each
// offset within a group, the key at index 0, 128 or 255, a key colour at
// two indices, and a palette change that moves it give exactly a per-pixel
// compose of the decoded frame, in order, backwards and looping.
TEST_F(AnimObjects, KeyedFramesComposedInRunsEqualAPerPixelCompose) {
    // A width of 53 is three groups of sixteen and five pixels more, so rows also end inside a
    // group.
    constexpr int32_t W = 53, H = 12, kCount = 7;
    constexpr uint32_t kKey = 0x123456;
    struct Case {
        const char* name;
        std::vector<int> keyIndices;  // palette entries holding the key colour
        int movedTo;                  // > 0: a CMAP at frame 3 moves the key there
    };
    const Case cases[] = {
        {"key at 0", {0}, -1},
        {"key at 128", {128}, -1},
        {"key at 255", {255}, -1},
        {"key at two indices", {7, 200}, -1},
        {"key moved by a palette change", {1}, 254},
    };
    for (const Case& c : cases) {
        AnimRecipe r;
        r.planes = 8;
        r.palette = RandomPalette(256, 5);
        // A random entry that happens to equal the key has its lowest bit flipped, so the key
        // colour stands only at the indices listed in the case.
        for (uint32_t& p : r.palette)
            if (p == kKey) p ^= 1;
        for (int i : c.keyIndices) r.palette[size_t(i)] = kKey;
        const int key = c.keyIndices[0];
        // The fixed seed gives the same frames in every run.
        std::mt19937 rng(9);
        for (int f = 0; f < kCount; f++) {
            // Row y holds a run of key pixels of length (7y + f) % 41 at
            // offset (3y + f) % W, other pixels anything, the key included.
            Chunky frame{W, H, std::vector<uint8_t>(size_t(W) * H)};
            for (auto& p : frame.px) p = uint8_t(rng() % 256);
            for (int32_t y = 0; y < H; y++) {
                // In frame 0, row 5 has a run of 35 from column 15 to 49, which covers the groups
                // 16 to 31 and 32 to 47 whole. Runs that would pass the right edge are cut off
                // there.
                const int32_t run = (7 * y + f) % 41, at = (3 * y + f) % W;
                for (int32_t x = at; x < std::min(W, at + run); x++) frame.at(x, y) = uint8_t(key);
            }
            // From frame 3 on the key colour belongs to index 254, so runs of that index are added
            // on the even rows. Row 10, for example, gets them from column 10 to 39. The older
            // runs of index 1 now show an ordinary colour.
            if (c.movedTo > 0 && f >= 3)
                for (int32_t y = 0; y < H; y += 2)
                    for (int32_t x = y; x < std::min(W, y + 30); x++) frame.at(x, y) = uint8_t(c.movedTo);
            r.frames.push_back(frame);
        }
        if (c.movedTo > 0) {
            std::vector<uint32_t> moved = r.palette;
            // Swapping the two entries moves the key colour and keeps it in the palette just once.
            std::swap(moved[size_t(key)], moved[size_t(c.movedTo)]);
            r.extra.push_back({3, IffChunk("CMAP", Cmap(moved))});
        }
        const std::string path = dir.file("runs.anim");
        WriteFile(path, BuildAnim(r));
        AnimHandle *h = nullptr, *oracle = nullptr;
        ASSERT_EQ(OpenAnimHandle(path.c_str(), {}, &h, nullptr), 0u) << c.name;
        ASSERT_EQ(OpenAnimHandle(path.c_str(), {}, &oracle, nullptr), 0u) << c.name;
        // The step from 6 to 0 is the loop. The later jumps from 2 to 6 and from 3 to 1 cross the
        // palette change in both directions, so key indices remembered from one palette must not
        // be used with the other.
        const int32_t order[] = {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 6, 4, 3, 1, 0};
        for (int32_t sx = 0; sx < 17; sx++) {
            // sx goes through all sixteen offsets within a group and the first of the next one,
            // and the right edge moves as well. With sx 4 the width is 53 - 4 - 1 = 48, exactly
            // three groups, while other values leave a remainder.
            const int32_t w = W - sx - (sx % 3), sy = sx % 2, h2 = H - sy;
            for (const int32_t f : order) {
                SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(f) + " from x " + std::to_string(sx));
                const size_t outModulo = size_t(w) + 3, backModulo = size_t(w) + 1;
                std::vector<uint32_t> out(outModulo * size_t(h2), 0xDEADBEEF);
                std::vector<uint32_t> back(backModulo * size_t(h2));
                // The multiplication scatters the values, so a background pixel taken from the
                // wrong column or row is very likely to differ.
                for (size_t i = 0; i < back.size(); i++) back[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
                FrameTarget t;
                t.out = out.data();
                t.outModulo = outModulo;
                t.back = back.data();
                t.backModulo = backModulo;
                t.keyColour = kKey;
                t.sx = sx;
                t.sy = sy;
                t.w = w;
                t.h = h2;
                uint32_t* handed = nullptr;
                int32_t hasAlpha = 0;
                ASSERT_EQ(RenderAnimHandleFrame(h, f, false, t, &handed, &hasAlpha), 0u);
                ASSERT_EQ(handed, nullptr);
                Pixels want(LoadAnimHandleFrame(oracle, f, false, nullptr));
                ASSERT_TRUE(want);
                int wrong = 0, shown = 0;
                for (int32_t y = 0; y < h2; y++) {
                    for (int32_t x = 0; x < w; x++) {
                        const uint32_t p = want[size_t(sy + y) * W + size_t(sx + x)];
                        const bool isKey = (p & 0xFFFFFF) == kKey;
                        shown += isKey;
                        const uint32_t expect = isKey ? back[size_t(y) * backModulo + size_t(x)] : p;
                        if (out[size_t(y) * outModulo + size_t(x)] != expect) wrong++;
                    }
                    for (size_t x = size_t(w); x < outModulo; x++)
                        if (out[size_t(y) * outModulo + x] != 0xDEADBEEFu) wrong++;  // nothing beside
                }
                EXPECT_EQ(wrong, 0);
                // If hardly any key pixel fell into the rectangle, the comparison would pass
                // without testing the composing, so a minimum is required.
                EXPECT_GT(shown, 8);  // the background does show
            }
        }
        CloseAnimHandle(h);
        CloseAnimHandle(oracle);
    }
}

}  // namespace
}  // namespace tb::test::anim
