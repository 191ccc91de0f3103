// GetAttribute's answers of files, directories and memory blocks, read from
// their records without a script: what each kind answers, and its lookup
// error before ERR_UNKNOWNATTR.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "scene/records/attribute_numbers.h"
#include "stdlib/dos/directory_requests.h"
#include "stdlib/dos/dos_attributes.h"
#include "stdlib/dos/file_requests.h"
#include "stdlib/memblock/memblock_attributes.h"
#include "stdlib/memblock/memory_blocks.h"
#include "support/test_support.h"

namespace tb::stdlib {
namespace {

using display::AttributeAnswer;
using display::RecordAttributeRequest;

// Sends attribute requests straight to the query functions of files, directories and memory blocks
// and compares the error code and the one value answered. Each test opens its objects under fixed
// ids, then asks by id and attribute number, so an id that was never opened stands for a missing
// object. The objects hang off shared lists, which is why the fixture removes them before it
// closes the runtime state.
class StdlibAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closes first, so that InitRuntimeState does not start on top of state left by an earlier
        // test in the same process.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override {
        dos::CloseAllDosObjects(nullptr);
        // The loop rereads the list head each round, so it ends only because DestroyMemBlock
        // unlinks the block it is given.
        kernel::ObjectHeader** head = MemBlockListHead();
        while (*head) DestroyMemBlock(reinterpret_cast<MemoryBlock*>(*head));
        kernel::CloseRuntimeState();
    }
    test::TempDir dir;
};

// The one value of an answer, as text ("n=..." for a number).
std::string Only(const AttributeAnswer& a) {
    // Any count but one becomes a marker such as "<0 values>", so a wrong answer shows up in the
    // failed comparison instead of reading values[0] of an empty list.
    if (a.values.size() != 1) return "<" + std::to_string(a.values.size()) + " values>";
    if (const auto* d = std::get_if<double>(&a.values[0])) return "n=" + std::to_string(int64_t(*d));
    if (const auto* s = std::get_if<std::string>(&a.values[0])) return *s;
    return "<other>";
}

TEST_F(StdlibAttributesTest, FilesAndDirectoriesAnswerTheirAdapterAndFilesTheirMode) {
    dos::FileObject* f = nullptr;
    ASSERT_EQ(dos::OpenFile({.automatic = false, .id = 3, .name = dir.file("a.txt"), .mode = dos::MODE_WRITE,
                             .hasAdapter = false, .adapter = {}},
                            nullptr, &f),
              0u);
    dos::DirectoryObject* d = nullptr;
    ASSERT_EQ(dos::OpenDirectory({.automatic = false, .id = 4, .path = dir.path(), .hasAdapter = false,
                                  .adapter = {}},
                                 nullptr, &d),
              0u);
    const kernel::ObjectID file{3, nullptr}, directory{4, nullptr}, missing{9, nullptr};
    struct Case {
        const char* what;
        ErrorCode (*query)(const RecordAttributeRequest&, AttributeAnswer*);
        kernel::ObjectID id;
        int32_t attribute;
        ErrorCode error;
        std::string value;
    };
    // The rows for missing objects ask for an attribute their kind does not have. Expecting
    // ERR_FINDFILE or ERR_FINDDIR there proves that the lookup runs before the attribute is
    // judged.
    const Case cases[] = {
        {"file adapter", dos::FileAttribute, file, display::ATTRADAPTER, ERR_NONE, "inbuilt"},
        {"file mode", dos::FileAttribute, file, display::ATTRMODE, ERR_NONE, "n=" + std::to_string(dos::MODE_WRITE)},
        {"file size", dos::FileAttribute, file, display::ATTRSIZE, ERR_UNKNOWNATTR, ""},
        {"missing file", dos::FileAttribute, missing, display::ATTRSIZE, ERR_FINDFILE, ""},
        {"directory adapter", dos::DirectoryAttribute, directory, display::ATTRADAPTER, ERR_NONE, "inbuilt"},
        {"directory mode", dos::DirectoryAttribute, directory, display::ATTRMODE, ERR_UNKNOWNATTR, ""},
        {"missing directory", dos::DirectoryAttribute, missing, display::ATTRMODE, ERR_FINDDIR, ""},
        {"a file is no directory", dos::DirectoryAttribute, file, display::ATTRADAPTER, ERR_FINDDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttributeAnswer answer;
        EXPECT_EQ(c.query({c.id, c.attribute}, &answer), c.error);
        if (c.error == ERR_NONE) EXPECT_EQ(Only(answer), c.value);
        else EXPECT_TRUE(answer.values.empty());
    }
}

TEST_F(StdlibAttributesTest, MemoryBlocksAnswerTheirSizeOnly) {
    MemoryBlock* block = nullptr;
    ASSERT_EQ(CreateMemBlock(2, 24, &block), 0u);
    unsigned char bytes[8] = {};
    // The borrowed block is given size 0 over an 8-byte array, and its answer must be the 0 it was
    // given. Reusing the pointer does not lose the first block, since TearDown finds both through
    // the list.
    ASSERT_EQ(CreateBorrowedMemBlock(5, bytes, 0, &block), 0u);
    AttributeAnswer sized, openEnded, other, missing;
    ASSERT_EQ(MemBlockAttribute({{2, nullptr}, display::ATTRSIZE}, &sized), 0u);
    EXPECT_EQ(Only(sized), "n=24");
    ASSERT_EQ(MemBlockAttribute({{5, nullptr}, display::ATTRSIZE}, &openEnded), 0u);
    EXPECT_EQ(Only(openEnded), "n=0");
    EXPECT_EQ(MemBlockAttribute({{2, nullptr}, display::ATTRMODE}, &other), ERR_UNKNOWNATTR);
    // The lookup comes first, whatever the attribute.
    EXPECT_EQ(MemBlockAttribute({{7, nullptr}, display::ATTRMODE}, &missing), ERR_FINDMEMBLK);
}

}  // namespace
}  // namespace tb::stdlib
