// The two records start-up builds and hands to every library: PlayerSettings
// (what the command line and the ".ini" file asked for) and AppletInfo (what
// the applet container holds), with the preload records and the display
// settings records they carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/files/linked_files.h"
#include "kernel/source_includes.h"

namespace tb::kernel {

// Fixed path and text fields of the records: longer input is refused with
// ERR_NAMETOOLONG (paths) or cut (applet texts).
inline constexpr size_t kStartupPathSize = 1024;
inline constexpr size_t kAppletTextSize = 256;

struct BackfillSpec {
    uint32_t type = 0;  // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
    int32_t startColor = -1;
    int32_t endColor = -1;
    int32_t pictureX = -100000;
    int32_t pictureY = -100000;
    int32_t brushId = 0;
    int32_t scale = 0;
    int32_t transparentColor = -1;
    std::string brushFile;
    int32_t hideTitleBar = 0;
    int32_t smoothScale = 0;
};
void InitBackfillSpec(BackfillSpec* spec);

struct ScreenSpec {
    int32_t mode = 1;  // 1 window, 2 full screen, 3 ask, 4 mode requester, 6 fake full screen
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t desktop = 0;
    BackfillSpec backfill;
};
void InitScreenSpec(ScreenSpec* spec);

struct GradientStop {
    uint32_t color = 0;
    double position = 0;
};
struct GradientSpec {
    uint32_t style = 0;
    int32_t angle = 0;
    double centerX = 0.5;
    double centerY = 0.5;
    double balance = 0.5;
    uint32_t startColor = 0;
    uint32_t endColor = 0;
    uint32_t border = 0;
    std::vector<GradientStop> stops;
};

// Fill of background pictures and displays.
struct FillSpec {
    uint32_t style = 2;
    uint32_t color = 0;
    uint32_t textureBrush = 0;
    int32_t textureX = 0;
    int32_t textureY = 0;
    GradientSpec gradient;
    int32_t scaleWidth = 0;
    int32_t scaleHeight = 0;
    int32_t smoothScale = 0;
};

struct DisplayRegion {
    uint32_t type = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Display record flags.
enum : uint32_t {
    DPF_BORDERLESS = 0x1, DPF_SIZEABLE = 0x2, DPF_FIXED = 0x4, DPF_NOMODESWITCH = 0x8,
    DPF_HIDEPOINTER = 0x10, DPF_NOHIDE = 0x20, DPF_AUTOSCALE = 0x40, DPF_SMOOTHSCALE = 0x80,
    DPF_LAYERSCALE = 0x100, DPF_BGPIC = 0x200, DPF_ACTIVE = 0x400, DPF_HIDDEN = 0x800,
    DPF_LAYERS = 0x1000, DPF_NOCLOSE = 0x4000, DPF_KEEPPROPORTIONS = 0x8000,
    DPF_FITSCALE = 0x10000, DPF_KEEPSCREENON = 0x40000, DPF_HIDEFROMTASKBAR = 0x80000,
    DPF_HIDEOPTIONSMENU = 0x100000, DPF_NOHARDWARESCALE = 0x200000,
    DPF_DISABLEBLANKER = 0x1000000,
};

struct DisplayPreload {
    int32_t bgpicId = 0;
    int32_t x = -100000;
    int32_t y = -100000;
    int32_t width = 640;
    int32_t height = 480;
    uint32_t color = 0;
    uint32_t flags = 0;
    int32_t scaleWidth = 0;
    int32_t scaleHeight = 0;
    std::vector<DisplayRegion> dragRegions;
    std::vector<DisplayRegion> sizeRegions;
    std::string title = "Tamberlyn";
    FillSpec fill;
    int32_t orientation = 0;
    int32_t monitor = 0;  // 0-based
    int32_t menuId = -1;
    ScreenSpec screen;
    std::string xserver;
};
void InitDisplayPreload(DisplayPreload* display);

struct PreloadTag {
    std::string name;
    bool isString = false;
    std::string text;
    double number = 0;
};

struct MenuItem {
    bool hasText = false;
    std::string text;
    bool hasId = false;
    std::string id;
    bool hasHotkey = false;
    std::string hotkey;
    uint32_t flags = 0;
    std::vector<MenuItem> submenu;
    bool hasSubmenu = false;
};

enum PreloadType : uint32_t {
    PRELOAD_BGPIC = 0, PRELOAD_BRUSH = 1, PRELOAD_ANIM = 2, PRELOAD_MUSIC = 3,
    PRELOAD_SAMPLE = 4, PRELOAD_BUTTON = 5, PRELOAD_KEYDOWN = 6, PRELOAD_SPRITE = 7,
    PRELOAD_FILE = 8, PRELOAD_FONT = 9, PRELOAD_DISPLAY = 10, PRELOAD_VIDEO = 11,
    PRELOAD_PLUGIN = 12, PRELOAD_MENU = 13,
};

struct PreloadEntry {
    uint32_t type = 0;
    int32_t id = 0;
    std::string fileName;
    uint32_t nameOffset = 0, nameLength = 0;
    uint32_t dataOffset = 0, dataSize = 0;
    uint32_t wordA = 0, wordB = 0;
    int32_t sourceLine = -1;
    std::string sourcePath;
    std::string loader, adapter;
    // Type records.
    FillSpec fill;                         // background pictures
    int32_t width = 0, height = 0, x = 0, y = 0;
    int32_t globalAlpha = -1;
    int32_t hardware = 0, display = 0;
    int32_t frames = 0, framesPerRow = 0;
    int32_t fromDisk = 0, skipLoopFrames = 0, deinterlace = 0;
    int32_t x2 = 0, y2 = 0;                // buttons
    DisplayPreload displayRecord;
    std::vector<PreloadTag> tags;          // required plug-ins
    std::vector<MenuItem> menu;
    // Image sharing decided by RunPreloads.
    bool cache = false, cacheAlpha = false, cachedLoad = false;
};

inline constexpr size_t kIconRows = 18;
struct IconRow {
    std::string chunkName;  // empty: none recorded
    const char* rowName;
    uint32_t width;
    uint32_t height;
    uint32_t selected;      // the second (selected-state) set
    uint32_t standard = 0;  // the applet marked its icon as the default one
};
// The window-icon table the display library reads.
IconRow* IconTable();
void FreeIconTable();

struct AppletInfo {
    const uint8_t* chunk = nullptr;   // points into chunkBytes
    size_t chunkSize = 0;
    // The script as read from the applet. Not cleared before the read: the
    // read fills every byte, and clearing first would touch each page twice.
    std::unique_ptr<uint8_t[]> chunkBytes;
    // A large script is not read with the container: it stays in the
    // applet file, chunkSize bytes at chunkOffset, which the applet loader
    // keeps open until the script is read from it in pieces as it is
    // compiled (chunk is null).
    bool chunkInFile = false;
    uint64_t chunkOffset = 0;
    std::string title, version, copyright, author, description;
    std::vector<PreloadEntry> preloads;
    IncludeEntry* includes = nullptr;  // owned
    std::vector<LinkedFile> linkedFiles;
    int32_t major = 6, minor = 0;
    int32_t scaleWidth = 0, scaleHeight = 0;
    int32_t monitor = 0;
    ScreenSpec screen;
    uint32_t displayFlags = 0;
    uint32_t loaded = 0;
    std::string xserver;
    bool keepDisplays = false;  // section 29
    uint64_t base = 0;          // the applet's offset inside its file
    AppletInfo();
    ~AppletInfo();
    AppletInfo(const AppletInfo&) = delete;
    AppletInfo& operator=(const AppletInfo&) = delete;
};

struct UnknownOption {
    std::string name;
    bool hasValue = false;
    std::string value;
};

struct PlayerSettings {
    uint32_t appletFound = 0;
    std::string appletPath;
    std::string executablePath;
    std::string appletName;
    uint32_t quiet = 0;
    uint32_t noSound = 0;
    int32_t soundTuning = 30;
    std::string finalError;
    std::vector<UnknownOption> unknownOptions;
    uint32_t allDisplays = 0;
    int32_t numChannels = 0;
    // Kernel settings taken from the options.
    bool debugDevice = false;
    bool debugOutput = false;
    std::string tempDir;
    std::string audioDevice;
    std::vector<std::string> skipPlugins;
    std::vector<std::string> requirePlugins;
    std::string requireTags;
    bool noMouseHook = false;
    uint32_t timerOptions = 0;
};

// The screen override block: what the applet's sections 7, 16, 17 and 21
// to 23 asked for; -1 words (0 for mode and desktop) are unset.
struct ScreenOverride {
    int32_t mode = 0;
    int32_t width = -1, height = -1, depth = -1, monitor = -1;
    int32_t desktop = 0;
    BackfillSpec backfill;
    bool backfillSet = false;
    int32_t hideTitleBar = 0;
    bool AnySet() const {
        return mode != 0 || width != -1 || height != -1 || depth != -1 || monitor != -1 ||
               desktop != 0 || backfillSet || hideTitleBar != 0;
    }
};

// The current applet and settings (null outside a run).
AppletInfo* CurrentApplet();
PlayerSettings* CurrentSettings();
void SetCurrentApplet(AppletInfo* applet, PlayerSettings* settings);

// The linked-applet state of this run.
bool AppletIsLinked();
void SetAppletLinked(bool linked, uint64_t offset);
uint64_t LinkedAppletBase();

// AddDefaultDisplayPreload: a display preload with id 1, active, and the
// title when one is given and not empty. Returns the new entry's index.
size_t AddDefaultDisplayPreload(AppletInfo* applet, const char* title);
// Index of the first display preload with id 1, or -1.
long FindDisplayPreload(const AppletInfo* applet);

}  // namespace tb::kernel
