// The purge of hidden text objects without a script library or the text
// engine: a hidden object that no layer shows goes with its object data;
// one a layer still shows and a visible one stay.
#include <gtest/gtest.h>

#include "kernel/errors.h"
#include "layers/engine/engine_fixture.h"
#include "scene/pictures/shown_by_layers.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/text_objects.h"
#include "kernel/script_data.h"

namespace tb::test {
namespace {

class TextObjectPurgeTest : public EngineTest {
protected:
    void TearDown() override {
        kernel::SetScriptDataRelease({});
        text::DestroyAllTextObjects();
        EngineTest::TearDown();
    }
    text::TextObject* Make(int32_t id, bool hidden) {
        auto* o = new text::TextObject;
        kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, id);
        o->hidden = hidden ? 1 : 0;
        text::AppendTextObject(o);
        return o;
    }
    static bool Exists(int32_t id) {
        text::TextObject* o = nullptr;
        return text::FindTextObjectRecord(Num(id), kernel::LOOKUP_HIDDEN, &o) == ERR_NONE;
    }
};

TEST_F(TextObjectPurgeTest, HiddenObjectsNoLayerShowsGo) {
    int released = 0;
    kernel::SetScriptDataRelease({.freeObjectData = [&](kernel::ObjectDataItem* head) { released += head != nullptr; }, .dupObjectData = nullptr, .releaseRef = nullptr});
    kernel::ObjectDataItem* fakeData = reinterpret_cast<kernel::ObjectDataItem*>(&released);
    Make(1, true)->header.data = fakeData;
    Make(2, true);
    AddLayer(bg, layers::LAYER_TEXTOBJECT, Num(2));
    Make(3, false);
    Make(4, true);
    image::PurgeHiddenObjects(image::PURGE_TEXTOBJECTS);
    EXPECT_FALSE(Exists(1));
    EXPECT_TRUE(Exists(2));
    EXPECT_TRUE(Exists(3));
    EXPECT_FALSE(Exists(4));
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace tb::test
