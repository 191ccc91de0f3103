#include "libs/text/text_bindings.h"

#include "scene/pictures/brush_create.h"
#include "scene/layers/shown_objects.h"
#include "kernel/object_registry.h"
#include "text/fonts.h"
#include "text/text_objects.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

void ResetTextOutputState();
void FreeAllTextObjects(vm::ScriptState* L);

const vm::CommandEntry kTextCommands[] = {
    {"SetFont", CmdSetFont},
    {"SetFontColor", CmdSetFontColor},
    {"TextHeight", CmdTextHeight},
    {"TextWidth", CmdTextWidth},
    {"ResetTabs", CmdResetTabs},
    {"AddTab", CmdAddTab},
    {"Locate", CmdLocate},
    {"SetMargins", CmdSetMargins},
    {"SetFontStyle", CmdSetFontStyle},
    {"Print", CmdPrint},
    {"NPrint", CmdNPrint},
    {"TextOut", CmdTextOut},
    {"CreateTextObject", CmdCreateTextObject},
    {"DisplayTextObject", CmdDisplayTextObject},
    {"FreeTextObject", CmdFreeTextObject},
    {"InKeyStr", CmdInKeyStr},
    {"TextExtent", CmdTextExtent},
    {"ScaleTextObject", CmdScaleTextObject},
    {"CopyTextObject", CmdCopyTextObject},
    {"RotateTextObject", CmdRotateTextObject},
    {"OpenFont", CmdOpenFont},
    {"CloseFont", CmdCloseFont},
    {"UseFont", CmdUseFont},
    {"GetAvailableFonts", CmdGetAvailableFonts},
    {"FreeGlyphCache", CmdFreeGlyphCache},
    {"SetDefaultEncoding", CmdSetDefaultEncoding},
    {"AddFontPath", CmdAddFontPath},
    {"GetKerningPair", CmdGetKerningPair},
    {nullptr, nullptr},
};

namespace {

const vm::ConstantEntry kTextConstants[] = {
    {"FONTENGINE_NATIVE", nullptr, text::FONTENGINE_NATIVE},
    {"FONTENGINE_INBUILT", nullptr, text::FONTENGINE_INBUILT},
    {"BITMAP_DEFAULT", text::kDefaultBitmapName, 0},
    {"TRUETYPE_DEFAULT", text::kDefaultTrueTypeName, 0},
    {"SANS", text::kDefaultSansName, 0},
    {"SERIF", text::kDefaultSerifName, 0},
    {"MONOSPACE", text::kDefaultMonoName, 0},
    {"NORMAL", nullptr, 1},
    {"BOLD", nullptr, 2},
    {"ITALIC", nullptr, 4},
    {"UNDERLINED", nullptr, 8},
    {"ANTIALIAS", nullptr, 16},
    {"SHADOW", nullptr, 32},
    {"EDGE", nullptr, 64},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {nullptr, nullptr, 0},
};

}  // namespace

namespace {

// ConvertToBrush and GetBrushLink of a text object: its rendered planes,
// which the brush copies.
ErrorCode TextObjectBrushSource(const kernel::ObjectID* id, image::BrushSourcePlanes* out) {
    text::TextObject* t = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(*id, 0, &t)) return err;
    if (!t->bitmap) return ERR_WRONGUSAGE;
    out->bitmap = t->bitmap;
    out->mask = t->mask;
    out->alpha = t->alpha;
    out->width = t->width;
    out->height = t->height;
    out->fresh = 0;
    return ERR_NONE;
}

}  // namespace

ErrorCode OpenTextLibrary(vm::ScriptState* L) {
    text::ResetTextStyle();
    ResetTextOutputState();
    if (const ErrorCode err = text::RegisterFontObjects()) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(text::TextObjectListHead())) return err;
    InstallTextLayers(L);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kTextCommands, 0);
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kTextConstants, 0);
    image::GetBrushSourceServices().textObject = TextObjectBrushSource;
    return kernel::RegisterLibraryName(kTextCommands, "text");
}

void CloseTextLibrary(vm::ScriptState* L) {
    image::GetBrushSourceServices().textObject = nullptr;
    FreeAllTextObjects(L);
    image::GetPurgeServices().purgeTextObjects = nullptr;
    CloseFontObjects(L);
}

}  // namespace tb::libs
