#include "libs/text/text_bindings.h"

#include "drawn/text_output.h"
#include "scene/pictures/brush_create.h"
#include "scene/layers/shown_objects.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "text/fonts.h"
#include "drawn/text_object_purge.h"
#include "text/text_objects.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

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
    drawn::ResetTextOutputState();
    if (const ErrorCode err = text::RegisterFontObjects()) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(text::TextObjectListHead())) return err;
    InstallTextLayers();
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kTextCommands, 0);
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kTextConstants, 0);
    image::GetBrushSourceServices().textObject = TextObjectBrushSource;
    return kernel::RegisterLibraryName(kTextCommands, "text");
}

void CloseTextLibrary(vm::ScriptState* L) {
    image::GetBrushSourceServices().textObject = nullptr;
    for (kernel::ObjectDataItem* data : text::TakeAllTextObjectData()) kernel::FreeObjectDataList(L, data);
    text::DestroyAllTextObjects();
    drawn::InstallTextObjectPurge(false);
    CloseFontObjects(L);
}

}  // namespace tb::libs
