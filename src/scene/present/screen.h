// Displays on screen: the display adapter table and the dispatch of every
// window operation through the window back-end table (the adapter's or the
// window system's), presentation of a display's
// picture (with auto scaling and kept proportions), CreateDisplay and its
// option table, opening and closing display windows, and the size, move and
// monitor commands.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "scene/records/display.h"
#include "scene/window/display_adapter.h"
#include "scene/layering/shown_picture.h"
#include "scene/window/window_blit.h"
#include "gfx/adapter.h"

namespace tb::platform {
struct PlatformDisplay;
struct WindowBackend;
class WindowEvents;
struct ModeEntry;
}
namespace tb::display {
struct ClipRegion;
}
namespace tb::layers {
struct LayerStyle;
}
namespace tb::layers {
struct TransformRecord;
struct tbLayer;
}
namespace tb::image {
struct BGPicFill;
}
namespace tb::kernel {
struct AppletInfo;
struct PlayerSettings;
}

namespace tb::display {

struct ScriptHandle;
class DisplayWindowEvents;

// The X11 side of a display without an adapter (null while none was made).
platform::PlatformDisplay* PlatformOf(const DisplayRecord* d);
// What a back-end reads of the display's window (geometry, flags, title,
// server, regions, drawing offset), straight from the record; installed as
// the window-system back-ends' describe service.
void DescribeWindow(const DisplayRecord* d, platform::WindowDescription* out);
// Installs the platform's display services and the records' window services.
void InstallScreenServices();

// ------------------------------------------------------------ output

// Message 4 to every hook, whatever hookTarget says.
void AnnounceDisplaySize(DisplayRecord* d);

ErrorCode FillDisplayRect(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t colour);
void PlotToDisplay(DisplayRecord* d, int32_t x, int32_t y, uint32_t colour);
void LineToDisplay(DisplayRecord* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// Waits for the next frame of a display (the adapter's VWait, else the
// frame-rate limiter), then tells the hooks that asked for frames.
void WaitDisplayFrame(DisplayRecord* d, int32_t value);
void RefreshDisplayBorders(DisplayRecord* d);
// Redraws the whole display: its margins and its background picture.
// ERR_BITMAP when the scaled copy cannot be allocated.
ErrorCode RefreshDisplay(DisplayRecord* d, uint32_t flags);
// Presents a whole picture of w x h (the display's shown picture size):
// scaled to the scale size on an auto-scaling display. Nothing between
// BeginRefresh and EndRefresh.
ErrorCode PresentWholePicture(DisplayRecord* d, gfx::BitmapHandle* picture, int32_t w, int32_t h,
                              uint32_t flags);
// Copies a background picture's shown pixels onto the display's screen
// picture; no copy when neither was written since the last one.
void ShowBackgroundOnScreen(DisplayRecord* d, const image::BGPicNode* bg);
// Presents the video frames that video threads left on the displays; after
// an error the rest of that display's frames are dropped and the error is
// returned.
ErrorCode FlushPendingVideoFrames();
// Where a video frame goes on a display: its top-left corner and its size.
struct VideoFramePlace {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// Draws a video frame (a bitmap of the place's size) at its place on the
// display, clipped to the display, without the video overlay mask.
ErrorCode DrawVideoFrame(DisplayRecord* d, gfx::BitmapHandle* frame, VideoFramePlace place);

uint32_t BuildAdapterDisplayFlags(const DisplayRecord* d);
ErrorCode DetermineBorderSizes(DisplayRecord* d);
void SetWindowTitle(DisplayRecord* d);
void ShowHideWindow(DisplayRecord* d, int32_t hide);
void MoveWindowTo(DisplayRecord* d);
ErrorCode SizeMoveWindow(DisplayRecord* d);
void ActivateDisplayWindow(DisplayRecord* d, int32_t activation);
ErrorCode ApplyWindowGeometry(DisplayRecord* d, int32_t skipResize);
void SetDefaultRegions(DisplayRecord* d);
void ClampRegions(const DisplayRecord* d, ScreenRegion* regions, int32_t count);
// The script's regions (picture pixels) mapped through the display's scale
// factors into the regions the window uses.
void ScaleRegions(const DisplayRecord* d, const ScreenRegion* given, ScreenRegion* used, int32_t count);

// Input queries: an open display asks its adapter or the window system (the
// pointer relative to the window); a display that is not open answers with
// the last position and qualifiers an adapter reported.
void GetDisplayMousePos(DisplayRecord* d, int32_t* x, int32_t* y);
uint32_t GetDisplayQualifiers(DisplayRecord* d);
// Pointers of display windows, through the adapter or the window system.
// Handles are the adapter's pointer handles or platform::PlatformPointer.
void SetDisplayPointerVisible(DisplayRecord* d, int32_t show);
// The back-end's answer (an adapter may refuse).
ErrorCode MoveDisplayPointer(DisplayRecord* d, int32_t x, int32_t y);
// ERR_POINTERIMG when the adapter makes no pointer; the window system may
// change the size it reports.
ErrorCode CreatePointerImage(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* size1,
                             uint32_t* size2);
void FreePointerImage(void* pointer);
// kind 0 the default arrow, 1 busy, else the pointer image; then shown.
void SetDisplayPointer(DisplayRecord* d, void* pointer, uint32_t kind);
// 1 when the adapter ran one more event-loop iteration; 0 without adapter.
uint32_t ForceAdapterEventLoop();
// Whether the window back-end is handed the double buffers of auto-scaled
// displays at the picture's size and scales them (else the front buffer
// has the scale size).
bool PictureSizeBuffers();
// Clears an adapter display to a colour (only while an adapter is active).
ErrorCode ClearAdapterDisplay(DisplayRecord* d, uint32_t colour);

// ------------------------------------------------------------ creation

// Paints a fill description into a bitmap of width x height: a gradient, the
// texture brush tiled from the texture offsets (its picture copied into the
// description, unless keepTexture and a copy is there), or the colour.
ErrorCode RenderFill(image::BGPicFill* fill, gfx::BitmapHandle* bitmap, int32_t width, int32_t height,
                     int32_t keepTexture);

// ------------------------------------------------------------ BGPics

// Renders a rectangle of a BGPic with its layers and sprites. *out is the
// current display's composed working bitmap (*allocated = 0) when the BGPic
// is what that display shows and it does not scale layers, else a new bitmap
// of the BGPic's own size (*allocated = 1) that the caller frees. The
// rectangle sits at (x, y) in *out. ERR_BITMAP.
ErrorCode RenderBGPicArea(image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h,
                          gfx::BitmapHandle** out, int32_t* allocated);
// An image layer (brush, brush part, BGPic part, video) to add to the
// current BGPic: (sourceX, sourceY) is the top-left of the shown part inside
// its object, (x, y) and width x height where the layer sits. The planes,
// when given, are what the layer shows instead of its object's.
struct ImageLayerRequest {
    uint32_t type = 0;
    const ObjectID* id = nullptr;
    int32_t sourceX = 0, sourceY = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    const layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t insertPosition = -1;  // -1: on top
    uint32_t flags = 0;           // layers::ADDLAYER_*
};
// Adds the layer; *out (may be null) gets it. The planes pass to the layer,
// and are freed on failure.
ErrorCode InsertImageLayer(const ImageLayerRequest& request, layers::tbLayer** out);
// Converts the pictures made before the first display opened (BGPics and
// brushes in the internal 32-bit form) to the screen's pixel format, once
// the first connection set it. ERR_MEM, ERR_BITMAP.
ErrorCode ConvertPicturesToDisplayFormat();
// What ShowBGPic is asked to do. x, y: kKeepPosition leaves the coordinate
// out of the change, kKeepPosition - 1 keeps it while the size stays. For a
// transition, *oldOut gets the picture shown before (at the new BGPic's
// shown size unless the display scales layers) and *newOut a copy of the new
// picture as shown, both owned by the caller (null: freed); the screen keeps
// showing the old picture.
struct ShowBGPicRequest {
    ObjectID id;
    int32_t x = kKeepPosition - 1, y = kKeepPosition - 1;
    bool forTransition = false;
    gfx::BitmapHandle** newOut = nullptr;
    gfx::BitmapHandle** oldOut = nullptr;
};
// Makes the BGPic what the current display shows, through the display
// attribute path.
ErrorCode ShowBGPic(const ShowBGPicRequest& request);

// ------------------------------------------------------------ windows

// Opens every display that is not "hidden" and selects the current one.
ErrorCode OpenAllDisplays(kernel::AppletInfo* applet, kernel::PlayerSettings* settings);
ErrorCode OpenDisplayWindow(DisplayRecord* d, uint32_t openFlags);
// Asks the user for the display mode of a display in mode 3 ("ask") or 4
// ("moderequester"); on an answer the display gets mode 1 or 2 (and with 2
// possibly a chosen screen size). ERR_USERABORT when cancelled.
ErrorCode AskDisplayMode(DisplayRecord* d);
ErrorCode RealizeDisplayWindow(DisplayRecord* d, int32_t activate, int32_t restoreBrushes);
ErrorCode CloseDisplayWindow(DisplayRecord* d, uint32_t flags);
// Full-screen backfill: whether the display gets one, making it (with its
// picture and brush, by the script's commands in protected calls), finding
// it, and freeing it with its objects.
bool NeedsBackfill(const DisplayRecord* d);
ErrorCode CreateBackfillDisplay(DisplayRecord* d);
DisplayRecord* BackfillOf(const DisplayRecord* d);
void FreeBackfillObjects(DisplayRecord* d);
// The display that becomes current after opening: the first "active", not
// "hidden", not backfill display; else display 1; else the first display.
DisplayRecord* ChooseCurrentDisplay();
// Forgets that the first display was opened (library close).
void ResetFirstOpen();
// Whether the first display was opened (and the pictures made before it
// converted to the screen's format).
bool FirstDisplayOpened();

// Window (1) <-> full screen (2) of an open display; w x h is the screen
// size asked for full screen. openFlags as for OpenDisplayWindow (4 a mode
// switch, 1 full screen on the monitor the window is on).
ErrorCode SwitchDisplayMode(DisplayRecord* d, int32_t mode, int32_t w, int32_t h, uint32_t openFlags);
// False when another full-screen display uses the monitor the window is on
// (and always for backfill displays).
bool IsDisplayOnFreeMonitor(DisplayRecord* d);

// ------------------------------------------------------------ size

struct MonitorRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// The monitors in desktop coordinates (the display adapter's when it offers
// monitor information, else the window system's); empty when none could be
// read. d may be null.
std::vector<MonitorRect> ListMonitors(DisplayRecord* d);
int32_t CountMonitors(DisplayRecord* d);
// The rectangle of the display's monitor. ERR_GETMONITORINFO.
ErrorCode GetDisplayMonitorGeometry(DisplayRecord* d, MonitorRect* out);
// The same with separate outputs; x and y may be null.
ErrorCode GetDisplayMonitorGeometry(DisplayRecord* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// The monitor holding the largest part of the window; with no overlap the
// one holding its centre; else 0.
int32_t FindMonitorOfDisplay(DisplayRecord* d, const std::vector<MonitorRect>& monitors);
int32_t FindMonitorOfDisplay(DisplayRecord* d);
// The screen modes of a monitor (0-based), sorted by width, then height.
// ERR_NODISPMODES, or the adapter's error.
ErrorCode ListDisplayModes(DisplayRecord* d, int32_t monitor, std::vector<platform::ModeEntry>* out);
// A new colour bitmap holding a rectangle of the screen (desktop
// coordinates). The two flags are passed as 0. ERR_GRABSCREEN.
ErrorCode GrabDisplayPixels(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flag1,
                            uint32_t flag2, gfx::BitmapHandle** out);
// Adds brush *id holding the width x height rectangle at (x, y) of the
// desktop as display d shows it, cut at the right and bottom edges of the
// monitor. ERR_WRONGUSAGE for negative corners or an empty rectangle, or an
// error of grabbing the pixels.
ErrorCode GrabDesktopBrush(ObjectID* id, DisplayRecord* d, int64_t monitorRight, int64_t monitorBottom, int32_t x,
                           int32_t y, int32_t width, int32_t height);
// Picture of bw x bh into an area of W x H with its proportions kept.
void KeepProportions(DisplayRecord* d, int32_t bw, int32_t bh, int32_t areaWidth, int32_t areaHeight);
bool IsScaled(const DisplayRecord* d);
ErrorCode SetupScalingAtCreate(DisplayRecord* d);
ErrorCode ResizeDisplay(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, int32_t byScript,
                        int32_t smooth, int32_t noRefresh, int32_t noSizeMessage);
// The same with the display's smooth flag and the size message.
ErrorCode ResizeDisplay(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, int32_t byScript,
                        int32_t noRefresh);
// Resolves x and y of the display on its monitor (outer size).
ErrorCode PlaceOnMonitor(DisplayRecord* d, int32_t x, int32_t y);

// Presents a rectangle of the picture drawing goes to (clipped to its shown
// size; nothing without one) on the display, with the sprites over it
// composed in.
void RefreshDisplayRect(int32_t sx, int32_t sy, display::DisplayRecord* display, int32_t dx, int32_t dy, int32_t w,
                        int32_t h);

}  // namespace tb::display
