#include "player/player.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "events/event_queue.h"
#include "scene/requesters/dispatch.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/packed.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/files/temp_files.h"
#include "kernel/messages.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "kernel/script_hooks.h"
#include "kernel/script_errors.h"
#include "kernel/applet_info.h"
#include "libs/support/event_loop.h"
#include "libs/support/object_data.h"
#include "libs/sound/sound_bindings.h"
#include "sound/sound_objects.h"
#include "libs/system/plugin_script.h"
#include "player/applet_loader.h"
#include "player/libraries.h"
#include "player/options.h"
#include "player/preloads.h"
#include "platform/catalog/catalog.h"
#include "platform/memory.h"
#include "platform/native_stubs.h"
#include "platform/requesters/requesters.h"
#include "platform/process.h"
#include "platform/timers.h"
#include "platform/startup.h"
#include "platform/x11/pointer_thread.h"
#include "plugin/display_adapter.h"
#include "plugin/host_api.h"
#include "plugin/media_seams.h"
#include "plugin/plugin_manager.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/debug.h"
#include "vm/state.h"

namespace tb::kernel {

namespace {

// Loop back-edges and script calls between two runs of the service hook.
constexpr int32_t kServicePeriod = 256;
// One per process: the embedding program installs its hooks once.
const PlayerHooks* gHooks = nullptr;

void Trace(const char* what, const char* name) {
    if (gHooks && gHooks->trace) gHooks->trace(what, name);
}

// One start-up step run as a protected call of a native function, so that a
// script error raised inside it (by an opener or a preloaded command) comes
// back as its code instead of ending the process.
struct ProtectedStep {
    ErrorCode (*body)(vm::ScriptState* L, void* data);
    void* data;
    ErrorCode result;
};

uint32_t RunStepTrampoline(vm::ScriptState* L) {
    auto* step = static_cast<ProtectedStep*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
    step->result = step->body(L, step->data);
    return 0;
}

// The code a raised script error ended the step with, or the step's own.
ErrorCode RunProtectedStep(vm::ScriptState* L, ErrorCode (*body)(vm::ScriptState*, void*), void* data) {
    ProtectedStep step{body, data, ERR_NONE};
    const int top = vm::GetStackTop(L);
    vm::PushPointer(L, &step);
    vm::PushCClosure(L, RunStepTrampoline, 1);
    const uint32_t status = vm::ProtectedCall(L, 0, 0, 0);
    vm::SetStackTop(L, top);
    return status ? ErrorFromWord(status) : step.result;
}

ErrorCode OpenLibraries(vm::ScriptState* L, void*) {
    const bool reverse = gHooks && gHooks->reverseOpeners;
    for (int i = 0; i < kLibraryOpenerCount; ++i) {
        const LibraryOpenerRow& row = kLibraryOpeners[reverse ? kLibraryOpenerCount - 1 - i : i];
        Trace("open", row.name);
        vm::SetStackTop(L, 0);
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        const ErrorCode err = row.open(L);
        vm::SetStackTop(L, 0);
        if (err) return err;
    }
    if (gHooks && gHooks->extraOpener) {
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        const ErrorCode err = gHooks->extraOpener(L);
        vm::SetStackTop(L, 0);
        if (err) return err;
    }
    return ERR_NONE;
}

struct PreloadArgs {
    PlayerSettings* settings;
    AppletInfo* applet;
};

ErrorCode PreloadStep(vm::ScriptState* L, void* data) {
    auto* args = static_cast<PreloadArgs*>(data);
    return RunPreloads(L, args->settings, args->applet);
}

// The applet file requester of an unnamed start: GTK's file chooser, or
// the console without GTK. A cancelled requester is ERR_USERABORT.
ErrorCode AskForApplet(std::string* out) {
    platform::FileRequestResult chosen;
    if (const ErrorCode err = display::ShowFileRequester(nullptr, GetLocaleMessage(MSG_SELECTAPPLET), "tba", 0,
                                                         nullptr, nullptr, 0, 0, &chosen))
        return err;
    if (!chosen.ok) return ERR_USERABORT;
    std::string path = chosen.directory ? chosen.directory : "";
    const char* name = chosen.names ? chosen.names : "";
    const bool fits = AddPart(path, name, kStartupPathSize);
    if (!fits) SetErrorArg(name);
    platform::OSFree(chosen.directory);
    platform::OSFree(chosen.names);
    if (!fits) return ERR_NAMETOOLONG;
    *out = std::move(path);
    return ERR_NONE;
}

// The final error, and every start-up failure, in a message requester.
int32_t PlayerErrorRequester(const char* title, const char* text, uint32_t icon) {
    uint32_t choice = 0;
    if (display::ShowMessageRequester(nullptr, title, text, nullptr, icon, 0, &choice) != ERR_NONE) {
        ConsolePrintf("%s\n", text);
        return 0;
    }
    return int32_t(choice);
}

// "--help" or "-h" asks for the usage text; with an applet named on the
// command line it is one of the applet's own words instead.
bool AsksForHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

ErrorCode ReadIniFile(const std::string& path, OptionValues* values, PlayerSettings* settings) {
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    if (!fh) return ERR_NONE;  // no ".ini" beside the applet
    constexpr uint64_t kMaxIniSize = 16u << 20;
    const uint64_t size = platform::FileGetSize(fh);
    if (size == platform::kSizeUnknown || size > kMaxIniSize) {
        platform::FileClose(fh);
        return size == platform::kSizeUnknown ? ERR_READ : ERR_MEM;
    }
    std::string text(size_t(size), '\0');
    const size_t got = platform::FileRead(fh, text.data(), text.size());
    platform::FileClose(fh);
    if (got != text.size()) return ERR_READ;
    return ParseIniText(text, values, &settings->unknownOptions);
}

void CopyScreenOverride(const ScreenOverride& o, AppletInfo* applet) {
    long index = FindDisplayPreload(applet);
    if (index < 0) index = long(AddDefaultDisplayPreload(applet, nullptr));
    DisplayPreload& d = applet->preloads[size_t(index)].displayRecord;
    if (o.mode != 0) d.screen.mode = o.mode;
    if (o.width != -1) d.screen.width = o.width;
    if (o.height != -1) d.screen.height = o.height;
    if (o.depth != -1) d.screen.depth = o.depth;
    if (o.monitor != -1) d.monitor = o.monitor;
    if (o.desktop) d.screen.desktop = o.desktop;
    if (o.backfillSet && o.backfill.type != uint32_t(-1)) {
        d.screen.backfill = o.backfill;
        d.screen.backfill.hideTitleBar = o.hideTitleBar;
    } else if (o.hideTitleBar != 0) {
        d.screen.backfill.hideTitleBar = o.hideTitleBar;
    }
}

// Everything start-up makes that ShutdownPlayer frees.
struct StartupRecords {
    PlayerSettings* settings = nullptr;
    AppletInfo* applet = nullptr;
    vm::ScriptState* L = nullptr;
};

// Runs the applet's main chunk with the wake-pipe reader running beside it;
// while it runs, a requester's wait can pump the display events with its state.
ErrorCode RunMainChunk(vm::ScriptState* L) {
    if (ErrorCode err = platform::StartWakePipeReader()) return err;
    libs::PublishScriptState(L);
    const ErrorCode result = ErrorFromWord(vm::ProtectedCall(L, 0, 0, 0));
    libs::PublishScriptState(nullptr);
    platform::StopWakePipeReader();
    return result;
}

ErrorCode StartSteps(int argc, const char* const* argv, StartupRecords& rec) {
    PlayerSettings* settings = rec.settings;
    AppletInfo* applet = rec.applet;
    vm::ScriptState* L = rec.L;

    // 4.
    if (ErrorCode err = platform::InitPlatform()) return err;
    // 5-8: timer options, screen override, catalog (built-in texts), CRC table
    // (built by the dos library when it needs it), presets.
    platform::OpenPlayerCatalog();
    ScreenOverride screen;
    settings->soundTuning = 30;
    // 9.
    uint32_t linkedOffset = 0;
    const bool linked = platform::HasLinkedApplet(&linkedOffset);
    SetAppletLinked(linked, linkedOffset);
    // 10.
    settings->executablePath = platform::GetProgramDir();
    if (settings->executablePath.size() >= kStartupPathSize) {
        SetErrorArg(settings->executablePath.c_str());
        return ERR_NAMETOOLONG;
    }
    // 11.
    std::string line;
    OptionValues values;
    ErrorCode parsed = JoinCommandLine(argc, argv, &line);
    if (!parsed) parsed = ParseCommandLine(line, &values, &settings->unknownOptions);
    if (!linked && AsksForHelp(argc, argv) && (parsed || !values[OPT_APPLET].set)) {
        ConsolePrintf("%s", UsageText(argc > 0 && argv[0] ? FilePartEx(argv[0]).c_str() : "tamberlyn").c_str());
        return ERR_NONE;
    }
    if (parsed) return parsed;
    // 12.
    if (values[OPT_APPLET].set) {
        if (values[OPT_APPLET].value.size() >= kStartupPathSize) {
            SetErrorArg(values[OPT_APPLET].value.c_str());
            return ERR_NAMETOOLONG;
        }
        settings->appletName = values[OPT_APPLET].value;
        settings->appletPath = settings->appletName;
    }
    if (linked) {
        settings->appletPath = settings->executablePath;
    } else if (!values[OPT_APPLET].set) {
        std::string chosen;
        if (const ErrorCode err = AskForApplet(&chosen)) return err;
        settings->appletPath = chosen;
    }
    // 13.
    if (const ErrorCode err = ReadIniFile(IniPathFor(settings->appletPath), &values, settings)) return err;
    // 14.
    if (const ErrorCode err = ConvertOptions(values, applet, settings)) return err;
    if (!settings->tempDir.empty()) platform::SetTempDir(settings->tempDir.c_str());
    if (settings->debugDevice) platform::StartupFlagHook();
    platform::SetNoPointerThread(settings->noMouseHook);
    // 15.
    if (linked) settings->quiet = 1;
    SetRuntimeAttr(nullptr, RTA_QUIET, settings->quiet);
    // 16.
    if (!settings->quiet) {
        if (ErrorCode err = platform::PreBannerHook()) return err;
        ConsolePrintf("TamberlynPlayer %d.%d [Linux]", 6, 0);
        ConsolePrintf(" - a player for compiled multimedia applets\n");
        ConsolePrintf("Plays compiled multimedia applets on Linux and X11.\n");
        ConsolePrintf(" \n");
    }
    // 17.
    if (ErrorCode err = InitRuntimeState()) return err;
    display::OpenEventQueue();
    // 18-20.
    vm::SetRegistryPointer(L, "applet", applet);
    vm::SetRegistryPointer(L, "clargs", settings);
    vm::NewTable(L);
    vm::PushString(L, "count");
    vm::PushNumber(L, 0);
    vm::RawSetKey(L, -3);
    vm::PushString(L, "inclevels");
    vm::InsertSlot(L, -2);
    vm::RawSetKey(L, vm::REGISTRY_INDEX);
    vm::PushString(L, "_g");
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RawSetKey(L, vm::GLOBALS_INDEX);
    // 21. Records of every library let go of script values through the
    // same release whichever library opens first.
    libs::InstallScriptDataRelease(L);
    if (ErrorCode err = RunProtectedStep(L, OpenLibraries, nullptr)) return err;
    // 22-23: the graphics core and the sound library install their
    // attribute handlers with their openers once they exist.
    SetRuntimeAttr(nullptr, RTA_NOSOUND, settings->noSound);
    SetRuntimeAttr(nullptr, RTA_SOUNDTUNING, uintptr_t(uint32_t(settings->soundTuning)));
    // 24.
    if (!linked) {
        if (const ErrorCode err = CheckAppletMagic(settings->appletPath, 0)) return err;
        if (!settings->quiet) {
            if (const ErrorCode err = ScanAppletTexts(settings->appletPath, 0, applet)) return err;
            if (ErrorCode err = platform::StartupPlatformCheck(0, 0)) return err;
        }
    }
    // 25-26. Plug-ins run the event loop through the display library and
    // borrow samples through the sound library.
    libs::InstallPluginEventLoop();
    plugin::SetSampleLoanFunctions(
        [](const tbObjectID* id, int32_t* code, const uint8_t** pcm, int32_t* size, int32_t* pitch) {
            return sound::GetSampleInfo(kernel::ObjectID{id->id, id->handle}, code, pcm, size, pitch);
        },
        [](const tbObjectID* id, std::vector<uint8_t> data) {
            return sound::ReplaceLentSample(kernel::ObjectID{id->id, id->handle}, std::move(data));
        });
    if (const ErrorCode err = plugin::ScanPlugins(settings->executablePath.c_str(), &settings->skipPlugins, nullptr,
                                                  [] { return platform::PollStartupAbort() ? ERR_USERABORT : ERR_NONE; }))
        return err;
    for (plugin::PluginNode* n = plugin::FirstPluginNode(); n; n = n->next)
        if (const ErrorCode err = plugin::RegisterPlugin(libs::PluginScript(L), n)) return err;
    // 27.
    applet->base = linked ? linkedOffset : 0;
    AppletScriptFile script;
    if (const ErrorCode err = LoadApplet(L, settings, applet, &screen, &script)) return err;
    // 28-29.
    PrintStatus(GetLocaleMessage(MSG_COMPILINGSCRIPT), nullptr, 1);
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 1);
    bool fileFailed = false;
    ErrorCode err = CompileAppletChunk(L, applet, &script, &fileFailed);
    if (err) {
        // A script that could not be read back from its file is reported as
        // a read of the applet failing, with no script position.
        if (fileFailed) SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 0);
        return err;
    }
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 0);
    const int mainChunk = vm::GetStackTop(L);
    {
        const auto* closure = static_cast<const vm::ScriptClosure*>(vm::GetPointerAt(L, mainChunk));
        if (const ErrorCode labels = ValidateLabels(L, closure->proto->sizecode)) return labels;
    }
    // 30.
    if (screen.AnySet()) CopyScreenOverride(screen, applet);
    // 31.
    vm::SetServiceHook(L, InstalledScriptServiceHook(), kServicePeriod);
    // 33.
    PrintStatusDone();
    // 34.
    if (!linked && platform::PollStartupAbort()) return ERR_USERABORT;
    // 35.
    PreloadArgs args{settings, applet};
    if ((err = RunProtectedStep(L, PreloadStep, &args))) return err;
    // 36.
    if ((err = display::OpenAllDisplays(applet, settings))) return err;
    // 37.
    vm::SetStackTop(L, mainChunk);
    // The call trace covers the script's own command calls.
    vm::DebugOutputEnabled = settings->debugOutput ? 1 : 0;
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 1);
    return RunMainChunk(L);
}

}  // namespace

int StartPlayer(int argc, const char* const* argv, const PlayerHooks* hooks) {
    gHooks = hooks;
    SetPlayerShuttingDown(false);
    StartupRecords rec;
    rec.settings = new (std::nothrow) PlayerSettings;
    rec.applet = new (std::nothrow) AppletInfo;
    if (!rec.settings || !rec.applet) {
        delete rec.settings;
        delete rec.applet;
        std::printf("Not enough memory.\n");
        return 0;
    }
    SetCurrentApplet(rec.applet, rec.settings);
    rec.L = vm::OpenState();
    if (!rec.L) {
        std::printf("Not enough memory.\n");
        SetCurrentApplet(nullptr, nullptr);
        delete rec.settings;
        delete rec.applet;
        return 0;
    }
    InstallKernelHooks(rec.L);
    SetErrorRequester(PlayerErrorRequester);
    ErrorCode code = ERR_NONE;
    try {
        code = StartSteps(argc, argv, rec);
    } catch (const std::bad_alloc&) {
        code = ERR_MEM;
    }
    return ShutdownPlayer(code, rec.L, rec.settings, rec.applet);
}

int ShutdownPlayer(ErrorCode code, vm::ScriptState* L, PlayerSettings* settings, AppletInfo* applet) {
    // 1-4.
    SetPlayerShuttingDown(true);
    FreeIconTable();
    SetRuntimeAttr(nullptr, RTA_PRELOADPHASE, 0);
    SetRuntimeAttr(nullptr, RTA_QUIET, settings ? settings->quiet : 0);
    platform::ShutdownHook();
    platform::ScriptPhaseHook();
    // 5.
    for (const LibraryCloserRow& row : kLibraryClosers) {
        Trace("close", row.name);
        if (L) row.close(L);
    }
    // 7.
    if (code != ERR_NONE && code != ERR_USERABORT && L) {
        std::string file;
        int32_t line = 0;
        std::string message = GetErrorInfo(L, code, &file, &line);
        if (message.size() >= kErrorArgSize) message.resize(kErrorArgSize - 1);
        if (settings) settings->finalError = message;
        if (settings && settings->debugDevice) {
            // A position is shown only when the line is known.
            const bool known = !file.empty() && line >= 0;
            ConsolePrintf("%s", FormatConsoleErrorLine(known ? file.c_str() : nullptr, line,
                                                       message.c_str())
                                    .c_str());
        } else {
            ShowError(L, message.c_str(), 0, 2);
        }
    }
    // Plug-ins close while the machine still exists: library plug-ins free
    // what they keep in it first.
    if (L) plugin::FreePluginLibraries(libs::PluginScript(L));
    plugin::ClearAdapters();
    plugin::FreeCommandHooks();
    plugin::FreePlugins();
    // The platform's threads (timers, pointer polling, the wake-pipe reader)
    // stop before the kernel frees the queue and mutexes they post to.
    platform::ShutdownPlatform();
    // 8.
    if (L) {
        CloseRuntimeState();
        display::CloseEventQueue();
    }
    // 9-12.
    SetScriptSource(":none:", 0, nullptr);
    SetCurrentApplet(nullptr, nullptr);
    delete applet;
    libs::RemoveScriptDataRelease();
    if (L) vm::CloseState(L);
    // 15.
    platform::DeleteTempFiles();
    platform::ClosePlayerCatalog();
    // 17.
    delete settings;
    vm::DebugOutputEnabled = 0;
    SetErrorRequester(nullptr);
    return 0;
}

}  // namespace tb::kernel
