// The object moves without a script library: a layer moved to its end along
// the path, the move-queue runner, and the errors of a move.
#include <gtest/gtest.h>

#include "anim/move_queue_run.h"
#include "anim/object_moves.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_order.h"

namespace tb::test {
namespace {

// Drives layer moves from start to finish and checks where the layer ends up, what error code
// comes back and how often the pump is asked. Each test first puts brush layers on the engine from
// the fixture, then either fills an ObjectMoveRequest for MoveObject or adds entries to a queue
// for RunMoveQueue. Results are read back through the layer pointers, so the layers have to exist
// before the move is run.
class ObjectMovesTest : public EngineTest {};

TEST_F(ObjectMovesTest, LayerMovesToItsEnd) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    layers::tbLayer* layer = BrushLayer(brush, 1, 1);
    int pumped = 0;
    anim::ObjectMoveRequest r;
    r.type = kernel::OBJ_LAYER;
    r.layerIndex = 1;
    r.x1 = layers::kKeepPosition;
    r.y1 = layers::kKeepPosition;
    r.x2 = 9;
    r.y2 = 6;
    r.speed = 3;
    // The comma expression counts the call and then returns false, which lets the move carry on.
    r.pump = [&](ErrorCode*) { return ++pumped, false; };
    void* handle = nullptr;
    ASSERT_EQ(anim::MoveObject(r, &handle), ERR_NONE);
    EXPECT_EQ(handle, nullptr);
    // More than one pump call shows that the way from 1, 1 to 9, 6 is taken in steps, not in a
    // single jump.
    EXPECT_GT(pumped, 1);
    EXPECT_EQ(layer->original->x, 9);
    EXPECT_EQ(layer->original->y, 6);
}

TEST_F(ObjectMovesTest, PumpStopsTheMove) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    layers::tbLayer* layer = BrushLayer(brush, 0, 0);
    anim::ObjectMoveRequest r;
    r.type = kernel::OBJ_LAYER;
    r.layerIndex = 1;
    r.x2 = 14;
    r.speed = 1;
    // Returning true ends the move, and the value left in error becomes the result of MoveObject.
    // With ERR_NONE the move reports success although the layer is still short of x 14.
    r.pump = [](ErrorCode* error) { return *error = ERR_NONE, true; };
    void* handle = nullptr;
    EXPECT_EQ(anim::MoveObject(r, &handle), ERR_NONE);
    EXPECT_LT(layer->original->x, 14);
}

TEST_F(ObjectMovesTest, Errors) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    BrushLayer(brush, 0, 0);
    struct Case {
        const char* name;
        uint32_t type;
        int32_t layerIndex;
        int32_t speed;
        bool layersOn;
        ErrorCode want;
    };
    // One layer exists, so index 1 is valid and index 2 is the first one past the top.
    const Case cases[] = {
        {"a layer past the top", kernel::OBJ_LAYER, 2, layers::kNormalSpeed, true, ERR_LAYERRANGE},
        {"a layer with layers off", kernel::OBJ_LAYER, 1, layers::kNormalSpeed, false, ERR_NOLAYERS},
        {"a speed below 1", kernel::OBJ_LAYER, 1, 0, true, ERR_WRONGUSAGE},
        {"an object type that does not move", kernel::OBJ_TEXTOBJECT + 100, 0, layers::kNormalSpeed, true,
         ERR_WRONGUSAGE},
        {"a missing brush", kernel::OBJ_BRUSH, 0, layers::kNormalSpeed, true, ERR_FINDBRUSH},
    };
    for (const Case& c : cases) {
        // Set again for every row, so the row with layers off does not affect those after it.
        d->output.layersOn = c.layersOn ? 1 : 0;
        anim::ObjectMoveRequest r;
        r.type = c.type;
        // Only brush 1 was made, so id 7 gives the missing brush for the last row; the layer rows
        // pick their target by layerIndex.
        r.id = Num(7);
        r.layerIndex = c.layerIndex;
        r.x2 = 5;
        r.speed = c.speed;
        void* handle = nullptr;
        EXPECT_EQ(anim::MoveObject(r, &handle), c.want) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
    }
}

TEST_F(ObjectMovesTest, QueueMovesLayersAndHidesThem) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    layers::tbLayer* a = BrushLayer(brush, 0, 0);
    layers::tbLayer* b = BrushLayer(brush, 4, 4);
    kernel::ObjectID qid{};
    layers::MoveQueue* q = nullptr;
    ASSERT_EQ(layers::AddMoveQueue(&qid, &q), ERR_NONE);
    layers::MoveEntry move;
    move.type = anim::MQ_LAYER;
    // For layer entries the target is the layer's number counted from 1: 1 is a, 2 is b.
    move.target = Num(1);
    move.x = 8;
    move.y = 3;
    ASSERT_EQ(layers::AddMoveEntry(q, move), ERR_NONE);
    layers::MoveEntry hide;
    hide.type = anim::MQ_HIDELAYER;
    hide.target = Num(2);
    ASSERT_EQ(layers::AddMoveEntry(q, hide), ERR_NONE);
    EXPECT_EQ(anim::RunMoveQueue(q), ERR_NONE);
    EXPECT_EQ(a->original->x, 8);
    EXPECT_EQ(a->original->y, 3);
    EXPECT_EQ(b->hidden, 1);
    // A layer index past the top fails the run.
    layers::MoveEntry bad;
    bad.type = anim::MQ_LAYER;
    bad.target = Num(9);
    ASSERT_EQ(layers::AddMoveEntry(q, bad), ERR_NONE);
    EXPECT_EQ(anim::RunMoveQueue(q), ERR_LAYERRANGE);
    // The test frees the queue itself, after the last run that uses it.
    layers::FreeMoveQueue(q);
}

}  // namespace
}  // namespace tb::test
