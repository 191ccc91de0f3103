/*
 * Publishes the text commands and constants to the script machine and manages the library's
 * lifetime. Opening resets the style and output state, registers the object lists and layers, and
 * only then makes the commands visible, so a failed registration returns before a script can call
 * any of them. Closing first releases the data that scripts attached to text objects, then the
 * objects, and shuts the text engine down last. Both install the script data release before
 * anything else.
 */
#include "libs/text/text_bindings.h"

#include "drawn/text_command_steps.h"
#include "drawn/text_output.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "libs/support/object_data.h"
#include "text/fonts.h"
#include "scene/layers/text_objects.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

// The table is passed on without a length, so the null pair must stay last; new commands go above
// it.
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

ErrorCode OpenTextLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    text::ResetTextStyle();
    drawn::ResetTextOutputState();
    if (const ErrorCode err = text::RegisterFontObjects()) return err;
    if (const ErrorCode err = kernel::RegisterObjectList(text::TextObjectListHead())) return err;
    InstallTextLayers();
    // No table name is given below, so the globals table is pushed as the target, which makes
    // these commands plain globals. SetStackTop with -2 then drops that one slot again.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kTextCommands, 0);
    vm::SetStackTop(L, -2);
    vm::RegisterConstants(L, kTextConstants, 0);
    return kernel::RegisterLibraryName(kTextCommands, "text");
}

void CloseTextLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    // The data lists are detached and freed here because freeing them needs the script state,
    // which the destroy call below is not given.
    for (kernel::ObjectDataItem* data : text::TakeAllTextObjectData()) kernel::FreeObjectDataList(L, data);
    text::DestroyAllTextObjects();
    text::CloseTextLibrary();
}

}  // namespace tb::libs
