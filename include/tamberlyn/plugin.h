/* Tamberlyn plug-in interface.
 *
 * A plug-in is a shared library with the extension ".tbp". The player opens
 * it, looks up InitPlugin and ClosePlugin, hands InitPlugin a zeroed
 * tbPluginRecord to fill and the host function table, and then looks up the
 * entry points of every capability bit the plug-in set (each set bit makes
 * all of its entry points mandatory). Entry points are found by the exported
 * symbol names listed with the capability constants below.
 *
 * This is the native 64-bit form of the interface: the entry points and slot
 * orders are fixed, every word that may carry an address is pointer-sized.
 * Include this header from C or C++ and export the entry points with C
 * linkage (TB_PLUGIN_EXPORT).
 */
#ifndef TAMBERLYN_PLUGIN_H
#define TAMBERLYN_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TB_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define TB_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* The host's version; a plug-in that needs more sets hostVersion and
 * hostRevision above these in InitPlugin and is refused. */
#define TB_HOST_VERSION 6
#define TB_HOST_REVISION 0

/* Calling-interface kinds (tbPluginRecord.abiKind). */
#define TB_ABI_NATIVE 0
#define TB_ABI_FOREIGN 2 /* the host answers every call with 0 */

/* Capability bits and the entry points each one requires. */
#define PLUGINCAPS_CONVERT 0x1           /* GetScript FreeScript */
#define PLUGINCAPS_LIBRARY 0x2           /* GetBaseTable GetCommands GetConstants InitLibrary FreeLibrary
                                            (+ GetLibraryCount SetCurrentLibrary with extension bit 0) */
#define PLUGINCAPS_IMAGE 0x4             /* IsImage LoadImage GetImage FreeImage TransformImage */
#define PLUGINCAPS_ANIM 0x8              /* OpenAnim LoadFrame FreeFrame GetFrameDelay CloseAnim */
#define PLUGINCAPS_SOUND 0x10            /* OpenStream CloseStream SeekStream StreamSamples GetFormatName */
#define PLUGINCAPS_VECTOR 0x20           /* GetPathExtents DrawPath TranslatePath GetCurrentPoint
                                            CreateVectorFont FreeVectorFont OpenFont CloseFont */
#define PLUGINCAPS_VIDEO 0x40            /* OpenVideo CloseVideo NextPacket FreePacket DecodeVideoFrame
                                            DecodeAudioFrame SeekVideo FlushAudio FlushVideo
                                            GetVideoFrames GetVideoFormat */
#define PLUGINCAPS_SAVEIMAGE 0x80        /* RegisterImageSaver SaveImage */
#define PLUGINCAPS_SAVEANIM 0x100        /* RegisterAnimSaver BeginAnimStream WriteAnimFrame FinishAnimStream */
#define PLUGINCAPS_SAVESAMPLE 0x200      /* RegisterSampleSaver SaveSample */
#define PLUGINCAPS_REQUIRE 0x400         /* RequirePlugin */
#define PLUGINCAPS_DISPLAYADAPTER 0x800  /* the 43 display entry points (see tbDisplayAdapterSymbols) */
#define PLUGINCAPS_TIMERADAPTER 0x1000   /* RegisterTimer(L, ms, oneShot) -> handle, FreeTimer(handle) */
#define PLUGINCAPS_REQUESTERADAPTER 0x2000 /* SystemRequest FileRequest PathRequest StringRequest
                                              ListRequest FontRequest ColorRequest FreeRequest */
#define PLUGINCAPS_FILEADAPTER 0x4000    /* FOpen FClose FRead FGetC FWrite FPutC FSeek FFlush FEof FStat Stat */
#define PLUGINCAPS_DIRADAPTER 0x8000     /* OpenDir CloseDir NextDirEntry */
#define PLUGINCAPS_AUDIOADAPTER 0x10000  /* OpenAudio CloseAudio AllocAudioChannel FreeAudioChannel
                                            SetChannelAttributes */
#define PLUGINCAPS_EXTENSION 0x20000     /* GetExtensions: one extension word per other capability */

/* Extension word bit 0: of IMAGE, ANIM, SOUND, VIDEO: used only when a
 * loader string names the plug-in; of LIBRARY: several command libraries. */
#define TB_EXT_EXPLICIT_ONLY 1
#define TB_EXT_MULTI_LIBRARY 1

#define TB_PLUGIN_SLOTS 128

typedef struct tbScriptState tbScriptState; /* the script machine (opaque) */
typedef void (*tbAnyFunc)(void);            /* an entry of unspecified type */

/* A {tag, value} list ended by tag 0. */
typedef struct tbTag {
    uintptr_t tag;
    uintptr_t value;
} tbTag;

/* A file type declared through the host table (sys slot 19). */
typedef struct tbPluginFileType {
    struct tbPluginFileType* next;
    uint32_t type;
    const char* name;
    const char* mimetype;
    const char* extensions;
    uint32_t formatid;
    uint32_t flags; /* bit 0: formatid is valid */
} tbPluginFileType;

/* Saver format entry, as RegisterXSaver reports it. */
typedef struct tbSaverFormat {
    uint32_t flags; /* more-bit: 8 image, 16 anim, 1 sample */
    uint32_t id;
    const char* name;
} tbSaverFormat;
#define TB_SAVER_MORE_IMAGE 8
#define TB_SAVER_MORE_ANIM 16
#define TB_SAVER_MORE_SAMPLE 1

struct tbPluginAPI;

typedef struct tbPluginRecord {
    uint32_t caps;
    int32_t version;
    int32_t revision;
    int32_t hostVersion;  /* preset to 6 by the host */
    int32_t hostRevision; /* preset to 0 */
    const char* name;
    const char* modulename; /* must equal the file name without ".tbp" */
    const char* author;
    const char* description;
    const char* copyright;
    const char* url;
    const char* date;
    const char* settings;
    const char* helpfile;
    uint32_t abiKind;
    tbPluginFileType* fileTypes;    /* host-owned */
    uint32_t videoBitmapFeatures;
    uint32_t displayPixelFormat;
    uint32_t disabled;
    uintptr_t userWord;
    uint32_t displayBlitCaps;
    void* audioHandle;
    uint32_t audioBufferSize;
    uint32_t audioParameter;
    uint32_t displayAdapterFlags;
    uint32_t requesterAdapterFlags;
    uint32_t timerAdapterFlags;
    uint32_t audioAdapterFlags;
    uint32_t servesChunkFiles;
    uint32_t extension[32];
    uint32_t explicitlyRequested;
    int32_t (*InitPlugin)(struct tbPluginRecord* record, const struct tbPluginAPI* api, const char* path);
    void (*ClosePlugin)(void);
    tbAnyFunc entry[TB_PLUGIN_SLOTS]; /* filled by the host, in slot order */
} tbPluginRecord;

/* ---------------------------------------------------------------- entry points */
typedef int32_t (*tbInitPluginFunc)(tbPluginRecord* record, const struct tbPluginAPI* api, const char* path);
typedef void (*tbClosePluginFunc)(void);
typedef uint32_t (*tbGetExtensionsFunc)(uint32_t capability, uint32_t reserved);

/* Command and constant rows of a library plug-in. */
typedef uint32_t (*tbCommandFunc)(tbScriptState* L); /* result count, or an ERR_ code >= 1000 */
typedef struct tbCommandEntry {
    const char* name; /* null ends the table */
    tbCommandFunc function;
} tbCommandEntry;
typedef struct tbConstantEntry {
    const char* name;        /* null ends the table */
    const char* stringValue; /* a string constant when non-null */
    double numberValue;
} tbConstantEntry;
typedef const char* (*tbGetBaseTableFunc)(void);
typedef const tbCommandEntry* (*tbGetCommandsFunc)(void);
typedef const tbConstantEntry* (*tbGetConstantsFunc)(void);
typedef uint32_t (*tbInitLibraryFunc)(tbScriptState* L);
typedef void (*tbFreeLibraryFunc)(tbScriptState* L);
typedef int32_t (*tbGetLibraryCountFunc)(void);
typedef void (*tbSetCurrentLibraryFunc)(int32_t index);
typedef uint32_t (*tbRequirePluginFunc)(tbScriptState* L, int32_t version, int32_t revision, uint32_t reserved,
                                        const tbTag* tags);
/* RequirePlugin tags. */
#define TB_REQUIRE_RESULT 1   /* value: address of the caller's result word (uint32_t) */
#define TB_REQUIRE_USERTAGS 2 /* value: the user tag list (tbUserTag*) */
typedef struct tbUserTag {
    struct tbUserTag* next;
    const char* name;
    const char* stringValue; /* null: the value is numberValue */
    double numberValue;
} tbUserTag;

/* The record handed to IsImage, LoadImage and GetImage; zeroed and filled by
 * the host before each call. */
typedef struct tbImageInfo {
    uint32_t width, height, rowLength, hasAlpha, wantsAlpha, kind, flags;
    uint32_t requestedWidth, requestedHeight, naturalWidth, naturalHeight, smooth;
    const char* adapterList;
} tbImageInfo;
#define TB_IMAGE_SCALABLE 1        /* kind */
#define TB_INFO_RENDERED_AT_SIZE 1 /* flags out */
#define TB_INFO_NEED_TRANSPARENCY 2 /* flags in */
#define TB_INFO_HAS_KEY_COLOUR 2   /* flags out */
typedef int32_t (*tbIsImageFunc)(const char* file, tbImageInfo* info);
typedef void* (*tbLoadImageFunc)(const char* file, tbImageInfo* info);
typedef uint32_t* (*tbGetImageFunc)(void* object, tbImageInfo* info);
typedef void (*tbFreeImageFunc)(void* object);
typedef int32_t (*tbTransformImageFunc)(void* object, const double* matrix6, int32_t width, int32_t height);

/* Image saver: the block handed to SaveImage. */
typedef struct tbSaveImageBlock {
    const void* pixels;
    const uint32_t* palette;
    uint32_t width, height, bytesPerRow, indexed, quality, colourCount, transparentIndex, flags, format;
} tbSaveImageBlock;
typedef void (*tbRegisterSaverFunc)(tbSaverFormat* entry);
typedef int32_t (*tbSaveImageFunc)(const char* file, const tbSaveImageBlock* block, int32_t hasTransparency);

/* Display adapter entry points (those the host calls today). Windows:
 * OpenDisplay(title, x, y, width, height, display flags, tags) -> window handle;
 * CloseDisplay(window) -> 0; ChangeBufferSize(window, width, height, 0, 0);
 * BltBitMap(source bitmap, window, blit record, blit flags, 0);
 * SizeMoveDisplay(window, x, y, width or 0, height or 0, 0, 0) -> 0 or an error code;
 * RectFill(window, x, y, width, height, colour, 0, 0) -> 0 or an error code;
 * WritePixel(window, x, y, colour);
 * Line(window, x1, y1, x2, y2, colour). Video bitmaps:
 * AllocVideoBitMap(width, height, flags, uintptr_t* extra, tags) -> store, with
 * tag 1 the ARGB pixels (flag 1: their alpha counts); FreeVideoBitMap(store);
 * ReadVideoPixels(store, tags) -> the whole bitmap's pixels (rows as long as
 * it is wide, 2 or 4 bytes each) or null, with tag 1 a uint32_t* set non-zero
 * when they carry alpha and tag 2 a uint32_t* set to their pixel format
 * (default: the adapter's); every such buffer comes back through
 * FreeVideoPixels(pixels), once. Hardware double buffering (SetDisplayAdapter
 * flag 0x40): BeginDoubleBuffer(window, 0) and EndDoubleBuffer(window, 0) ->
 * 0 or an error code; Flip(window, tags) -> 0 or an error code, tag 1 the
 * sync flag. While it is on the host draws into the window and Flip shows
 * what was drawn since the last one. */
typedef void* (*tbOpenDisplayFunc)(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                                   uint32_t displayFlags, const tbTag* tags);
typedef uint32_t (*tbCloseDisplayFunc)(void* window);
typedef void* (*tbAllocVideoBitMapFunc)(int32_t width, int32_t height, uint32_t flags, uintptr_t* extra,
                                        const tbTag* tags);
typedef void (*tbFreeVideoBitMapFunc)(void* store);
typedef void* (*tbReadVideoPixelsFunc)(void* store, const tbTag* tags);
typedef void (*tbFreeVideoPixelsFunc)(void* pixels);
typedef uint32_t (*tbBeginDoubleBufferFunc)(void* window, uint32_t zero);
typedef uint32_t (*tbEndDoubleBufferFunc)(void* window, uint32_t zero);
typedef uint32_t (*tbFlipFunc)(void* window, const tbTag* tags);

/* Requester adapter (PLUGINCAPS_REQUESTERADAPTER). SetRequesterAdapter's
 * flags name the kinds it answers: 1 cannot be replaced, 2 SystemRequest,
 * 4 FileRequest, 8 PathRequest, 16 StringRequest, 32 ListRequest,
 * 64 FontRequest, 128 ColorRequest; other kinds go to the player's own
 * requesters. window is the display's window handle or null. Each entry
 * returns 0 or an ERR_ code; texts it answers stay its own and come back
 * through FreeRequest(kind: 0 file, 1 path, 2 string, 3 font, text).
 * SystemRequest flags: buttons 1 "OK", 2 "OK|Cancel", 4 "Yes|No",
 *   8 "Yes|No|Cancel", 16 the text of tag 2; icon 0..4 adds 32 << icon;
 *   *choice: 1..n-1 for the buttons from the left, 0 for the last one.
 * FileRequest mode 0 open, 1 several files (the answer: full paths, each
 *   NUL-terminated, ended by an empty one), 2 save; tags 2 pattern,
 *   3 initial path, 4 initial file; the answer is a full path.
 * PathRequest mode 1: save; tag 2 initial path.
 * StringRequest flags: 1, 2, 4, 8 by the input type 1..4, 16 hidden;
 *   tags 2 initial text, 3 maximum length. No answer: cancelled.
 * ListRequest: list holds NUL-terminated entries ended by an empty one;
 *   tag 2 the preselected index; *index from 0, -1 cancelled.
 * FontRequest: answer "name|size|colour" and a style word (weight bits
 *   1..0x400, slant 0x800/0x1000/0x2000, 0x4000 underline, 0x8000
 *   strikeout, 0x10000 bold, 0x20000 italic); tags 2 name, 3 size.
 * ColorRequest: tag 2 the initial colour; *colour 0xRRGGBB or -1.
 * Tag 1 carries a word of the calling command when it has one; tags are
 * only present when their value is. */
typedef uint32_t (*tbSystemRequestFunc)(void* window, const char* title, const char* text, uint32_t flags,
                                        int32_t* choice, const tbTag* tags);
typedef uint32_t (*tbFileRequestFunc)(void* window, const char* title, uint32_t mode, char** answer,
                                      const tbTag* tags);
typedef uint32_t (*tbPathRequestFunc)(void* window, const char* title, uint32_t mode, char** answer,
                                      const tbTag* tags);
typedef uint32_t (*tbStringRequestFunc)(void* window, const char* title, const char* text, uint32_t flags,
                                        char** answer, const tbTag* tags);
typedef uint32_t (*tbListRequestFunc)(void* window, const char* title, const char* text, const char* list,
                                      uint32_t reserved, int32_t* index, const tbTag* tags);
typedef uint32_t (*tbFontRequestFunc)(void* window, const char* title, uint32_t reserved, char** answer,
                                      uint32_t* style, const tbTag* tags);
typedef uint32_t (*tbColorRequestFunc)(void* window, const char* title, uint32_t reserved, int32_t* colour,
                                       const tbTag* tags);
typedef void (*tbFreeRequestFunc)(uint32_t kind, char* text);

/* Sound loader (PLUGINCAPS_SOUND). OpenStream(path, info) -> stream handle
 * or null. The host zeroes info, presets subsongs 1 and fills subsong
 * (0-based) and adapterList; the plug-in fills the rest. frames 0: the
 * stream has no known length. StreamSamples fills up to framesWanted
 * interleaved frames into buffer, sets framesDelivered and, when the stream
 * ended during this call, endReached. SeekStream is called with frame 0 or,
 * for a seekable stream, any frame. */
typedef struct tbSoundStreamInfo {
    uint32_t frames, channels, bits, rate, flags, subsong, subsongs;
    const char* adapterList;
} tbSoundStreamInfo;
#define TB_STREAM_BIGENDIAN 1
#define TB_STREAM_SIGNED 2
#define TB_STREAM_SEEKABLE 4
typedef struct tbStreamRequest {
    void* buffer;
    uint32_t framesWanted, framesDelivered, endReached;
} tbStreamRequest;
typedef void* (*tbOpenStreamFunc)(const char* path, tbSoundStreamInfo* info);
typedef void (*tbCloseStreamFunc)(void* stream);
typedef void (*tbSeekStreamFunc)(void* stream, uint32_t frame);
typedef void (*tbStreamSamplesFunc)(void* stream, tbStreamRequest* request);
typedef const char* (*tbGetFormatNameFunc)(void* stream);

/* Sample saver (PLUGINCAPS_SAVESAMPLE): SaveSample(file, record, PCM format
 * code 0..5) -> non-zero on success. 8-bit data is unsigned. */
typedef struct tbSampleSaverRecord {
    const void* data;
    uint32_t size, frames, channels, bits, rate;
    uint32_t flags; /* 1 big-endian, 2 signed (16-bit data) */
    uint32_t format;
} tbSampleSaverRecord;
typedef int32_t (*tbSaveSampleFunc)(const char* file, const tbSampleSaverRecord* record, int32_t formatCode);

/* Anim loader (PLUGINCAPS_ANIM). OpenAnim(path, info) -> anim handle or
 * null; LoadFrame(anim, index from 0, request) -> width x height ARGB words
 * (rows without padding), handed back through FreeFrame; GetFrameDelay in
 * milliseconds. */
typedef struct tbAnimOpenInfo {
    int32_t width, height;
    uint32_t reserved1;
    int32_t frameCount;
    uint32_t hasAlpha, reserved2;
    const char* adapterList;
    uint32_t flags; /* TB_ANIM_LOADTRANSPARENCY */
} tbAnimOpenInfo;
#define TB_ANIM_LOADTRANSPARENCY 1
typedef struct tbAnimFrameRequest {
    uint32_t reserved[4];
    uint32_t loadAlpha; /* in */
    uint32_t hasAlpha;  /* out: the frame carries alpha or a transparent pen */
    uint32_t reserved2;
    uint32_t handleFlag; /* in */
} tbAnimFrameRequest;
typedef void* (*tbOpenAnimFunc)(const char* path, tbAnimOpenInfo* info);
typedef uint32_t* (*tbLoadFrameFunc)(void* anim, int32_t index, tbAnimFrameRequest* request);
typedef void (*tbFreeFrameFunc)(void* anim, uint32_t* pixels);
typedef int32_t (*tbGetFrameDelayFunc)(void* anim, int32_t index);
typedef void (*tbCloseAnimFunc)(void* anim);

/* Anim saver (PLUGINCAPS_SAVEANIM). The format entries' flags: 1 true-colour
 * frames accepted, 4 alpha supported (plus the more-bit 16).
 * BeginAnimStream(file, width, height, mode, quality, fps) -> stream or
 * null; mode 1: frames come as palette indices, 4: ARGB frames carry alpha.
 * WriteAnimFrame(stream, frame, format) -> non-zero on success. */
#define TB_ANIMSAVER_TRUECOLOUR 1
#define TB_ANIMSAVER_ALPHA 4
#define TB_ANIMSTREAM_PALETTE 1
#define TB_ANIMSTREAM_ALPHA 4
typedef struct tbAnimSaverFrame {
    const void* pixels;      /* indices (one byte each) or ARGB words */
    const uint32_t* palette; /* ARGB entries of indexed frames, else null */
    uint32_t bytesPerRow, colourCount, transparentIndex, delay;
    uint32_t flags; /* 1: the ARGB pixels carry alpha; 2: transparentIndex is valid */
    uint32_t format;
} tbAnimSaverFrame;
typedef void* (*tbBeginAnimStreamFunc)(const char* file, int32_t width, int32_t height, uint32_t mode,
                                       int32_t quality, int32_t fps);
typedef int32_t (*tbWriteAnimFrameFunc)(void* stream, const tbAnimSaverFrame* frame, uint32_t format);
typedef void (*tbFinishAnimStreamFunc)(void* stream);

/* Vector engine (PLUGINCAPS_VECTOR). The command stream is the path
 * format of the vector graphics library; size is the number of bytes that
 * may be read from it. Coordinates: offsets are added to every absolute
 * coordinate, then the 2x2 matrix (x' = m0 x + m2 y, y' = m1 x + m3 y)
 * applies; DrawPath adds (placeX, placeY) afterwards, so that plane pixel
 * (i, j) covers [i, i + 1) x [j, j + 1). */
typedef struct tbVectorStyle {
    int32_t join, cap, fillRule, antiAlias;
    double dashOffset;
    const double* dashes;
    int32_t dashCount;
} tbVectorStyle;
typedef struct tbPathExtentsRequest {
    const uint8_t* stream;
    const tbVectorStyle* style;
    int32_t filled, lineWidth;
    double offsetX, offsetY;
    double x1, y1, x2, y2; /* results; left alone when the path has no outline */
    const double* matrix;
    size_t size;
} tbPathExtentsRequest;
typedef struct tbDrawPathRequest {
    const uint8_t* stream;
    const tbVectorStyle* style;
    int32_t filled, lineWidth, reserved;
    uint8_t* plane; /* 8-bit coverage: 0 outside, 255 inside */
    int32_t bytesPerRow, width, height;
    double offsetX, offsetY, placeX, placeY;
    const double* matrix;
    size_t size;
} tbDrawPathRequest;
typedef struct tbTranslatePathRequest {
    uint8_t* stream;
    double dx, dy;
    size_t size;
} tbTranslatePathRequest;
typedef void (*tbGetPathExtentsFunc)(tbPathExtentsRequest* request);
typedef int32_t (*tbDrawPathFunc)(const tbDrawPathRequest* request);
typedef void (*tbTranslatePathFunc)(const tbTranslatePathRequest* request);
typedef void (*tbGetCurrentPointFunc)(const uint8_t* stream, const tbVectorStyle* style, double* x, double* y,
                                      size_t size);
typedef void* (*tbCreateVectorFontFunc)(void* freetypeFace);
typedef void (*tbFreeVectorFontFunc)(void* font);
typedef void* (*tbOpenFontFunc)(const void* image, size_t size);
typedef void (*tbCloseFontFunc)(void* font);

/* Video source (PLUGINCAPS_VIDEO). OpenVideo(path, info) -> video or null;
 * the host zeroes info, sets streamSize -2 and adapterList. Packets from
 * NextPacket (0, -1 at the end of the stream, other negative values for a
 * transient failure) stay the plug-in's until FreePacket. A decoded frame's
 * pixels are A, R, G, B bytes per pixel, width x height of the info, valid
 * until the next DecodeVideoFrame; decoded audio is 16-bit PCM of the
 * info's channels, valid until the next DecodeAudioFrame. The host calls a
 * video's entry points from one thread at a time, not always the same. */
typedef struct tbVideoInfo {
    int32_t width, height;
    int32_t duration; /* milliseconds */
    int32_t audioRate;
    int32_t audioChannels; /* 0: no sound */
    int32_t seekByBytes;   /* 1: SeekVideo takes a byte position, 0: milliseconds */
    int32_t packedPixels;
    uint32_t flags;        /* TB_VIDEO_SEEKABLE */
    double frameDuration;  /* seconds, 0 when unknown */
    int64_t streamSize;    /* -2: the file's size; -1: unknown */
    const char* adapterList;
} tbVideoInfo;
#define TB_VIDEO_SEEKABLE 1
#define TB_PACKET_VIDEO 0
#define TB_PACKET_AUDIO 1
typedef struct tbVideoPacket {
    int32_t kind; /* TB_PACKET_VIDEO or TB_PACKET_AUDIO */
    double pts;   /* seconds, -1 when unknown */
    const void* data;
    size_t size;
    void* userData; /* the plug-in's own */
} tbVideoPacket;
typedef struct tbVideoFrame {
    const uint8_t* pixels;
    size_t bytesPerRow;
    double pts, pts2; /* seconds; -1 when unknown or absent */
    int64_t position;
    int32_t repeat;
} tbVideoFrame;
typedef struct tbVideoAudio {
    const int16_t* samples;
    size_t count; /* samples, all channels */
} tbVideoAudio;
typedef void* (*tbOpenVideoFunc)(const char* path, tbVideoInfo* info);
typedef void (*tbCloseVideoFunc)(void* video);
typedef int32_t (*tbNextPacketFunc)(void* video, tbVideoPacket* packet);
typedef void (*tbFreePacketFunc)(void* video, tbVideoPacket* packet);
typedef int32_t (*tbDecodeVideoFrameFunc)(void* video, const tbVideoPacket* packet, tbVideoFrame* frame);
typedef int32_t (*tbDecodeAudioFrameFunc)(void* video, const tbVideoPacket* packet, tbVideoAudio* audio);
typedef int32_t (*tbSeekVideoFunc)(void* video, int64_t position, int32_t byBytes);
typedef void (*tbFlushVideoFunc)(void* video);
typedef int64_t (*tbGetVideoFramesFunc)(void* video);
typedef const char* (*tbGetVideoFormatFunc)(void* video);

/* Audio adapter (PLUGINCAPS_AUDIOADAPTER). OpenAudio(0, 0) -> device or
 * null; AllocAudioChannel(device, PCM format code 0..5, rate, volume 0..64,
 * mixer, 0, channel, 0) -> channel handle or null. The adapter calls
 * mixer(0, 0, buffer, frames, channel) on its own threads for interleaved
 * frames of the channel's format; fewer frames than asked: the sound ended.
 * After FreeAudioChannel returns the mixer of that channel must not run
 * any more. SetChannelAttributes tags: 1 volume 0..64, 2 panning 0..255,
 * 3 pitch in Hz. */
#define TB_AUDIO_TAG_VOLUME 1
#define TB_AUDIO_TAG_PANNING 2
#define TB_AUDIO_TAG_PITCH 3
/* SetAudioAdapter: flags 1 the adapter cannot be replaced, 2 only change
 * the tags; tags 1 buffer size in frames, 2 channel count. */
#define TB_AUDIOADAPTER_FIXED 1
#define TB_AUDIOADAPTER_TAGSONLY 2
#define TB_AUDIOADAPTER_BUFFERSIZE 1
#define TB_AUDIOADAPTER_CHANNELS 2
typedef uint32_t (*tbAudioMixerFunc)(void* unused1, void* unused2, void* buffer, uint32_t frames, void* channel);
typedef void* (*tbOpenAudioFunc)(uintptr_t reserved1, uintptr_t reserved2);
typedef void (*tbCloseAudioFunc)(void* device);
typedef void* (*tbAllocAudioChannelFunc)(void* device, int32_t formatCode, uint32_t rate, int32_t volume,
                                         tbAudioMixerFunc mixer, uintptr_t reserved1, void* channel,
                                         uintptr_t reserved2);
typedef void (*tbFreeAudioChannelFunc)(void* device, void* channel);
typedef void (*tbSetChannelAttributesFunc)(void* device, void* channel, const tbTag* tags);

/* ---------------------------------------------------------------- host table */

/* A window icon: width x height ARGB words, rows without padding. */
typedef struct tbIconImage {
    struct tbIconImage* next;
    uint32_t* pixels;
    int32_t width, height;
    uint32_t flags; /* 1 the default icon, 2 an icon of the second set */
} tbIconImage;

/* A display hook; display messages reach its callback. */
typedef struct tbDisplayHook tbDisplayHook;
typedef void (*tbDisplayHookFunc)(tbDisplayHook* hook, uint32_t message, const void* data, void* userData);
typedef struct tbObjectID {
    int32_t id;
    void* handle;
} tbObjectID;

/* Standard runtime library: 51 slots. */
typedef struct tbCRTTable {
    void* (*malloc)(size_t);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    void (*free)(void*);
    char* (*strdup)(const char*);
    void* (*fopen)(const char*, const char*);
    int (*fclose)(void*);
    int (*fseek)(void*, long, int);
    long (*ftell)(void*);
    size_t (*fread)(void*, size_t, size_t, void*);
    size_t (*fwrite)(const void*, size_t, size_t, void*);
    int (*fgetc)(void*);
    int (*fputc)(int, void*);
    int (*ferror)(void*);
    int (*feof)(void*);
    tbAnyFunc vfprintf, vsnprintf, vprintf;
    void (*qsort)(void*, size_t, size_t, int (*)(const void*, const void*));
    tbAnyFunc vsscanf;
    double (*strtod)(const char*, char**);
    long (*strtol)(const char*, char**, int);
    unsigned long (*strtoul)(const char*, char**, int);
    int (*StrICmp)(const char*, const char*);
    int (*StrNICmp)(const char*, const char*, uint32_t);
    int (*CharToLower)(int);
    int (*CharToUpper)(int);
    char* (*StrToLowerInPlace)(char*);
    char* (*StrToUpperInPlace)(char*);
    tbAnyFunc gettimeofday, time;
    long (*lrint)(double);
    tbAnyFunc LocalTimeRecord, GmTimeRecord, AscTimeRecord, ctime, MkTimeRecord, StrFTimeRecord, clock,
        DiffTimeOut, clearerr, fileno, fflush, FStatRecord, StatRecord, vfscanf, ungetc, rename, remove;
    int (*GetErrno)(void);
    void (*SetErrno)(int);
} tbCRTTable;

/* System services: 46 slots. */
typedef struct tbCommandHook tbCommandHook;
typedef uint32_t (*tbCommandHookFunc)(tbCommandHook* hook, tbScriptState* L, tbCommandFunc command, void* userData);
/* Told of an error raised while the hook's function runs. A non-zero answer
 * takes the error: the host call that raised it returns to the hook (with 0
 * or an empty result), which carries on and gives the command's result.
 * Zero lets the error unwind to the script as usual. */
typedef uint32_t (*tbCommandHookErrorFunc)(tbCommandHook* hook, tbScriptState* L, uint32_t code, void* userData);
typedef struct tbSysTable {
    uint32_t (*GetSystemAttributes)(tbTag* tags);
    uint32_t (*AddErrorCode)(const char* text);
    void (*SetErrorArg)(const char* text);
    void (*SetErrorNumArg)(int32_t value);
    void (*GetErrorText)(int32_t code, char* out, size_t size);
    tbAnyFunc GetSysTime, SubTime, AddTime, CmpTime;
    void (*DelayMS)(uint32_t ms);
    int32_t (*FormatCurrentDate)(char* out); /* 21 bytes: "15-Dec-2026 07:30:00" */
    void* (*HostAllocMem)(size_t size, uint32_t flags);
    void (*HostFreeMem)(void* block);
    /* kind 0: function(userData, i32), kind 1: function(L, userData, L) -> u32 */
    void* (*AddHook)(uint32_t kind, void* function, void* userData);
    uint32_t (*RegisterEventWord)(const char* name, uintptr_t word);
    uint32_t (*PostPluginEventMain)(uint32_t type, const void* data);
    /* kinds: 0 pointer moved, 1-3 buttons, 4 wheel (data: x, y, state/direction), 5 key (key, state, qualifiers) */
    void (*InjectDisplayInput)(tbDisplayHook* hook, uint32_t kind, const int32_t* data);
    uint32_t (*RegisterPluginObjectType)(void* ignored, const char* name, void** listHead, void* handler);
    void (*FreePluginObjectData)(tbScriptState* L, void* object);
    int32_t (*AddFileType)(tbPluginRecord* record, uint32_t type, const char* name, const char* mimetype,
                           const char* extensions, uint32_t formatid, uint32_t flags);
    uint32_t (*ServiceEventLoop)(tbScriptState* L, uint32_t flags);
    tbCommandHook* (*AddCommandHook)(tbScriptState* L, void* reserved, tbCommandHookFunc function,
                                     tbCommandHookErrorFunc errorFunction, void* userData);
    void (*RemoveCommandHook)(tbCommandHook* hook);
    int32_t (*AddHookedCommand)(tbCommandHook* hook, tbCommandFunc command);
    void (*SetCommandHookErrorFunction)(tbCommandHook* hook, tbCommandHookErrorFunc function);
    tbCommandHookErrorFunc (*GetCommandHookErrorFunction)(tbCommandHook* hook);
    void (*SetCommandHookDisabled)(tbCommandHook* hook, uint32_t disabled);
    uint32_t (*PostPluginEvent)(tbScriptState* L, uint32_t type, const void* data);
    uint32_t (*CheckEventsForPlugin)(tbScriptState* L, uint32_t flags, uint32_t* result);
    uint32_t (*WaitEventsForPlugin)(tbScriptState* L, uint32_t flags);
    tbAnyFunc CreateMutex, FreeMutex, LockMutex, UnlockMutex;
    void (*SetHookDisabled)(void* hook, uint32_t disabled);
    void (*RemoveHook)(void* hook);
    uint32_t (*RegisterEventName)(const char* name, uint32_t mode, const void* const* kindData);
    tbAnyFunc OSDebugPrintf;
    uint32_t (*FireAdapterTimer)(tbScriptState* L, uint32_t timer);
    uint32_t (*SetTimerAdapter)(tbPluginRecord* record, uint32_t flags);
    tbAnyFunc GetCurrentDateStamp;
    char* (*ConvertTextEncoding)(const char* text, uint32_t from, uint32_t to);
    void (*FreeConvertedText)(void* text);
    uint32_t (*AddPluginToCapList)(tbPluginRecord* record, uint32_t capability);
    void (*RemovePluginFromCapList)(tbPluginRecord* record, uint32_t capability);
    uint32_t (*SetPluginAttr)(tbPluginRecord* record, uint32_t attribute, uintptr_t value);
} tbSysTable;

/* Files and directories: 33 slots. Files are the host's file handles
 * (slot 0 or 32), directories the host's directory handles (slot 9).
 *  0 FOpen(name, flags) -> file: flags 1 write, else 2 read/write, else
 *    read; 16 allows forward-seek emulation; without 8 the file adapters
 *    are tried first
 *  1 FClose(file) -> 0   2 FSeek32(file, u32 position, mode) -> i64
 *  3 FRead(file, buffer, n) -> n read   4 FWrite(file, buffer, n) -> n
 *  5 FGetC(file) -> byte or -1   6 FPutC(file, u32 byte)   7 FEof(file)
 *  8 DeleteFile(path) -> non-zero on success
 *  9 DirOpen(name, flags) -> dir or null: flags 1 the second lock mode;
 *    without 4 the directory and file adapters are tried
 * 10 DirClose(dir)   11 DirGetPath(dir, out, size) -> 1 or 0
 * 12 DirExamine(dir, tbDirRecord*) -> 1 (name null)
 * 13 DirRequireDirectory(dir, i32* isDir) -> 0 or an error code
 * 14 EndExamine(0)   15 NextDirEntry(dir, flags, tbDirRecord*) -> 1, 0 at the end
 * 16 MakeDir(path) -> 0 or an error code   17 RenameFile(from, to) -> non-zero on success
 * 18 GetCurrentDirName(out, size) -> 1 or 0   19, 31 MakeTempName(out, size) -> 1 or 0
 * 20 AddPart(path buffer, name, buffer size) -> 1 or 0 (too long)
 * 21 PathLastPart(path) -> its file part   22 FilePartEx(path, out, size) -> 1 or 0
 * 23 SplitChunkName(name, path out, path size, i64* offset, i64* size) -> 1 or 0
 * 24 ExaminePath(path, flags, tbExamineRecord*) -> 1 or 0: flags 1 skips
 *    the file adapters; 2 the two texts are new copies for HostFreeMem,
 *    else they stay valid until the next call
 * 25 FSeek(file, i64 offset, mode) -> i64   26 FileGetFlags(file)
 * 27 ExamineFile(file, flags, tbExamineRecord*) -> 1 or 0 (flags as 24)
 * 28 SaveData(name, data, 0, 0, size, 0, flags) -> 0, ERR_WRITEFILE or ERR_WRITE
 * 29 ParseChunkName(name, tbChunkRecord*) -> 1 for a well-formed chunk name
 * 30 FFlush(file)   32 FOpenWithTags(name, flags, tags): tag 1 the file-adapter list */
typedef struct tbDosTable {
    tbAnyFunc slot[33];
} tbDosTable;
typedef struct tbDirRecord {
    uint32_t reserved;
    const char* name; /* valid until the next call on the directory */
    uint32_t isDir, size, protection;
} tbDirRecord;
typedef struct tbExamineRecord {
    uint32_t isDir, sizeLow, sizeHigh, protection;
    int32_t dates[3][6]; /* seconds, minutes, hours, day, month from 0, full year */
    const char* fullPath;
    const char* fileName;
} tbExamineRecord;
typedef struct tbChunkRecord {
    uint32_t memory; /* the memory form */
    int32_t index;
    uint64_t offset, size;
    uintptr_t address;
    char embeddedName[256];
    char path[1024];
} tbChunkRecord;
/* Graphics slots 0 to 7, 12, 16, 17 and 25 to 28:
 *  0 IsImage(file, i32* width, i32* height, i32* alpha) -> 1 when the built-in decoders know the file
 *  1 LoadImage(file, 0, i32* width, i32* height, i32* alpha) -> image or null; its pixels are
 *    bytes R, G, B, A (A 255 without alpha), width x height, rows without padding
 *  2 GetImagePixels(image) -> pixels   3 FreeImage(image)
 *  4 LockBrush(tbObjectID* brush, tags, tbBrushLock*) -> lock or null (tag 1: a read-only lock);
 *    raster brushes only   5 UnlockBitmap(lock)
 *  6 GetBrushARGB(tbObjectID* brush, tags) -> new ARGB copy for HostFreeMem (tag 1 i32* width,
 *    tag 2 i32* height, tag 3 i32* set to 1 when the brush has neither mask nor alpha)
 *  7 HostFreeMem
 * 10 RefreshDisplayOfHook(hook) -> 0 or an error code
 * 12 CreateBrush(L, tbObjectID* id, width, height, const tbBrushDescription*) -> 0 or an error code
 * 16 LockBitmap(bitmap, flags, tbBitmapLock*, tags) -> lock or null   17 UnlockBitmap(lock)
 * 19 RefreshDisplay(display number) -> 0 or ERR_FINDDISPLAY
 * 20 FindDisplay(tbObjectID* or null, window handle) -> display or null
 * 21 Blit(destination, row length, const tbBlitRecord*)
 * 22 FillRect(pixels, x, y, w, h, colour, flags, tags)  23 WritePixel(pixels, x, y, colour, flags, tags)
 * 24 Line(pixels, x1, y1, x2, y2, colour, flags, tags): tag 1 pixel format (default 10), tag 2 the
 *    row length in pixels (required); flags 1: the colour's alpha is the opacity. The plug-in's
 *    buffer must hold what is drawn.
 * 25 BitmapToARGB(bitmap, mask, alpha, tags) -> new ARGB copy (tags 1 x, 2 y, 3 width, 4 height)
 * 26 GetBitmapStoreAttr(store, attr)   27 ARGBToPixel(argb, format)   28 PixelToARGB(pixel, format) */
typedef struct tbBrushLock {
    void* pixels;
    uint32_t rowLength; /* pixels */
    void* alpha;
    uint32_t alphaBytesPerRow;
    void* mask;
    uint32_t maskBytesPerRow;
    uint32_t pixelFormat, bytesPerPixel;
    int32_t width, height;
} tbBrushLock;
typedef struct tbBitmapLock {
    void* pixels;
    uint32_t rowLength, pixelFormat, bytesPerPixel;
    int32_t width, height;
} tbBitmapLock;
typedef struct tbBrushDescription {
    const uint32_t* pixels; /* ARGB, or null for an empty brush */
    uint32_t rowLength;     /* pixels */
    uint32_t transparentColour;
    uint32_t flags; /* 1 an alpha channel from the pixels, 2 a mask from transparentColour, 4 scalable */
    void* loaderObject;
    uint32_t* (*GetImage)(void* object, void* info);
    void (*FreeImage)(void* object);
    int32_t (*TransformImage)(void* object, const double* matrix, int32_t width, int32_t height);
} tbBrushDescription;

/* The software blit of graphics slot 21. */
typedef struct tbBlitRecord {
    int32_t destX, destY;
    const void* source;
    int32_t sourceX, sourceY, sourceRowLength; /* row length in pixels */
    uint32_t pixelFormat;
    const uint8_t* mask;  /* 1 bit per pixel, most significant bit first, or null */
    const uint8_t* alpha; /* 1 byte per pixel, or null */
    int32_t width, height;
    int32_t maskBytesPerRow, alphaBytesPerRow;
} tbBlitRecord;

/* Graphics: 29 slots. Among the untyped ones:
 * 11 uint32_t ResizeDisplay(tbDisplayHook* hook, int32_t width, int32_t height):
 *    resizes the hook's display as its window system would and posts a
 *    SizeWindow event; ERR_FINDDISPLAY for a hook without a display.
 * 18 int32_t GetDisplayAttrs(void* window, const tbTag* tags): tags
 *    {tag, int32_t*}: 1 width, 2 height, 3 and 4 the shown size of its
 *    picture, 5 adapter display flags, 6 and 7 scale size, 8 smooth scaling;
 *    returns the number of tags answered, -1 when no display has the window. */
typedef struct tbGfxTable {
    tbAnyFunc slot[8];
    tbDisplayHook* (*AddDisplayHook)(const tbObjectID* display, tbDisplayHookFunc callback, void* userData,
                                     const tbTag* tags, uint32_t kind);                   /* 8 */
    void (*RemoveDisplayHook)(tbDisplayHook* hook);                                       /* 9 */
    tbAnyFunc slot10[3];
    uint32_t (*SetDisplayAdapter)(tbPluginRecord* record, uint32_t flags, const tbTag* tags); /* 13 */
    tbIconImage* (*GetIconList)(void);                                                    /* 14 */
    void (*FreeIconList)(tbIconImage* list);                                              /* 15 */
    tbAnyFunc slot16[13];
} tbGfxTable;

/* A sample lent to a plug-in: without the borrow flag data is a copy that
 * replaces the sample's PCM when the loan ends. */
typedef struct tbSampleDescription {
    void* data;
    uint32_t byteLength, frames, channels, bits, rate;
    uint32_t flags; /* 1 big-endian, 2 signed */
} tbSampleDescription;
typedef struct tbAudioTable {
    void* (*LendSample)(const tbObjectID* sample, uint32_t borrow, uint32_t reserved, tbSampleDescription* out);
    void (*EndSampleLoan)(void* loan);
    uint32_t (*SetAudioAdapter)(tbPluginRecord* record, uint32_t flags, const tbTag* tags);
} tbAudioTable;
/* The requesters answer 0 when cancelled; the file and path requesters
 * write the chosen full path into out (size bytes, always terminated; a
 * path that does not fit counts as cancelled). */
typedef struct tbRequesterTable {
    int32_t (*MessageRequester)(const char* title, const char* text, const char* buttons);
    int32_t (*FileRequester)(const char* title, char* out, size_t size);
    int32_t (*PathRequester)(const char* title, char* out, size_t size);
    uint32_t (*SetRequesterAdapter)(tbPluginRecord* record, uint32_t flags);
} tbRequesterTable;
/* The path stays valid until the next call; with isTemporary set the
 * plug-in deletes the file when done. */
typedef struct tbFontListTable {
    const char* (*FindTrueTypeFont)(const char* name, int32_t weight, int32_t slant, uint32_t wholeFilesOnly,
                                    uint32_t* offset, uint32_t* size, uint32_t* isTemporary);
} tbFontListTable;
typedef struct tbFreeTypeTable {
    tbAnyFunc slot[38];
} tbFreeTypeTable;
typedef struct tbScriptTable {
    tbAnyFunc slot[78]; /* the VM interface in its fixed order (GetStackTop first) */
} tbScriptTable;
/* Slots of tbScriptTable used often. */
enum {
    TB_VM_GETSTACKTOP = 0, TB_VM_GETNUMBERAT = 14, TB_VM_GETSTRINGAT = 15, TB_VM_PUSHNIL = 20,
    TB_VM_PUSHNUMBER = 21, TB_VM_PUSHSTRING = 23, TB_VM_RAISEERROR = 44, TB_VM_CHECKSTRING = 45,
    TB_VM_CHECKNUMBER = 47, TB_VM_CALL = 74
};
typedef struct tbInbuiltFonts {
    const void* data[3]; /* Sans, Sans Mono, Serif */
    size_t size[3];
} tbInbuiltFonts;
typedef struct tbZlibTable {
    tbAnyFunc slot[13];
} tbZlibTable;
typedef struct tbJpegTable {
    tbAnyFunc slot[25];
} tbJpegTable;
typedef struct tbPluginListEntry {
    struct tbPluginListEntry* next;
    tbPluginRecord* record;
} tbPluginListEntry;
typedef struct tbPluginListTable {
    tbPluginListEntry* (*GetPluginList)(void);
    void (*FreePluginList)(void* list);
    void (*SetPluginDisabled)(tbPluginRecord* record, uint32_t value);
    void (*SetPluginUserWord)(tbPluginRecord* record, uintptr_t value);
    uintptr_t (*GetPluginUserWord)(tbPluginRecord* record);
} tbPluginListTable;
typedef struct tbMiscTable {
    void (*Base64Encode)(const void* data, uint32_t length, char* out, uint32_t* count);
    int32_t (*Base64Decode)(const char* text, uint32_t length, void* out, uint32_t* count);
    uint32_t (*Crc32)(const void* data, int32_t length);
    void (*Md5Hex)(const void* data, uint32_t length, char* out33);
} tbMiscTable;

typedef struct tbPluginAPI {
    uint32_t version;  /* 6 */
    uint32_t revision; /* 0 */
    const tbCRTTable* crt;
    const tbSysTable* sys;
    const tbDosTable* dos;
    const tbGfxTable* gfx;
    const tbAudioTable* audio;
    const tbRequesterTable* requester;
    const tbFontListTable* fontList;
    const tbFreeTypeTable* freetype;
    const tbScriptTable* script;
    const tbInbuiltFonts* inbuiltFonts;
    const tbZlibTable* zlib;
    const tbJpegTable* jpeg;
    const tbPluginListTable* pluginList;
    const tbMiscTable* misc;
} tbPluginAPI;

#ifdef __cplusplus
}
#endif

#endif /* TAMBERLYN_PLUGIN_H */
