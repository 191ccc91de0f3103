// Directory objects, listings, temporary names and virtual file names of
// the dos engine without a script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/runtime_state.h"
#include "stdlib/dos/directory_requests.h"
#include "stdlib/dos/temp_files.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

// Gives each test a fresh runtime state and a directory with three files and two subdirectories.
// The names mix upper and lower case so that sorting without case and sorting by bytes give
// different orders: asub, Zsub against Zsub, asub. No script state exists here, hence the nullptr
// passed where the dos engine takes one.
class DirectoryRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test left, so that the init below starts from nothing.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        test::WriteFile(dir.file("b.txt"), "b");
        test::WriteFile(dir.file("A.txt"), "a");
        test::WriteFile(dir.file("c.txt"), "c");
        ASSERT_EQ(mkdir(dir.file("Zsub").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("asub").c_str(), 0700), 0);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave id 1 open; it is closed here, while the
        // runtime state still exists, so the next test does not find it.
        CloseAllDosObjects(nullptr);
        kernel::CloseRuntimeState();
    }
    // Callers that use the id alone pass no out; the local pointer then takes the object, so
    // OpenDirectory has a place to write in either case.
    ErrorCode Open(int32_t id, const std::string& path, DirectoryObject** out = nullptr) {
        DirectoryObject* d = nullptr;
        OpenDirectoryRequest r;
        r.id = id;
        r.path = path;
        return OpenDirectory(r, nullptr, out ? out : &d);
    }
    // Reads the object to its end and leaves it there. A nonzero type gets a trailing slash, and
    // the names are sorted by bytes because the system returns entries in no fixed order.
    std::vector<std::string> Entries(int32_t id) {
        std::vector<std::string> names;
        DirectoryEntry e;
        // The bound keeps a listing that fails to report its end from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            // EXPECT and not ASSERT, since ASSERT needs a function returning void.
            EXPECT_EQ(NextDirectoryEntry({id, nullptr}, &e), ERR_NONE);
            if (!e.found) break;
            names.push_back(e.name + (e.fields.type == 0 ? "" : "/"));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    test::TempDir dir;
};

TEST_F(DirectoryRequestsTest, ListingSplitsFilesFromDirectoriesAndSortsWithoutCase) {
    DirectoryListing sorted;
    ASSERT_EQ(ListDirectory(dir.path(), true, &sorted), ERR_NONE);
    EXPECT_EQ(sorted.files, (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(sorted.directories, (std::vector<std::string>{"asub", "Zsub"}));
    DirectoryListing unsorted;
    ASSERT_EQ(ListDirectory(dir.path(), false, &unsorted), ERR_NONE);
    // Without sorting the order is up to the file system, so just the counts are compared.
    EXPECT_EQ(unsorted.files.size(), 3u);
    EXPECT_EQ(unsorted.directories.size(), 2u);
}

TEST_F(DirectoryRequestsTest, ListingAndOpeningRefuseWhatIsNoDirectory) {
    DirectoryListing listing;
    EXPECT_EQ(ListDirectory(dir.file("missing"), true, &listing), ERR_LOCK2);
    // The failing path is kept as the error argument, for use in the message.
    EXPECT_EQ(tb::GetErrorArg(), dir.file("missing"));
    EXPECT_EQ(ListDirectory(dir.file("A.txt"), true, &listing), ERR_NOTADIR);
    EXPECT_EQ(Open(1, dir.file("A.txt")), ERR_NOTADIR);
    // The refused open must leave nothing under id 1.
    DirectoryEntry e;
    EXPECT_EQ(NextDirectoryEntry({1, nullptr}, &e), ERR_FINDDIR);
}

TEST_F(DirectoryRequestsTest, EntriesRunToTheEndAndStayThere) {
    ASSERT_EQ(Open(1, dir.path()), ERR_NONE);
    // The exact comparison also proves that "." and ".." are not reported.
    EXPECT_EQ(Entries(1), (std::vector<std::string>{"A.txt", "Zsub/", "asub/", "b.txt", "c.txt"}));
    DirectoryEntry e;
    // The end is no error: the call succeeds with found false, and does so again when repeated.
    ASSERT_EQ(NextDirectoryEntry({1, nullptr}, &e), ERR_NONE);
    EXPECT_FALSE(e.found);
    EXPECT_EQ(CloseDirectory({1, nullptr}, nullptr), ERR_NONE);
    EXPECT_EQ(CloseDirectory({1, nullptr}, nullptr), ERR_FINDDIR);
}

// An id in use is closed first, even when the new directory cannot be opened.
TEST_F(DirectoryRequestsTest, ReusedIdClosesTheOldObjectFirst) {
    ASSERT_EQ(Open(1, dir.path()), ERR_NONE);
    ASSERT_EQ(Open(1, dir.file("asub")), ERR_NONE);
    // asub is empty, so an empty list proves that id 1 now names the second directory and not the
    // first.
    EXPECT_TRUE(Entries(1).empty());
    EXPECT_EQ(Open(1, dir.file("missing")), ERR_LOCK2);
    DirectoryEntry e;
    EXPECT_EQ(NextDirectoryEntry({1, nullptr}, &e), ERR_FINDDIR);

    // An automatic object has no id chosen by the caller; it is reached through the returned
    // pointer, which takes the place of the id when closing.
    DirectoryObject* automatic = nullptr;
    OpenDirectoryRequest r;
    r.automatic = true;
    r.path = dir.path();
    ASSERT_EQ(OpenDirectory(r, nullptr, &automatic), ERR_NONE);
    EXPECT_EQ(CloseDirectory({0, automatic}, nullptr), ERR_NONE);
}

TEST(VirtualFileNames, StretchesOfFilesOnly) {
    struct Case {
        const char* file;
        int32_t offset, size;
        ErrorCode err;
    };
    // No data.bin is created here: the arguments alone decide. An empty file name, a negative
    // offset and a size of zero are refused.
    const Case cases[] = {
        {"data.bin", 0, 10, ERR_NONE},
        {"data.bin", 5, 1, ERR_NONE},
        {"", 0, 10, ERR_WRONGUSAGE},
        {"data.bin", -1, 10, ERR_WRONGUSAGE},
        {"data.bin", 0, 0, ERR_WRONGUSAGE},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(VirtualFileName({c.file, c.offset, c.size, "shown.txt"}, &name), c.err) << c.file << " " << c.offset;
        if (c.err) continue;
        kernel::ChunkName chunk;
        ASSERT_TRUE(kernel::ParseChunkName(name.c_str(), &chunk)) << name;
        EXPECT_FALSE(chunk.memory);
        EXPECT_EQ(chunk.offset, uint64_t(c.offset));
        EXPECT_EQ(chunk.size, uint64_t(c.size));
    }
    // A stretch of a stretch lies inside it, counted from the file's start.
    std::string outer, inner;
    // outer covers bytes 100 to 149 of data.bin. Offset 10 in it is 110 in the file, and 40 bytes
    // from there end exactly where outer ends; 41 would pass it by one and are refused. The parsed
    // path is data.bin itself, so nesting leaves no trace in the name.
    ASSERT_EQ(VirtualFileName({"data.bin", 100, 50, "outer"}, &outer), ERR_NONE);
    ASSERT_EQ(VirtualFileName({outer, 10, 40, "inner"}, &inner), ERR_NONE);
    kernel::ChunkName chunk;
    ASSERT_TRUE(kernel::ParseChunkName(inner.c_str(), &chunk));
    EXPECT_EQ(chunk.offset, 110u);
    EXPECT_EQ(chunk.size, 40u);
    EXPECT_EQ(chunk.path, "data.bin");
    EXPECT_EQ(VirtualFileName({outer, 10, 41, "inner"}, &inner), ERR_WRONGUSAGE);
}

TEST(TempFiles, NamesAreRememberedAndPlainProgramsRunAsNamed) {
    kernel::CloseRuntimeState();
    ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    // Counted relative to the start, so entries already in the list do not matter.
    const size_t before = Dos().tempFiles.size();
    std::string name;
    ASSERT_EQ(NewTempFileName(&name), ERR_NONE);
    EXPECT_FALSE(name.empty());
    ASSERT_EQ(Dos().tempFiles.size(), before + 1);
    EXPECT_EQ(Dos().tempFiles.back().name, name);
    std::string file;
    // A program named by a plain path is returned as given, and no temporary copy is added to the
    // list.
    ASSERT_EQ(ProgramFile("/bin/true", &file), ERR_NONE);
    EXPECT_EQ(file, "/bin/true");
    EXPECT_EQ(Dos().tempFiles.size(), before + 1);
    CloseAllDosObjects(nullptr);
    kernel::CloseRuntimeState();
}

}  // namespace
}  // namespace tb::stdlib::dos
