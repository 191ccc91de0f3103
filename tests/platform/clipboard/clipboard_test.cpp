// The clipboard against a real X server, with xclip as the other client,
// and Xdnd drops from a small drag source made here with Xlib.
#include <gtest/gtest.h>

#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "platform/memory.h"
#include "platform/requesters/mailbox.h"
#include "platform/x11/clipboard_png.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/x11_fixture.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

using test::X11Test;
using test::Desc;

// Tests the clipboard and drop code on two levels: the converters for URI lists, text and PNG work
// on byte buffers, while the Clipboard fixture exchanges data with other X clients. An X selection
// is served by its owner, so the owning side has to keep handling events while the other side
// reads. Fetch, pumpBoth and the requester test are built around that need. Text and images pass
// to and from xclip through files in tmp_, and drops come from DragSource.
std::string Str(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

TEST(UriList, Decoding) {
    struct Case {
        // A NUL ends a name and one more closes the list, so the first case takes 8 + 1 + 8 + 1 +
        // 1 = 19 bytes. The lengths are explicit because a plain conversion from a literal would
        // stop at the first NUL. Escapes that are cut short, not hexadecimal or zero stay as
        // written; a decoded %00 would end its name early.
        std::string in, out;
    } cases[] = {
        {"file:///tmp/a%20b\r\nfile:///tmp/c%20d\r\n", std::string("/tmp/a b\0/tmp/c d\0\0", 19)},
        {"file:///x", std::string("/x\0\0", 4)},
        {"/plain%41\n", std::string("/plainA\0\0", 9)},
        {"/trailing%", std::string("/trailing%\0\0", 12)},
        {"/half%4", std::string("/half%4\0\0", 9)},
        {"/bad%zz\n", std::string("/bad%zz\0\0", 9)},
        {"/nul%00cut\n", std::string("/nul%00cut\0\0", 12)},
        {"", std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        const auto out = DecodeUriList(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
        // Str keeps embedded NULs, so the comparison covers the separators and the closing NUL
        // too.
        EXPECT_EQ(Str(out), c.out) << c.in;
    }
}

TEST(ClipboardText, Latin1AndUtf8) {
    std::vector<uint8_t> utf8;
    // The byte E9 becomes the pair C3 A9, so four input bytes give five.
    ASSERT_TRUE(Latin1ToUtf8("caf\xE9", 4, &utf8));
    EXPECT_EQ(std::string(utf8.begin(), utf8.end()), "caf\xC3\xA9");
    std::vector<char> latin1;
    ASSERT_TRUE(Utf8ToLatin1(utf8.data(), utf8.size(), &latin1));
    EXPECT_EQ(Str(latin1), "caf\xE9");
    // The euro sign is U+20AC, above the Latin-1 limit of U+00FF, and makes the whole conversion
    // fail instead of being replaced.
    const std::string euro = "1 \xE2\x82\xAC";
    EXPECT_FALSE(Utf8ToLatin1(reinterpret_cast<const uint8_t*>(euro.data()), euro.size(), &latin1));
    // A lead byte whose continuation byte is absent.
    const std::string broken = "\xC3";
    EXPECT_FALSE(Utf8ToLatin1(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), &latin1));
}

TEST(ClipboardPng, RoundTripAndDamage) {
    std::vector<uint32_t> pixels(5 * 3);
    // The factor gives the pixels different alpha values, from 0x00 at index 0 to 0xEF at index
    // 14, so an exact match later also shows that colours are not scaled by alpha.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 0x11223344u);
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodeClipboardPng(pixels.data(), 5, 3, true, &png));
    std::vector<uint32_t> back;
    int32_t w = 0, h = 0;
    bool alpha = false;
    ASSERT_TRUE(DecodeClipboardPng(png.data(), png.size(), &back, &w, &h, &alpha));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(back, pixels);
    // The cuts leave nothing, the 8-byte PNG signature alone, a header chunk without its full
    // checksum (that chunk ends at byte 33), and half the file.
    for (size_t cut : {size_t{0}, size_t{8}, size_t{30}, png.size() / 2}) {
        std::vector<uint8_t> part(png.begin(), png.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_FALSE(DecodeClipboardPng(part.data(), part.size(), &back, &w, &h, &alpha)) << cut;
    }
    ASSERT_TRUE(EncodeClipboardPng(pixels.data(), 5, 3, false, &png));
    ASSERT_TRUE(DecodeClipboardPng(png.data(), png.size(), &back, &w, &h, &alpha));
    EXPECT_FALSE(alpha);
    // Without alpha the top byte comes back opaque: pixel 4 goes in as 0x4488CD10 and returns as
    // 0xFF88CD10.
    EXPECT_EQ(back[4], pixels[4] | 0xFF000000u);
}

// A child process with standard input from a file (or /dev/null) and
// standard output into a file; killed by pid when still running.
class Child {
public:
    // The forked process redirects its three standard streams, sets DISPLAY and replaces itself
    // with the program. execv does not search PATH, so argv[0] has to be a full path, and argv
    // must not be empty.
    Child(const std::vector<std::string>& argv, const std::string& display, const std::string& in,
          const std::string& out) {
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
            dup2(fd, 0);
            int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            int n = open("/dev/null", O_WRONLY);
            dup2(n, 2);
            setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer. The other entries point
            // into argv's strings, which stay alive until the program is replaced.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached when execv fails. Leaving with _exit keeps the forked copy from running on
            // into the test code and the parent's exit handlers.
            _exit(127);
        }
    }
    ~Child() {
        // Once Exited has reaped the process, its pid may belong to another one, so it must not be
        // signalled. Otherwise the wait after the kill prevents a zombie.
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Exited() {
        if (done_) return true;
        int status = 0;
        // With WNOHANG the call returns 0 while the process runs. Success is remembered in done_,
        // because a process can be reaped just once and a second wait would fail.
        if (waitpid(pid_, &status, WNOHANG) == pid_) done_ = true;
        return done_;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

class Clipboard : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        // A skip in the base SetUp returns here normally, so it has to be tested before the server
        // is started.
        if (IsSkipped()) return;
        StartServer();
        d_ = OpenDisplay();
        rec_ = d_->window;
    }
    void TearDown() override {
        X11Test::TearDown();
    }
    // The drops among the window events the pump handed up.
    void TakeDrops() {
        std::vector<WindowEvent> taken;
        TakeWindowEvents(taken);
        for (const WindowEvent& e : taken) {
            if (e.type == kEvDropFile)
                drops_.push_back({e.a, e.b, e.payload ? ListOf(static_cast<char*>(e.payload)) : ""});
            // Taking the events passes their payloads to this code, so those of other event types
            // are freed as well. The names were copied into drops_ before this.
            OSFree(e.payload);
        }
    }
    static Clipboard* Current() { return static_cast<Clipboard*>(X11Test::Current()); }
    // Makes a NUL-separated list printable: "a\0b\0\0" becomes "a|b|". The empty string ends the
    // list, so p must point to a doubly terminated one.
    static std::string ListOf(const char* p) {
        std::string s;
        while (*p) {
            s += p;
            s += '|';
            p += std::strlen(p) + 1;
        }
        return s;
    }

    std::vector<std::string> Xclip(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/xclip", "-selection", "clipboard"});
        return args;
    }
    // Starts xclip serving a file and waits until it owns the clipboard.
    std::unique_ptr<Child> Serve(const std::string& file, const std::string& type = "") {
        // With -quiet xclip stays in the foreground, so the pid held by Child is the process that
        // serves the selection, and destroying the Child ends the service.
        std::vector<std::string> args = {"-quiet", "-i"};
        if (!type.empty()) args.insert(args.end(), {"-t", type});
        // An earlier xclip may still own the selection, as when a test assigns a second Serve
        // result to the same pointer: the old Child dies after the new one is returned.
        // Remembering its window keeps the wait from ending too soon.
        const Window before = XGetSelectionOwner(rec_->display, rec_->clipboard);
        auto child = std::make_unique<Child>(Xclip(args), server_->name(), file, "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Running out of time is not reported here; the caller's next clipboard read has to reveal
        // it.
        while (std::chrono::steady_clock::now() < deadline) {
            Window owner = XGetSelectionOwner(rec_->display, rec_->clipboard);
            if (owner != None && owner != rec_->window && owner != before) break;
            usleep(20000);
        }
        return child;
    }
    // Runs xclip -o while pumping our events, and returns what it printed.
    std::string Fetch(const std::string& target = "") {
        std::vector<std::string> args = {"-o"};
        if (!target.empty()) args.insert(args.end(), {"-t", target});
        const std::string out = tmp_.file("out");
        Child child(Xclip(args), server_->name(), "", out);
        // xclip may be asking our own window for the data, so a plain wait for its exit could
        // block both sides. The output file is read after the exit, when it is complete.
        EXPECT_TRUE(PumpUntil([&] { return child.Exited(); }, 30000));
        return tb::test::ReadFile(out);
    }

    struct Drop {
        int32_t x, y;
        std::string files;
    };
    PlatformDisplay* d_ = nullptr;
    X11WindowRecord* rec_ = nullptr;
    tb::test::TempDir tmp_;
    std::vector<Drop> drops_;
};

TEST_F(Clipboard, TextToOtherClientsAsUtf8) {
    ClipboardData data;
    data.text = const_cast<char*>("caf\xE9 au lait");
    ASSERT_EQ(WriteClipboard(kClipText, &data), 0u);
    EXPECT_EQ(Fetch(), "caf\xC3\xA9 au lait");
    // TARGETS lists itself too, so a cleared clipboard still answers with that one line.
    EXPECT_EQ(Fetch("TARGETS"), "TARGETS\nUTF8_STRING\n");

    // After clearing, the player still owns the clipboard but offers nothing.
    ASSERT_EQ(OSClearClipboard(), 0u);
    EXPECT_EQ(Fetch("TARGETS"), "TARGETS\n");
    EXPECT_EQ(XGetSelectionOwner(rec_->display, rec_->clipboard), rec_->window);
}

TEST_F(Clipboard, TextFromOtherClients) {
    tb::test::WriteFile(tmp_.file("in"), "na\xC3\xAFve");
    auto owner = Serve(tmp_.file("in"));
    ClipboardData data;
    uint32_t kind = 9;
    ASSERT_EQ(PeekClipboardType(sink_, &kind), 0u);
    EXPECT_EQ(kind, kClipText);
    ASSERT_EQ(ReadClipboard(sink_, &data, &kind), 0u);
    EXPECT_EQ(kind, kClipText);
    ASSERT_NE(data.text, nullptr);
    EXPECT_STREQ(data.text, "na\xEFve");
    // The text returned by a successful read belongs to the caller.
    OSFree(data.text);

    // A character outside ISO-8859-1 cannot be taken.
    tb::test::WriteFile(tmp_.file("euro"), "5 \xE2\x82\xAC");
    owner = Serve(tmp_.file("euro"));
    ClipboardData euro;
    EXPECT_EQ(ReadClipboard(sink_, &euro, &kind), uint32_t{ERR_MEM});
    // A failed read leaves no text behind to free.
    EXPECT_EQ(euro.text, nullptr);
}

TEST_F(Clipboard, LargeTextArrivesInOrderThroughIncr) {
    std::string big;
    big.reserve(3u << 20);
    // The text grows to at least 3 << 20 = 3145728 bytes. Its numbered lines make a lost, repeated
    // or swapped piece show up in the comparison.
    for (uint32_t i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
    tb::test::WriteFile(tmp_.file("big"), big);
    auto owner = Serve(tmp_.file("big"));
    ClipboardData data;
    uint32_t kind = 0;
    ASSERT_EQ(ReadClipboard(sink_, &data, &kind), 0u);
    ASSERT_NE(data.text, nullptr);
    EXPECT_EQ(std::strlen(data.text), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(big == data.text);
    OSFree(data.text);

    // And the other way round: a large text served to xclip.
    ClipboardData mine;
    mine.text = big.data();
    ASSERT_EQ(WriteClipboard(kClipText, &mine), 0u);
    EXPECT_TRUE(Fetch() == big);
}

TEST_F(Clipboard, PngImagesBothWays) {
    // An 8 x 4 image with a transparent right half, made by our encoder.
    std::vector<uint32_t> pixels(8 * 4);
    // Pixel 0 becomes 0xFFFF8000 and pixel 7 becomes 0x00FF8007; these are the two samples checked
    // after both transfers.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) pixels[y * 8 + x] = (x < 4 ? 0xFF000000u : 0x00000000u) | 0x00FF8000u | x;
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodeClipboardPng(pixels.data(), 8, 4, true, &png));
    tb::test::WriteFile(tmp_.file("in.png"), std::string(png.begin(), png.end()));
    // The type makes xclip offer the file as image/png instead of as text.
    auto owner = Serve(tmp_.file("in.png"), "image/png");

    ClipboardData data;
    uint32_t kind = 0;
    ASSERT_EQ(ReadClipboard(sink_, &data, &kind), 0u);
    ASSERT_EQ(kind, kClipImage);
    EXPECT_EQ(data.width, 8);
    EXPECT_EQ(data.height, 4);
    ASSERT_NE(data.bitmap, nullptr);
    ASSERT_NE(data.alpha, nullptr);
    // Colour and alpha arrive as separate objects; joining them gives ARGB values that can be
    // compared with the source. The result is freed with std::free.
    uint32_t* argb = gfx::BitmapToARGB(data.bitmap, 0, 0, 8, 4, nullptr, data.alpha, -1, false, gfx::kLockRead);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[0], 0xFFFF8000u);
    // Just the alpha is checked here, so the colour stored under a fully transparent pixel may
    // differ.
    EXPECT_EQ(argb[7] >> 24, 0u);
    std::free(argb);

    // Served back as PNG: xclip saves what we offer; decode and compare.
    ASSERT_EQ(WriteClipboard(kClipImage, &data), 0u);
    const std::string out = Fetch("image/png");
    std::vector<uint32_t> back;
    int32_t w = 0, h = 0;
    bool alpha = false;
    ASSERT_TRUE(DecodeClipboardPng(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &back, &w, &h, &alpha));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(back[0], 0xFFFF8000u);
    EXPECT_EQ(back[7] >> 24, 0u);
    // The bitmap and alpha from the read still belong to the test after WriteClipboard, and are
    // released once xclip has fetched the image.
    gfx::FreeColorBitmap(data.bitmap);
    gfx::FreeAlphaChannel(data.alpha);
}

TEST_F(Clipboard, SilentOwnerAndNoOwner) {
    uint32_t kind = 9;
    // Nobody owns the clipboard: nothing there, no error.
    ASSERT_EQ(PeekClipboardType(sink_, &kind), 0u);
    EXPECT_EQ(kind, kClipNone);

    // An owner that never answers: the read gives up.
    Display* other = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(other, nullptr);
    // A selection owner has to be a window, but it need not be mapped.
    Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), w, CurrentTime);
    // Makes sure the server has recorded the new owner before the read on the other connection
    // starts. No events are read from this connection afterwards, so the request stays unanswered.
    XSync(other, False);
    ClipboardData data;
    EXPECT_EQ(ReadClipboard(sink_, &data, &kind), uint32_t{ERR_CLIPREAD});
    XCloseDisplay(other);
}

TEST_F(Clipboard, ServedWhileARequesterWaits) {
    ClipboardData data;
    data.text = const_cast<char*>("while waiting");
    ASSERT_EQ(WriteClipboard(kClipText, &data), 0u);
    // Stands in for the requester thread: answers once xclip has read the
    // clipboard, which only works if the waiting caller serves it.
    std::string got;
    std::thread fake([&] {
        RequesterMailbox& m = Mailbox();
        while (m.kind.load() == 0) usleep(1000);
        tb::test::RunResult r = tb::test::RunProgram({"/usr/bin/xclip", "-selection", "clipboard", "-o"},
                                             {"DISPLAY=" + server_->name()}, 30);
        got = r.out;
        // The result has to be written before kind returns to 0, since that store is what signals
        // the answer to the waiting side.
        m.result = 0;
        m.kind.store(0);
    });
    WaitForRequester(kReqMessage);
    // got is written by the thread, so it may be read only after the join.
    fake.join();
    EXPECT_EQ(got, "while waiting");
}

// A drag source on its own connection: enters, moves, drops a uri-list and
// serves XdndSelection, the way a file manager does.
class DragSource {
public:
    explicit DragSource(const std::string& display) {
        dpy_ = XOpenDisplay(display.c_str());
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        // The window has to exist on the server before the other connection is given its id.
        XSync(dpy_, False);
    }
    ~DragSource() { XCloseDisplay(dpy_); }
    // Atoms are shared across the server, so a value obtained on this connection means the same to
    // the window under test.
    Atom A(const char* name) { return XInternAtom(dpy_, name, False); }
    // The first data slot carries the source window, to which the target sends its replies; l1 to
    // l4 fill the remaining slots as the message type requires.
    void Send(Window target, const char* type, long l1, long l2, long l3, long l4) {
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.window = target;
        m.message_type = A(type);
        m.format = 32;
        m.data.l[0] = static_cast<long>(win_);
        m.data.l[1] = l1;
        m.data.l[2] = l2;
        m.data.l[3] = l3;
        m.data.l[4] = l4;
        // With an empty event mask the server delivers the event to the client that created the
        // target window.
        XSendEvent(dpy_, target, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
        XFlush(dpy_);
    }
    // Handles what reaches the source; returns the client messages seen.
    void Poll(const std::string& payload) {
        // XPending lets the loop end when the queue is empty. Source and target share one thread,
        // so blocking in XNextEvent would stop the pump that produces the replies.
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == ClientMessage) {
                messages.push_back(ev.xclient);
            } else if (ev.type == SelectionRequest) {
                XSelectionRequestEvent& r = ev.xselectionrequest;
                // The property has to be filled before SelectionNotify is sent, because the
                // notification tells the requestor that the data is ready. The payload is returned
                // for whatever target is asked for.
                XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(payload.data()),
                                static_cast<int>(payload.size()));
                XSelectionEvent n{};
                n.type = SelectionNotify;
                n.requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                n.property = r.property;
                n.time = r.time;
                XSendEvent(dpy_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
                XFlush(dpy_);
            }
        }
    }
    // Searches from the newest message back. The pointer leads into messages, so it is valid until
    // Poll adds to the vector or it is cleared.
    const XClientMessageEvent* Last(const char* type) {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->message_type == A(type)) return &*it;
        return nullptr;
    }
    Display* dpy_;
    Window win_;
    std::vector<XClientMessageEvent> messages;
};

TEST_F(Clipboard, FileDropFromAnotherClient) {
    DragSource src(server_->name());
    const std::string list = "file:///tmp/my%20file.txt\r\nfile:///home/u/second%20one.png\r\n";
    auto pumpBoth = [&](const std::function<bool()>& until) {
        // The pump runs our side while its condition runs the source, so both advance in turn.
        // Polling comes before the test so that a reply just received counts at once.
        return PumpUntil([&] {
            src.Poll(list);
            return until();
        }, 10000);
    };
    // The target fetches the file list by converting this selection, so the source has to own it
    // before a drop.
    XSetSelectionOwner(src.dpy_, src.A("XdndSelection"), src.win_, CurrentTime);
    const long uriList = static_cast<long>(src.A("text/uri-list"));

    // Without an ondropfile handler every position is refused.
    Desc(d_).dropFileHandler = false;
    // The top byte of the first value is the protocol version, 5; its lowest bit is clear because
    // the types fit into the three slots that follow.
    src.Send(rec_->window, "XdndEnter", 5L << 24, uriList, 0, 0);
    // The pointer position is packed as x << 16 | y, here (10, 10), followed by the time and the
    // wanted action.
    src.Send(rec_->window, "XdndPosition", 0, (10 << 16) | 10, CurrentTime, static_cast<long>(src.A("XdndActionCopy")));
    ASSERT_TRUE(pumpBoth([&] { return src.Last("XdndStatus") != nullptr; }));
    // The lowest bit of slot 1 says whether a drop would be accepted; slot 4 names the action, and
    // is 0 on refusal.
    EXPECT_EQ(src.Last("XdndStatus")->data.l[1], 0);
    EXPECT_EQ(src.Last("XdndStatus")->data.l[4], 0);
    // A drop anyway is declined at once.
    src.Send(rec_->window, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(pumpBoth([&] { return src.Last("XdndFinished") != nullptr; }));
    EXPECT_EQ(src.Last("XdndFinished")->data.l[1], 0);
    TakeDrops();
    EXPECT_TRUE(drops_.empty());
    // Without this, Last would find the refusals from the first round and the next waits would end
    // at once.
    src.messages.clear();

    // With a handler: accepted, and the drop delivers the decoded names.
    Desc(d_).dropFileHandler = true;
    // The URI list is in the second slot this time, so the target has to look beyond the first
    // type offered.
    src.Send(rec_->window, "XdndEnter", 5L << 24, static_cast<long>(src.A("text/plain")), uriList, 0);
    src.Send(rec_->window, "XdndPosition", 0, (10 << 16) | 10, CurrentTime, static_cast<long>(src.A("XdndActionCopy")));
    ASSERT_TRUE(pumpBoth([&] { return src.Last("XdndStatus") != nullptr; }));
    EXPECT_EQ(src.Last("XdndStatus")->data.l[1], 1);
    EXPECT_EQ(static_cast<Atom>(src.Last("XdndStatus")->data.l[4]), src.A("XdndActionCopy"));
    src.Send(rec_->window, "XdndDrop", 0, CurrentTime, 0, 0);
    ASSERT_TRUE(pumpBoth([&] { return src.Last("XdndFinished") != nullptr; }));
    EXPECT_EQ(src.Last("XdndFinished")->data.l[1], 1);
    TakeDrops();
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].files, "/tmp/my file.txt|/home/u/second one.png|");

    // More than three types: the list is read from XdndTypeList.
    src.messages.clear();
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
    std::vector<long> types = {static_cast<long>(src.A("a/1")), static_cast<long>(src.A("a/2")),
                               static_cast<long>(src.A("a/3")), uriList};
    XChangeProperty(src.dpy_, src.win_, src.A("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(types.data()), 4);
    // The lowest bit announces the longer list. The three types sent inline are not the URI list,
    // so acceptance shows that the property was read.
    src.Send(rec_->window, "XdndEnter", (5L << 24) | 1, types[0], types[1], types[2]);
    src.Send(rec_->window, "XdndPosition", 0, 0, CurrentTime, 0);
    ASSERT_TRUE(pumpBoth([&] { return src.Last("XdndStatus") != nullptr; }));
    EXPECT_EQ(src.Last("XdndStatus")->data.l[1], 1);
}

TEST_F(Clipboard, NoWindowNoClipboard) {
    CloseX11Window(d_);
    ClipboardData data;
    uint32_t kind = 0;
    // A missing window gives ERR_CLIPOPEN, unlike the ERR_CLIPREAD of an owner that does not
    // answer.
    EXPECT_EQ(ReadClipboard(sink_, &data, &kind), uint32_t{ERR_CLIPOPEN});
    EXPECT_EQ(WriteClipboard(kClipText, &data), uint32_t{ERR_CLIPOPEN});
    EXPECT_EQ(OSClearClipboard(), uint32_t{ERR_CLIPOPEN});
}

}  // namespace
}  // namespace tb::platform
