// The network library in the real player: events in their order, a 50 MiB
// echo through a script, UDP events for an empty datagram, and transfers
// with a callback's stop answer, silent failures and form uploads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "e2e_helpers.h"
#include "support/peer_process.h"
#include "support/test_support.h"

namespace {

using tb::test::PeerProcess;
using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::RunResult;
using tb::test::TempDir;
using tb::test::e2e::AssembleApplet;
using tb::test::e2e::BuildScriptApplet;
using tb::test::e2e::RunPlayerWithConsole;
using tb::test::e2e::WriteApplet;

std::vector<std::string> Player(const std::string& applet) {
    return {TB_PLAYER, "-QUIET", "-DEBUGDEVICE", "console", applet};
}

std::vector<std::string> Python(const std::string& script, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", tb::test::NetPeerScript(script)});
    return args;
}

TEST(NetworkE2E, ConnectReceiveDisconnectInOrder) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "network_events");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "OnConnect\nOnReceiveData hello 5\nOnDisconnect\ndone\n") << r.err;
}

TEST(NetworkE2E, LineReceiveHandsTheCallbackOneByteAtATime) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "network_lines");
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_FALSE(r.timedOut);
    // size, data, total and action of each piece; then data, count, done.
    EXPECT_EQ(r.out, "1 h 1 0\n1 i 2 0\n1 x 3 0\nline  3 1\nnext ok 2 1\n") << r.err;
}

TEST(NetworkE2E, EchoOf50MiBKeepsItsMd5) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "network_echo");
    ASSERT_FALSE(applet.empty());
    setenv("DISPLAY", screen.display().c_str(), 1);
    PeerProcess player(Player(applet), 30);
    ASSERT_TRUE(player.ok());
    const RunResult client =
        RunProgram(Python("tcp_peer.py", {"client", std::to_string(player.port()), "52428800", "11"}), {}, 150);
    ASSERT_FALSE(client.timedOut);
    const std::regex sums("PORT 0\nSENT ([0-9a-f]{32})\nGOT ([0-9a-f]{32}) 52428800\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(client.out, m, sums)) << client.out << client.err;
    EXPECT_EQ(m[1].str(), m[2].str());
    bool ended = false;
    EXPECT_EQ(player.Wait(60, &ended), "echoed 52428800\n");
    EXPECT_TRUE(ended);
}

TEST(NetworkE2E, AnEmptyDatagramRaisesItsEventAndHidesNoOther) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    const std::string applet = BuildScriptApplet(dir, "network_udp");
    ASSERT_FALSE(applet.empty());
    setenv("DISPLAY", screen.display().c_str(), 1);
    PeerProcess player(Player(applet), 30);
    ASSERT_TRUE(player.ok());
    PeerProcess sender(Python("tcp_peer.py", {"udp-empty", std::to_string(player.port())}));
    ASSERT_TRUE(sender.ok());
    bool ended = false;
    EXPECT_EQ(player.Wait(30, &ended),
              "OnReceiveUDPData [  ] 127.0.0.1\n"
              "OnReceiveUDPData [ after ] 127.0.0.1\n");
    EXPECT_TRUE(ended);
}

TEST(NetworkE2E, TransfersStopAnswersSilentFailuresAndUploads) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    std::filesystem::create_directories(dir.file("rec"));
    std::filesystem::create_directories(dir.file("doc"));
    tb::test::WriteFile(dir.file("doc/big.bin"), std::string(1 << 20, 'b'));
    tb::test::WriteFile(dir.file("doc/a.bin"), "plain bytes");
    tb::test::WriteFile(dir.file("doc/b.txt"), "typed text");
    PeerProcess http(Python("http_server.py", {dir.file("rec"), dir.file("doc"), "60"}));
    ASSERT_TRUE(http.ok());
    // A port nothing listens on: the server's port after it stopped would
    // race; a fresh ephemeral port of a closed socket does not.
    PeerProcess closed(Python("tcp_peer.py", {"silent"}));
    ASSERT_TRUE(closed.ok());
    const std::string closedPort = std::to_string(closed.port());
    closed.Stop();
    std::string script = ReadFile(std::string(TB_E2E_SCRIPTS) + "/network_transfers.tbs");
    script = std::regex_replace(script, std::regex("BASE"), "http://127.0.0.1:" + std::to_string(http.port()));
    script = std::regex_replace(script, std::regex("CLOSED"), closedPort);
    script = std::regex_replace(script, std::regex("DOC"), dir.file("doc"));
    const std::string applet = WriteApplet(dir, "transfers", script);
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out,
              "chunked hello 5\n"
              "missing File /missing not found on this server! -1\n"
              "closed The following network error occurred:\nConnection refused -1\n"
              "stopped 2 ud partial\n"
              "upload got 133\n"  // the body length the form formula gives
              "upload types got 339\n")  // the same with file names and MIME types
        << r.err;
    // The password of the URL appears nowhere in the output.
    EXPECT_EQ(r.out.find("pw"), std::string::npos);
    // File parts go with their file names; one without a MIME type is sent
    // as application/octet-stream, one with a MIME type keeps it.
    std::string upload;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("rec"))) {
        const std::string raw = ReadFile(entry.path().string());
        if (raw.rfind("POST /upload-types HTTP/", 0) == 0) upload = raw;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(upload, m, std::regex("Content-Type: multipart/form-data; boundary=([^\r]+)\r\n")))
        << upload;
    const std::string boundary = "--" + m[1].str();
    EXPECT_EQ(upload.substr(upload.find("\r\n\r\n") + 4),
              boundary + "\r\nContent-Disposition: form-data; name=\"plain\"; filename=\"a.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\nplain bytes\r\n" +
                  boundary + "\r\nContent-Disposition: form-data; name=\"typed\"; filename=\"b.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\ntyped text\r\n" +
                  boundary + "--\r\n");
}

// ReceiveData without a callback holds at most the memory bound (64 MiB):
// a stream past it and a byte count past it fail with ERR_MEM (read with a
// time-out of 30 s, so that a peer starved of the processor for seconds on a
// loaded machine does not end the stream early), and a peer
// that trickles a byte every 20 ms (so the 400 ms time-out never passes,
// even on a loaded machine) is cut at the call's deadline of 30 time-outs
// (12 s, before the peer's 20 s end) and reported not done.
TEST(NetworkE2E, ReceivesAreBoundedInMemoryAndTime) {
    tb::test::HeadlessScreen screen;
    ASSERT_TRUE(screen.ok());
    TempDir dir;
    PeerProcess flood(Python("tcp_peer.py", {"flood", std::to_string((64 << 20) + (8 << 20))}));
    ASSERT_TRUE(flood.ok());
    PeerProcess trickle(Python("tcp_peer.py", {"trickle", "20"}));
    ASSERT_TRUE(trickle.ok());
    tb::test::WriteFile(dir.file("bounds.txt"),
                        "ExitOnError(0)\n"
                        "SetNetworkTimeout(30000)\n"
                        "OpenConnection(1, \"127.0.0.1\", " + std::to_string(flood.port()) + ")\n"
                        "$d, $n = ReceiveData(1, RECEIVEBYTES, 67108865)\n"
                        "DebugPrint(\"bytes\", GetLastError())\n"
                        "$d, $n = ReceiveData(1, RECEIVEALL)\n"
                        "DebugPrint(\"all\", GetLastError())\n"
                        "$d, $n = ReceiveData(1, RECEIVEBYTES, 1000)\n"
                        "DebugPrint(\"rest\", GetLastError(), $n)\n"
                        "SetNetworkTimeout(400)\n"
                        "OpenConnection(2, \"127.0.0.1\", " + std::to_string(trickle.port()) + ")\n"
                        "$d, $n, $done = ReceiveData(2, RECEIVEALL)\n"
                        "DebugPrint(\"trickle\", GetLastError(), $done)\n");
    const RunResult compiled = RunProgram(
        {"/usr/bin/python3", std::string(TB_SOURCE_DIR) + "/tools/tbscript/tbscript.py", dir.file("bounds.txt"),
         dir.file("bounds.tbs"), "-c", std::string(TB_BINARY_DIR) + "/tools/tbscript/constants.txt"});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    const std::string applet = AssembleApplet(dir, "bounds", dir.file("bounds.tbs"));
    ASSERT_FALSE(applet.empty());
    const RunResult r = RunPlayerWithConsole(applet, screen.display());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "bytes 1000\nall 1000\nrest 0 1000\ntrickle 0 0\n") << r.err;
}

}  // namespace
