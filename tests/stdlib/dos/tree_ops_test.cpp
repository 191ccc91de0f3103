// CopyFile and DeleteFile on generated trees: diff -r and stat against the
// source, pattern filters with the exact remaining listing, links out of
// the tree left alone, refusals, and the callback protocol.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/dos/tree_ops.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

std::string Sh(const std::string& command) {
    const test::RunResult r = test::RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

// A tree with nested folders, .bak files, an executable, a read-only file,
// old dates and a link to a folder outside the tree.
void MakeTree(const std::string& root, const std::string& outside) {
    Sh("set -e; cd '" + root + "'; mkdir -p src/sub/deep src/keep.bak src/empty '" + outside + "';"
       " echo a > src/a.txt; echo b > src/b.bak; head -c 100000 /dev/urandom > src/sub/big.bin;"
       " echo c > src/sub/c.bak; echo d > src/sub/deep/d.txt; echo e > src/keep.bak/e.bak;"
       " echo f > src/keep.bak/f.txt; echo x > src/run.sh; chmod 751 src/run.sh;"
       " echo r > src/ro.txt; chmod 444 src/ro.txt; echo o > '" + outside + "/outside.bak';"
       " ln -s '" + outside + "' src/link; touch -d '2001-02-03 04:05:06' src/a.txt src/sub/big.bin src/sub;"
       " chmod 700 src/sub/deep");
}

std::string Listing(const std::string& dir) {
    return Sh("cd '" + dir + "' && find . | LC_ALL=C sort");
}

struct RecordingCallback : TreeCallback {
    std::vector<TreeMessage> messages;
    std::function<double(const TreeMessage&)> answer = [](const TreeMessage&) { return 0.0; };
    ErrorCode error = ERR_NONE;
    bool number = true;
    ErrorCode Call(const TreeMessage& m, double* a, bool* isNumber) override {
        messages.push_back(m);
        if (error) return error;
        *a = answer(m);
        *isNumber = number;
        return ERR_NONE;
    }
    bool QuitRequested() override { return false; }
};

class TreeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string outside = dir.file("outside");
    void SetUp() override { MakeTree(dir.path(), outside); }
};

TEST_F(TreeTest, CopyTreeKeepsContentModesAndDates) {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    const std::string dest = dir.file("out/copy");  // created with its parents
    ASSERT_EQ(CopyFiles(dir.file("src").c_str(), dest.c_str(), "", {}), 0u);
    EXPECT_EQ(Sh("diff -r --no-dereference '" + dir.file("src") + "' '" + dest + "' && echo same"), "same\n");
    const std::string statFormat = "cd '%s' && find . -path ./link -prune -o -print | LC_ALL=C sort | "
                                   "xargs stat -c '%%n %%a %%Y %%F'";
    char a[1024], b[1024];
    snprintf(a, sizeof a, statFormat.c_str(), dir.file("src").c_str());
    snprintf(b, sizeof b, statFormat.c_str(), dest.c_str());
    EXPECT_EQ(Sh(a), Sh(b));
    EXPECT_EQ(Sh("readlink '" + dest + "/link'"), outside + "\n");  // the same link, not a copy of outside
    char after[PATH_MAX];
    ASSERT_TRUE(getcwd(after, sizeof after));
    EXPECT_STREQ(cwd, after);
}

TEST_F(TreeTest, CopyWithPatternsAndNewName) {
    TreeOptions o;
    o.hasPatterns = true;
    o.patterns = "*.bak";
    ASSERT_EQ(CopyFiles((dir.file("src") + "/").c_str(), dir.file("baks").c_str(), "", o), 0u);
    EXPECT_EQ(Listing(dir.file("baks")), ".\n./b.bak\n./keep.bak\n./keep.bak/e.bak\n");
    o.filterDirectories = false;
    ASSERT_EQ(CopyFiles(dir.file("src").c_str(), dir.file("baks2").c_str(), "", o), 0u);
    EXPECT_EQ(Listing(dir.file("baks2")),
              ".\n./b.bak\n./empty\n./keep.bak\n./keep.bak/e.bak\n./sub\n./sub/c.bak\n./sub/deep\n");
    EXPECT_EQ(CopyFiles(dir.file("src/a.txt").c_str(), dir.file("x").c_str(), "", o), ERR_NODIRPATTERN);
    EXPECT_EQ(CopyFiles(dir.file("src").c_str(), dir.file("x").c_str(), "new", {}), ERR_WRONGUSAGE);
    ASSERT_EQ(CopyFiles(dir.file("src/a.txt").c_str(), dir.file("single").c_str(), "renamed.txt", {}), 0u);
    EXPECT_EQ(test::ReadFile(dir.file("single/renamed.txt")), "a\n");
    EXPECT_EQ(CopyFiles("", "", "", {}), ERR_WRONGUSAGE);
}

TEST_F(TreeTest, CopyIntoItselfIsRefused) {
    for (const std::string& dest : {dir.file("src/sub/inner"), dir.file("src"), dir.file("src/sub/../")})
        EXPECT_EQ(CopyFiles(dir.file("src").c_str(), dest.c_str(), "", {}), ERR_WRONGUSAGE) << dest;
    EXPECT_NE(access(dir.file("src/sub/inner").c_str(), F_OK), 0);  // nothing was made
    // A file onto itself would be truncated by its own copy.
    EXPECT_EQ(CopyFiles(dir.file("src/a.txt").c_str(), dir.file("src").c_str(), "", {}), ERR_WRONGUSAGE);
    EXPECT_EQ(test::ReadFile(dir.file("src/a.txt")), "a\n");
    // A sibling whose name merely starts like the source is fine.
    EXPECT_EQ(CopyFiles(dir.file("src/sub").c_str(), dir.file("src/subway").c_str(), "", {}), 0u);
}

TEST_F(TreeTest, CopyCallbacks) {
    mkdir(dir.file("dst").c_str(), 0755);
    test::WriteFile(dir.file("dst/a.txt"), "old");
    chmod(dir.file("dst/a.txt").c_str(), 0444);
    RecordingCallback cb;
    TreeOptions o;
    o.callback = &cb;
    // Without agreement to overwrite, the file stays.
    ASSERT_EQ(CopyFiles(dir.file("src/a.txt").c_str(), dir.file("dst").c_str(), "", o), 0u);
    ASSERT_EQ(cb.messages.size(), 1u);
    EXPECT_EQ(cb.messages[0].action, COPYFILE_OVERWRITE);
    EXPECT_EQ(cb.messages[0].destination, dir.file("dst/a.txt"));
    EXPECT_EQ(test::ReadFile(dir.file("dst/a.txt")), "old");
    // Yes to both questions: unprotected and overwritten, with status.
    cb.messages.clear();
    cb.answer = [](const TreeMessage& m) { return m.action == COPYFILE_STATUS ? 0.0 : 1.0; };
    ASSERT_EQ(CopyFiles(dir.file("src/a.txt").c_str(), dir.file("dst").c_str(), "", o), 0u);
    ASSERT_EQ(cb.messages.size(), 3u);
    EXPECT_EQ(cb.messages[1].action, COPYFILE_UNPROTECT);
    EXPECT_EQ(cb.messages[2].action, COPYFILE_STATUS);
    EXPECT_EQ(cb.messages[2].copied, 2);
    EXPECT_EQ(cb.messages[2].fileSize, 2);
    EXPECT_EQ(test::ReadFile(dir.file("dst/a.txt")), "a\n");
    // A status answer of 1 aborts without an error and removes the partial file.
    cb.messages.clear();
    cb.answer = [](const TreeMessage&) { return 1.0; };
    ASSERT_EQ(CopyFiles(dir.file("src/sub/big.bin").c_str(), dir.file("dst").c_str(), "", o), 0u);
    EXPECT_EQ(cb.messages.size(), 1u);
    EXPECT_NE(access(dir.file("dst/big.bin").c_str(), F_OK), 0);
    // A non-number status answer is ERR_NUMCALLBACK; a callback error ends the copy.
    cb.number = false;
    EXPECT_EQ(CopyFiles(dir.file("src/sub/big.bin").c_str(), dir.file("dst").c_str(), "", o), ERR_NUMCALLBACK);
    cb.error = ERR_MEM;
    EXPECT_EQ(CopyFiles(dir.file("src").c_str(), dir.file("dst2").c_str(), "", o), ERR_MEM);
}

TEST_F(TreeTest, DeleteWithPatternsLeavesExactListing) {
    TreeOptions o;
    o.hasPatterns = true;
    o.patterns = "*.bak";
    ASSERT_EQ(DeleteFiles(dir.file("src").c_str(), o), 0u);
    // .bak files of src and of keep.bak go, and keep.bak itself once empty
    // would go; it still holds f.txt, so it stays. sub is not entered.
    EXPECT_EQ(Listing(dir.file("src")),
              ".\n./a.txt\n./empty\n./keep.bak\n./keep.bak/f.txt\n./link\n./ro.txt\n./run.sh\n./sub\n./sub/big.bin\n"
              "./sub/c.bak\n./sub/deep\n./sub/deep/d.txt\n");
    o.filterDirectories = false;
    ASSERT_EQ(DeleteFiles(dir.file("src").c_str(), o), 0u);
    EXPECT_EQ(Sh("cd '" + dir.file("src") + "' && find . -name '*.bak' | LC_ALL=C sort"), "./keep.bak\n");
    EXPECT_EQ(test::ReadFile(outside + "/outside.bak"), "o\n");  // through the link: untouched
    EXPECT_EQ(DeleteFiles(dir.file("src/a.txt").c_str(), o), ERR_NODIRPATTERN);
}

TEST_F(TreeTest, DeleteTreesAndProtection) {
    EXPECT_EQ(DeleteFiles(dir.file("missing").c_str(), {}), 0u);
    EXPECT_EQ(DeleteFiles("", {}), ERR_WRONGUSAGE);
    EXPECT_EQ(DeleteFiles(":::chunk0:1*x?y", {}), ERR_WRONGUSAGE);
    // Contents only: the folder stays; the protected file is skipped silently.
    ASSERT_EQ(DeleteFiles((dir.file("src") + "/").c_str(), {}), 0u);
    EXPECT_EQ(Listing(dir.file("src")), ".\n./ro.txt\n");
    EXPECT_EQ(Sh("ls '" + outside + "'"), "outside.bak\n");
    RecordingCallback cb;
    TreeOptions o;
    o.callback = &cb;
    cb.answer = [](const TreeMessage& m) { return m.action == DELETEFILE_UNPROTECT ? 0.0 : 0.0; };
    ASSERT_EQ(DeleteFiles(dir.file("src/ro.txt").c_str(), o), 0u);
    EXPECT_EQ(access(dir.file("src/ro.txt").c_str(), F_OK), 0);
    cb.answer = [](const TreeMessage& m) { return m.action == DELETEFILE_UNPROTECT ? -1.0 : 0.0; };
    ASSERT_EQ(DeleteFiles(dir.file("src/ro.txt").c_str(), o), 0u);
    EXPECT_EQ(access(dir.file("src/ro.txt").c_str(), F_OK), 0);
    cb.messages.clear();
    cb.answer = [](const TreeMessage&) { return 2.0; };  // go ahead, and do not abort
    ASSERT_EQ(DeleteFiles(dir.file("src").c_str(), o), 0u);
    EXPECT_NE(access(dir.file("src").c_str(), F_OK), 0);
    ASSERT_EQ(cb.messages.size(), 3u);  // unprotect and status of ro.txt, then of src
    EXPECT_EQ(cb.messages[0].action, DELETEFILE_UNPROTECT);
    EXPECT_EQ(cb.messages[2].file, CanonicalPath(dir.file("src")));
}

TEST_F(TreeTest, DeleteOfALinkRemovesOnlyTheLink) {
    RecordingCallback named;
    TreeOptions withCallback;
    withCallback.callback = &named;
    ASSERT_EQ(DeleteFiles(dir.file("src/link").c_str(), withCallback), 0u);
    ASSERT_EQ(named.messages.size(), 1u);
    EXPECT_EQ(named.messages[0].file, CanonicalPath(dir.path()) + "/src/link");  // the link, not its target
    EXPECT_NE(access(dir.file("src/link").c_str(), F_OK), 0);
    EXPECT_EQ(test::ReadFile(outside + "/outside.bak"), "o\n");
    // A callback error inside a walk ends it with that error.
    RecordingCallback cb;
    cb.error = ERR_WRITE;
    TreeOptions o;
    o.callback = &cb;
    EXPECT_EQ(DeleteFiles(dir.file("src").c_str(), o), ERR_WRITE);
}

}  // namespace
}  // namespace tb::stdlib::dos
