/*
 * Checks how optional shared libraries are found, opened on demand and given up again. A test
 * passes a table of library names to LoadOptionalLibrariesFrom, which opens nothing by itself; the
 * first read of a function table or a query such as GtkUsable then opens the library behind it,
 * and OpenAllOptionalLibraries does so at once. The loader's state is shared by the whole process,
 * so a test begins with a set-up of its own and must not count on what an earlier one left open.
 */
#include "platform/optional_libs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/optional_libs_alsa.h"
#include "platform/optional_libs_gtk.h"
#include "platform/optional_libs_xext.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

// The function lists apply one of two macros to each entry. TB_COUNT turns a list into "+1 +1
// ...", so "0 LIST" is its length. TB_NONNULL and TB_NULL look the entry up in a variable called
// fns, which must be in scope where the list is expanded.
#define TB_COUNT(name) +1
#define TB_NONNULL(name) EXPECT_NE(reinterpret_cast<void*>(fns.name), nullptr) << #name;
#define TB_NOTHING(name)
#define TB_NULL(name) EXPECT_EQ(reinterpret_cast<void*>(fns.name), nullptr) << #name;

// Sets the table up with the given names, opens every library and returns
// what was printed.
std::string Load(const OptionalLibraryNames& names) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    LoadOptionalLibrariesFrom(names, out);
    // Opening the libraries here brings their warnings out while the stream still exists. Left to
    // first use, they would come after it is closed.
    OpenAllOptionalLibraries();
    // A memory stream settles buf and len only on a flush or close, so the text is copied after
    // this. The buffer then belongs to this function, which frees it.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

// What the warnings stream of a set-up received, read while it stays open.
class Warnings {
public:
    Warnings() : out_(open_memstream(&buf_, &len_)) {}
    ~Warnings() {
        std::fclose(out_);
        std::free(buf_);
    }
    std::FILE* stream() const { return out_; }
    std::string text() {
        // The flush brings buf_ and len_ up to date. A later write may move the buffer, so the
        // caller gets a copy and not the pointer.
        std::fflush(out_);
        return std::string(buf_, len_);
    }

private:
    // Members are initialised in this order: buf_ and len_ get their zeros before open_memstream
    // takes their addresses. With out_ first, those zeros would overwrite what the stream had
    // stored.
    char* buf_ = nullptr;
    size_t len_ = 0;
    std::FILE* out_;
};

// Path of a substitute for libasound. The "noresume" variant lacks snd_pcm_resume, which is
// required; "noavail" lacks snd_pcm_avail, which is optional.
std::string StubLib(const char* variant) {
    return std::string(TB_STUB_DIR) + "/libtbstub_asound_" + variant + ".so";
}

TEST(OptionalLibraries, TableHasTheSpecifiedFunctionCounts) {
    EXPECT_EQ(0 TB_GTK_FUNCTIONS(TB_COUNT, TB_COUNT), 93);
    EXPECT_EQ(0 TB_GLIB_FUNCTIONS(TB_COUNT, TB_COUNT), 6);
    EXPECT_EQ(0 TB_GOBJECT_FUNCTIONS(TB_COUNT, TB_COUNT), 6);
    EXPECT_EQ(0 TB_PANGO_FUNCTIONS(TB_COUNT, TB_COUNT), 5);
    // ALSA: the 26 the sound back-end calls and the optional error-handler hook.
    EXPECT_EQ(0 TB_ALSA_FUNCTIONS(TB_COUNT, TB_COUNT), 27);
    EXPECT_EQ(0 TB_XFIXES_FUNCTIONS(TB_COUNT, TB_COUNT), 7);
    EXPECT_EQ(0 TB_XCURSOR_FUNCTIONS(TB_COUNT, TB_COUNT), 3);
    EXPECT_EQ(0 TB_XVIDMODE_FUNCTIONS(TB_COUNT, TB_COUNT), 4);
    EXPECT_EQ(0 TB_XSS_FUNCTIONS(TB_COUNT, TB_COUNT), 3);
    EXPECT_EQ(0 TB_XRANDR_FUNCTIONS(TB_COUNT, TB_COUNT), 10);
}

// Passes only where the libraries in the default table are installed with their required
// functions; the empty text means that no warning was printed.
TEST(OptionalLibraries, RealLibrariesOfThisMachineLoadCompletely) {
    EXPECT_EQ(Load(DefaultOptionalLibraryNames()), "");
    for (int i = 0; i < kOptionalLibraryCount; ++i)
        EXPECT_TRUE(OptionalLibraryLoaded(static_cast<OptionalLibrary>(i))) << i;
    EXPECT_EQ(GtkUsable(), 1u);
    EXPECT_EQ(XRandRUsable(), 1u);
    {
        const auto& fns = Gtk();
        // The second group of GTK entries is left unchecked by TB_NOTHING, while the lists below
        // have both groups checked.
        TB_GTK_FUNCTIONS(TB_NONNULL, TB_NOTHING)
    }
    {
        const auto& fns = Alsa();
        TB_ALSA_FUNCTIONS(TB_NONNULL, TB_NONNULL)
    }
    {
        const auto& fns = Xrandr();
        TB_XRANDR_FUNCTIONS(TB_NONNULL, TB_NONNULL)
    }
    {
        const auto& fns = Xss();
        TB_XSS_FUNCTIONS(TB_NONNULL, TB_NONNULL)
    }
    // A real call through the table.
    EXPECT_GE(Alsa().snd_pcm_status_sizeof(), 1u);
    EXPECT_NE(Glib().g_markup_escape_text, nullptr);

    UnloadOptionalLibraries();
    EXPECT_EQ(GtkUsable(), 0u);
    EXPECT_FALSE(OptionalLibraryLoaded(kLibAsound));
    // After the unload a table read gives null pointers and does not open the library again.
    EXPECT_EQ(reinterpret_cast<void*>(Alsa().snd_pcm_open), nullptr);
    // XF86VidMode and XRandR stay open.
    EXPECT_TRUE(OptionalLibraryLoaded(kLibXxf86vm));
    EXPECT_TRUE(OptionalLibraryLoaded(kLibXrandr));
}

// What the process writes on standard error while `body` runs.
template <class Body>
std::string StandardErrorOf(Body body) {
    // Text already buffered must go to the real standard error first, or it would turn up in the
    // capture.
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = dup(2);
    // The redirection is made on descriptor 2 and not on the stderr stream, so output that a
    // library writes straight to the descriptor is caught too.
    dup2(fileno(capture), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its file position with capture, which therefore stands at
    // the end of what was written.
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += char(c);
    std::fclose(capture);
    return text;
}

TEST(OptionalLibraries, AlsaErrorMessagesComeToThePlayerInsteadOfStandardError) {
    ASSERT_EQ(Load(DefaultOptionalLibraryNames()), "");
    ASSERT_TRUE(OptionalLibraryLoaded(kLibAsound));
    ASSERT_NE(reinterpret_cast<void*>(Alsa().snd_lib_error_set_handler), nullptr);
    const std::string printed = StandardErrorOf([] {
        snd_pcm_t* pcm = nullptr;
        EXPECT_LT(Alsa().snd_pcm_open(&pcm, "tb_no_such_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    });
    EXPECT_EQ(printed, "");  // libasound would print "ALSA lib pcm.c:...: Unknown PCM tb_no_such_device"
    EXPECT_NE(LastAudioLibraryMessage().find("tb_no_such_device"), std::string::npos) << LastAudioLibraryMessage();
    UnloadOptionalLibraries();
}

// GTK, GLib and GObject are usable only together, so one missing member takes the other two with
// it. A library that cannot be found gives no warning, unlike one that lacks a required function.
TEST(OptionalLibraries, GtkWithoutGobjectDropsAllThreeSilently) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    names[kLibGobject] = "libtb-not-installed-gobject.so.0";
    EXPECT_EQ(Load(names), "");
    EXPECT_EQ(GtkUsable(), 0u);
    EXPECT_FALSE(OptionalLibraryLoaded(kLibGtk));
    EXPECT_FALSE(OptionalLibraryLoaded(kLibGlib));
    EXPECT_FALSE(OptionalLibraryLoaded(kLibGobject));
    EXPECT_EQ(reinterpret_cast<void*>(Gtk().gtk_init), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(Glib().g_free), nullptr);
    EXPECT_TRUE(OptionalLibraryLoaded(kLibAsound));
    EXPECT_TRUE(OptionalLibraryLoaded(kLibPango));
}

TEST(OptionalLibraries, MissingXrandrAnswersNoWithoutCallingIt) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    // A null name stands for a library that is not there.
    names[kLibXrandr] = nullptr;
    EXPECT_EQ(Load(names), "");
    EXPECT_EQ(XRandRUsable(), 0u);
    uint32_t checked = 0;
    // No display at all: answering anything but 0 would mean a call was made.
    EXPECT_EQ(HasXRandR13(nullptr, &checked), 0u);
    EXPECT_EQ(checked, 0u);
}

TEST(OptionalLibraries, MissingRequiredFunctionWarnsAndMakesTheLibraryUnusable) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    // The name table keeps a bare pointer, so the string needs a variable that outlives the
    // loading; the c_str() of a temporary would dangle after the statement.
    const std::string stub = StubLib("noresume");
    names[kLibAsound] = stub.c_str();
    EXPECT_EQ(Load(names),
              "WARNING: Library function snd_pcm_resume not found in alsa_base!\n"
              "WARNING: Could not import all symbols -- Tamberlyn might crash!\n");
    EXPECT_FALSE(OptionalLibraryLoaded(kLibAsound));
    const auto& fns = Alsa();
    // One missing required function empties the whole table, so a caller cannot meet a partly
    // filled one.
    TB_ALSA_FUNCTIONS(TB_NULL, TB_NULL)
    // The other libraries are untouched.
    EXPECT_EQ(GtkUsable(), 1u);
}

TEST(OptionalLibraries, MissingOptionalFunctionIsSilentAndLeavesTheLibraryUsable) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    const std::string stub = StubLib("noavail");
    names[kLibAsound] = stub.c_str();
    EXPECT_EQ(Load(names), "");
    EXPECT_TRUE(OptionalLibraryLoaded(kLibAsound));
    // Code that uses an optional function has to test its pointer even when the library counts as
    // loaded.
    EXPECT_EQ(reinterpret_cast<void*>(Alsa().snd_pcm_avail), nullptr);
    EXPECT_NE(reinterpret_cast<void*>(Alsa().snd_pcm_resume), nullptr);
}

TEST(OptionalLibraries, EachLibraryOpensOnTheFirstUseOfItsTableAndWarnsThen) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    const std::string stub = StubLib("noresume");
    names[kLibAsound] = stub.c_str();
    Warnings warnings;
    LoadOptionalLibrariesFrom(names, warnings.stream());
    // OptionalLibraryOpened only looks, whereas OptionalLibraryLoaded opens the library if need
    // be. Using the latter here would destroy the state under test.
    for (int i = 0; i < kOptionalLibraryCount; ++i)
        EXPECT_FALSE(OptionalLibraryOpened(static_cast<OptionalLibrary>(i))) << i;
    EXPECT_EQ(warnings.text(), "");

    // GTK, GLib and GObject open as one group, and nothing else with them.
    EXPECT_EQ(GtkUsable(), 1u);
    EXPECT_TRUE(OptionalLibraryOpened(kLibGtk));
    EXPECT_TRUE(OptionalLibraryOpened(kLibGlib));
    EXPECT_TRUE(OptionalLibraryOpened(kLibGobject));
    EXPECT_FALSE(OptionalLibraryOpened(kLibPango));
    EXPECT_FALSE(OptionalLibraryOpened(kLibAsound));
    EXPECT_FALSE(OptionalLibraryOpened(kLibXfixes));

    // A table read opens its library; the warnings come with it, once.
    const std::string alsaWarnings =
        "WARNING: Library function snd_pcm_resume not found in alsa_base!\n"
        "WARNING: Could not import all symbols -- Tamberlyn might crash!\n";
    EXPECT_EQ(reinterpret_cast<void*>(Alsa().snd_pcm_open), nullptr);
    EXPECT_EQ(warnings.text(), alsaWarnings);
    EXPECT_FALSE(OptionalLibraryLoaded(kLibAsound));
    EXPECT_NE(reinterpret_cast<void*>(Xfixes().XFixesCreateRegion), nullptr);
    EXPECT_TRUE(OptionalLibraryOpened(kLibXfixes));
    EXPECT_FALSE(OptionalLibraryOpened(kLibXcursor));
    EXPECT_EQ(XRandRUsable(), 1u);
    EXPECT_TRUE(OptionalLibraryLoaded(kLibPango));
    EXPECT_EQ(warnings.text(), alsaWarnings);  // not again

    // Shut-down closes them for good: nothing opens again until the next set-up.
    UnloadOptionalLibraries();
    EXPECT_EQ(GtkUsable(), 0u);
    // Xcursor had not been opened before the unload, so this shows that the unload also blocks a
    // first opening.
    EXPECT_FALSE(OptionalLibraryLoaded(kLibXcursor));
    EXPECT_EQ(reinterpret_cast<void*>(Xcursor().XcursorImageCreate), nullptr);
    EXPECT_TRUE(OptionalLibraryLoaded(kLibXrandr));
    LoadOptionalLibrariesFrom(DefaultOptionalLibraryNames(), nullptr);
    EXPECT_FALSE(OptionalLibraryOpened(kLibXcursor));
    EXPECT_TRUE(OptionalLibraryLoaded(kLibXcursor));
}

TEST(OptionalLibraries, ThreadsMeetingAtFirstUseOpenTheLibraryOnce) {
    OptionalLibraryNames names = DefaultOptionalLibraryNames();
    const std::string stub = StubLib("noresume");
    names[kLibAsound] = stub.c_str();
    Warnings warnings;
    LoadOptionalLibrariesFrom(names, warnings.stream());
    std::atomic<int> ready{0};
    std::atomic<int> gtk{0}, alsa{0}, randr{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // Holds the threads until all 8 have arrived, so that their first uses collide as
            // closely as possible.
            while (ready.load() < 8) {
            }
            // A thread counts only if it sees the finished state. One that read a table while
            // another was still filling it would leave the total below 8.
            if (GtkUsable() && Gtk().gtk_init && Gobject().g_object_unref) gtk.fetch_add(1);
            if (!OptionalLibraryLoaded(kLibAsound) && !Alsa().snd_pcm_open) alsa.fetch_add(1);
            if (XRandRUsable() && Xrandr().XRRQueryVersion) randr.fetch_add(1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(gtk.load(), 8);
    EXPECT_EQ(alsa.load(), 8);
    EXPECT_EQ(randr.load(), 8);
    // The pair of warnings appears once although eight threads asked, so a single thread did the
    // opening.
    EXPECT_EQ(warnings.text(),
              "WARNING: Library function snd_pcm_resume not found in alsa_base!\n"
              "WARNING: Could not import all symbols -- Tamberlyn might crash!\n");
    UnloadOptionalLibraries();
}

TEST(OptionalLibraries, XRandR13UnderXvfb) {
    TB_SKIP_WITHOUT_XVFB();
    test::XvfbServer server;
    ASSERT_TRUE(server.ok());
    Load(DefaultOptionalLibraryNames());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    uint32_t checked = 0;
    EXPECT_EQ(HasXRandR13(dpy, &checked), 1u);
    EXPECT_EQ(checked, 1u);
    // The caller keeps checked between calls: it is already 1 here, and the answer must stay the
    // same.
    EXPECT_EQ(HasXRandR13(dpy, &checked), 1u);
    XCloseDisplay(dpy);
}

}  // namespace
}  // namespace tb::platform
