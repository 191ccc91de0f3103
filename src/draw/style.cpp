/*
 * Holds the one draw style of the process, brings a style's fields into range when asked, and
 * serves angle tables built on first use.
 */
#include "draw/style.h"

#include <cmath>

namespace tb::draw {

namespace {

// One per process: the drawing style the script set applies to every output.
DrawStyle g_style;

struct AngleTables {
    double cosv[361];
    double negSin[361];
    AngleTables() {
        constexpr double kRad = 0.017453292519943295;
        for (int i = 0; i <= 360; ++i) {
            cosv[i] = std::cos((i == 0 ? 360 : i) * kRad);
            // Relies on sin(360 - i) = -sin(i): entry 90 is sin(270 degrees), which is -1.
            negSin[i] = std::sin((360 - i) * kRad);
        }
    }
};

const AngleTables& Tables() {
    static const AngleTables t;
    return t;
}

}  // namespace

DrawStyle* GetDrawStyle() { return &g_style; }
void ResetDrawStyle() { g_style = DrawStyle{}; }

void ClampDrawStyle(DrawStyle* s) {
    if (s->lineWidth < 1) s->lineWidth = 1;
    if (s->shadowSize < 1) s->shadowSize = 1;
    if (s->shadowSize > 64) s->shadowSize = 64;
    if (s->edgeSize < 1) s->edgeSize = 1;
    if (s->edgeSize > 64) s->edgeSize = 64;
    // An unknown direction takes the default, not the nearest limit: 9 becomes 3, not 7.
    if (s->shadowDirection > 7) s->shadowDirection = 3;
    if (s->fillStyle > 3) s->fillStyle = FILLNONE;
}

const double* CosTable() { return Tables().cosv; }
const double* NegSinTable() { return Tables().negSin; }

}  // namespace tb::draw
