/*
 * Binds the bgpic commands to a script state. The opener fills the globals table from the command
 * table, registers the library name and then sets up the picture list; the closer passes the
 * teardown of the pictures to the image layer. Both install the script-data release first.
 */
#include "libs/bgpic/bgpic_bindings.h"

#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "kernel/object_registry.h"
#include "libs/support/object_data.h"
#include "vm/api.h"

namespace tb::libs {

const vm::CommandEntry kBGPicCommands[] = {
    {"DisplayBGPic", CmdDisplayBGPic},
    {"DisplayBGPicPart", CmdDisplayBGPicPart},
    {"ScaleBGPic", CmdScaleBGPic},
    {"CreateGradientBGPic", CmdCreateGradientBGPic},
    {"CreateRainbowBGPic", CmdCreateGradientBGPic},
    {"CreateTexturedBGPic", CmdCreateTexturedBGPic},
    {"BrushToBGPic", CmdBrushToBGPic},
    {"BGPicToBrush", CmdBGPicToBrush},
    {"CreateBGPic", CmdCreateBGPic},
    {"FreeBGPic", CmdFreeBGPic},
    {"LoadBGPic", CmdLoadBGPic},
    {"SelectBGPic", CmdSelectBGPic},
    {"EndSelect", CmdEndSelect},
    {"CopyBGPic", CmdCopyBGPic},
    {nullptr, nullptr},
};
// 14 commands and the null row that ends the table make 15, so a new command has to raise both
// numbers.
static_assert(sizeof kBGPicCommands / sizeof kBGPicCommands[0] == 15, "14 bgpic commands");

ErrorCode OpenBGPicLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kBGPicCommands, 0);
    vm::SetStackTop(L, -2);
    // An error here returns with the commands already registered but the picture list not.
    if (const ErrorCode err = kernel::RegisterLibraryName(kBGPicCommands, "bgpic")) return err;
    return image::RegisterBGPicList();
}

void CloseBGPicLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    image::CloseBGPicLibrary();
}

}  // namespace tb::libs
