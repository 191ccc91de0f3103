/*
 * Exercises the directory and path functions against real files in a temporary folder. Most tests
 * take a lock on a path, query it or step through its entries, and release it with OSUnlockPath.
 * The remaining ones change the working directory or create, rename and delete entries, and check
 * both the return value and the state left on disk. Return conventions differ: OSMakeDir and
 * OSCheckDirLock give 0 for success, while the rename, delete, protection and date calls give 1.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/os_dir.h"
#include "support/test_support.h"

using namespace tb::platform;
using tb::test::TempDir;
using tb::test::WriteFile;

TEST(OSDir, EnumerationSkipsDotEntriesAndVanishedOnes) {
    TempDir dir;
    WriteFile(dir.file("a.txt"), "aaa");
    WriteFile(dir.file("b.bin"), "bbbbbb");
    mkdir(dir.file("sub").c_str(), 0755);
    // A dangling link: listed by the directory, but its status cannot be read.
    ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);

    OSDirLock* lock = OSLockPath(dir.path().c_str(), kLockRead);
    ASSERT_NE(lock, nullptr);
    uint32_t isDir = 0;
    EXPECT_EQ(OSCheckDirLock(lock, &isDir), 0u);
    EXPECT_EQ(isDir, 1u);

    // A map makes the comparison independent of the order in which the directory lists its
    // entries.
    std::map<std::string, std::pair<uint32_t, uint64_t>> seen;
    const char* name;
    FileInfo info;
    while (OSNextDirEntry(lock, 0, &name, &isDir, &info)) {
        EXPECT_EQ(info.type, isDir);
        // A directory's own size depends on the file system, so 0 is stored in its place.
        seen[name] = {isDir, isDir ? 0 : info.size};
    }
    OSUnlockPath(lock);
    std::map<std::string, std::pair<uint32_t, uint64_t>> expected = {
        {"a.txt", {0, 3}}, {"b.bin", {0, 6}}, {"sub", {1, 0}}};
    EXPECT_EQ(seen, expected);
}

TEST(OSDir, FileLocksAreNotDirectories) {
    TempDir dir;
    std::string path = dir.file("plain.txt");
    WriteFile(path, "x");
    OSDirLock* lock = OSLockPath(path.c_str(), kLockRead);
    ASSERT_NE(lock, nullptr);
    // An arbitrary marker: the failing check below must leave the output untouched.
    uint32_t isDir = 7;
    EXPECT_EQ(OSCheckDirLock(lock, &isDir), uint32_t(tb::ERR_NOTADIR));
    EXPECT_EQ(isDir, 7u);
    EXPECT_EQ(tb::kernel::FileErrorArg(), lock->fullPath);
    // Null outputs are acceptable here because a file lock has no entries to report.
    EXPECT_EQ(OSNextDirEntry(lock, 0, nullptr, nullptr, nullptr), 0);
    FileInfo info;
    // The result is 0 for a file even though the info is filled in, so 0 does not signal failure
    // here.
    EXPECT_EQ(OSExamineLock(lock, &info), 0);
    EXPECT_EQ(info.size, 1u);
    EXPECT_EQ(info.type, 0u);
    OSUnlockPath(lock);
}

TEST(OSDir, OnlyReadLocksOnFilesAndDirectories) {
    TempDir dir;
    EXPECT_EQ(OSLockPath(dir.file("missing").c_str(), kLockRead), nullptr);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(OSLockPath(dir.file("fifo").c_str(), kLockRead), nullptr);
    // The refusal of a mode other than kLockRead is also printed, and the exact text is compared.
    testing::internal::CaptureStdout();
    EXPECT_EQ(OSLockPath(dir.path().c_str(), 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TBOS_LOCK_WRITE unsupported.\n");
}

TEST(OSDir, EmptyPathLocksTheCurrentDirectory) {
    OSDirLock* lock = OSLockPath("", kLockRead);
    ASSERT_NE(lock, nullptr);
    std::string name;
    OSNameFromLock(lock, &name);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(name, cwd);
    OSUnlockPath(lock);
}

TEST(OSDir, ChangeDirReportsFailureAndReturnsPrevious) {
    TempDir dir;
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // A failed change must leave the working directory as it was, which the second getcwd
    // confirms.
    EXPECT_FALSE(OSChangeDir(dir.file("missing").c_str()).has_value());
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, before);

    auto previous = OSChangeDir(dir.path().c_str());
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, before);
    std::string full;
    OSFullPath("not/there.txt", &full);
    char real[4096];
    // The working directory is reported with symbolic links resolved, so the expected prefix needs
    // realpath in case the temporary path contains one.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(full, std::string(real) + "/not/there.txt");
    OSFullPath("/abs/none", &full);
    EXPECT_EQ(full, "/abs/none");
    // The working directory belongs to the whole process; going back keeps later tests out of a
    // folder that is about to disappear.
    ASSERT_TRUE(OSChangeDir(previous->c_str()).has_value());
}

TEST(OSDir, PathOperations) {
    TempDir dir;
    std::string d = dir.file("made");
    EXPECT_EQ(OSMakeDir(d.c_str()), 0u);
    EXPECT_EQ(OSMakeDir(d.c_str()), uint32_t(tb::ERR_CREATEDIR));
    std::string f = dir.file("f.txt");
    WriteFile(f, "x");
    EXPECT_EQ(OSSetProtection(f.c_str(), FILEATTR_READ_USR | FILEATTR_EXECUTE_USR), 1);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // Owner read (0400) plus owner execute (0100) gives 0500; the bits the file had before are
    // replaced, not added to.
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    // The access time comes first, then the modification time, both in seconds since 1970.
    EXPECT_EQ(OSSetFileDate(f.c_str(), 1000000000u, 1100000000u), 1);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1100000000);
    std::string g = dir.file("g.txt");
    EXPECT_EQ(OSRenameFile(f.c_str(), g.c_str()), 1);
    // The source name is gone after the first rename, so repeating it fails.
    EXPECT_EQ(OSRenameFile(f.c_str(), g.c_str()), 0);
    EXPECT_EQ(OSDeleteFile(g.c_str()), 1);
    // The same call removes an empty directory as well as a file.
    EXPECT_EQ(OSDeleteFile(d.c_str()), 1);
    EXPECT_EQ(OSDeleteFile(d.c_str()), 0);
    char vol[32];
    // The result is 0, yet the buffer still receives a placeholder text.
    EXPECT_EQ(OSGetVolumeName("x", vol, sizeof vol), 0);
    EXPECT_STREQ(vol, "unimplemented");
}
