// The brush commands that change a brush in place: pixel effects, colour
// changes, mask and alpha-channel edits, geometry (scale, rotate, transform,
// crop, trim, flip, distort), single pixels, flood fill and saving.
//
// Each reads its arguments and calls one engine step, which refuses the
// brush that is the current output target (ERR_MODIFYABR), looks the brush
// up for modification (layers that show it keep a hidden copy of the old
// pixels) and changes it. Steps that make new planes replace the old ones
// only on success.
#include <algorithm>
#include <initializer_list>
#include <new>
#include <optional>
#include <vector>

#include "gfx/distort.h"
#include "gfx/filters.h"
#include "gfx/raster/effects.h"
#include "scene/steps/brush_plane_edits.h"
#include "scene/pictures/brush_edits.h"
#include "scene/layers/brush_effect_ops.h"
#include "scene/pictures/brush.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "libs/brush/brush_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "libs/support/script_values.h"
#include "libs/support/arg_readers.h"

namespace tb::libs {

using namespace image;

// Declared ahead because the four distortion commands stand before the definition at the end of
// the file. It does not check the number of arguments, so each command does that first.
static ErrorCode DistortBrush(vm::ScriptState* L, int32_t method, int32_t maxNumbers);

namespace {

// A missing argument and nil both give def, while an explicit 0 is kept as 0.
double OptNumArg(vm::ScriptState* L, int index, double def) {
    return vm::GetValueType(L, index) > vm::TYPE_NIL ? vm::CheckNumber(L, index) : def;
}

// Colours are read as numbers; -1 stays 0xFFFFFFFF.

// A level given as a number or as "n%" of 255.
double LevelArg(vm::ScriptState* L, int index) {
    // Whether the level was a percentage is dropped, so callers see one scale: "100%" and 255 both
    // give 255.
    int32_t wasPercent = 0;
    return kernel::GetNumOrPercentArg(L, index, 255, 0, &wasPercent);
}

// The entries of the table at index up to the first nil: numbers, or empty
// for other values. False when memory ran out.
bool ReadNumberList(vm::ScriptState* L, int index, std::vector<std::optional<double>>* out) {
    try {
        // Entries count from 0, and the loop has no other end than the first nil, so values behind
        // a gap are not read.
        for (int i = 0;; ++i) {
            vm::RawGetIndex(L, index, i);
            const int type = vm::GetValueType(L, -1);
            // Values that are not numbers keep their place as empty entries, so the later ones do
            // not shift: {0xFF0000, "x"} gives 16711680 and an empty entry, two in all.
            if (type != vm::TYPE_NIL)
                out->push_back(type == vm::TYPE_NUMBER ? std::optional<double>(vm::GetNumberAt(L, -1)) : std::nullopt);
            // The entry, even the closing nil, is dropped before the return below, so the stack is
            // level when the list ends.
            vm::SetStackTop(L, -2);
            if (type == vm::TYPE_NIL) return true;
        }
    } catch (const std::bad_alloc&) {
        // push_back throws while the entry is still on the stack, so it has to be dropped here
        // too.
        vm::SetStackTop(L, -2);
        return false;
    }
}

// The edits that take only the brush id.
ErrorCode EditWholeBrush(vm::ScriptState* L, BrushEdit edit) {
    // The argument count is checked here, so the one-line commands that call this do no checking
    // of their own. An edit that needs more than the id cannot use it.
    kernel::CheckArgs(L, 1, 1, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = edit;
    return EditBrush(std::move(r));
}

}  // namespace

// ------------------------------------------------------------------ geometry

uint32_t CmdScaleBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const ObjectID id = IdArg(L, 1);
    BrushNode* node = nullptr;
    // The brush is looked up before the sizes are read, because a percentage is taken of its
    // present size: "50%" for a brush 320 pixels wide gives 160. The other geometry commands leave
    // the lookup to EditBrush.
    if (ErrorCode err = FindBrushToEdit(id, &node, kBrushGeometryLookup)) return err;
    int32_t wasPercent = 0;
    const int32_t width = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, node->width, 1, &wasPercent));
    const int32_t height = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, node->height, 1, &wasPercent));
    const int32_t smooth = IntArgOr(L, 4, 0);
    return ScaleBrushPlanes(node, width, height, smooth);
}

uint32_t CmdTransformBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kTransform;
    // Arguments 2 to 5 fill matrix[0] to matrix[3] in order, which leaves argument 6 for
    // smoothing.
    for (int i = 0; i < 4; ++i) r.matrix[i] = vm::CheckNumber(L, 2 + i);
    r.smooth = IntArgOr(L, 6, 0);
    return EditBrush(std::move(r));
}

uint32_t CmdRotateBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kRotate;
    // BrushEditRequest is shared by all the edits, so its general fields change meaning with
    // r.edit: level holds the rotation here and the alpha level in CmdReduceAlphaChannel.
    r.level = vm::CheckNumber(L, 2);
    // A scale that is left out is 1.0, so the brush is rotated without being resized.
    r.scaleX = OptNumArg(L, 3, 1.0), r.scaleY = OptNumArg(L, 4, 1.0);
    r.smooth = IntArgOr(L, 5, 0);
    return EditBrush(std::move(r));
}

uint32_t CmdFlipBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kFlip;
    // whole is the request's general integer. It carries the flip argument here, and the method
    // number in DistortBrush.
    r.whole = IntArg(L, 2);
    return EditBrush(std::move(r));
}

uint32_t CmdCropBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kCrop;
    r.x = IntArg(L, 2), r.y = IntArg(L, 3), r.width = IntArg(L, 4), r.height = IntArg(L, 5);
    return EditBrush(std::move(r));
}

uint32_t CmdTrimBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kTrim;
    // Filled in by EditBrush, so it is read only after success. The script gets its x and y as two
    // results.
    BrushEditResult kept;
    if (ErrorCode err = EditBrush(std::move(r), &kept)) return err;
    vm::PushNumber(L, kept.x);
    vm::PushNumber(L, kept.y);
    return 2;
}

uint32_t CmdRasterizeBrush(vm::ScriptState* L) { return EditWholeBrush(L, BrushEdit::kRasterize); }

// -------------------------------------------------------------- distortions

uint32_t CmdBarrelDistortBrush(vm::ScriptState* L) {
    // The upper limit is the id, 10 coefficients and the smoothing option, 12 in all. It has to
    // change together with the 10 passed below, or the smoothing option falls out of reach.
    kernel::CheckArgs(L, 4, 12, 0, 0);
    return DistortBrush(L, gfx::kDistortBarrel, 10);
}

uint32_t CmdPolarDistortBrush(vm::ScriptState* L) {
    // The id alone is enough here, and DistortBrush then sends a count of 0. The limit of 8 is
    // again the id, 6 coefficients and smoothing.
    kernel::CheckArgs(L, 1, 8, 0, 0);
    return DistortBrush(L, gfx::kDistortPolar, 6);
}

uint32_t CmdArcDistortBrush(vm::ScriptState* L) {
    // The limit of 6 is the id, 4 coefficients and smoothing.
    kernel::CheckArgs(L, 2, 6, 0, 0);
    return DistortBrush(L, gfx::kDistortArc, 4);
}

uint32_t CmdPerspectiveDistortBrush(vm::ScriptState* L) {
    // Nine arguments are required, the id and all 8 coefficients, so smoothing is the one argument
    // that may be left out.
    kernel::CheckArgs(L, 9, 10, 0, 0);
    return DistortBrush(L, gfx::kDistortPerspective, 8);
}

// ------------------------------------------------------------ pixel effects

// The effects that work in place on the planes: one engine step each.
static ErrorCode Effect(const ObjectID& id, BrushEffect effect, std::initializer_list<double> real,
                        std::initializer_list<int32_t> whole, uint32_t colour = 0) {
    BrushEffectRequest r;
    r.id = id;
    r.effect = effect;
    // The lists are copied by position and without a length check, so a caller must not pass more
    // values than real and whole can hold. The commands here pass at most three of each. Slots
    // that are not filled keep the request's defaults.
    std::copy(real.begin(), real.end(), r.real);
    std::copy(whole.begin(), whole.end(), r.whole);
    r.colour = colour;
    return ApplyBrushEffect(r);
}

static ErrorCode Convolution(vm::ScriptState* L, uint32_t effect, double sigma, bool sigmaArg) {
    // The limit depends on the effect: a third argument is accepted only when sigma may be set by
    // the script.
    kernel::CheckArgs(L, 1, sigmaArg ? 3 : 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double radius = OptNumArg(L, 2, 0.0);
    // The sigma passed in serves as the default here, and as the fixed value for effects that take
    // no sigma argument.
    if (sigmaArg) sigma = OptNumArg(L, 3, sigma);
    BrushEffectRequest r;
    r.id = id;
    r.effect = BrushEffect::kConvolution;
    // Effect has no parameter for this field, which is why the request is filled by hand: real[0]
    // is the radius and real[1] is sigma.
    r.convolution = effect;
    r.real[0] = radius;
    r.real[1] = sigma;
    return ApplyBrushEffect(r);
}

// Blur alone lets the script choose sigma, with 3.0 as the default. The next three pass a fixed
// one, so their scripts can set the radius and nothing else.
uint32_t CmdBlurBrush(vm::ScriptState* L) { return Convolution(L, gfx::kEffectGaussianBlur, 3.0, true); }
uint32_t CmdEmbossBrush(vm::ScriptState* L) { return Convolution(L, gfx::kEffectEmboss, 1.0, false); }
uint32_t CmdEdgeBrush(vm::ScriptState* L) { return Convolution(L, gfx::kEffectEdge, 0.0, false); }
uint32_t CmdSharpenBrush(vm::ScriptState* L) { return Convolution(L, gfx::kEffectSharpen, 1.0, false); }

uint32_t CmdSolarizeBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double threshold = LevelArg(L, 2);
    return Effect(id, BrushEffect::kSolarize, {threshold}, {});
}

uint32_t CmdGammaBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double r = vm::CheckNumber(L, 2), g = vm::CheckNumber(L, 3), b = vm::CheckNumber(L, 4);
    return Effect(id, BrushEffect::kGamma, {r, g, b}, {});
}

uint32_t CmdContrastBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t increase = IntArg(L, 2);
    // Without a third argument the contrast changes by one step.
    const int32_t steps = IntArgOr(L, 3, 1);
    return Effect(id, BrushEffect::kContrast, {}, {increase, steps});
}

uint32_t CmdModulateBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double b = vm::CheckNumber(L, 2), s = vm::CheckNumber(L, 3), h = vm::CheckNumber(L, 4);
    // The engine reads these by position, so the order in the list has to stay that of the
    // script's arguments.
    return Effect(id, BrushEffect::kModulate, {b, s, h}, {});
}

uint32_t CmdSepiaToneBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double level = LevelArg(L, 2);
    return Effect(id, BrushEffect::kSepia, {level}, {});
}

uint32_t CmdCharcoalBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double factor = vm::CheckNumber(L, 2);
    return Effect(id, BrushEffect::kCharcoal, {factor}, {});
}

uint32_t CmdOilPaintBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const double radius = vm::CheckNumber(L, 2);
    return Effect(id, BrushEffect::kOilPaint, {radius}, {});
}

uint32_t CmdSwirlBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t degrees = IntArg(L, 2);
    return Effect(id, BrushEffect::kSwirl, {}, {degrees});
}

uint32_t CmdPixelateBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t size = IntArg(L, 2);
    return Effect(id, BrushEffect::kPixelate, {}, {size});
}

uint32_t CmdWaterRippleBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 6, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t wavelength = IntArgOr(L, 2, 32);
    const int32_t amplitude = IntArgOr(L, 3, 1);
    const int32_t phase = IntArgOr(L, 4, 0);
    // With just the id given, the effect runs with wavelength 32, amplitude 1, phase 0 and both of
    // these at 0.5. The two doubles travel in real and the three integers in whole, each in
    // argument order.
    const double cx = OptNumArg(L, 5, 0.5), cy = OptNumArg(L, 6, 0.5);
    return Effect(id, BrushEffect::kWaterRipple, {cx, cy}, {wavelength, amplitude, phase});
}

uint32_t CmdBrushToMonochrome(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const ObjectID id = IdArg(L, 1);
    // Dithering is on unless the script passes 0, as in CmdQuantizeBrush; CmdSaveBrush starts with
    // it off.
    const int32_t dither = IntArgOr(L, 2, 1);
    return Effect(id, BrushEffect::kMonochrome, {}, {dither});
}

uint32_t CmdQuantizeBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const ObjectID id = IdArg(L, 1);
    // Without this argument the limit is 256 colours.
    const int32_t colours = IntArgOr(L, 2, 256);
    const int32_t dither = IntArgOr(L, 3, 1);
    return Effect(id, BrushEffect::kQuantize, {}, {colours, dither});
}

// ----------------------------------------------------------- colour changes

uint32_t CmdBrushToGray(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Effect(IdArg(L, 1), BrushEffect::kGray, {}, {});
}

uint32_t CmdInvertBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return Effect(IdArg(L, 1), BrushEffect::kInvert, {}, {});
}

uint32_t CmdTintBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const ObjectID id = IdArg(L, 1);
    // The colour goes into a field of its own and not into whole, so it keeps all 32 bits as an
    // unsigned value.
    const uint32_t colour = ColourArg(L, 2);
    return Effect(id, BrushEffect::kTint, {LevelArg(L, 3)}, {}, colour);
}

uint32_t CmdMixBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const ObjectID id = IdArg(L, 1);
    // C++ does not fix the order in which the arguments of a call are evaluated. With both ids
    // read in statements of their own, a single read is left in the call, and the arguments are
    // still read in order from 1 to 3.
    const ObjectID sourceId = IdArg(L, 2);
    return MixBrushes(id, sourceId, LevelArg(L, 3));
}

uint32_t CmdReplaceColors(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kReplaceColours;
    // ReadNumberList fetches entries without looking at the type of argument 2, so the table check
    // has to come first.
    vm::CheckTable(L, 2);
    std::vector<std::optional<double>> list;
    if (!ReadNumberList(L, 2, &list)) return ERR_MEM;
    // Entries that were not numbers arrive here as empty ones. The brush is not touched unless the
    // whole list is accepted.
    if (ErrorCode err = ColourPairsFromList(list, &r.pairs)) return err;
    return EditBrush(std::move(r));
}

uint32_t CmdFloodFill(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kFloodFill;
    r.x = IntArg(L, 2), r.y = IntArg(L, 3);
    r.colour = ColourArg(L, 4), r.second = ColourArg(L, 5);
    return EditBrush(std::move(r));
}

// -------------------------------------------------------- masks and alpha

uint32_t CmdSetBrushTransparency(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    // This edit sets a key colour, whereas CmdChangeBrushTransparency sends an integer with an
    // edit of its own.
    r.edit = BrushEdit::kKeyColour;
    r.colour = ColourArg(L, 2);
    return EditBrush(std::move(r));
}

uint32_t CmdDeleteMask(vm::ScriptState* L) { return EditWholeBrush(L, BrushEdit::kDeleteMask); }

uint32_t CmdDeleteAlphaChannel(vm::ScriptState* L) { return EditWholeBrush(L, BrushEdit::kDeleteAlpha); }

uint32_t CmdInvertMask(vm::ScriptState* L) { return EditWholeBrush(L, BrushEdit::kInvertMask); }
uint32_t CmdInvertAlphaChannel(vm::ScriptState* L) { return EditWholeBrush(L, BrushEdit::kInvertAlpha); }

uint32_t CmdChangeBrushTransparency(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kTransparency;
    r.whole = IntArg(L, 2);
    return EditBrush(std::move(r));
}

uint32_t CmdReduceAlphaChannel(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kReduceAlpha;
    // Takes a number or a percentage of 255, unlike CmdChangeBrushTransparency, which reads a
    // plain integer.
    r.level = LevelArg(L, 2);
    return EditBrush(std::move(r));
}

// ------------------------------------------------------------ single pixels

uint32_t CmdReadBrushPixel(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t rawX = IntArg(L, 2), rawY = IntArg(L, 3);
    // Both start at -1, which is what the script receives for a value that the read leaves unset.
    // Two results are pushed in either case.
    double colour = -1, second = -1;
    if (ErrorCode err = ReadBrushPixelById(id, rawX, rawY, &colour, &second)) return err;
    vm::PushNumber(L, colour);
    vm::PushNumber(L, second);
    return 2;
}

uint32_t CmdWriteBrushPixel(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kWritePixel;
    r.x = IntArg(L, 2), r.y = IntArg(L, 3);
    r.colour = ColourArg(L, 4);
    // A missing argument goes on as -1, so it stays distinct from an explicit 0.
    r.whole = IntArgOr(L, 5, -1);
    return EditBrush(std::move(r));
}

// ------------------------------------------------------------------- saving

uint32_t CmdSaveBrush(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const char* fileName = vm::CheckString(L, 2, nullptr);
    // Held in 64 bits so that the colour 0xFFFFFFFF stays 4294967295 and does not turn into -1.
    // Without the argument the key is 0.
    const int64_t key = vm::GetValueType(L, 3) > vm::TYPE_NIL ? int64_t(ColourArg(L, 3)) : 0;
    const int32_t format = IntArgOr(L, 4, 0);
    // Defaults handed over by address, for the options in argument 5 to replace: quality 90, 256
    // colours and no dithering.
    int32_t quality = 90, colours = 256, dither = 0;
    ParseImageSaveOptions(L, 5, &quality, &colours, &dither);
    return SaveBrushObject({id, fileName, key, format, quality, colours, dither});
}

// The brush distortion commands: the coefficients follow the brush id (at
// most maxNumbers of them), the smoothing option is the argument after the
// last possible coefficient.
static ErrorCode DistortBrush(vm::ScriptState* L, int32_t method, int32_t maxNumbers) {
    BrushEditRequest r;
    r.id = IdArg(L, 1);
    r.edit = BrushEdit::kDistort;
    r.whole = method;
    const int top = vm::GetStackTop(L);
    // With maxNumbers 4 this covers arguments 2 to 5 and leaves 6 for smoothing. The second test
    // stops at the last argument actually passed.
    for (int index = 2; index <= maxNumbers + 1 && index <= top; ++index) {
        // The first nil ends the coefficients, so numbers behind it are not taken.
        if (vm::GetValueType(L, index) <= vm::TYPE_NIL) break;
        // count is both the next free slot and the final total. maxNumbers bounds it, so numbers
        // needs room for the largest value passed, 10.
        r.numbers[r.count++] = vm::CheckNumber(L, index);
    }
    // The position is fixed however many coefficients were given. With maxNumbers 4, the arguments
    // id, 60, nil, nil, nil, 1 give one coefficient and smoothing 1.
    r.smooth = IntArgOr(L, maxNumbers + 2, 0);
    return EditBrush(std::move(r));
}

}  // namespace tb::libs
