// The applet container: sections, bounds checks, packed applets, icons.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/packed.h"
#include "platform/files/temp_files.h"
#include "kernel/script_errors.h"
#include "player/applet_loader.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace tb::kernel {
namespace {

// Writes containers byte by byte (big-endian integers).
struct Writer {
    std::string b;
    Writer& U8(uint32_t v) { b += char(v); return *this; }
    Writer& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Writer& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Writer& Str(const std::string& s) { b += s; return *this; }
    Writer& CStr(const std::string& s, uint8_t mask = 0) {
        for (char c : s) b += char(uint8_t(c) ^ mask);
        b += char(mask);
        return *this;
    }
    Writer& Chunk(const std::string& bytes = "CHUNK") { return U8(1).U32(uint32_t(bytes.size())).Str(bytes); }
};

Writer Applet() {
    Writer w;
    w.Str(std::string("TBA\0", 4));
    return w;
}

class AppletLoaderTest : public test::KernelTest {
protected:
    tb::test::TempDir dir;
    vm::ScriptState* L = nullptr;
    PlayerSettings settings;
    AppletInfo applet;
    AppletScriptFile script;
    ScreenOverride screen;
    std::string cwd;

    void SetUp() override {
        KernelTest::SetUp();
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        settings.quiet = 1;
        SetRuntimeAttr(nullptr, RTA_QUIET, 1);
    }
    void TearDown() override {
        if (chdir(cwd.c_str()) != 0) ADD_FAILURE() << "chdir";
        FreeIconTable();
        platform::DeleteTempFiles();
        vm::CloseState(L);
        KernelTest::TearDown();
    }
    ErrorCode Load(const std::string& bytes, const std::string& name = "a.tba") {
        tb::test::WriteFile(dir.file(name), bytes);
        settings.appletPath = dir.file(name);
        return LoadApplet(L, &settings, &applet, &screen, &script);
    }
};

TEST_F(AppletLoaderTest, DescriptiveSectionsAndTheChunk) {
    Writer w = Applet();
    w.U8(10).U8(6).U8(0);
    w.U8(0).U32(5).Str("\x01\xff\x22zz");  // skipped whatever it holds
    w.U8(11).CStr("My Game").U8(12).CStr("\xff" "VER: 1.0").U8(14).CStr("Me");
    w.U8(11).CStr(std::string(400, 't'));  // cut to 255 characters
    w.U8(29);
    w.Chunk("BYTECODE");
    ASSERT_EQ(Load(w.b), ERR_NONE);
    EXPECT_EQ(settings.appletFound, 1u);
    EXPECT_EQ(applet.loaded, 1u);
    EXPECT_EQ(applet.title, std::string(255, 't'));
    EXPECT_EQ(applet.version, "$VER: 1.0");
    EXPECT_EQ(applet.author, "Me");
    EXPECT_TRUE(applet.keepDisplays);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(applet.chunk), applet.chunkSize), "BYTECODE");
    EXPECT_EQ(vm::GetRegistryString(L, "script"), std::string(":none:"));
}

TEST_F(AppletLoaderTest, NewerAppletVersionIsRefused) {
    Writer w = Applet();
    w.U8(10).U8(6).U8(1).Chunk();
    EXPECT_EQ(Load(w.b), ERR_APPLETVERSION);
    EXPECT_STREQ(GetErrorArg(), "6.1");
}

TEST_F(AppletLoaderTest, MalformedContainers) {
    struct Case {
        std::string bytes;
        uint32_t error;
    };
    const std::string magic("TBA\0", 4);
    const Case cases[] = {
        {magic, ERR_NOAPPLET},  // nothing after the magic
        {"TBB", ERR_NOAPPLET},
        {"XXXX" + Applet().Chunk().b.substr(4), ERR_NOAPPLET},
        {magic + "\x22", ERR_UNKNOWNSEC},
        {magic + std::string("\x0b" "no end", 7), ERR_UNEXPECTEDEOF},
        // A script longer than the rest of the file: a short read of the script.
        {magic + std::string("\x01\x00\x00\x10\x00", 5) + "short", ERR_READ},
        {magic + std::string("\x00\xff\xff\xff\xff", 5), ERR_UNEXPECTEDEOF},
        {Applet().U8(9).U32(1000000).U32(1).CStr("only").b, ERR_UNEXPECTEDEOF},
        {Applet().U8(2).U32(0xFFFFFFFF).b, ERR_UNEXPECTEDEOF},
        {Applet().U8(26).U32(1).U32(0).CStr("big").U32(1000).Str("xy").b, ERR_UNEXPECTEDEOF},
        {Applet().U8(27).U32(1).U32(1).U32(2).U32(0).CStr(std::string(1500, 'f')).CStr("s").Chunk().b,
         ERR_NAMETOOLONG},
    };
    for (const Case& c : cases) {
        applet.~AppletInfo();
        new (&applet) AppletInfo;
        EXPECT_EQ(Load(c.bytes), c.error) << c.bytes.size();
    }
}

TEST_F(AppletLoaderTest, PreloadRecordsAndTheirNames) {
    // A brush preload whose name lies in a skipped section.
    Writer w = Applet();
    w.U8(0).U32(10).Str(std::string("brush.png\0", 10));  // name at offset 9
    w.U8(10).U8(6).U8(0);
    w.U8(2).U32(1);
    w.U8(1).U32(7).U32(9).U32(10).U32(0).U32(0).U32(0xFFFFFFFF).U32(1).U32(12);
    w.U16(0).U16(0);                               // loader, adapter
    w.U16(10).U16(20).U16(1).U16(2).U16(0xFFFF);   // width, height, x, y, alpha
    w.U8(0).U32(0).U32(0).U32(0).U32(3);           // hardware, scaling, display
    w.Chunk();
    ASSERT_EQ(Load(w.b), ERR_NONE);
    ASSERT_EQ(applet.preloads.size(), 1u);
    const PreloadEntry& e = applet.preloads[0];
    EXPECT_EQ(e.type, uint32_t(PRELOAD_BRUSH));
    EXPECT_EQ(e.id, 7);
    EXPECT_EQ(e.fileName, "brush.png");
    EXPECT_EQ(e.width, 10);
    EXPECT_EQ(e.globalAlpha, -1);
    EXPECT_EQ(e.display, 3);
    EXPECT_EQ(e.sourceLine, 12);
    // A name beyond the end of the file is a read error.
    Writer bad = Applet();
    bad.U8(10).U8(6).U8(0).U8(2).U32(1);
    bad.U8(3).U32(1).U32(5000).U32(10).U32(0).U32(0).U32(0).U32(0).U32(0).U16(0).U16(0);
    bad.Chunk();
    applet.preloads.clear();
    EXPECT_EQ(Load(bad.b), ERR_READ);
}

TEST_F(AppletLoaderTest, FirstDisplaySectionsAndScreenOverride) {
    Writer w = Applet();
    w.U8(4).U16(5).Str("Title");
    w.U8(3).U16(320).U16(200);
    w.U8(18).U8(1);
    w.U8(28).U8(1).U32(640).U32(400).U8(1);
    w.U8(7).U8(16).U8(2).U8(22).U16(1024).U16(768);
    w.Chunk();
    ASSERT_EQ(Load(w.b), ERR_NONE);
    ASSERT_EQ(applet.preloads.size(), 1u);
    const DisplayPreload& d = applet.preloads[0].displayRecord;
    EXPECT_EQ(applet.preloads[0].id, 1);
    EXPECT_EQ(d.title, "Title");
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.flags, uint32_t(DPF_ACTIVE | DPF_BORDERLESS | DPF_LAYERSCALE | DPF_SMOOTHSCALE));
    EXPECT_EQ(d.scaleWidth, 640);
    EXPECT_EQ(screen.desktop, 1);
    EXPECT_EQ(screen.mode, 2);
    EXPECT_EQ(screen.width, 1024);
    EXPECT_TRUE(screen.AnySet());
}

TEST_F(AppletLoaderTest, IncludesLinkedFilesLabelsAndConstants) {
    Writer w = Applet();
    w.U8(33).U32(1).U32(1).U32(9).U32(100).CStr("inc.hws", platform::kIncludeScrambleMask).CStr("@main", platform::kIncludeScrambleMask);
    w.U8(26).U32(3).U32(0);
    w.CStr("data.txt").U32(5).Str("hello");
    w.CStr("gone.txt").U32(0xFFFFFFFE);
    w.CStr("far.bin").U32(0xFFFFFFFF).U32(7).U32(99);
    w.U8(9).U32(2).U32(3).CStr("MyLabel").U32(4).CStr(std::string(200, 'L'));
    w.U8(31).CStr("MYNUM").U8(0).U32(0x40091EB8).U32(0x51EB851F).CStr("MYSTR").U8(1).CStr("text").U8(0);
    w.Chunk();
    ASSERT_EQ(Load(w.b), ERR_NONE);
    ASSERT_NE(applet.includes, nullptr);
    EXPECT_STREQ(applet.includes->fileName, "inc.hws");
    EXPECT_STREQ(applet.includes->sourceName, "@main");
    EXPECT_EQ(applet.includes->lineOffset, 100u);
    ASSERT_EQ(applet.linkedFiles.size(), 2u);
    EXPECT_EQ(applet.linkedFiles[0].name, "data.txt");
    EXPECT_EQ(applet.linkedFiles[0].size, 5u);
    EXPECT_EQ(w.b.substr(applet.linkedFiles[0].offset, 5), "hello");
    EXPECT_EQ(applet.linkedFiles[1].name, "far.bin");
    EXPECT_EQ(applet.linkedFiles[1].offset, 99u);
    EXPECT_EQ(vm::GetLabel(L, "mylabel"), 3);
    const char* str = nullptr;
    double num = 0;
    ASSERT_EQ(vm::FindConstant(L, "mynum", &str, &num), 1);
    EXPECT_DOUBLE_EQ(num, 3.14);
    ASSERT_EQ(vm::FindConstant(L, "MyStr", &str, &num), 1);
    EXPECT_STREQ(str, "text");
    // Labels are jump targets: they must lie inside the main chunk.
    EXPECT_EQ(ValidateLabels(L, 4), ERR_NONE);
    EXPECT_EQ(ValidateLabels(L, 3), ERR_LABELDECLA);
    EXPECT_STREQ(GetErrorArg(), "mylabel");
}

TEST_F(AppletLoaderTest, IconBlockAfterTheChunk) {
    Writer w = Applet();
    w.Chunk();
    w.U8(0).U8(0).U8('I').U16(0);
    w.U16(40).U16(40).U8(0).U32(3).Str("abc");   // no row of that size
    w.U16(32).U16(32).U8(1).U32(4).Str("ICON");  // selected set
    w.U16(0);
    ASSERT_EQ(Load(w.b), ERR_NONE);
    const IconRow* rows = IconTable();
    for (size_t i = 0; i < kIconRows; ++i) {
        if (std::string(rows[i].rowName) == "ic32x32s") EXPECT_NE(rows[i].chunkName.find("32x32"), std::string::npos);
        else EXPECT_TRUE(rows[i].chunkName.empty()) << rows[i].rowName;
    }
    // Trailing bytes that are no icon block are never read.
    FreeIconTable();
    Writer t = Applet();
    t.Chunk().U8(0).Str("trailing text");
    EXPECT_EQ(Load(t.b, "b.tba"), ERR_NONE);
}

TEST_F(AppletLoaderTest, PackedAppletIsInflatedAndItsIconsFound) {
    Writer plain = Applet();
    plain.U8(11).CStr("Packed").Chunk("PACKEDCHUNK");
    tb::test::WriteFile(dir.file("plain.tba"), plain.b);
    uint64_t size = 0;
    ASSERT_EQ(platform::PackFile(platform::kPackedAppletMagic, dir.file("plain.tba").c_str(), dir.file("p.tbz").c_str(), &size), ERR_NONE);
    Writer icons;
    icons.U8('I').U16(0).U16(16).U16(16).U8(0).U32(2).Str("ok").U16(0);
    std::string bytes = tb::test::ReadFile(dir.file("p.tbz")) + icons.b;
    ASSERT_EQ(Load(bytes, "p.tba"), ERR_NONE);
    EXPECT_EQ(applet.title, "Packed");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(applet.chunk), applet.chunkSize), "PACKEDCHUNK");
    EXPECT_FALSE(IconTable()[0].chunkName.empty());
    // The inflated copy has no name left in the temporary folder (a killed
    // player leaves nothing behind) but stays readable through the applet
    // path until the temporary files are deleted.
    EXPECT_EQ(settings.appletPath.rfind("/proc/self/fd/", 0), 0u) << settings.appletPath;
    EXPECT_TRUE(platform::TempFiles().empty());
    EXPECT_EQ(tb::test::ReadFile(settings.appletPath).substr(0, 4), std::string("TBA\0", 4));
    platform::DeleteTempFiles();
    EXPECT_TRUE(tb::test::ReadFile(settings.appletPath).empty());
}

TEST_F(AppletLoaderTest, MagicCheckAndBannerScan) {
    tb::test::WriteFile(dir.file("x.txt"), "plain text");
    EXPECT_EQ(CheckAppletMagic(dir.file("x.txt"), 0), ERR_NOAPPLET);
    EXPECT_EQ(CheckAppletMagic(dir.file("none.tba"), 0), ERR_FILEEXIST);
    // Too short for the magic or empty: a short read; a directory: no applet.
    tb::test::WriteFile(dir.file("ab"), "AB");
    EXPECT_EQ(CheckAppletMagic(dir.file("ab"), 0), ERR_READ);
    tb::test::WriteFile(dir.file("empty.tba"), "");
    EXPECT_EQ(CheckAppletMagic(dir.file("empty.tba"), 0), ERR_READ);
    ASSERT_EQ(mkdir(dir.file("folder.tba").c_str(), 0755), 0);
    EXPECT_EQ(CheckAppletMagic(dir.file("folder.tba"), 0), ERR_NOAPPLET);
    Writer w = Applet();
    w.U8(10).U8(6).U8(0).U8(11).CStr("Scanned").U8(29).U8(15).CStr("About").U8(2).U32(0);
    tb::test::WriteFile(dir.file("s.tba"), w.b);
    EXPECT_EQ(CheckAppletMagic(dir.file("s.tba"), 0), ERR_NONE);
    ASSERT_EQ(ScanAppletTexts(dir.file("s.tba"), 0, &applet), ERR_NONE);
    EXPECT_EQ(applet.title, "Scanned");
    EXPECT_EQ(applet.description, "About");
}

// ------------------------------------------------------- scripts left in the file

namespace {

// A valid chunk of about 600 KB (well past kChunkInFileBytes and not a whole
// number of read pieces): string constants and a long run of instructions.
std::string LargeChunk(vm::ScriptState* L) {
    vm::ProtoBuilder b(L);
    b.MaxStack(4);
    for (int i = 0; i < 3; ++i) b.K(std::string(100000 + i, char('a' + i)));
    for (int pc = 0; pc < 70000; ++pc) {
        b.Line(pc + 1);
        b.ABC(vm::OP_MOVE, 1, 0, 0);
    }
    b.ABC(vm::OP_RETURN, 0, 1, 0);
    const std::vector<uint8_t> bytes = vm::DumpChunkToBytes(L, b.Build());
    return std::string(bytes.begin(), bytes.end());
}

// The chunk of the script closure at the top of the stack.
std::string DumpTop(vm::ScriptState* L) {
    std::vector<uint8_t> out;
    const auto* c = static_cast<const vm::ScriptClosure*>(vm::GetPointerAt(L, -1));
    out = vm::DumpChunkToBytes(L, c->proto);
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST_F(AppletLoaderTest, LargeScriptIsCompiledFromTheFile) {
    const std::string chunk = LargeChunk(L);
    ASSERT_GE(chunk.size(), size_t(kChunkInFileBytes) * 2);
    // A skipped section of odd length puts the script at an odd offset; an
    // icon block follows it.
    Writer w = Applet();
    w.U8(0).U32(2).Str("od").U8(11).CStr("Big").Chunk(chunk);
    w.U8(0).U8(0).U8('I').U16(0).U16(32).U16(32).U8(1).U32(4).Str("ICON").U16(0);
    ASSERT_EQ(Load(w.b), ERR_NONE);
    EXPECT_EQ(applet.title, "Big");
    EXPECT_TRUE(applet.chunkInFile);
    EXPECT_EQ(applet.chunk, nullptr);
    EXPECT_EQ(applet.chunkSize, chunk.size());
    EXPECT_EQ(applet.chunkOffset % 2, 1u);
    bool iconFound = false;
    for (size_t i = 0; i < kIconRows; ++i)
        if (std::string(IconTable()[i].rowName) == "ic32x32s") iconFound = !IconTable()[i].chunkName.empty();
    EXPECT_TRUE(iconFound);
    const int top = vm::GetStackTop(L);
    ASSERT_EQ(CompileAppletChunk(L, &applet, &script), ERR_NONE);
    ASSERT_EQ(vm::GetStackTop(L), top + 1);
    EXPECT_EQ(DumpTop(L), chunk);
}

// Scripts one byte either side of the size that leaves them in the file, and
// of whole numbers of read pieces and one byte more: each is read from
// memory or from the file as its size says and compiles to its own bytes.
TEST_F(AppletLoaderTest, ScriptsAtTheInFileSizeAndPieceBoundaries) {
    // A chunk of exactly `size` bytes: one string constant takes up the rest.
    auto chunkOf = [&](size_t size) {
        auto build = [&](size_t pad) {
            vm::ProtoBuilder b(L);
            b.MaxStack(2);
            b.K(std::string(pad, 'p'));
            b.ABC(vm::OP_RETURN, 0, 1, 0);
            const std::vector<uint8_t> bytes = vm::DumpChunkToBytes(L, b.Build());
            return std::string(bytes.begin(), bytes.end());
        };
        const size_t base = build(1000).size() - 1000;
        std::string chunk = build(size - base);
        EXPECT_EQ(chunk.size(), size);
        return chunk;
    };
    const size_t k = kChunkInFileBytes;
    for (size_t size : {k - 1, k, k + 1, 2 * k - 1, 2 * k, 2 * k + 1, 3 * k}) {
        SCOPED_TRACE(size);
        const std::string chunk = chunkOf(size);
        Writer w = Applet();
        w.U8(11).CStr("Edge").Chunk(chunk);
        ASSERT_EQ(Load(w.b), ERR_NONE);
        EXPECT_EQ(applet.chunkInFile, size >= k);
        EXPECT_EQ(applet.chunkSize, size);
        const int top = vm::GetStackTop(L);
        ASSERT_EQ(CompileAppletChunk(L, &applet, &script), ERR_NONE);
        ASSERT_EQ(vm::GetStackTop(L), top + 1);
        EXPECT_EQ(DumpTop(L), chunk);
        vm::SetStackTop(L, top);
    }
}

TEST_F(AppletLoaderTest, LargeScriptFailsAsFromMemory) {
    // Whatever is wrong inside a script read from the file fails with the
    // code the chunk loader gives the same bytes in memory.
    const std::string good = LargeChunk(L);
    std::string badCode = good;
    badCode[badCode.size() - 4] = char(0x3F);  // the final RETURN is no opcode
    std::string badString = good;
    badString[good.find(std::string(16, 'b')) - 1] = char(0x7F);  // a string size far past the end
    const std::string cases[] = {
        good.substr(0, good.size() - 1000),             // cut inside the code
        std::string(kChunkInFileBytes, '\x1b'),          // no signature
        "\x1bTBB" + std::string(kChunkInFileBytes, '\2'),  // other sizes
        badCode,
        badString,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const uint32_t expected = vm::LoadChunkFromMemory(L, cases[i].data(), cases[i].size(), nullptr);
        ASSERT_NE(expected, 0u);
        AppletInfo info;
        AppletScriptFile infoScript;
        const std::string name = "bad" + std::to_string(i) + ".tba";
        tb::test::WriteFile(dir.file(name), Applet().Chunk(cases[i]).b);
        settings.appletPath = dir.file(name);
        ASSERT_EQ(LoadApplet(L, &settings, &info, &screen, &infoScript), ERR_NONE);
        ASSERT_TRUE(info.chunkInFile);
        const int top = vm::GetStackTop(L);
        bool fileFailed = true;
        EXPECT_EQ(uint32_t(CompileAppletChunk(L, &info, &infoScript, &fileFailed)), expected);
        EXPECT_FALSE(fileFailed);  // the script's fault, not the file's
        EXPECT_EQ(vm::GetStackTop(L), top);
    }
    // An empty script and one just below the size that stays in the file
    // are read with the container and compiled from memory.
    for (const std::string& small : {std::string(), std::string(kChunkInFileBytes - 1, 'x')}) {
        AppletInfo info;
        AppletScriptFile infoScript;
        tb::test::WriteFile(dir.file("small.tba"), Applet().Chunk(small).b);
        settings.appletPath = dir.file("small.tba");
        ASSERT_EQ(LoadApplet(L, &settings, &info, &screen, &infoScript), ERR_NONE);
        EXPECT_FALSE(info.chunkInFile);
        EXPECT_EQ(uint32_t(CompileAppletChunk(L, &info, &infoScript)),
                  vm::LoadChunkFromMemory(L, small.data(), small.size(), nullptr));
    }
}

TEST_F(AppletLoaderTest, LargeScriptCutShortIsAReadErrorAndItsFileStaysOpen) {
    const std::string chunk = LargeChunk(L);
    // Declared longer than the file holds: refused with the container.
    Writer past = Applet();
    past.U8(1).U32(uint32_t(chunk.size()) + 1).Str(chunk);
    EXPECT_EQ(Load(past.b, "past.tba"), ERR_READ);
    // Cut short (or gone) after the container was read: a read error when
    // compiled, nothing pushed.
    for (const uint64_t keep : {uint64_t(chunk.size() / 2), uint64_t(0)}) {
        AppletInfo info;
        AppletScriptFile infoScript;
        tb::test::WriteFile(dir.file("cut.tba"), Applet().Chunk(chunk).b);
        settings.appletPath = dir.file("cut.tba");
        ASSERT_EQ(LoadApplet(L, &settings, &info, &screen, &infoScript), ERR_NONE);
        ASSERT_EQ(truncate(settings.appletPath.c_str(), off_t(info.chunkOffset + keep)), 0);
        const int top = vm::GetStackTop(L);
        bool fileFailed = false;
        EXPECT_EQ(CompileAppletChunk(L, &info, &infoScript, &fileFailed), ERR_READ) << keep;
        EXPECT_TRUE(fileFailed) << keep;
        EXPECT_EQ(vm::GetStackTop(L), top);
    }
    // The container's file stays open for the script: removed (or replaced)
    // meanwhile, it still gives its own script. The compile closes it.
    AppletInfo info;
    AppletScriptFile infoScript;
    tb::test::WriteFile(dir.file("gone.tba"), Applet().Chunk(chunk).b);
    settings.appletPath = dir.file("gone.tba");
    ASSERT_EQ(LoadApplet(L, &settings, &info, &screen, &infoScript), ERR_NONE);
    ASSERT_EQ(std::remove(settings.appletPath.c_str()), 0);
    tb::test::WriteFile(dir.file("gone.tba"), "replaced");
    ASSERT_EQ(CompileAppletChunk(L, &info, &infoScript), ERR_NONE);
    EXPECT_EQ(DumpTop(L), chunk);
    EXPECT_FALSE(infoScript.open());
}

TEST_F(AppletLoaderTest, LargeScriptOfAPackedApplet) {
    const std::string chunk = LargeChunk(L);
    tb::test::WriteFile(dir.file("plain.tba"), Applet().Chunk(chunk).b);
    uint64_t size = 0;
    ASSERT_EQ(platform::PackFile(platform::kPackedAppletMagic, dir.file("plain.tba").c_str(), dir.file("p.tbz").c_str(), &size), ERR_NONE);
    ASSERT_EQ(Load(tb::test::ReadFile(dir.file("p.tbz")), "p.tba"), ERR_NONE);
    ASSERT_TRUE(applet.chunkInFile);
    ASSERT_EQ(CompileAppletChunk(L, &applet, &script), ERR_NONE);
    EXPECT_EQ(DumpTop(L), chunk);
}

}  // namespace
}  // namespace tb::kernel
