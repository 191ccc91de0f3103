// The graphics output state: the frame-rate limit, the mask mode and alpha
// intensity, colour helpers, and the set-up and release of the output
// objects (placeholder display, clip regions, pointer images, asynchronous
// draws).
#include "scene/put/graphics_state.h"

#include <cstdlib>
#include <cstring>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "gfx/gfx_cache.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/display_tags.h"
#include "scene/target/output_target.h"
#include "scene/put/pointer_image.h"
#include "scene/redirect/redirect.h"
#include "scene/compositor/safe_blt.h"

namespace tb::output {

using namespace tb::gfx;
using namespace tb::display;

using gfx::BitmapHandle;

// 12-bit colours 0xRGB.
const uint16_t kRandomColors[kRandomColorCount] = {
    0xCCC, 0x000, 0xFFF, 0x888, 0xA20, 0xD50, 0xEB0, 0x080, 0x6B0, 0x170, 0x5BC, 0x367,
    0x07B, 0x048, 0xE88, 0xB55, 0xE72, 0xC64, 0x820, 0xFB7, 0x90F, 0x60C, 0xB70, 0x950,
    0xFA5, 0xD84, 0x9B9, 0x686, 0x4A7, 0x175, 0x333, 0xEEE, 0x666, 0x000, 0x777, 0x240,
    0x620, 0x510, 0x750, 0x540, 0x350, 0x030, 0x256, 0x133, 0x035, 0x024, 0x744, 0x522,
    0x731, 0x632, 0x410, 0x753, 0x407, 0x306, 0x530, 0x420, 0x752, 0x642, 0x454, 0x343,
    0x253, 0x032, 0x111, 0x777, 0xFF0, 0xEE0, 0xDD0, 0xCC0, 0xBB0, 0xAA0, 0x990, 0x880,
    0x770, 0x660, 0x550, 0x440, 0x330, 0x220, 0x110, 0xF00, 0xE00, 0xD00, 0xC00, 0xB00,
    0xA00, 0x900, 0x800, 0x700, 0x600, 0x500, 0x400, 0x300, 0x200, 0x0F0, 0x0E0, 0x0D0,
    0x0C0, 0x0B0, 0x0A0, 0x090, 0x080, 0x070, 0x060, 0x050, 0x040, 0x030, 0x020, 0x010,
    0x00F, 0x00E, 0x00D, 0x00C, 0x00B, 0x00A, 0x009, 0x008, 0x007, 0x006, 0x005, 0x004,
    0x003, 0x002, 0x0FF, 0x0EE, 0x0DD, 0x0CC, 0x0BB, 0x0AA, 0x099, 0x088, 0x077, 0x066,
    0x055, 0x044, 0x033, 0x022, 0x011, 0xF0F, 0xE0E, 0xD0D, 0xC0C, 0xB0B, 0xA0A, 0x909,
    0x808, 0x707, 0x606, 0x505, 0x404, 0x303, 0x202, 0x101, 0xFFF, 0xFFE, 0xFFD, 0xFFC,
    0xFFB, 0xFFA, 0xFF9, 0xFF8, 0xFF7, 0xFF6, 0xFF5, 0xFF4, 0xFF3, 0xFF2, 0xFF1, 0xFF0,
    0xFFF, 0xEEE, 0xDDD, 0xCCC, 0xBBB, 0xAAA, 0x999, 0x888, 0x777, 0x666, 0x555, 0x444,
    0x333, 0x222, 0x111, 0xF77, 0xF87, 0xFA7, 0xFB7, 0xFC7, 0xFD7, 0xFF7, 0xEF7, 0xDF7,
    0xBF7, 0xAF7, 0x9F7, 0x8F7, 0x7F8, 0x7F9, 0x7FA, 0x7FC, 0x7FD, 0x7FE, 0x7EF, 0x7DF,
    0x7CF, 0x7BF, 0x79F, 0x78F, 0x77F, 0x97F, 0xA7F, 0xB7F, 0xC7F, 0xE7F, 0xF7F, 0xF00,
    0xF20, 0xF50, 0xF70, 0xFA0, 0xFC0, 0xFE0, 0xDF0, 0xBF0, 0x8F0, 0x6F0, 0x3F0, 0x1F0,
    0x0F1, 0x0F4, 0x0F6, 0x0F9, 0x0FB, 0x0FD, 0x0EF, 0x0BF, 0x09F, 0x07F, 0x04F, 0x02F,
    0x00F, 0x30F, 0x50F, 0x80F, 0xA0F, 0xC0F,
};

// The display is looked up on each call, so the wait follows whichever one is current at that
// moment. The software path of FlipCurrentDoubleBuffer comes through here with flag 0.
void WaitVBlank(int32_t flag) {
    if (display::DisplayRecord* d = display::CurrentDisplay()) display::WaitDisplayFrame(d, flag);
}

// Blends blue, green and red separately, at shifts 0, 8 and 16. Ratio 0 gives a and 256 gives
// exactly b, so 255 is not quite the full step: from 0 to 255 it yields 65025 >> 8 = 254.
uint32_t MixColors(uint32_t a, uint32_t b, int32_t ratio) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t ca = static_cast<int32_t>((a >> shift) & 255);
        const int32_t cb = static_cast<int32_t>((b >> shift) & 255);
        // The difference is signed, and the shift rounds it down rather than towards zero. Going
        // from 255 to 0 at ratio 128 gives -32640 >> 8 = -128, hence 127.
        const int32_t c = ca + ((ratio * (cb - ca)) >> 8);
        // The mask keeps a channel from spilling into its neighbour, but it wraps instead of
        // clamping: with a ratio of 512, 0 towards 200 gives 400, stored as 144. Ratios from 0 to
        // 256 stay in range.
        out |= (static_cast<uint32_t>(c) & 255u) << shift;
    }
    return out;
}

uint32_t RealColorForDepth(uint32_t colour, uint32_t depth) {
    const uint32_t r = (colour >> 16) & 255, g = (colour >> 8) & 255, b = colour & 255;
    // Low bits are cleared, not filled from the high ones, so white becomes 0xF8F8F8 here and
    // 0xF8FCF8 at depth 16, where green keeps six bits. Both cases also drop the top byte, while
    // other depths return the colour untouched.
    if (depth == 15) return (r & 0xF8) << 16 | (g & 0xF8) << 8 | (b & 0xF8);
    if (depth == 16) return (r & 0xF8) << 16 | (g & 0xFC) << 8 | (b & 0xF8);
    return colour;
}

uint32_t RandomColorAt(double u) {
    // Scaling and truncating gives each entry an equal share of [0, 1): u = 0.02 gives 4.92, so
    // index 4, the entry 0xA20.
    int index = static_cast<int>(u * kRandomColorCount);
    // The two limits keep the table access in bounds for a u just outside the range; u = 1.0 would
    // give 246 and is taken back to 245.
    if (index < 0) index = 0;
    if (index >= kRandomColorCount) index = kRandomColorCount - 1;
    const uint32_t c = kRandomColors[index];
    const uint32_t r = (c >> 8) & 15, g = (c >> 4) & 15, b = c & 15;
    // Multiplying by 17 repeats the hex digit, so 0 stays 0 and 15 reaches 255; 0xA20 becomes
    // 0xAA2200.
    return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
}

void SetIdentityMatrix(double m[4]) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
}

// Returns 1 when the tag was answered and 0 for other tags, leaving *value untouched then. The
// fields are widened through a signed type, so a negative setting keeps its sign.
int GraphicsAttrGetter(void*, uint32_t tag, kernel::AttrValue* value) {
    if (tag == kernel::RTA_MASKMODE) {
        *value = static_cast<kernel::AttrValue>(static_cast<intptr_t>(Graphics().maskMode));
        return 1;
    }
    if (tag == kernel::RTA_ALPHAINTENSITY) {
        *value = static_cast<kernel::AttrValue>(static_cast<intptr_t>(Graphics().alphaIntensity));
        return 1;
    }
    return 0;
}

// Mirrors the getter's tags and return values. The value is narrowed to 32 bits and stored as
// given, with no range check, so users of these fields see exactly what was set.
int GraphicsAttrSetter(void*, uint32_t tag, kernel::AttrValue value) {
    if (tag == kernel::RTA_MASKMODE) {
        Graphics().maskMode = static_cast<int32_t>(static_cast<intptr_t>(value));
        return 1;
    }
    if (tag == kernel::RTA_ALPHAINTENSITY) {
        Graphics().alphaIntensity = static_cast<int32_t>(static_cast<intptr_t>(value));
        return 1;
    }
    return 0;
}

ErrorCode InitGraphicsOutput() {
    // The mask-mode and alpha-intensity attributes are answered here.
    if (const ErrorCode err = kernel::AddAttrGetter(GraphicsAttrGetter)) return err;
    if (const ErrorCode err = kernel::AddAttrSetter(GraphicsAttrSetter)) return err;
    // This step reports failure through its result rather than an error code, so it is mapped to
    // ERR_MEM; the tag templates and output reference are then not set up.
    if (!CreatePlaceholderDisplay()) return ERR_MEM;
    layers::ResetDisplayTagTemplates();
    InstallOutputReference();
    return ERR_NONE;
}

// Runs after InitGraphicsOutput. The first registration that fails ends the routine with its
// error, and the lists after it stay unregistered.
ErrorCode InitGraphicsObjectLists() {
    if (ErrorCode err = RegisterClipRegionList()) return err;
    if (ErrorCode err = RegisterAsyncDrawList()) return err;
    if (ErrorCode err = RegisterPointerImageList()) return err;
    return ERR_NONE;
}

// Counterpart of both set-up routines. It also releases the gfx cache and the blit work plane,
// which neither of them names, and leaves the placeholder display, created before the object
// lists, until last.
void FreeGraphicsOutput() {
    FreeGfxCache();
    FreeAllClipRegions();
    FreeAllPointerImages();
    FreeBlitWorkPlane();
    FreePlaceholderDisplay();
}

}  // namespace tb::output
