// Which shapes the polygon path draws and which the outline renderer draws.
#include <gtest/gtest.h>

#include "draw/style.h"
#include "kernel/args.h"
#include "scene/layers/transform.h"
#include "libs/draw/draw_bindings.h"
#include "stdlib/system/system_library.h"

namespace tb::libs {
namespace {

TEST(LineBased, DecisionTable) {
    kernel::SetAppletVersion(0, 0, 0);
    stdlib::SystemState().lineBasedShapes = 0;
    draw::DrawStyle plain, aa;
    aa.formFlags = draw::FORM_ANTIALIAS;
    EXPECT_EQ(CurvedLineBased(plain), 1);
    EXPECT_EQ(CurvedLineBased(aa), 0);

    layers::TransformRecord id, turned;
    turned.m11 = 0.0, turned.m12 = 1.0, turned.m21 = -1.0, turned.m22 = 0.0;
    const int32_t none[4] = {0, 0, 0, 0}, round[4] = {20, 0, 0, 0};
    draw::DrawStyle filled = plain, filledAA = aa, wide = plain, wideAA = aa;
    filled.fillStyle = filledAA.fillStyle = draw::FILLCOLOR;
    wide.lineWidth = wideAA.lineWidth = 3;
    const struct {
        const draw::DrawStyle* style;
        const int32_t* corners;
        const layers::TransformRecord* t;
        int32_t expect;
    } rows[] = {
        {&filled, none, &id, 0},       // fast box or plain box
        {&filledAA, none, &id, 1},     // anti-aliased: polygon path
        {&plain, none, &id, 0},        // thin outline
        {&wide, none, &id, 1},         // wide outline: polygon path
        {&filled, none, &turned, 1},   // turned
        {&filled, round, &id, 1},      // rounded, hard edges
        {&filledAA, round, &id, 0},    // rounded, anti-aliased: outline renderer
        {&wideAA, round, &turned, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(BoxLineBased(*r.style, r.corners, *r.t), r.expect);

    // Applets older than 6.0 and the legacy control keep curves line based.
    kernel::SetAppletVersion(1, 5, 0);
    EXPECT_EQ(CurvedLineBased(aa), 1);
    EXPECT_EQ(BoxLineBased(filledAA, round, id), 1);
    kernel::SetAppletVersion(0, 0, 0);
    stdlib::SystemState().lineBasedShapes = 1;
    EXPECT_EQ(CurvedLineBased(aa), 1);
    EXPECT_EQ(BoxLineBased(filledAA, round, id), 1);
    stdlib::SystemState().lineBasedShapes = 0;
}

}  // namespace
}  // namespace tb::libs
