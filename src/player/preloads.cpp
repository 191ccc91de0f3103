/*
 * Turns the applet's preload list into live objects by looking up script commands in the global
 * table and calling them with arguments built on the VM stack. RunPreloads drives it: plug-ins
 * come first, then the list is adjusted in place (default display, display options, shared
 * images), then the objects are created and the displays last. For each entry it picks a builder,
 * and CallPreload lets that builder push the arguments, calls the command and restores the stack.
 * The builders share one signature and return the number of values they pushed. gHiddenDisplays
 * carries a plug-in's wish from RequirePlugin to DisplayArgs. The first error ends the run and is
 * returned.
 */
#include "player/preloads.h"

#include <cstring>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "common/latin1.h"
#include "kernel/messages.h"
#include "kernel/runtime_state.h"
#include "libs/system/plugin_script.h"
#include "plugin/host_api.h"
#include "plugin/plugin_manager.h"
#include "player/options.h"
#include "scene/present/window_icons.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::kernel {

namespace {

using vm::ScriptState;

// Fields of the option table on the stack top.
struct Fields {
    ScriptState* L;
    // The key goes on first and the value above it, which puts the table at -3. The store takes
    // both off again, so the table is back on top for the next field.
    void Num(const char* key, double v) {
        vm::PushString(L, key);
        vm::PushNumber(L, v);
        vm::RawSetKey(L, -3);
    }
    // Passes the length along with the bytes, so a zero byte inside the text does not cut it
    // short.
    void Str(const char* key, const std::string& v) {
        vm::PushString(L, key);
        vm::PushBytes(L, v.data(), v.size());
        vm::RawSetKey(L, -3);
    }
    void Bool(const char* key, bool v) {
        vm::PushString(L, key);
        vm::PushBoolean(L, v ? 1 : 0);
        vm::RawSetKey(L, -3);
    }
    // Stores the table on the top under key of the table below it.
    void Table(const char* key) {
        // The inner table is already on the top, but a store needs the key below the value.
        // Pushing the key and moving it down one slot turns (outer, inner, key) into (outer, key,
        // inner).
        vm::PushString(L, key);
        vm::InsertSlot(L, -2);
        vm::RawSetKey(L, -3);
    }
};

void GradientFields(Fields& f, const GradientSpec& g, uint32_t startColor, uint32_t endColor) {
    f.Num("gradientstyle", g.style);
    f.Num("gradientstartcolor", startColor);
    f.Num("gradientendcolor", endColor);
    f.Num("gradientangle", g.angle);
    f.Num("gradientcenterx", g.centerX);
    f.Num("gradientcentery", g.centerY);
    f.Num("gradientbalance", g.balance);
    f.Num("gradientborder", g.border);
    // Stops are flattened into one array counted from 0, colour then position. Two stops fill
    // indices 0 to 3: colour at 0 and 2, position at 1 and 3. Without stops the key is left out
    // altogether.
    if (!g.stops.empty()) {
        vm::NewTable(f.L);
        int k = 0;
        for (const GradientStop& s : g.stops) {
            vm::PushNumber(f.L, s.color);
            vm::RawSetIndex(f.L, -2, k++);
            vm::PushNumber(f.L, s.position);
            vm::RawSetIndex(f.L, -2, k++);
        }
        f.Table("gradientcolors");
    }
}

// false when the VM stack has no room for another level (each level holds
// two tables and a key and value while it is filled).
bool PushMenu(ScriptState* L, const std::vector<MenuItem>& items) {
    // Runs once per nesting level, since a deep submenu keeps the tables of all its parents on the
    // stack while it is filled.
    if (!vm::EnsureStackRoom(L, 4)) return false;
    vm::NewTable(L);
    int k = 0;
    for (const MenuItem& item : items) {
        vm::NewTable(L);
        Fields f{L};
        // The text sits at index 0 of the item's table and the submenu at index 1; the other
        // properties use string keys. An item without text leaves index 0 unset.
        if (item.hasText) {
            vm::PushBytes(L, item.text.data(), item.text.size());
            vm::RawSetIndex(L, -2, 0);
        }
        f.Num("flags", item.flags);
        if (item.hasId) f.Str("id", item.id);
        if (item.hasHotkey) f.Str("hotkey", item.hotkey);
        if (item.hasSubmenu) {
            // A failure here leaves the half-built parent tables on the stack. CallPreload clears
            // them by going back to its saved top.
            if (!PushMenu(L, item.submenu)) return false;
            vm::RawSetIndex(L, -2, 1);
        }
        // Items are numbered from 0 in list order.
        vm::RawSetIndex(L, -2, k++);
    }
    return true;
}

// The script-visible command name of a preload type.
const char* CommandOf(uint32_t type) {
    // Indexed directly by the preload type, so the order of the names must follow the type values.
    // Slot 12 is empty and yields null just like a type of 14 or more.
    static const char* const kNames[] = {"LoadBGPic", "LoadBrush",   "LoadAnim",     "OpenMusic",
                                         "LoadSample", "CreateButton", "CreateKeyDown", "LoadSprite",
                                         "OpenFile",  "OpenFont",    "CreateDisplay", "OpenVideo",
                                         nullptr,     "CreateMenu"};
    return type < 14 ? kNames[type] : nullptr;
}

// Pushes the global command function; ERR_UNIMPLCMD when the globals hold
// no function of that name.
ErrorCode PushCommand(ScriptState* L, const char* name) {
    char lower[vm::kNameWorkArea];
    // Commands are looked up under their lower-case names, so "LoadBrush" is sought as
    // "loadbrush". The copy stops one byte short of the buffer and the next line sets the
    // terminator, because strncpy writes none when the name fills the space.
    std::strncpy(lower, name, sizeof lower - 1);
    lower[sizeof lower - 1] = '\0';
    tb::StrToLower(lower);
    vm::PushString(L, lower);
    vm::RawGetKey(L, vm::GLOBALS_INDEX);
    if (vm::GetValueType(L, -1) != vm::TYPE_FUNCTION) {
        // Takes the value that is not a function off the stack again, because CallPreload returns
        // on this error without restoring the top itself.
        vm::SetStackTop(L, -2);
        return ERR_UNIMPLCMD;
    }
    return ERR_NONE;
}

void SetQuietAttr(uint32_t quiet) { SetRuntimeAttr(nullptr, RTA_QUIET, quiet); }

// Runs one command as if a script had called it. The quiet flag, source line and function name are
// set before the call, so they are in place should the command report an error. The builder's
// return value must equal the number of values it pushed, as it is handed to the VM as the
// argument count.
ErrorCode CallPreload(ScriptState* L, const PreloadEntry& e, const char* command, int nargsBuilder(ScriptState*, const PreloadEntry&, const std::string&),
                      const std::string& fileName) {
    SetQuietAttr(1);
    Runtime().currentLine = e.sourceLine;
    SetCurrentFunctionName(command);
    // Taken before the function is pushed, so going back to it removes the function, the arguments
    // and anything left above them.
    const int base = vm::GetStackTop(L);
    if (const ErrorCode err = PushCommand(L, command)) return err;
    const int nargs = nargsBuilder(L, e, fileName);
    if (nargs < 0) {  // the arguments did not fit the VM stack
        vm::SetStackTop(L, base);
        return ERR_MEM;
    }
    const ErrorCode status = ErrorFromWord(vm::Call(L, nargs, 0));  // the error the command reported
    vm::SetStackTop(L, base);
    // The name is reset only on success; after a failure the name of the failing command stays
    // set.
    if (status == ERR_NONE) SetCurrentFunctionName("----");
    return status;
}

void ImageOptions(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    Fields f{L};
    // The word 0xFFFFFFFF reads as -1 after the cast and stands for no transparent colour, so the
    // option is left out. Zero is a valid colour and is passed on.
    if (int32_t(e.wordA) != -1) f.Num("transparency", e.wordA);
    // Bit 1 wins over bit 2: a word of 3 asks for loadalpha only.
    if (e.wordB & 1) f.Bool("loadalpha", true);
    else if (e.wordB & 2) f.Bool("loadtransparency", true);
    const bool brush = e.type == PRELOAD_BRUSH;
    const bool animOrSprite = e.type == PRELOAD_ANIM || e.type == PRELOAD_SPRITE;
    if (brush || animOrSprite) {
        f.Num("width", e.width);
        f.Num("height", e.height);
        f.Num("x", e.x);
        f.Num("y", e.y);
    }
    if (brush) {
        // Here -1 means not set, while 0 is passed on as a real value.
        if (e.globalAlpha != -1) f.Num("globalalpha", e.globalAlpha);
        f.Bool("hardware", e.hardware != 0);
        f.Num("scalewidth", e.fill.scaleWidth);
        f.Num("scaleheight", e.fill.scaleHeight);
        f.Bool("smoothscale", e.fill.smoothScale != 0);
        if (e.display) f.Num("display", e.display);
    }
    if (animOrSprite) {
        f.Num("frames", e.frames);
        f.Num("fpr", e.framesPerRow);
    }
    if (e.type == PRELOAD_ANIM) {
        f.Bool("fromdisk", e.fromDisk != 0);
        f.Bool("skiploopframes", e.skipLoopFrames != 0);
        f.Bool("deinterlace", e.deinterlace != 0);
    }
    // ShareImages can raise cache on an earlier entry and cachedLoad on a later one with the same
    // file, never both on one entry. The entry that caches must therefore be loaded before those
    // that use it, which the list order in RunPreloads ensures.
    if (e.cache) {
        f.Str("cache", fileName);
        f.Bool("cachealpha", e.cacheAlpha);
    }
    if (e.cachedLoad) f.Str("cachedload", fileName);
    if (e.type == PRELOAD_BGPIC) {
        const FillSpec& fill = e.fill;
        // Style 0 writes no fill keys at all, and each of the styles 1 to 3 adds only the keys
        // that belong to it. The scale keys below are written in every case.
        if (fill.style) {
            f.Num("fillstyle", fill.style);
            if (fill.style == 2) GradientFields(f, fill.gradient, fill.gradient.startColor, fill.gradient.endColor);
            else if (fill.style == 3) {
                f.Num("texturebrush", fill.textureBrush);
                f.Num("texturex", fill.textureX);
                f.Num("texturey", fill.textureY);
            } else if (fill.style == 1) {
                f.Num("fillcolor", fill.color);
            }
        }
        f.Num("scalewidth", fill.scaleWidth);
        f.Num("scaleheight", fill.scaleHeight);
        f.Bool("smoothscale", fill.smoothScale != 0);
    }
    if (!e.loader.empty()) f.Str("loader", e.loader);
    if (!e.adapter.empty()) f.Str("adapter", e.adapter);
}

int ImageArgs(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    vm::PushNumber(L, e.id);
    vm::PushString(L, fileName.c_str());
    vm::NewTable(L);
    ImageOptions(L, e, fileName);
    return 3;
}

int MediaArgs(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    vm::PushNumber(L, e.id);
    vm::PushString(L, fileName.c_str());
    // With neither a loader nor an adapter the command gets two arguments and no option table. If
    // one of them is set, both keys are written.
    if (e.loader.empty() && e.adapter.empty()) return 2;
    vm::NewTable(L);
    Fields f{L};
    f.Str("loader", e.loader);
    f.Str("adapter", e.adapter);
    return 3;
}

int FileArgs(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    vm::PushNumber(L, e.id);
    vm::PushString(L, fileName.c_str());
    vm::PushNumber(L, 1005);
    // The table is pushed even when it stays empty, so the count of four holds with or without an
    // adapter.
    vm::NewTable(L);
    if (!e.adapter.empty()) Fields{L}.Str("adapter", e.adapter);
    return 4;
}

int FontArgs(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    vm::PushNumber(L, e.id);
    vm::PushString(L, fileName.c_str());
    vm::PushNumber(L, e.wordA);
    vm::NewTable(L);
    Fields f{L};
    // The word packs two settings: the low 16 bits hold the engine, and bit 16 turns the cache
    // off. A value of 0x10002 gives engine 2 and cache 0, while 0 writes neither key.
    if (e.wordB & 0xFFFF) f.Num("engine", e.wordB & 0xFFFF);
    if (e.wordB & 0x10000) f.Num("cache", 0);
    return 4;
}

int MenuArgs(ScriptState* L, const PreloadEntry& e, const std::string&) {
    vm::PushNumber(L, e.id);
    // The -1 tells CallPreload that the menu did not fit the VM stack, which it reports as
    // ERR_MEM.
    return PushMenu(L, e.menu) ? 2 : -1;
}

int ButtonArgs(ScriptState* L, const PreloadEntry& e, const std::string&) {
    vm::PushNumber(L, e.id);
    vm::PushNumber(L, e.x);
    vm::PushNumber(L, e.y);
    vm::PushNumber(L, e.x2);
    vm::PushNumber(L, e.y2);
    return 5;
}

int KeyArgs(ScriptState* L, const PreloadEntry& e, const std::string& fileName) {
    vm::PushNumber(L, e.id);
    vm::PushString(L, fileName.c_str());
    return 2;
}

// One per process: whether the one applet's preloads open hidden displays.
bool gHiddenDisplays = false;

int DisplayArgs(ScriptState* L, const PreloadEntry& e, const std::string&) {
    const DisplayPreload& d = e.displayRecord;
    // The builder signature has no applet parameter, so the preload list is reached through the
    // current applet. It may be null, which the test below allows for.
    const AppletInfo* applet = CurrentApplet();
    vm::PushNumber(L, e.id);
    vm::NewTable(L);
    Fields f{L};
    f.Str("title", d.title);
    f.Num("x", d.x);
    f.Num("y", d.y);
    if (d.scaleWidth) f.Num("scalewidth", d.scaleWidth);
    if (d.scaleHeight) f.Num("scaleheight", d.scaleHeight);
    f.Bool("active", (d.flags & DPF_ACTIVE) != 0);
    bool bgpicOne = false;
    // Display 1 takes background picture 1 when the applet preloads one, even if its record does
    // not ask for it. An explicit DPF_BGPIC still comes first.
    if (e.id == 1 && applet)
        for (const PreloadEntry& p : applet->preloads)
            if (p.type == PRELOAD_BGPIC && p.id == 1) bgpicOne = true;
    if (d.flags & DPF_BGPIC) {
        f.Num("bgpic", d.bgpicId);
    } else if (bgpicOne) {
        f.Num("bgpic", 1);
    } else {
        // Size and fill are passed only when no background picture is used. A fill style other
        // than 2 or 3 falls through to the plain colour.
        f.Num("width", d.width);
        f.Num("height", d.height);
        f.Num("fillstyle", d.fill.style);
        if (d.fill.style == 2) {
            GradientFields(f, d.fill.gradient, d.fill.gradient.startColor, d.fill.gradient.endColor);
        } else if (d.fill.style == 3) {
            f.Num("texturebrush", d.fill.textureBrush);
            f.Num("texturex", d.fill.textureX);
            f.Num("texturey", d.fill.textureY);
        } else {
            f.Num("color", d.color);
        }
    }
    // Hidden either by its own flag or because a required plug-in asked for it. RunPreloads loads
    // the plug-ins before it creates a display, so the answer is known by now.
    f.Bool("hidden", (d.flags & DPF_HIDDEN) != 0 || gHiddenDisplays);
    struct FlagKey { uint32_t flag; const char* key; };
    static const FlagKey kKeys[] = {
        {DPF_BORDERLESS, "borderless"}, {DPF_SIZEABLE, "sizeable"}, {DPF_FIXED, "fixed"},
        {DPF_NOHIDE, "nohide"}, {DPF_NOMODESWITCH, "nomodeswitch"}};
    // Each flag is written as true or false, so a cleared flag reaches the command as an explicit
    // false.
    for (const FlagKey& k : kKeys) f.Bool(k.key, (d.flags & k.flag) != 0);
    // Autoscale takes precedence: with both flags set the mode is 1, with only DPF_LAYERSCALE it
    // is 2, with neither it is 0.
    f.Num("scalemode", (d.flags & DPF_AUTOSCALE) ? 1 : (d.flags & DPF_LAYERSCALE) ? 2 : 0);
    static const FlagKey kMore[] = {
        {DPF_SMOOTHSCALE, "smoothscale"}, {DPF_HIDEPOINTER, "hidepointer"}, {DPF_LAYERS, "layers"},
        {DPF_NOCLOSE, "noclose"}, {DPF_KEEPPROPORTIONS, "keepproportions"},
        {DPF_FITSCALE, "fitscale"}, {DPF_KEEPSCREENON, "keepscreenon"},
        {DPF_HIDEFROMTASKBAR, "hidefromtaskbar"}, {DPF_HIDEOPTIONSMENU, "hideoptionsmenu"},
        {DPF_NOHARDWARESCALE, "nohardwarescale"}, {DPF_DISABLEBLANKER, "disableblanker"}};
    for (const FlagKey& k : kMore) f.Bool(k.key, (d.flags & k.flag) != 0);
    if (!d.xserver.empty()) f.Str("xserver", d.xserver);
    // Both region lists take the same form: an array counted from 0 with one table per region. An
    // empty list writes no key.
    for (auto [regions, key] : {std::pair{&d.dragRegions, "dragregion"}, std::pair{&d.sizeRegions, "sizeregion"}}) {
        if (regions->empty()) continue;
        vm::NewTable(L);
        int k = 0;
        for (const DisplayRegion& r : *regions) {
            vm::NewTable(L);
            Fields rf{L};
            rf.Num("type", r.type);
            rf.Num("x", r.x);
            rf.Num("y", r.y);
            rf.Num("width", r.width);
            rf.Num("height", r.height);
            vm::RawSetIndex(L, -2, k++);
        }
        f.Table(key);
    }
    f.Num("orientation", d.orientation);
    // The record counts monitors from 0 and the command from 1, so a stored 0 is passed as 1.
    f.Num("monitor", d.monitor + 1);
    if (d.menuId != -1) f.Num("menu", d.menuId);
    f.Str("mode", GetDisplayModeName(d.screen.mode));
    f.Num("scrwidth", d.screen.width);
    f.Num("scrheight", d.screen.height);
    f.Num("scrdepth", d.screen.depth);
    f.Bool("desktop", d.screen.desktop != 0);
    // The new table lies above the display options. bf fills it while it is on top, and
    // f.Table("backfill") then hangs it into the options, so no f field may be written in between.
    vm::NewTable(L);
    Fields bf{L};
    const BackfillSpec& b = d.screen.backfill;
    bf.Bool("hidetitlebar", b.hideTitleBar != 0);
    if (b.type) {
        bf.Str("type", GetBackfillTypeName(b.type));
        // The one startColor field goes out under two keys, as the single colour and as the start
        // of a gradient.
        bf.Num("color", b.startColor);
        bf.Num("startcolor", b.startColor);
        bf.Num("endcolor", b.endColor);
        bf.Num("x", b.pictureX);
        bf.Num("y", b.pictureY);
        bf.Num("brush", b.brushId);
        bf.Bool("scalepicture", b.scale != 0);
        bf.Bool("smoothscale", b.smoothScale != 0);
    }
    f.Table("backfill");
    return 2;
}

// Copies the display options of the command line and the ".ini" file.
void ApplyDisplayOptions(const PlayerSettings& settings, AppletInfo* applet) {
    for (PreloadEntry& e : applet->preloads) {
        if (e.type != PRELOAD_DISPLAY) continue;
        // Unless allDisplays is set, the options reach only display 1.
        if (!settings.allDisplays && e.id != 1) continue;
        DisplayPreload& d = e.displayRecord;
        const ScreenSpec& s = applet->screen;
        // Each option has a value that means not given: 0 for mode and desktop, -1 for width,
        // height and depth. Those leave the preload's own setting alone.
        if (s.mode != 0) d.screen.mode = s.mode;
        if (s.width != -1) d.screen.width = s.width;
        if (s.height != -1) d.screen.height = s.height;
        if (s.depth != -1) d.screen.depth = s.depth;
        if (s.desktop != 0) d.screen.desktop = s.desktop;
        if (applet->scaleWidth) d.scaleWidth = applet->scaleWidth;
        if (applet->scaleHeight) d.scaleHeight = applet->scaleHeight;
        if (applet->monitor) d.monitor = applet->monitor;
        // A backfill with a type replaces the whole record. Without a type only the request to
        // hide the title bar is carried over, and the preload keeps its own backfill.
        if (s.backfill.type != 0) d.screen.backfill = s.backfill;
        else if (s.backfill.hideTitleBar) d.screen.backfill.hideTitleBar = s.backfill.hideTitleBar;
        // Flags are merged with OR, so the options can add a flag but not clear one the display
        // already has.
        d.flags |= applet->displayFlags;
        if (!applet->xserver.empty()) d.xserver = applet->xserver;
    }
}

bool IsImagePreload(uint32_t type) {
    return type == PRELOAD_BRUSH || type == PRELOAD_SPRITE || type == PRELOAD_ANIM;
}

// Lets image preloads that use the same file and scaling load it once. Each entry is compared with
// those after it, so the cached one precedes its users. With the same picture at 0, 1 and 2, entry
// 0 gets cache, 1 and 2 get cachedLoad, and both are then skipped as sources.
void ShareImages(AppletInfo* applet) {
    auto& list = applet->preloads;
    for (size_t a = 0; a < list.size(); ++a) {
        PreloadEntry& A = list[a];
        if (!IsImagePreload(A.type) || (A.wordB & 2) || A.cachedLoad) continue;
        // An anim or sprite with a frame count of 0 cannot serve as the source for others.
        if (A.type != PRELOAD_BRUSH && A.frames == 0) continue;
        for (size_t b = a + 1; b < list.size(); ++b) {
            PreloadEntry& B = list[b];
            if (!IsImagePreload(B.type) || (B.wordB & 2) || B.cachedLoad) continue;
            if (StrICmp(A.fileName.c_str(), B.fileName.c_str()) != 0) continue;
            if (A.fill.scaleWidth != B.fill.scaleWidth || A.fill.scaleHeight != B.fill.scaleHeight ||
                A.fill.smoothScale != B.fill.smoothScale)
                continue;
            B.cachedLoad = true;
            A.cache = true;
            // The source does not load alpha itself but a later user needs it, so the source is
            // told to cache the alpha data too.
            if ((B.wordB & 1) && !(A.wordB & 1)) A.cacheAlpha = true;
        }
    }
}

// Requires a plug-in for the preloads; a plug-in that answers 1 in the
// result word asks for the preloaded displays to start hidden.
ErrorCode RequirePlugin(ScriptState* L, const std::string& name, uint32_t version, uint32_t revision,
                        const std::vector<PreloadTag>& tags) {
    // The user tags handed to the plug-in's RequirePlugin, in order.
    std::vector<tbUserTag> list(tags.size());
    // Links the tags into the chain the plug-in walks. The vector has its full size from the
    // start, so the pointers between its elements stay valid, and the names and texts point into
    // `tags`, which outlives the call.
    for (size_t i = 0; i < tags.size(); ++i) {
        list[i].next = i + 1 < tags.size() ? &list[i + 1] : nullptr;
        list[i].name = tags[i].name.c_str();
        // A null string marks the tag as a number.
        list[i].stringValue = tags[i].isString ? tags[i].text.c_str() : nullptr;
        list[i].numberValue = tags[i].number;
    }
    // Adapters may be installed only while plug-ins are required here.
    plugin::SetAdapterInstallAllowed(true);
    uint32_t result = 0;
    const ErrorCode err = plugin::LoadRequiredPlugin(libs::PluginScript(L), name.c_str(), int32_t(version),
                                                     int32_t(revision), false, list.empty() ? nullptr : list.data(),
                                                     &result);
    // Switched off before the result is looked at, so a returned error also closes the window for
    // adapters.
    plugin::SetAdapterInstallAllowed(false);
    // Only ever sets the flag: one plug-in asking for hidden displays is enough, and a later one
    // cannot take it back.
    if (!err && result == 1) gHiddenDisplays = true;
    return err;
}

}  // namespace

// Modes without a case of their own, 0 included, count as windowed.
const char* GetDisplayModeName(int32_t mode) {
    switch (mode) {
    case 2: return "fullscreen";
    case 3: return "ask";
    case 4: return "moderequester";
    case 6: return "fakefullscreen";
    default: return "windowed";
    }
}

const char* GetBackfillTypeName(uint32_t type) {
    switch (type) {
    case 1: return "color";
    case 2: return "gradient";
    case 3: return "texture";
    case 4: return "picture";
    default: return "";
    }
}

// Reads entries of the form name[tag=value,tag='text'], separated by spaces. For plug-in "foobar",
// the text foo[size=12,on=true,label='7x'] matches on "foo" and yields size as 12, on as 1 and
// label as the string 7x. Tags are appended to `out`, which may already hold some when a later
// part of the text turns out malformed.
ErrorCode ParseRequireTags(const std::string& text, const std::string& pluginName,
                          std::vector<PreloadTag>* out) {
    size_t i = 0;
    const size_t n = text.size();
    bool matched = false;
    auto isLetter = [](unsigned char c) { return tb::IsLatin1Alpha(c) != 0; };
    while (true) {
        while (i < n && text[i] == ' ') ++i;
        if (i >= n) return ERR_NONE;
        size_t nameStart = i;
        while (i < n && text[i] != '[' && text[i] != ' ') ++i;
        if (i == nameStart || i >= n || text[i] != '[') return ERR_REQUIRETAGFMT;
        std::string entryName = text.substr(nameStart, i - nameStart);
        ++i;
        // The entry name may be shorter than the plug-in name but not longer, and letter case is
        // ignored. Once an entry has matched, later ones are still parsed, so their syntax errors
        // count, but their tags are dropped.
        const bool use = !matched && entryName.size() <= pluginName.size() &&
                         tb::StrNICmp(entryName.c_str(), pluginName.c_str(), uint32_t(entryName.size())) == 0;
        if (use) matched = true;
        while (true) {
            while (i < n && text[i] == ' ') ++i;
            // A tag has to start with a letter, which rules out empty brackets and a comma right
            // before the closing bracket.
            if (i >= n || !isLetter(static_cast<unsigned char>(text[i]))) return ERR_REQUIRETAGFMT;
            size_t tagStart = i;
            while (i < n && text[i] != '=' && text[i] != ' ' && text[i] != ',' && text[i] != ']') ++i;
            std::string tagName = text.substr(tagStart, i - tagStart);
            while (i < n && text[i] == ' ') ++i;
            if (i >= n || text[i] != '=') return ERR_REQUIRETAGFMT;
            ++i;
            while (i < n && text[i] == ' ') ++i;
            std::string value;
            bool quoted = false;
            if (i < n && text[i] == '\'') {
                // A quoted value runs to the next quote and may contain spaces, commas and
                // brackets. There is no escape for a quote inside it.
                size_t end = text.find('\'', i + 1);
                if (end == std::string::npos) return ERR_REQUIRETAGFMT;
                value = text.substr(i + 1, end - i - 1);
                i = end + 1;
                quoted = true;
            } else {
                size_t vs = i;
                while (i < n && text[i] != ',' && text[i] != ']' && text[i] != ' ') ++i;
                // An unquoted value must be followed by something, since the closing bracket is
                // still due.
                if (i >= n) return ERR_REQUIRETAGFMT;
                value = text.substr(vs, i - vs);
            }
            if (use) {
                PreloadTag tag;
                tag.name = tagName;
                uint32_t consumed = 0;
                double number = 0;
                const ErrorCode error = ParseNumber(value.c_str(), &number, &consumed);
                // Quotes keep the words true and false as text. Otherwise a value is a number only
                // if the parser used all of it: "12" becomes 12, while "12px" stops after two
                // characters and stays a string.
                if (!quoted && StrICmp(value.c_str(), "true") == 0) tag.number = 1;
                else if (!quoted && StrICmp(value.c_str(), "false") == 0) tag.number = 0;
                else if (!error && !value.empty() && consumed == value.size()) tag.number = number;
                else tag.isString = true, tag.text = value;
                out->push_back(tag);
            }
            while (i < n && text[i] == ' ') ++i;
            if (i >= n) return ERR_REQUIRETAGFMT;
            if (text[i] == ',') { ++i; continue; }
            if (text[i] == ']') { ++i; break; }
            return ERR_REQUIRETAGFMT;
        }
    }
}

// The order of the steps matters: the list is completed and adjusted before the first command is
// called, because the builders read the fields those steps change.
ErrorCode RunPreloads(ScriptState* L, PlayerSettings* settings, AppletInfo* applet) {
    PrintStatus(GetLocaleMessage(MSG_LOADINGAPPLET), settings->appletPath.c_str(), 1);
    if (const ErrorCode err = display::LoadIconList(false)) return err;
    // Process-wide, so an answer from an earlier run has to be cleared before the plug-ins are
    // asked again.
    gHiddenDisplays = false;
    // Plug-ins named in the settings come before those of the applet. They are required with
    // version and revision 0 and take their tags from the requireTags text, while the applet's
    // entries carry their own.
    for (const std::string& name : settings->requirePlugins) {
        std::vector<PreloadTag> tags;
        if (const ErrorCode err = ParseRequireTags(settings->requireTags, name, &tags)) return err;
        if (const ErrorCode err = RequirePlugin(L, name, 0, 0, tags)) return err;
    }
    for (const PreloadEntry& e : applet->preloads)
        if (e.type == PRELOAD_PLUGIN)
            if (const ErrorCode err = RequirePlugin(L, e.fileName, e.wordA, e.wordB, e.tags)) return err;
    if (ErrorCode err = text::InitTextLibrary()) return err;
    // Added before the options are applied, so that the default display is among the entries they
    // are applied to.
    if (FindDisplayPreload(applet) < 0) AddDefaultDisplayPreload(applet, nullptr);
    if (!applet->keepDisplays) ApplyDisplayOptions(*settings, applet);
    ShareImages(applet);
    SetRuntimeAttr(nullptr, RTA_PRELOADPHASE, 1);
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 1);
    for (const PreloadEntry& e : applet->preloads) {
        if (e.type == PRELOAD_DISPLAY || e.type == PRELOAD_PLUGIN) continue;
        const char* command = CommandOf(e.type);
        if (!command) continue;  // types above 13 have no call
        std::string fileName = e.fileName;
        // A non-zero size means the data lies inside another file. The plain name is then replaced
        // by a chunk name that carries offset, size and source, and the applet itself is the
        // source when the entry names none.
        if (e.dataSize != 0) {
            const std::string& source = e.sourcePath.empty() ? settings->appletPath : e.sourcePath;
            fileName = MakeFileChunkName(e.fileName.c_str(), e.dataOffset, e.dataSize, applet->base,
                                         source.c_str());
        }
        int (*builder)(ScriptState*, const PreloadEntry&, const std::string&) = nullptr;
        switch (e.type) {
        case PRELOAD_BGPIC: case PRELOAD_BRUSH: case PRELOAD_ANIM: case PRELOAD_SPRITE: builder = ImageArgs; break;
        case PRELOAD_MUSIC: case PRELOAD_SAMPLE: case PRELOAD_VIDEO: builder = MediaArgs; break;
        case PRELOAD_FILE: builder = FileArgs; break;
        case PRELOAD_FONT: builder = FontArgs; break;
        case PRELOAD_MENU: builder = MenuArgs; break;
        case PRELOAD_BUTTON: builder = ButtonArgs; break;
        case PRELOAD_KEYDOWN: builder = KeyArgs; break;
        default: continue;
        }
        if (const ErrorCode err = CallPreload(L, e, command, builder, fileName)) return err;
    }
    // Displays come last because they refer to other objects by id, such as a background picture,
    // brush or menu, which have to exist by then.
    for (const PreloadEntry& e : applet->preloads) {
        if (e.type != PRELOAD_DISPLAY) continue;
        if (const ErrorCode err = CallPreload(L, e, "CreateDisplay", DisplayArgs, std::string())) return err;
    }
    SetRuntimeAttr(nullptr, RTA_PRELOADPHASE, 0);
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 0);
    // CallPreload switched quiet on for each command; this puts the configured setting back.
    SetQuietAttr(settings->quiet);
    // Cleared only now, since the loops hold references into the list and DisplayArgs searches the
    // current applet's preloads for background picture 1.
    applet->preloads.clear();
    PrintStatusDone();
    return ERR_NONE;
}

}  // namespace tb::kernel
