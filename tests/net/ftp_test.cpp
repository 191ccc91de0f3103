// The FTP client against a real server (pyftpdlib) and against a scripted
// one for replies real servers do not send.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "net/transfer.h"
#include "net_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace tb;
using namespace tb::net;
using tb::test::PeerProcess;
using tb::test::ReadFile;
using tb::test::TempDir;
using tb::test::WriteFile;
using tb::test::net::Peer;
using tb::test::net::TestEnv;

std::string Md5(const std::string& file) {
    return tb::test::RunProgram({"/usr/bin/md5sum", file}).out.substr(0, 32);
}

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.file("home"));
        server_ = std::make_unique<PeerProcess>(Peer("ftp_server.py", {dir_.file("home"), "120"}));
        ASSERT_TRUE(server_->ok());
    }
    std::string Url(const std::string& path, const std::string& login = "") const {
        return "ftp://" + login + "127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    std::string Log() const { return ReadFile(dir_.file("ftp-commands.log")); }

    TempDir dir_;
    std::unique_ptr<PeerProcess> server_;
};

TEST_F(FtpTest, DownloadMatchesTheSourceAndReportsItsSize) {
    std::string data(2 << 20, '\0');
    std::mt19937 rng(3);
    for (char& c : data) c = char(rng());
    WriteFile(dir_.file("home/blob.bin"), data);
    TransferResult r;
    uint64_t last = 0;
    ASSERT_EQ(TransferUrl(Url("/blob.bin", "tester:pa55@"), {}, TestEnv(),
                          [&](uint32_t, uint64_t count, uint64_t) -> ErrorCode {
                              last = count;
                              return ERR_NONE;
                          },
                          &r),
              0u);
    EXPECT_EQ(r.count, data.size());
    EXPECT_TRUE(r.body == data);
    EXPECT_EQ(last, data.size());
    TransferOptions toFile;
    toFile.hasFile = true;
    toFile.file = dir_.file("copy.bin");
    ASSERT_EQ(TransferUrl(Url("/blob.bin"), toFile, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(Md5(dir_.file("copy.bin")), Md5(dir_.file("home/blob.bin")));
    const std::string log = Log();
    EXPECT_NE(log.find("user tester"), std::string::npos) << log;
    EXPECT_NE(log.find("type i"), std::string::npos) << log;
}

TEST_F(FtpTest, AsciiTypeFromTheUrl) {
    WriteFile(dir_.file("home/t.txt"), "one\ntwo\n");
    TransferResult r;
    ASSERT_EQ(TransferUrl(Url("/t.txt;type=A"), {}, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(r.body, "one\r\ntwo\r\n");
    EXPECT_NE(Log().find("type a"), std::string::npos);
    EXPECT_NE(Log().find("retr /t.txt"), std::string::npos);
}

TEST_F(FtpTest, UploadsOfDataAndFiles) {
    TransferOptions o;
    o.upload = true;
    o.hasData = true;
    o.data = std::string(100000, 'u') + "end";
    TransferResult r;
    ASSERT_EQ(TransferUrl(Url("/up.txt"), o, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(ReadFile(dir_.file("home/up.txt")), o.data);

    std::string data(700000, '\0');
    std::mt19937 rng(5);
    for (char& c : data) c = char(rng());
    WriteFile(dir_.file("source.bin"), data);
    TransferOptions f;
    f.upload = true;
    f.hasFile = true;
    f.file = dir_.file("source.bin");
    uint64_t last = 0;
    ASSERT_EQ(TransferUrl(Url("/stored.bin", "tester:pa55@"), f, TestEnv(),
                          [&](uint32_t, uint64_t count, uint64_t total) -> ErrorCode {
                              EXPECT_EQ(total, data.size());
                              last = count;
                              return ERR_NONE;
                          },
                          &r),
              0u);
    EXPECT_EQ(last, data.size());
    EXPECT_EQ(Md5(dir_.file("home/stored.bin")), Md5(dir_.file("source.bin")));
}

TEST_F(FtpTest, RefusedLoginAndMissingFile) {
    TransferResult r;
    EXPECT_EQ(TransferUrl(Url("/x", "tester:wrong@"), {}, TestEnv(), nullptr, &r), ERR_FTPAUTH);
    EXPECT_EQ(TransferUrl(Url("/nothing-here"), {}, TestEnv(), nullptr, &r), ERR_FILENOTFOUND);
}

// A reply whose continuation lines never end is refused after a bounded
// number of lines, not read until the peer stops.
TEST(FakeFtp, EndlessContinuationLinesAreRefused) {
    TempDir dir;
    PeerProcess server(Peer("fake_ftp.py", {dir.file("log"), "60", "endless"}));
    ASSERT_TRUE(server.ok());
    TransferResult r;
    EXPECT_EQ(TransferUrl("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file", {}, TestEnv(), nullptr, &r),
              ERR_FTPERROR);
    EXPECT_EQ(tb::kernel::GetErrorNumArg(), 1);
}

TEST(FakeFtp, UncodedContinuationLinesAndAForeignPasvAddress) {
    TempDir dir;
    const std::string log = dir.file("log");
    PeerProcess server(Peer("fake_ftp.py", {log, "60"}));
    ASSERT_TRUE(server.ok());
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port());
    TransferResult r;
    uint64_t total = 0;
    ASSERT_EQ(TransferUrl(base + "/file", {}, TestEnv(),
                          [&](uint32_t, uint64_t, uint64_t t) -> ErrorCode {
                              total = t;
                              return ERR_NONE;
                          },
                          &r),
              0u);
    EXPECT_EQ(r.body, "hello world\r\nsecond line\r\n");
    EXPECT_EQ(total, r.body.size());

    TransferOptions up;
    up.upload = true;
    up.hasData = true;
    up.data = "stored bytes";
    EXPECT_EQ(TransferUrl(base + "/ok", up, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(TransferUrl(base + "/forbidden/x", up, TestEnv(), nullptr, &r), ERR_UPLOADFORBIDDEN);
    EXPECT_EQ(TransferUrl("ftp://u:wrong@127.0.0.1:" + std::to_string(server.port()) + "/f", {}, TestEnv(), nullptr,
                          &r),
              uint32_t(ERR_FTPAUTH));
    server.Stop();
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("DATA stored bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pass tamberlyn@localhost.org\n"), std::string::npos) << text;
    EXPECT_NE(text.find("retr /file\n"), std::string::npos) << text;
}

}  // namespace
