// Fuzz target for whole applets: the container with its sections, preload
// records, includes, icons and packed (inflated) applets, then the main
// chunk's load and label check, as start-up does them. Any input must load
// or fail with an ERR_ code, never crash, hang or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/applet_info.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "platform/files/temp_files.h"
#include "player/applet_loader.h"
#include "vm/api.h"
#include "vm/object.h"
#include "vm/state.h"

using namespace tb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tb_fuzz_applet_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    kernel::CloseRuntimeState();
    kernel::Runtime().quiet = 1;
    if (kernel::InitRuntimeState() != 0) return 0;
    vm::ScriptState* L = vm::OpenState();
    if (!L) return 0;
    {
        kernel::PlayerSettings settings;
        settings.quiet = 1;
        settings.appletPath = path;
        kernel::AppletInfo applet;
        kernel::ScreenOverride screen;
        kernel::AppletScriptFile script;
        if (kernel::LoadApplet(L, &settings, &applet, &screen, &script) == ERR_NONE &&
            kernel::CompileAppletChunk(L, &applet, &script) == ERR_NONE) {
            const auto* closure = static_cast<const vm::ScriptClosure*>(vm::GetPointerAt(L, vm::GetStackTop(L)));
            (void)kernel::ValidateLabels(L, closure->proto->sizecode);
        }
        kernel::FreeIconTable();
        platform::DeleteTempFiles();
    }
    vm::CloseState(L);
    kernel::CloseRuntimeState();
    return 0;
}
