// Dirty-rectangle lists: merging, the full list, growth, and what a flush
// refreshes.
#include "layers/engine/engine_fixture.h"

namespace tb::test {
namespace {

using namespace layers;

// Owns the storage of a list for one test. It is allocated with calloc and released with free, and
// the destructor reads the pointer at the end, so storage replaced by growth is released too.
struct ListHolder {
    RefreshList list;
    explicit ListHolder(int32_t capacity) {
        list.rects = static_cast<DirtyRect*>(std::calloc(size_t(capacity), sizeof(DirtyRect)));
        list.capacity = capacity;
    }
    ~ListHolder() { std::free(list.rects); }
};

TEST(DirtyRects, MergeJoinsTouchingButNotSeparatedRectangles) {
    struct Case {
        int32_t secondX;
        // The first rectangle ends at column 10. A start at 11 touches it and joins, a start at 12
        // leaves column 11 between them and stays apart, and a start at 5 lies inside.
        int32_t liveEntries;
    } cases[] = {{11, 1}, {12, 2}, {5, 1}};
    for (const Case& c : cases) {
        ListHolder h(8);
        AddRefreshRect(&h.list, 0, 0, 11, 5, 0);  // columns 0..10
        AddRefreshRect(&h.list, c.secondX, 0, 4, 5, 0);
        MergeDirtyRects(&h.list);
        int32_t live = 0;
        // Merging does not compact the list: an absorbed entry keeps its slot with x1 set to
        // kMergedAway, so live entries must be counted by that mark and not by count.
        for (int32_t i = 0; i < h.list.count; ++i) live += h.list.rects[i].x1 != kMergedAway;
        EXPECT_EQ(live, c.liveEntries) << c.secondX;
        if (c.liveEntries == 1) {
            EXPECT_EQ(h.list.rects[0].x2, std::max(10, c.secondX + 3));
        }
    }
}

TEST(DirtyRects, FullListDropsWithoutGrowAndGrowsKeepingEntries) {
    ListHolder h(2);
    AddRefreshRect(&h.list, 0, 0, 2, 2, 0);
    AddRefreshRect(&h.list, 4, 4, 2, 2, 0);
    EXPECT_TRUE(IsRefreshListFull(&h.list));
    // The last argument decides what a full list does: with 0 the new rectangle is dropped, with 1
    // the storage grows by kRefreshListStep and the earlier entries keep their places.
    AddRefreshRect(&h.list, 8, 8, 2, 2, 0);
    EXPECT_EQ(h.list.count, 2);
    AddRefreshRect(&h.list, 8, 8, 2, 2, 1);
    EXPECT_EQ(h.list.capacity, 2 + kRefreshListStep);
    EXPECT_EQ(h.list.rects[0].x2, 1);
    EXPECT_EQ(h.list.rects[1].x1, 4);
    EXPECT_EQ(h.list.rects[h.list.count - 1].x1, 8);
    EXPECT_FALSE(IsRefreshListFull(&h.list));
}

// A list marked full stands for the whole picture; growing it must not turn
// it into its stale entries plus one rectangle.
TEST_F(EngineTest, MarkedFullListStaysWholePictureWhenGrown) {
    RefreshList& list = d->refreshList;
    list.rects = static_cast<DirtyRect*>(std::calloc(4, sizeof(DirtyRect)));
    list.capacity = 4;
    AddDirtyRect(1, 1, 2, 2);
    AddDirtyRect(0, 0, W, H);  // the whole picture
    EXPECT_TRUE(IsRefreshListFull(&list));
    AddDirtyRect(3, 3, 2, 2);  // dropped
    // The mark for the whole picture is count being equal to capacity. Growing raises the
    // capacity, which would lift the mark by itself unless the list takes care to keep its
    // meaning.
    EXPECT_EQ(list.count, 4);
    BrushLayer(MakeBrush(Num(1), kRed, 2, 2), 14, 10);
    // This output type makes MarkDirtyRect record its rectangle. The type is switched back before
    // the flush so that the result reaches the window.
    d->output.outputType = display::kOutputBGPic;
    MarkDirtyRect(5, 5, 1, 1);  // grow 1
    EXPECT_GT(list.capacity, 4);
    MergeDirtyRects(&list);
    d->output.outputType = display::kOutputDisplay;
    FlushDirtyRects(&list);
    // Neither (15,11) nor (0,11) lies in any of the small rectangles added above, so both can
    // change only if the whole picture is refreshed.
    EXPECT_EQ(Shown(15, 11), kRed);
    EXPECT_EQ(Shown(0, 11), kGreen);
}

TEST_F(EngineTest, FlushRefreshesLiveEntriesOnly) {
    BrushLayer(MakeBrush(Num(1), kRed, W, H), 0, 0);
    ListHolder h(8);
    AddRefreshRect(&h.list, 0, 0, 2, 2, 0);
    AddRefreshRect(&h.list, 2, 0, 2, 2, 0);
    AddRefreshRect(&h.list, 10, 10, 2, 2, 0);
    MergeDirtyRects(&h.list);
    FlushDirtyRects(&h.list);
    // The first two entries join into columns 0 to 3, so (3,1) is reached through the surviving
    // entry. (5,5) is in no entry and keeps the fill colour.
    EXPECT_EQ(Shown(3, 1), kRed);
    EXPECT_EQ(Shown(11, 11), kRed);
    EXPECT_EQ(Shown(5, 5), 0x123456u);
}

TEST(DirtyRects, RectangleHelpers) {
    int32_t x = 2, y = 3, w = 4, h = 5;
    UnionRect(&x, &y, &w, &h, 0, 6, 3, 10);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 3, 6, 13}));
    // The arguments are inclusive corners, not sizes: sharing the single pixel (10,10) counts as
    // overlap, while a start at column 11 does not.
    EXPECT_EQ(RectsOverlap(0, 0, 10, 10, 10, 10, 12, 12), 1);
    EXPECT_EQ(RectsOverlap(0, 0, 10, 10, 11, 0, 12, 12), 0);
    x = -3, y = -1, w = 10, h = 10;
    ClipRectToBounds(5, 6, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 5, 6}));
    int32_t sx, sy, sw, sh;
    // Both inclusive corners are scaled and the size follows from them. Columns 3 to 6 become 6 to
    // 12, which is 7 wide; rows 3 to 6 become 1.5, rounded to 2, and 3, which is 2 high.
    ScaleRect(3, 3, 4, 4, &sx, &sy, &sw, &sh, 2.0, 0.5);
    EXPECT_EQ((std::vector<int32_t>{sx, sy, sw, sh}), (std::vector<int32_t>{6, 2, 7, 2}));
}

}  // namespace
}  // namespace tb::test
