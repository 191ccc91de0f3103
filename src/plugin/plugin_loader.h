// Loading and unloading one plug-in file: the record the plug-in fills, the
// handle it is known by, and the entry points of its capabilities.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_plugins.h"
#include "common/error_codes.h"
#include "events/intervals.h"
#include "scene/codecs/loader_plugins.h"
#include "platform/files/adapters.h"
#include "plugin/media_seams.h"
#include "sound/loader_plugins.h"
#include "tamberlyn/plugin.h"

namespace tb::plugin {

using PluginRecord = tbPluginRecord;

// The views of one plug-in that the loader chains of other subsystems keep
// on their lists; filled from the record once its entry points are known.
struct PluginSeams {
    image::ImageLoaderPlugin imageLoader;
    image::ImageSaverPlugin imageSaver;
    platform::FileAdapter fileAdapter{};
    display::TimerAdapterPlugin timerAdapter;
    sound::SoundLoaderPlugin soundLoader;
    anim::AnimLoaderPlugin animLoader;
    anim::AnimSaverPlugin animSaver;
    anim::VideoSourcePlugin videoSource;
    sound::SampleSaverPlugin sampleSaver;
    std::unique_ptr<PluginAudioAdapter> audioAdapter;  // made by SetAudioAdapter
    std::unique_ptr<PluginVectorEngine> vectorEngine;  // VECTOR
    int vectorEngineId = 0;                            // in the vector engine registry
};

struct PluginHandle {
    uint32_t caps = 0;
    PluginRecord* record = nullptr;  // owned
    void* library = nullptr;         // dlopen handle, owned
    PluginSeams seams;
    // Saver format tables built at registration (SAVEIMAGE, SAVEANIM,
    // SAVESAMPLE), ended by two zeroed entries, with copies of the names.
    std::vector<tbSaverFormat> saverFormats[3];
    std::vector<std::string> saverNames[3];
};

// Slots of the record's entry table, in the record's slot order.
enum EntrySlot : uint32_t {
    // IMAGE
    kIsImage = 0, kLoadImage, kGetImage, kFreeImage, kTransformImage,
    // ANIM
    kOpenAnim, kLoadFrame, kFreeFrame, kGetFrameDelay, kCloseAnim,
    // SOUND
    kOpenStream, kCloseStream, kSeekStream, kStreamSamples, kGetFormatName,
    // VECTOR
    kGetPathExtents, kDrawPath, kTranslatePath, kGetCurrentPoint, kCreateVectorFont, kFreeVectorFont, kOpenFont,
    kCloseFont,
    // VIDEO
    kOpenVideo, kCloseVideo, kNextPacket, kFreePacket, kDecodeVideoFrame, kDecodeAudioFrame, kSeekVideo,
    kFlushAudio, kFlushVideo, kGetVideoFrames, kGetVideoFormat,
    // LIBRARY
    kGetBaseTable, kGetCommands, kGetConstants, kInitLibrary, kFreeLibrary, kGetLibraryCount, kSetCurrentLibrary,
    // CONVERT
    kGetScript, kFreeScript,
    // SAVEIMAGE (then the host's image saver format table)
    kRegisterImageSaver, kSaveImage, kImageSaverFormats,
    // SAVEANIM
    kRegisterAnimSaver, kBeginAnimStream, kWriteAnimFrame, kFinishAnimStream, kAnimSaverFormats,
    // SAVESAMPLE
    kRegisterSampleSaver, kSaveSample, kSampleSaverFormats,
    // REQUIRE
    kRequirePlugin,
    // DISPLAYADAPTER: 43 entry points from kDisplayFirst
    kDisplayFirst,
    kTimerFirst = kDisplayFirst + 43,  // RegisterTimer, FreeTimer
    kRequesterFirst = kTimerFirst + 2,  // 8 entry points
    kFileFirst = kRequesterFirst + 8,   // 11 entry points: FOpen .. Stat
    kDirFirst = kFileFirst + 11,        // OpenDir, CloseDir, NextDirEntry
    kAudioFirst = kDirFirst + 3,        // 5 entry points
    kGetExtensions = kAudioFirst + 5,
    kSlotCount = kGetExtensions + 1,
};
static_assert(kSlotCount <= TB_PLUGIN_SLOTS, "the record has 128 entry slots");

// Display adapter entry points, in slot order (offsets from kDisplayFirst).
enum DisplaySlot : uint32_t {
    kDAHandleEvents = 0, kDAWaitEvents, kDAForceEventLoopIteration, kDASleep, kDAVWait, kDADetermineBorderSizes,
    kDAOpenDisplay, kDACloseDisplay, kDAChangeBufferSize, kDAShowHideDisplay, kDASizeMoveDisplay,
    kDASetDisplayTitle, kDAActivateDisplay, kDASetDisplayAttributes, kDACreatePointer, kDAFreePointer,
    kDASetPointer, kDAShowHidePointer, kDAMovePointer, kDAGetMousePos, kDAGetQualifiers, kDABltBitMap,
    kDARectFill, kDAWritePixel, kDALine, kDAGetMonitorInfo, kDAFreeMonitorInfo, kDAGrabScreenPixels,
    kDAFreeGrabScreenPixels, kDABeginDoubleBuffer, kDAEndDoubleBuffer, kDAFlip, kDACls, kDAAllocVideoBitMap,
    kDAFreeVideoBitMap, kDAReadVideoPixels, kDAFreeVideoPixels, kDADoVideoBitMapMethod, kDAAllocBitMap,
    kDAFreeBitMap, kDALockBitMap, kDAUnLockBitMap, kDAGetBitMapAttr,
};

// The slot of a display adapter entry point.
constexpr uint32_t DisplayEntry(uint32_t i) { return uint32_t(kDisplayFirst) + i; }

// The loader lists a loading plug-in may join (the capability bits with a list).
inline constexpr uint32_t kListCapabilities[] = {PLUGINCAPS_IMAGE, PLUGINCAPS_ANIM, PLUGINCAPS_SOUND,
                                                 PLUGINCAPS_VIDEO, PLUGINCAPS_FILEADAPTER, PLUGINCAPS_DIRADAPTER};

// Loads the ".tbp" file at path: opens it (by absolute path only), calls
// InitPlugin, checks its names and needed host version, and looks up the
// entry points of its capabilities. Loading capabilities whose extension
// word does not ask to be named join their loader lists, only after every
// check passed. 0 or ERR_MEM, ERR_DLOPEN, ERR_LOADPLUGIN, ERR_NEWTBPLUGIN,
// ERR_PLUGINARCH, ERR_PLUGINSYMBOL, ERR_PLUGINTYPE (with the error argument
// set); on failure nothing is left behind.
[[nodiscard]] ErrorCode LoadPluginModule(const char* path, uint32_t* caps, PluginHandle** out);
// ClosePlugin, close the library, free record and handle. Null is allowed.
void UnloadPluginModule(PluginHandle* handle);
PluginRecord* GetPluginRecord(PluginHandle* handle);
// The handle of a loaded plug-in's record, or null.
PluginHandle* FindPluginHandle(const PluginRecord* record);
// Copies the record's disabled and explicitlyRequested words and its names
// into the views on the loader lists.
void SyncSeams(PluginHandle* handle);

// The entry in a slot as a function of type F; null when the slot is empty.
template <typename F>
F Entry(const PluginRecord* r, uint32_t slot) {
    return reinterpret_cast<F>(r->entry[slot]);
}
// Whether the host may call into this plug-in (the foreign interface kind
// answers every call with 0 instead).
inline bool Callable(const PluginRecord* r) { return r && r->abiKind != TB_ABI_FOREIGN; }

}  // namespace tb::plugin
