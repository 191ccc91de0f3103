/*
 * Sets the starting values of applet records and keeps the process-wide state of the running
 * applet: its icon table, the current applet and settings, and where a linked applet begins. It
 * also adds and finds the default display among the preload entries.
 */
#include "kernel/applet_info.h"

namespace tb::kernel {

void InitBackfillSpec(BackfillSpec* spec) { *spec = BackfillSpec{}; }

// Mode is 1 here, whereas the applet's own screen starts with mode 0 and sizes of -1 in the
// AppletInfo constructor.
void InitScreenSpec(ScreenSpec* spec) {
    *spec = ScreenSpec{};
    spec->mode = 1;
    InitBackfillSpec(&spec->backfill);
}

void InitDisplayPreload(DisplayPreload* display) {
    *display = DisplayPreload{};
    display->fill.style = 1;
    InitScreenSpec(&display->screen);
}

AppletInfo::AppletInfo() {
    screen.mode = 0;
    screen.width = screen.height = screen.depth = -1;
    InitBackfillSpec(&screen.backfill);
}

// The applet owns its include list; next is read before the entry that holds it is deleted.
AppletInfo::~AppletInfo() {
    for (IncludeEntry* e = includes; e;) {
        IncludeEntry* next = e->next;
        delete e;
        e = next;
    }
}

namespace {

// One per process: the icon rows of the one applet this process runs.
IconRow gIcons[kIconRows] = {
    {{}, "ic16x16", 16, 16, 0},      {{}, "ic24x24", 24, 24, 0},
    {{}, "ic32x32", 32, 32, 0},      {{}, "ic48x48", 48, 48, 0},
    {{}, "ic64x64", 64, 64, 0},      {{}, "ic96x96", 96, 96, 0},
    {{}, "ic128x128", 128, 128, 0},  {{}, "ic256x256", 256, 256, 0},
    {{}, "ic512x512", 512, 512, 0},  {{}, "ic16x16s", 16, 16, 1},
    {{}, "ic24x24s", 24, 24, 1},     {{}, "ic32x32s", 32, 32, 1},
    {{}, "ic48x48s", 48, 48, 1},     {{}, "ic64x64s", 64, 64, 1},
    {{}, "ic96x96s", 96, 96, 1},     {{}, "ic128x128s", 128, 128, 1},
    {{}, "ic256x256s", 256, 256, 1}, {{}, "ic512x512s", 512, 512, 1},
};

// Not owned: SetCurrentApplet only swaps the pointers and frees nothing.
AppletInfo* gApplet = nullptr;
// One per process: the settings the player started with.
PlayerSettings* gSettings = nullptr;
// One per process: whether this executable carries a linked applet.
bool gLinked = false;
// One per process: where the linked applet starts in this executable.
uint64_t gLinkedOffset = 0;

}  // namespace

IconRow* IconTable() { return gIcons; }

// Empties the chunk names and clears the standard marks; the rows, with their names and sizes,
// stay usable.
void FreeIconTable() {
    for (IconRow& row : gIcons) {
        row.chunkName.clear();
        row.chunkName.shrink_to_fit();
        row.standard = 0;
    }
}

AppletInfo* CurrentApplet() { return gApplet; }
PlayerSettings* CurrentSettings() { return gSettings; }
void SetCurrentApplet(AppletInfo* applet, PlayerSettings* settings) {
    gApplet = applet;
    gSettings = settings;
}

bool AppletIsLinked() { return gLinked; }
// The offset is kept only for a linked applet, so LinkedAppletBase gives 0 otherwise.
void SetAppletLinked(bool linked, uint64_t offset) {
    gLinked = linked;
    gLinkedOffset = linked ? offset : 0;
}
uint64_t LinkedAppletBase() { return gLinkedOffset; }

// Appends without looking for an existing entry. The result is an index because a pointer into the
// vector could become invalid when it grows. An empty or null title leaves the default.
size_t AddDefaultDisplayPreload(AppletInfo* applet, const char* title) {
    PreloadEntry e;
    e.type = PRELOAD_DISPLAY;
    e.id = 1;
    InitDisplayPreload(&e.displayRecord);
    e.displayRecord.flags |= DPF_ACTIVE;
    if (title && title[0]) e.displayRecord.title = title;
    applet->preloads.push_back(std::move(e));
    return applet->preloads.size() - 1;
}

// Finds the first display entry with id 1, the id AddDefaultDisplayPreload uses, or gives -1.
long FindDisplayPreload(const AppletInfo* applet) {
    for (size_t i = 0; i < applet->preloads.size(); ++i)
        if (applet->preloads[i].type == PRELOAD_DISPLAY && applet->preloads[i].id == 1) return long(i);
    return -1;
}

}  // namespace tb::kernel
