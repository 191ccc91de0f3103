/*
 * Gives scripts their colour arithmetic, frame pacing and refresh holding, and wires the graphics
 * commands into the interpreter. Commands check their arguments, compute through small helpers
 * such as MixColors, and return either a count of pushed results or an ERR_ code. One process-wide
 * state record holds the frame limit and the two drawing attributes, and it is shared by the
 * limiter, the commands and the attribute accessors. OpenGraphicsLibrary sets up the placeholder
 * display, templates, command table and lists in a fixed order, and CloseGraphicsLibrary releases
 * what was built up.
 */
#include "gfx/output/graphics_library.h"

#include <cstdlib>
#include <cstring>

#include "gfx/bitmap.h"
#include "gfx/gfx_cache.h"
#include "gfx/output/async_draw.h"
#include "gfx/output/clip_region.h"
#include "gfx/output/display_tags.h"
#include "display/display.h"
#include "display/screen/screen.h"
#include "image/bgpic.h"
#include "gfx/output/get_attribute.h"
#include "gfx/output/output_link.h"
#include "gfx/output/pointer_image.h"
#include "gfx/output/redirect.h"
#include "gfx/output/safe_blt.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "platform/time_locale.h"
#include "platform/timers.h"
#include "vm/api.h"

namespace tb::gfx {

namespace {

// Graphics() hands out this one instance by reference, so a change made through it is seen at once
// by the frame limiter and the attribute accessors.
GraphicsState g_state;

uint32_t ColourArg(vm::ScriptState* L, int index) { return vm::CheckInteger(L, index); }

// Reads a general number and reduces it to 32 bits, whereas ColourArg takes the integer reader's
// result as an unsigned colour.
int32_t IntArg(vm::ScriptState* L, int index) { return kernel::TruncateToInt32(vm::CheckNumber(L, index)); }

// The value travels as a double so that colours with the top bit set stay positive: 0xFF000000
// arrives as 4278190080. The returned 1 is the result count that the commands pass on.
uint32_t PushUnsigned(vm::ScriptState* L, uint32_t value) {
    vm::PushNumber(L, static_cast<double>(value));
    return 1;
}

}  // namespace

GraphicsState& Graphics() { return g_state; }

// Sleeps for what is left of the current frame, then stamps the display. With a limit of 50 a
// frame is 20000 microseconds; if 12500 have passed, the delay is 7500 / 1000 = 7 ms, the fraction
// being dropped. Without force, a display that is not open is left alone, stamp included.
void LimitFrameRate(vm::ScriptState*, display::DisplayRecord* d, int32_t force) {
    if (!d || (!force && d->state != display::DISPSTATE_OPEN)) return;
    platform::TimePair now;
    platform::GetSysTime(&now);
    const platform::TimePair last{d->lastFrameTime.seconds, d->lastFrameTime.microseconds};
    platform::TimePair elapsed = now;
    platform::SubTime(&elapsed, &last);
    const uint32_t frameMicros = 1000000u / uint32_t(g_state.fpsLimit < 1 ? 60 : g_state.fpsLimit);
    if (elapsed.seconds == 0 && elapsed.micros < frameMicros) {
        platform::DelayMS(int32_t((frameMicros - elapsed.micros) / 1000));
        // The clock is read again so that the stamp marks the end of the wait. With the earlier
        // reading, the time slept would count as elapsed in the next frame and shorten its delay.
        platform::GetSysTime(&now);
    }
    d->lastFrameTime = display::EventStamp{now.seconds, now.micros};
}

void WaitVBlank(vm::ScriptState* L, int32_t flag) {
    if (display::DisplayRecord* d = display::CurrentDisplay()) display::WaitDisplayFrame(L, d, flag);
}

// Moves each channel of a towards b by ratio / 256 and leaves the alpha byte 0. The shift rounds
// down, so at ratio 255 a channel going from 0 to 255 ends at 254, while one going from 255 to 0
// does reach 0.
uint32_t MixColors(uint32_t a, uint32_t b, int32_t ratio) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t ca = static_cast<int32_t>((a >> shift) & 255);
        const int32_t cb = static_cast<int32_t>((b >> shift) & 255);
        const int32_t c = ca + ((ratio * (cb - ca)) >> 8);
        out |= (static_cast<uint32_t>(c) & 255u) << shift;
    }
    return out;
}

// Drops the low bits that a 15- or 16-bit screen cannot hold: white at depth 16 becomes 0xF8FCF8.
// Those two depths also clear the alpha byte; other depths return the colour unchanged.
uint32_t RealColorForDepth(uint32_t colour, uint32_t depth) {
    const uint32_t r = (colour >> 16) & 255, g = (colour >> 8) & 255, b = colour & 255;
    if (depth == 15) return (r & 0xF8) << 16 | (g & 0xF8) << 8 | (b & 0xF8);
    if (depth == 16) return (r & 0xF8) << 16 | (g & 0xFC) << 8 | (b & 0xF8);
    return colour;
}

// Maps u in 0..1 to a table entry. The index is limited at both ends, so u = 1.0 picks the last
// entry rather than one past it. Entries hold four bits per channel, and multiplying by 17 spreads
// them over the full byte: 8 becomes 136 and 15 becomes 255.
uint32_t RandomColorAt(double u) {
    int index = static_cast<int>(u * kRandomColorCount);
    if (index < 0) index = 0;
    if (index >= kRandomColorCount) index = kRandomColorCount - 1;
    const uint32_t c = kRandomColors[index];
    const uint32_t r = (c >> 8) & 15, g = (c >> 4) & 15, b = c & 15;
    return (r * 17) << 16 | (g * 17) << 8 | (b * 17);
}

// The handle is pushed only when the number is 0 and a handle exists; with neither, the script
// receives the number 0.
void PushObjectID(vm::ScriptState* L, const kernel::ObjectID* id) {
    if (id->id != 0 || !id->handle)
        vm::PushNumber(L, id->id);
    else
        vm::PushPointer(L, id->handle);
}

void SetIdentityMatrix(double m[4]) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
}

// Options are read only if index is exactly the top of the stack. Otherwise the three outputs stay
// as they were, so the caller must fill in defaults first. A plain number or nil sets the quality
// alone, nil meaning 90.
void ParseImageSaveOptions(vm::ScriptState* L, int index, int32_t* quality, int32_t* colours, int32_t* dither) {
    if (vm::GetStackTop(L) != index) return;
    if (vm::GetValueType(L, index) == vm::TYPE_TABLE) {
        kernel::GetFieldNum(L, index, "quality", quality, nullptr);
        kernel::GetFieldNum(L, index, "colors", colours, nullptr);
        kernel::GetFieldNum(L, index, "dither", dither, nullptr);
        return;
    }
    *quality = vm::GetValueType(L, index) == vm::TYPE_NIL ? 90 : IntArg(L, index);
}

// Returns 1 if the tag was handled and 0 if it belongs to someone else. Going through intptr_t
// keeps the sign of a negative value, which the setter's matching casts restore.
int GraphicsAttrGetter(void*, uint32_t tag, kernel::AttrValue* value) {
    if (tag == kernel::RTA_MASKMODE) {
        *value = static_cast<kernel::AttrValue>(static_cast<intptr_t>(g_state.maskMode));
        return 1;
    }
    if (tag == kernel::RTA_ALPHAINTENSITY) {
        *value = static_cast<kernel::AttrValue>(static_cast<intptr_t>(g_state.alphaIntensity));
        return 1;
    }
    return 0;
}

int GraphicsAttrSetter(void*, uint32_t tag, kernel::AttrValue value) {
    if (tag == kernel::RTA_MASKMODE) {
        g_state.maskMode = static_cast<int32_t>(static_cast<intptr_t>(value));
        return 1;
    }
    if (tag == kernel::RTA_ALPHAINTENSITY) {
        g_state.alphaIntensity = static_cast<int32_t>(static_cast<intptr_t>(value));
        return 1;
    }
    return 0;
}

uint32_t CmdRed(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, (ColourArg(L, 1) >> 16) & 255);
}

uint32_t CmdGreen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, (ColourArg(L, 1) >> 8) & 255);
}

uint32_t CmdBlue(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, ColourArg(L, 1) & 255);
}

uint32_t CmdRGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const auto r = static_cast<uint32_t>(IntArg(L, 1));
    const auto g = static_cast<uint32_t>(IntArg(L, 2));
    const auto b = static_cast<uint32_t>(IntArg(L, 3));
    return PushUnsigned(L, r << 16 | g << 8 | b);
}

// The alpha is ORed into bits 24..31, so the colour should arrive with that byte clear: 128 and
// 0xFF0000 give 0x80FF0000.
uint32_t CmdARGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const auto a = static_cast<uint32_t>(IntArg(L, 1));
    return PushUnsigned(L, ColourArg(L, 2) | a << 24);
}

uint32_t CmdSetFPSLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t fps = IntArg(L, 1);
    g_state.fpsLimit = fps < 1 ? 60 : fps;
    return 0;
}

uint32_t CmdGetFPSLimit(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, g_state.fpsLimit);
    return 1;
}

uint32_t CmdGetRealColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return PushUnsigned(L, RealColorForDepth(ColourArg(L, 1), OSGetPixelDepth()));
}

uint32_t CmdMixRGB(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t a = ColourArg(L, 1), b = ColourArg(L, 2);
    int32_t wasPercent = 0;
    const double ratio = kernel::GetNumOrPercentArg(L, 3, 255, 0, &wasPercent);
    // Written as a negated range test so that NaN fails it too; converting NaN to an integer in
    // the next step would be undefined.
    if (!(ratio >= 0.0 && ratio <= 255.0)) return ERR_WRONGUSAGE;
    return PushUnsigned(L, MixColors(a, b, static_cast<int32_t>(ratio)));
}

uint32_t CmdDumpVideoTime(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, -1);
    return 1;
}

uint32_t CmdGetRandomColor(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    return PushUnsigned(L, RandomColorAt(drand48()));
}

uint32_t CmdGetPen(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    int32_t pen = IntArg(L, 1);
    const image::BGPicNode* pic = display::Displays().outputBGPic;
    if (!pic || !pic->palette) {
        vm::PushNumber(L, -1);
        return 1;
    }
    // Pen numbers outside the palette are pulled to the nearest end, so -5 reads entry 0 and 300
    // reads entry 255. The -1 result is kept for a missing picture or palette.
    pen = pen < 0 ? 0 : pen > 255 ? 255 : pen;
    return PushUnsigned(L, pic->palette[pen]);
}

uint32_t CmdVWait(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    WaitVBlank(L, 0);
    return 0;
}

// Sets the refresh hold only for a display that is autoscaled or when forced. In other cases it
// returns 0 without holding, and CmdEndRefresh then does nothing, so scripts can pair the two
// calls regardless of the display's mode.
uint32_t CmdBeginRefresh(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return 0;
    int32_t force = kernel::TruncateToInt32(vm::OptNumber(L, 1, 0));
    if (d->flags & display::DISPF_ADAPTERWHOLEWINDOW) force = 1;
    const bool scaled = d->autoScale && d->scaleWidth && d->scaleHeight;
    if (!scaled && !force) return 0;
    // A hold is refused while output is redirected, and the error names the redirection that has
    // to end first. Brush output is shared by double buffering, animations and brushes, hence the
    // further tests inside that case.
    switch (d->outputType) {
    case kOutBGPic: return ERR_SELECTBG;
    case kOutBrush: {
        if (d->doubleBuffer) return ERR_ENDDOUBLEBUFFER;
        const image::BGPicNode* owner = display::Displays().outputBGPic;
        return owner && owner->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    case kOutMask: return ERR_SELECTMASK;
    case kOutAlphaChannel: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    // The hold is a flag, not a counter, so a second begin before the end is an error.
    if (d->refreshHold) return ERR_WRONGUSAGE;
    d->refreshHold = 1;
    return 0;
}

uint32_t CmdEndRefresh(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->refreshHold) return 0;
    // Cleared before the refresh, so the hold is gone even when RefreshDisplay returns an error.
    d->refreshHold = 0;
    return display::RefreshDisplay(L, d, 0);
}

// The table is writable because SetGraphicsCommand swaps functions in it. The null pair ends the
// list. kGraphicsCommandCount must match the named entries: too small does not compile, too large
// leaves null names that SetGraphicsCommand would pass to strcmp.
vm::CommandEntry kGraphicsCommands[kGraphicsCommandCount + 1] = {
    {"Red", CmdRed},
    {"Green", CmdGreen},
    {"Blue", CmdBlue},
    {"RGB", CmdRGB},
    {"ARGB", CmdARGB},
    {"MovePointer", CmdMovePointer},
    {"HidePointer", CmdHidePointer},
    {"SetPointer", CmdSetPointer},
    {"ShowPointer", CmdShowPointer},
    {"GetAttribute", CmdGetAttribute},
    {"GetPen", CmdGetPen},
    {"VWait", CmdVWait},
    {"SetFPSLimit", CmdSetFPSLimit},
    {"GetFPSLimit", CmdGetFPSLimit},
    {"IsPicture", CmdIsPicture},
    {"GetRealColor", CmdGetRealColor},
    {"SaveSnapshot", CmdSaveSnapshot},
    {"MixRGB", CmdMixRGB},
    {"CreateClipRegion", CmdCreateClipRegion},
    {"SetClipRegion", CmdSetClipRegion},
    {"FreeClipRegion", CmdFreeClipRegion},
    {"CreatePointer", CmdCreatePointer},
    {"FreePointer", CmdFreePointer},
    {"AsyncDrawFrame", CmdAsyncDrawFrame},
    {"CancelAsyncDraw", CmdCancelAsyncDraw},
    {"FinishAsyncDraw", CmdFinishAsyncDraw},
    {"DumpVideoTime", CmdDumpVideoTime},
    {"GetRandomColor", CmdGetRandomColor},
    {"SetDrawTagsDefault", CmdSetDrawTagsDefault},
    {"BeginRefresh", CmdBeginRefresh},
    {"EndRefresh", CmdEndRefresh},
    {nullptr, nullptr},
};

// Replaces the function behind an existing name; an unknown name changes nothing and is not
// reported.
void SetGraphicsCommand(const char* name, vm::NativeFunction function) {
    for (int i = 0; i < kGraphicsCommandCount; ++i)
        if (std::strcmp(kGraphicsCommands[i].name, name) == 0) kGraphicsCommands[i].function = function;
}

// Each failing step returns at once and leaves the earlier steps in place. The placeholder display
// comes first, so running out of memory there stops the opener before anything is registered.
uint32_t OpenGraphicsLibrary(vm::ScriptState* L) {
    if (!CreatePlaceholderDisplay()) return ERR_MEM;
    ResetDisplayTagTemplates();
    RegisterGraphicsAttributeRows();
    RegisterRedirectCommands();
    InstallOutputReference();
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kGraphicsCommands, 0);
    vm::SetStackTop(L, -2);
    if (uint32_t err = kernel::RegisterLibraryName(kGraphicsCommands, "graphics")) return err;
    vm::RegisterConstants(L, kGraphicsConstants, 0);
    if (uint32_t err = RegisterClipRegionList()) return err;
    if (uint32_t err = RegisterAsyncDrawList()) return err;
    if (uint32_t err = RegisterPointerImageList()) return err;
    SafeBltServices& blt = GetSafeBltServices();
    // The default is installed only into an empty slot, so a blitter set beforehand survives. It
    // ignores the flags word and the two trailing bitmaps and passes 0 as the last argument.
    if (!blt.bltToDisplay)
        blt.bltToDisplay = [](BitmapHandle* bm, int32_t sx, int32_t sy, display::DisplayRecord* d, int32_t dx,
                              int32_t dy, int32_t w, int32_t h, int32_t scaleW, int32_t scaleH, uint32_t,
                              BitmapHandle*, BitmapHandle*) {
            display::BltToDisplay(bm, sx, sy, d, dx, dy, w, h, scaleW, scaleH, 0);
        };
    return 0;
}

// The placeholder display, which the opener creates first, is released last.
uint32_t CloseGraphicsLibrary(vm::ScriptState* L) {
    FreeGfxCache();
    FreeAllClipRegions(L);
    FreeAllPointerImages(L);
    FreeBlitWorkPlane();
    FreePlaceholderDisplay();
    return 0;
}

}  // namespace tb::gfx
