/*
 * Checks the helpers that let a script open a file embedded in an applet under its ordinary name.
 * ResolveLinkedFile looks the name up in a list and returns a chunk name that packs offset, size,
 * embedded name and container path into one string; a name it can't match comes back unchanged.
 * ParseChunkName takes such a string apart again, and the path helpers cut and join names of
 * either kind. The list tests are independent of this and cover a list with sentinels and a simple
 * forward-linked one. The applet version is shared state, so the test that changes it sets it
 * back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/linked_files.h"
#include "kernel/files/lists.h"
#include "kernel/files/path_helpers.h"
#include "support/test_support.h"

using namespace tb::kernel;

TEST(ChunkNames, MakeAndParseBothForms) {
    // The stored offset is the file's own offset plus the base: 10 + 1000 gives 1010.
    EXPECT_EQ(MakeFileChunkName("dir/pic.png", 10, 200, 1000, "/a/b.tba"),
              ":::chunk1010:200*dir/pic.png?/a/b.tba");
    // The memory form has an 'S' and an index in place of the offset, and ends in the address in
    // lowercase hex without a prefix.
    EXPECT_EQ(MakeMemoryChunkName("name", 3, 100, reinterpret_cast<void*>(uintptr_t(0xABCDEF12))),
              ":::chunkS3:100*name?abcdef12");

    ChunkName c;
    ASSERT_TRUE(ParseChunkName(":::chunk1010:200*dir/pic.png?/a/b.tba", &c));
    EXPECT_FALSE(c.memory);
    EXPECT_EQ(c.offset, 1010u);
    EXPECT_EQ(c.size, 200u);
    EXPECT_EQ(c.embeddedName, "dir/pic.png");
    EXPECT_EQ(c.path, "/a/b.tba");
    EXPECT_EQ(c.extension, ".png");
    // An index of -1 marks a chunk that lies in a file.
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(c.address, 0u);

    // The same object is parsed into again, so offset, extension and path must be reset and not
    // keep the values of the first name.
    ASSERT_TRUE(ParseChunkName(":::chunkS3:100*noext.?abcdef12", &c));
    EXPECT_TRUE(c.memory);
    EXPECT_EQ(c.index, 3);
    EXPECT_EQ(c.offset, 0u);
    EXPECT_EQ(c.address, 0xABCDEF12u);
    EXPECT_EQ(c.extension, "");  // a '.' in last position does not count
    EXPECT_TRUE(c.path.empty());

    // In order: empty, no prefix, no index, no address, a digit that isn't hex, 17 hex digits
    // (more than 64 bits), an index beyond 32 bits, no '*', and '-' instead of ':'.
    for (const char* bad : {"", "chunk", ":::chunkS:1*x?1", ":::chunkS1:1*x?", ":::chunkS1:1*x?12g",
                            ":::chunkS1:1*x?11111111111111111", ":::chunkS99999999999:1*x?1",
                            ":::chunk1:1x?y", ":::chunk1-1*x?y"})
        EXPECT_FALSE(ParseChunkName(bad, &c)) << bad;
    // Only the prefix is looked at, so the bare prefix is enough.
    EXPECT_TRUE(IsChunkName(":::chunk"));
    EXPECT_FALSE(IsChunkName("::chunk"));
    EXPECT_FALSE(IsChunkName(nullptr));
}

TEST(PathHelpers, FilePartAddPartLastPartEscape) {
    struct { const char* in; const char* out; } parts[] = {
        {":::chunk1:2*pics/dir/icon.png?/x/y.tba", "icon.png"},
        {"vol:file", "file"},
        {"a", "a"},
        {"dir\\sub\\f.txt", "f.txt"},
        {"plain", "plain"},
        {"dev:dir/f", "f"},
    };
    for (auto& p : parts) EXPECT_EQ(FilePartEx(p.in), p.out) << p.in;

    std::string s = "dir/";
    EXPECT_TRUE(AddPart(s, "f"));
    EXPECT_EQ(s, "dir/f");
    s = "";
    EXPECT_TRUE(AddPart(s, "f"));
    EXPECT_EQ(s, "f");
    // An existing separator of either kind is kept; '/' is added only if there is none and the
    // path isn't empty.
    s = "dir\\";
    EXPECT_TRUE(AddPart(s, "f"));
    EXPECT_EQ(s, "dir\\f");
    s = "d";
    EXPECT_TRUE(AddPart(s, "x"));
    EXPECT_EQ(s, "d/x");
    s = std::string(1020, 'a');
    // 1020 characters, a '/' and 7 more make 1028. On failure the path must stay as it was.
    EXPECT_FALSE(AddPart(s, "toolong"));  // would not fit in 1024 bytes
    EXPECT_EQ(s.size(), 1020u);

    const char* p = "//dir/sub/file";
    // A slash stays part of the result, while a ':' does not, as the next check shows.
    EXPECT_STREQ(PathLastPart(p), "/file");
    EXPECT_STREQ(PathLastPart("vol:file"), "file");
    EXPECT_STREQ(PathLastPart("file"), "file");

    std::string escaped;
    EXPECT_TRUE(EscapePercent("50% off", &escaped));
    EXPECT_EQ(escaped, "50%% off");
    // False means that there was nothing to escape.
    EXPECT_FALSE(EscapePercent("none", &escaped));
    EXPECT_FALSE(EscapePercent("", &escaped));
}

TEST(PathHelpers, Latin1CaseInsensitiveCompare) {
    EXPECT_EQ(StrICmpLatin1("\xC4\xD6\xDC", "\xE4\xF6\xFC"), 0);
    EXPECT_LT(StrICmpLatin1("A", "b"), 0);
    // These bytes also differ by 0x20, like the letter pairs above, but must not be treated as
    // equal. The same goes for 0xD7 and 0xF7, the multiplication and division signs.
    EXPECT_NE(StrICmpLatin1("\xDE", "\xFE"), 0);
    EXPECT_NE(StrICmpLatin1("\xD7", "\xF7"), 0);
}

TEST(LinkedFiles, ResolvesNamesAndFonts) {
    std::vector<LinkedFile> files = {
        {"Data/Level1.map", "", 100, 50},
        {"::font:MyFont", "", 500, 3000},
        {"extra.bin", "/other/pack.dat", 7, 9},
        {"Vera.ttf", "", 4000, 20},
    };
    uint32_t wasFont = 9;
    EXPECT_EQ(ResolveLinkedFile(files, 1000, "/apps/game.tba", "data\\LEVEL1.map", 0, &wasFont),
              ":::chunk1100:50*Data/Level1.map?/apps/game.tba");
    EXPECT_EQ(wasFont, 0u);
    // The entry names its own container, which replaces the applet path, yet the base is still
    // added: 1000 + 7.
    EXPECT_EQ(ResolveLinkedFile(files, 1000, "/apps/game.tba", "extra.bin", 0, &wasFont),
              ":::chunk1007:9*extra.bin?/other/pack.dat");
    EXPECT_EQ(ResolveLinkedFile(files, 1000, "/apps/game.tba", "missing.txt", 0, &wasFont), "missing.txt");

    EXPECT_EQ(ResolveLinkedFile(files, 0, "/apps/game.tba", "myfont.FONT", 1, &wasFont),
              ":::chunk500:3000*MyFont?/apps/game.tba");
    EXPECT_EQ(wasFont, 1u);
    // A font request may also find a plain "Vera.ttf" entry, but wasFont stays 0 because it isn't
    // a "::font:" entry.
    EXPECT_EQ(ResolveLinkedFile(files, 0, "/apps/game.tba", "vera.ttf", 1, &wasFont),
              ":::chunk4000:20*Vera.ttf?/apps/game.tba");
    EXPECT_EQ(wasFont, 0u);
    // Fonts are not files and files are not fonts.
    EXPECT_EQ(ResolveLinkedFile(files, 0, "/a", "::font:MyFont", 0, &wasFont), "::font:MyFont");
    EXPECT_EQ(ResolveLinkedFile(files, 0, "/a", "extra.bin", 1, &wasFont), "extra.bin");
}

TEST(Lists, SentinelListOperations) {
    ListHead list;
    InitList(&list);
    EXPECT_TRUE(ListIsEmpty(&list));
    // An empty list gives null, never the address of a sentinel.
    EXPECT_EQ(ListRemHead(&list), nullptr);
    ListNode a, b, c, d;
    ListAddTail(&list, &b);
    ListAddHead(&list, &a);
    ListAddTail(&list, &d);
    ListInsert(&list, &c, &b);
    std::vector<ListNode*> order;
    // The loop tests n->succ, not n, because the end of the list is a sentinel node whose succ is
    // null.
    for (ListNode* n = list.Head(); n->succ; n = n->succ) order.push_back(n);
    EXPECT_EQ(order, (std::vector<ListNode*>{&a, &b, &c, &d}));
    EXPECT_EQ(list.TailPred(), &d);
    ListRemove(&c);
    EXPECT_EQ(ListRemHead(&list), &a);
    EXPECT_EQ(list.Head(), &b);
    EXPECT_EQ(b.succ, &d);
    ListNode e;
    ListInsert(&list, &e, &d);  // after the last: the new tail
    EXPECT_EQ(list.TailPred(), &e);

    // The next pointer has to come first, since FreeListAndClear sees the nodes only through a
    // void pointer. The nodes come from malloc because it frees them.
    struct Node { Node* next; int v; };
    void* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        Node* n = static_cast<Node*>(std::malloc(sizeof(Node)));
        n->next = static_cast<Node*>(head);
        head = n;
    }
    FreeListAndClear(&head);
    EXPECT_EQ(head, nullptr);
}

TEST(Lists, AppendNodeNeedsVersionSix) {
    void* head = nullptr;
    int a = 1, b = 2;
    SetAppletVersion(1, 5, 9);
    // The second version number decides: 5 is refused even with 9 after it, and 6 with 0 passes. A
    // refusal leaves the list untouched and stores the needed version as the error argument.
    EXPECT_EQ(AppendNodeV6(&head, &a), uint32_t(tb::ERR_OLDAPPLET));
    EXPECT_STREQ(tb::kernel::GetErrorArg(), "6.0");
    EXPECT_EQ(head, nullptr);
    SetAppletVersion(1, 6, 0);
    ASSERT_EQ(AppendNodeV6(&head, &a), 0u);
    ASSERT_EQ(AppendNodeV6(&head, &b), 0u);
    // A node is read here as two pointers: the next node, then the data. Appending goes to the
    // tail, so a stays first.
    void** first = static_cast<void**>(head);
    EXPECT_EQ(first[1], &a);
    void** second = static_cast<void**>(first[0]);
    EXPECT_EQ(second[1], &b);
    EXPECT_EQ(second[0], nullptr);
    FreeListAndClear(&head);
    SetAppletVersion(0, 0, 0);
}
