// Loading one plug-in file: dlopen by absolute path, InitPlugin, the name
// and version tests, and the entry points of every capability.

#include "plugin/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "plugin/elf_check.h"
#include "plugin/host_api.h"
#include "plugin/old_drawing_plugin.h"
#include "plugin/plugin_manager.h"
#include "common/latin1.h"

namespace tb::plugin {

namespace {

// Opens one plug-in library, lets its InitPlugin fill a zeroed record, and turns the result into a
// handle whose views other subsystems keep on their loader lists. LoadPluginModule runs its checks
// in a fixed order and resolves entry points through the capability table into the record's slots;
// only then does FillSeams copy them into the views and is the handle published. The record is the
// source and the views are copies, so a changed flag reaches the lists only through SyncSeams.
// UnloadPluginModule goes the other way: it takes the views off their lists first, then lets
// Discard close and free everything.
struct CapabilitySymbols {
    uint32_t cap;
    uint32_t firstSlot;
    std::vector<const char*> names;  // in slot order
};

// Display adapter entry points in slot order.
const std::vector<const char*> kDisplayNames = {
    "HandleEvents", "WaitEvents", "ForceEventLoopIteration", "Sleep", "VWait", "DetermineBorderSizes",
    "OpenDisplay", "CloseDisplay", "ChangeBufferSize", "ShowHideDisplay", "SizeMoveDisplay", "SetDisplayTitle",
    "ActivateDisplay", "SetDisplayAttributes", "CreatePointer", "FreePointer", "SetPointer", "ShowHidePointer",
    "MovePointer", "GetMousePos", "GetQualifiers", "BltBitMap", "RectFill", "WritePixel", "Line",
    "GetMonitorInfo", "FreeMonitorInfo", "GrabScreenPixels", "FreeGrabScreenPixels", "BeginDoubleBuffer",
    "EndDoubleBuffer", "Flip", "Cls", "AllocVideoBitMap", "FreeVideoBitMap", "ReadVideoPixels",
    "FreeVideoPixels", "DoVideoBitMapMethod", "AllocBitMap", "FreeBitMap", "LockBitMap", "UnLockBitMap",
    "GetBitMapAttr"};

// The capabilities in the order their entry points are looked up.
const std::vector<CapabilitySymbols>& Capabilities() {
    // A name's place in its list is its offset from firstSlot: LoadImage, second in the image row,
    // lands in kIsImage + 1, which is kLoadImage. Moving or inserting a name here needs the same
    // change in EntrySlot, or Entry hands out the wrong function. The order of the rows decides
    // which missing symbol is reported first and in which order a plug-in joins its lists.
    static const std::vector<CapabilitySymbols> caps = {
        {PLUGINCAPS_VECTOR, kGetPathExtents,
         {"GetPathExtents", "DrawPath", "TranslatePath", "GetCurrentPoint", "CreateVectorFont", "FreeVectorFont",
          "OpenFont", "CloseFont"}},
        {PLUGINCAPS_VIDEO, kOpenVideo,
         {"OpenVideo", "CloseVideo", "NextPacket", "FreePacket", "DecodeVideoFrame", "DecodeAudioFrame",
          "SeekVideo", "FlushAudio", "FlushVideo", "GetVideoFrames", "GetVideoFormat"}},
        {PLUGINCAPS_LIBRARY, kGetBaseTable,
         {"GetBaseTable", "GetCommands", "GetConstants", "InitLibrary", "FreeLibrary"}},
        {PLUGINCAPS_CONVERT, kGetScript, {"GetScript", "FreeScript"}},
        {PLUGINCAPS_IMAGE, kIsImage, {"IsImage", "LoadImage", "GetImage", "FreeImage", "TransformImage"}},
        {PLUGINCAPS_ANIM, kOpenAnim, {"OpenAnim", "LoadFrame", "FreeFrame", "GetFrameDelay", "CloseAnim"}},
        {PLUGINCAPS_SOUND, kOpenStream,
         {"OpenStream", "CloseStream", "SeekStream", "StreamSamples", "GetFormatName"}},
        {PLUGINCAPS_SAVEIMAGE, kRegisterImageSaver, {"RegisterImageSaver", "SaveImage"}},
        {PLUGINCAPS_SAVEANIM, kRegisterAnimSaver,
         {"RegisterAnimSaver", "BeginAnimStream", "WriteAnimFrame", "FinishAnimStream"}},
        {PLUGINCAPS_SAVESAMPLE, kRegisterSampleSaver, {"RegisterSampleSaver", "SaveSample"}},
        {PLUGINCAPS_REQUIRE, kRequirePlugin, {"RequirePlugin"}},
        {PLUGINCAPS_DISPLAYADAPTER, kDisplayFirst, kDisplayNames},
        {PLUGINCAPS_TIMERADAPTER, kTimerFirst, {"RegisterTimer", "FreeTimer"}},
        {PLUGINCAPS_REQUESTERADAPTER, kRequesterFirst,
         {"SystemRequest", "FileRequest", "PathRequest", "StringRequest", "ListRequest", "FontRequest",
          "ColorRequest", "FreeRequest"}},
        {PLUGINCAPS_FILEADAPTER, kFileFirst,
         {"FOpen", "FClose", "FRead", "FGetC", "FWrite", "FPutC", "FSeek", "FFlush", "FEof", "FStat", "Stat"}},
        {PLUGINCAPS_DIRADAPTER, kDirFirst, {"OpenDir", "CloseDir", "NextDirEntry"}},
        {PLUGINCAPS_AUDIOADAPTER, kAudioFirst,
         {"OpenAudio", "CloseAudio", "AllocAudioChannel", "FreeAudioChannel", "SetChannelAttributes"}},
    };
    return caps;
}

// Display entry points are looked up with Sleep and VWait after Line, and the
// double-buffer four after DoVideoBitMapMethod.
std::vector<uint32_t> DisplayLookupOrder() {
    // Holds offsets into kDisplayNames, not slots. The result is 0 to 2, 5 to 24, then 3 and 4, 25
    // to 28, 33 to 37, then 29 to 32, and 38 to 42: all 43 names once, in a different order. Only
    // the lookup order changes; each symbol is still stored at its own offset.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < kDisplayNames.size(); ++i) {
        if (i == kDASleep || i == kDAVWait) continue;
        if (i >= kDABeginDoubleBuffer && i <= kDACls) continue;
        order.push_back(i);
        if (i == kDALine) order.insert(order.end(), {kDASleep, kDAVWait});
        if (i == kDADoVideoBitMapMethod)
            order.insert(order.end(), {kDABeginDoubleBuffer, kDAEndDoubleBuffer, kDAFlip, kDACls});
    }
    return order;
}

// Bits 0 to 16, one for each of the seventeen rows of the capability table. The extension bit is
// the next one up and has no row, so it is handled apart.
constexpr uint32_t kAllCapabilities = 0x1FFFF;
constexpr uint32_t kExtensionBit = 17;

// Holds published handles only. FindPluginHandle searches it, and adding to or removing from a
// capability list goes through that search, so a handle must be entered before it joins lists and
// may leave only after it is off them.
std::vector<PluginHandle*>& LiveHandles() {
    static std::vector<PluginHandle*> handles;
    return handles;
}

// The file name part of a path.
std::string FilePart(const char* path) {
    // "/opt/a/foo.tbp" gives "foo.tbp"; a path without a slash is returned whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Stores the argument for the error text and passes the code through, so that a refusal can be
// written as one return statement.
ErrorCode FailWithArg(ErrorCode code, const std::string& arg) {
    kernel::SetErrorArg(arg.c_str());
    return code;
}

bool EqualNoCase(const char* a, const char* b) { return tb::StrICmp(a, b) == 0; }

// Frees a handle that was never published: with closePlugin, ClosePlugin runs
// first (InitPlugin had accepted).
void Discard(PluginHandle* h, bool closePlugin) {
    // ClosePlugin lives in the library, so it has to run before dlclose. A plug-in of the foreign
    // interface kind is never called, even when closePlugin is set.
    if (closePlugin && h->record && h->record->ClosePlugin && Callable(h->record)) h->record->ClosePlugin();
    if (h->library) dlclose(h->library);
    if (h->record) {
        // File types a plug-in declared, also during an InitPlugin that
        // was later refused.
        for (tbPluginFileType* t = h->record->fileTypes; t;) {
            // The next pointer is read before the entry is freed. One free per entry is enough,
            // because AddFileType puts the strings in the same block as the struct.
            tbPluginFileType* next = t->next;
            std::free(t);
            t = next;
        }
    }
    // The record comes from calloc and the handle from new, so each goes back its own way. A null
    // record is fine for free.
    std::free(h->record);
    delete h;
}

}  // namespace

PluginRecord* GetPluginRecord(PluginHandle* handle) { return handle ? handle->record : nullptr; }

// Compares addresses only and never reads through the argument, so a record whose plug-in is
// already unloaded simply gives null.
PluginHandle* FindPluginHandle(const PluginRecord* record) {
    if (!record) return nullptr;
    for (PluginHandle* h : LiveHandles())
        if (h->record == record) return h;
    return nullptr;
}

namespace {

// What every loader seam mirrors of its record.
template <class Loader>
void SyncLoaderSeam(Loader& seam, PluginRecord* r) {
    // The views hold copies of these words, not references. The record pointer is kept as well,
    // which is how GetLoaderHookList gets from a listed view back to its record.
    seam.moduleName = r->modulename;
    seam.record = r;
    seam.interfaceKind = r->abiKind;
    seam.disabled = r->disabled;
    seam.explicitlyRequested = r->explicitlyRequested;
}

// What every saver seam mirrors of its record.
template <class Saver>
void SyncSaverSeam(Saver& seam, const PluginRecord* r) {
    seam.moduleName = r->modulename;
    seam.interfaceKind = r->abiKind;
    seam.disabled = r->disabled;
}

}  // namespace

// Has to run after each change to the mirrored words of the record; AddPluginToCapList,
// SelectLoaders, SetPluginAttr and SetPluginDisabled do so. All views are refreshed, whether or
// not the plug-in has the capability, since a view that is on no list is not looked at.
void SyncSeams(PluginHandle* h) {
    PluginRecord* r = h->record;
    PluginSeams& s = h->seams;
    SyncLoaderSeam(s.imageLoader, r);
    SyncSaverSeam(s.imageSaver, r);
    s.fileAdapter.name = r->modulename;
    s.fileAdapter.interfaceKind = r->abiKind;
    s.fileAdapter.disabled = r->disabled;
    // A bitwise OR of three sources: an explicit request on the record, or the lowest bit of
    // either extension word, makes this nonzero.
    s.fileAdapter.explicitOnly = r->explicitlyRequested | (r->extension[14] & 1) | (r->extension[15] & 1);
    s.fileAdapter.chunkNames = r->servesChunkFiles ? 1 : 0;
    SyncLoaderSeam(s.soundLoader, r);
    SyncLoaderSeam(s.animLoader, r);
    SyncLoaderSeam(s.videoSource, r);
    SyncSaverSeam(s.sampleSaver, r);
    SyncSaverSeam(s.animSaver, r);
}

namespace {

// Copies entry points only for capabilities the plug-in declares; the other views keep their
// initial values. It must run after the symbol lookup, because it reads the record's slots, and
// before the views join any list.
void FillSeams(PluginHandle* h) {
    PluginRecord* r = h->record;
    PluginSeams& s = h->seams;
    if (h->caps & PLUGINCAPS_IMAGE) {
        s.imageLoader.IsImage = Entry<decltype(s.imageLoader.IsImage)>(r, kIsImage);
        // For the old drawing plug-in this yields a wrapper that rewrites chunk names before
        // calling the real entry. Every other plug-in gets its own function back unchanged.
        s.imageLoader.LoadImage =
            OldDrawingLoadImage(r, Entry<decltype(s.imageLoader.LoadImage)>(r, kLoadImage));
        s.imageLoader.GetImage = Entry<decltype(s.imageLoader.GetImage)>(r, kGetImage);
        s.imageLoader.FreeImage = Entry<decltype(s.imageLoader.FreeImage)>(r, kFreeImage);
        s.imageLoader.TransformImage = Entry<decltype(s.imageLoader.TransformImage)>(r, kTransformImage);
    }
    if (h->caps & PLUGINCAPS_SAVEIMAGE)
        s.imageSaver.SaveImage = Entry<decltype(s.imageSaver.SaveImage)>(r, kSaveImage);
    if (h->caps & PLUGINCAPS_SOUND) {
        sound::SoundLoaderPlugin& l = s.soundLoader;
        l.OpenStream = Entry<decltype(l.OpenStream)>(r, kOpenStream);
        l.CloseStream = Entry<decltype(l.CloseStream)>(r, kCloseStream);
        l.SeekStream = Entry<decltype(l.SeekStream)>(r, kSeekStream);
        l.StreamSamples = Entry<decltype(l.StreamSamples)>(r, kStreamSamples);
        l.GetFormatName = Entry<decltype(l.GetFormatName)>(r, kGetFormatName);
    }
    if (h->caps & PLUGINCAPS_ANIM) {
        anim::AnimLoaderPlugin& l = s.animLoader;
        l.OpenAnim = Entry<decltype(l.OpenAnim)>(r, kOpenAnim);
        l.LoadFrame = Entry<decltype(l.LoadFrame)>(r, kLoadFrame);
        l.FreeFrame = Entry<decltype(l.FreeFrame)>(r, kFreeFrame);
        l.GetFrameDelay = Entry<decltype(l.GetFrameDelay)>(r, kGetFrameDelay);
        l.CloseAnim = Entry<decltype(l.CloseAnim)>(r, kCloseAnim);
    }
    // Video goes through a host function instead of a plug-in entry, so none of the plug-in's
    // video slots is copied here.
    if (h->caps & PLUGINCAPS_VIDEO) s.videoSource.Open = &OpenPluginVideo;
    if (h->caps & PLUGINCAPS_SAVESAMPLE)
        s.sampleSaver.SaveSample = Entry<decltype(s.sampleSaver.SaveSample)>(r, kSaveSample);
    if (h->caps & PLUGINCAPS_SAVEANIM) {
        anim::AnimSaverPlugin& a = s.animSaver;
        a.BeginAnimStream = Entry<decltype(a.BeginAnimStream)>(r, kBeginAnimStream);
        a.WriteAnimFrame = Entry<decltype(a.WriteAnimFrame)>(r, kWriteAnimFrame);
        a.FinishAnimStream = Entry<decltype(a.FinishAnimStream)>(r, kFinishAnimStream);
    }
    // File and directory capabilities share this one view. A plug-in with both fills it from both
    // blocks, and the same address then stands on the file list and on the directory list.
    platform::FileAdapter& f = s.fileAdapter;
    if (h->caps & PLUGINCAPS_FILEADAPTER) {
        f.FOpen = Entry<decltype(f.FOpen)>(r, kFileFirst + 0);
        f.FClose = Entry<decltype(f.FClose)>(r, kFileFirst + 1);
        f.FRead = Entry<decltype(f.FRead)>(r, kFileFirst + 2);
        f.FGetC = Entry<decltype(f.FGetC)>(r, kFileFirst + 3);
        f.FWrite = Entry<decltype(f.FWrite)>(r, kFileFirst + 4);
        f.FPutC = Entry<decltype(f.FPutC)>(r, kFileFirst + 5);
        f.FSeek = Entry<decltype(f.FSeek)>(r, kFileFirst + 6);
        f.FFlush = Entry<decltype(f.FFlush)>(r, kFileFirst + 7);
        f.FEof = Entry<decltype(f.FEof)>(r, kFileFirst + 8);
        f.FStat = Entry<decltype(f.FStat)>(r, kFileFirst + 9);
        f.Stat = Entry<decltype(f.Stat)>(r, kFileFirst + 10);
    }
    if (h->caps & PLUGINCAPS_DIRADAPTER) {
        f.OpenDir = Entry<decltype(f.OpenDir)>(r, kDirFirst + 0);
        f.CloseDir = Entry<decltype(f.CloseDir)>(r, kDirFirst + 1);
        f.NextDirEntry = Entry<decltype(f.NextDirEntry)>(r, kDirFirst + 2);
    }
    SyncSeams(h);
}

}  // namespace

// Until the handle is published nothing outside can see it, so each refusal only has to free what
// exists so far: plain delete before the library is open, Discard(h, false) before InitPlugin has
// accepted, Discard(h, true) after it. The caller gets caps and handle only on success; on failure
// they stay 0 and null.
ErrorCode LoadPluginModule(const char* path, uint32_t* caps, PluginHandle** out) {
    *out = nullptr;
    if (caps) *caps = 0;
    // 1.
    auto* h = new (std::nothrow) PluginHandle;
    if (!h) return ERR_MEM;
    // 5 (first half): the absolute path. Only an absolute path reaches the
    // dynamic loader, so a bare name never goes through its search paths.
    char absolute[PATH_MAX];
    std::string full;
    // realpath fails when the file does not exist, among other reasons. The path is then made
    // absolute by hand, so that the checks below still refuse it with a full name.
    if (realpath(path, absolute)) {
        full = absolute;
    } else if (path[0] == '/') {
        full = path;
    } else {
        // If the working directory cannot be read, the empty string leaves "/" plus the given
        // path, which is still absolute.
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        full = std::string(cwd) + "/" + path;
    }
    // Up to 1023 characters pass, which leaves room for the terminator in a buffer of 1024.
    if (full.size() >= 1024) {
        delete h;
        return FailWithArg(ERR_LOADPLUGIN, FilePart(path));
    }
    // 2. The dynamic loader maps what the file's headers say: a file cut
    // short or built for another machine is refused before it gets there.
    std::string refusal;
    // Neither library nor record exists yet, so deleting the handle is all the cleanup needed.
    if (!CheckPluginObject(full.c_str(), &refusal)) {
        delete h;
        return FailWithArg(ERR_DLOPEN, refusal);
    }
    // Lazy binding resolves the library's function references at their first call. Local scope
    // keeps its symbols from satisfying references in libraries loaded later, so plug-ins can all
    // export the same names.
    h->library = dlopen(full.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h->library) {
        const char* text = dlerror();
        delete h;
        return FailWithArg(ERR_DLOPEN, text ? text : full);
    }
    // 3.
    h->record = static_cast<PluginRecord*>(std::calloc(1, sizeof(PluginRecord)));
    if (!h->record) {
        Discard(h, false);
        return ERR_MEM;
    }
    PluginRecord* r = h->record;
    // 4.
    auto init = reinterpret_cast<tbInitPluginFunc>(dlsym(h->library, "InitPlugin"));
    // Both functions are required, so that an accepted InitPlugin can always be paired with a
    // ClosePlugin.
    auto close = reinterpret_cast<tbClosePluginFunc>(dlsym(h->library, "ClosePlugin"));
    if (!init || !close) {
        Discard(h, false);
        return FailWithArg(ERR_LOADPLUGIN, FilePart(path));
    }
    // 5.
    r->hostVersion = TB_HOST_VERSION;
    r->hostRevision = TB_HOST_REVISION;
    // A zero result means the plug-in declined. Its ClosePlugin is then not called, but file types
    // it declared on the way are still freed.
    if (!init(r, HostAPI(), full.c_str())) {
        Discard(h, false);
        return FailWithArg(ERR_LOADPLUGIN, FilePart(path));
    }
    // The host keeps its own view of the two loader-owned entry points: a
    // plug-in must not redirect them.
    r->InitPlugin = init;
    r->ClosePlugin = close;
    // An interface kind the host knows nothing of cannot be trusted to
    // match any layout.
    if (r->abiKind != TB_ABI_NATIVE && r->abiKind != TB_ABI_FOREIGN) {
        Discard(h, true);
        return FailWithArg(ERR_PLUGINARCH, FilePart(path));
    }
    // 6. The name test, on the file name of the absolute path.
    std::string base = FilePart(full.c_str());
    // Drops four characters for the extension: "_foo.tbp" becomes "_foo". A name shorter than that
    // becomes empty and can match only an empty module name.
    base = base.size() >= 4 ? base.substr(0, base.size() - 4) : std::string();
    const char* module = r->modulename;
    bool nameOk = false;
    if (module) {
        // "_foo.tbp" has to report module "foo", in any case of letters. The reserved words are
        // compared only in the other branch, where the file name has no such underscore to skip.
        if (!base.empty() && base[0] == '_' && EqualNoCase(base.c_str() + 1, module)) {
            nameOk = true;
        } else if (EqualNoCase(base.c_str(), module)) {
            static const char* const kReserved[] = {"default", "standard", "inbuilt", "tamberlyn", "system",
                                                    "native"};
            nameOk = std::none_of(std::begin(kReserved), std::end(kReserved),
                                  [&](const char* n) { return EqualNoCase(module, n); });
        }
    }
    if (!nameOk) {
        Discard(h, true);
        return FailWithArg(ERR_LOADPLUGIN, FilePart(path));
    }
    // 7.
    h->caps = r->caps;
    // 8.
    if (r->hostVersion > TB_HOST_VERSION ||
        (r->hostVersion == TB_HOST_VERSION && r->hostRevision > TB_HOST_REVISION)) {
        char text[64];
        std::snprintf(text, sizeof text, "%d.%d", r->hostVersion, r->hostRevision);
        Discard(h, true);
        return FailWithArg(ERR_NEWTBPLUGIN, text);
    }
    const bool callable = Callable(r);
    // 9.
    if (h->caps & PLUGINCAPS_EXTENSION) {
        auto ext = reinterpret_cast<tbGetExtensionsFunc>(dlsym(h->library, "GetExtensions"));
        if (!ext) {
            Discard(h, true);
            return FailWithArg(ERR_PLUGINSYMBOL, "GetExtensions");
        }
        // Extension words are indexed by capability bit number: bit 3 of caps gets its answer in
        // extension[3]. They have to be known before step 10, which reads them for the library and
        // list decisions.
        r->entry[kGetExtensions] = reinterpret_cast<tbAnyFunc>(ext);
        for (uint32_t b = 0; b < 32; ++b)
            if (b != kExtensionBit && (h->caps & (1u << b))) r->extension[b] = callable ? ext(1u << b, 0) : 0;
    }
    // 10.
    std::vector<uint32_t> joins;
    for (const CapabilitySymbols& c : Capabilities()) {
        if (!(h->caps & c.cap)) continue;
        std::vector<uint32_t> order;
        if (c.cap == PLUGINCAPS_DISPLAYADAPTER) order = DisplayLookupOrder();
        else
            for (uint32_t i = 0; i < c.names.size(); ++i) order.push_back(i);
        // One missing symbol refuses the whole plug-in. Later code relies on that and calls
        // declared entries without testing them for null.
        for (uint32_t i : order) {
            void* sym = dlsym(h->library, c.names[i]);
            if (!sym) {
                Discard(h, true);
                return FailWithArg(ERR_PLUGINSYMBOL, c.names[i]);
            }
            r->entry[c.firstSlot + i] = reinterpret_cast<tbAnyFunc>(sym);
        }
        if (c.cap == PLUGINCAPS_LIBRARY) {
            const bool several = r->extension[1] & TB_EXT_MULTI_LIBRARY;
            const char* extra[] = {"GetLibraryCount", "SetCurrentLibrary"};
            // These two are optional unless the plug-in announces several libraries. A missing one
            // leaves a null slot, and RegisterLibraries then assumes a single library and selects
            // nothing.
            for (uint32_t i = 0; i < 2; ++i) {
                void* sym = dlsym(h->library, extra[i]);
                if (!sym && several) {
                    Discard(h, true);
                    return FailWithArg(ERR_PLUGINSYMBOL, extra[i]);
                }
                r->entry[kGetLibraryCount + i] = reinterpret_cast<tbAnyFunc>(sym);
            }
        }
        // 11. Loading capabilities join their lists, but only once every
        // check has passed (below).
        if (c.cap == PLUGINCAPS_VIDEO || c.cap == PLUGINCAPS_IMAGE || c.cap == PLUGINCAPS_ANIM ||
            c.cap == PLUGINCAPS_SOUND) {
            // Turns the capability mask into its bit number, so a mask of 0x10 reads extension[4].
            // A plug-in that asks to be named stays off the list until SelectLoaders puts it
            // there.
            const uint32_t bit = uint32_t(__builtin_ctz(c.cap));
            if (!(r->extension[bit] & TB_EXT_EXPLICIT_ONLY)) joins.push_back(c.cap);
        }
    }
    // 12.
    if (!(h->caps & (kAllCapabilities | PLUGINCAPS_EXTENSION))) {
        char text[32];
        std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(h->caps));
        Discard(h, true);
        return FailWithArg(ERR_PLUGINTYPE, text);
    }
    FillSeams(h);
    if (h->caps & PLUGINCAPS_VECTOR) {
        h->seams.vectorEngine.reset(new (std::nothrow) PluginVectorEngine(r));
        if (!h->seams.vectorEngine) {
            Discard(h, true);
            return ERR_MEM;
        }
    }
    try {
        // Must come before the joins, because AddPluginToCapList finds the handle through this
        // list and refuses a record it cannot find.
        LiveHandles().push_back(h);
    } catch (const std::bad_alloc&) {
        Discard(h, true);
        return ERR_MEM;
    }
    // If the third join fails, the first two are undone in turn. The handle is still the last live
    // entry, so pop_back removes exactly this one.
    for (size_t i = 0; i < joins.size(); ++i) {
        if (const ErrorCode err = AddPluginToCapList(r, joins[i])) {
            for (size_t j = 0; j < i; ++j) RemovePluginFromCapList(r, joins[j]);
            LiveHandles().pop_back();
            Discard(h, true);
            return err;
        }
    }
    // A vector engine is found by its module name with the extension.
    if (h->seams.vectorEngine) {
        h->seams.vectorEngineId =
            draw::vector::RegisterVectorEngine(std::string(r->modulename) + ".tbp", h->seams.vectorEngine.get());
        // An id of 0 stands for failure, which is also why UnloadPluginModule skips unregistering
        // when the id is 0.
        if (!h->seams.vectorEngineId) {
            for (uint32_t cap : joins) RemovePluginFromCapList(r, cap);
            LiveHandles().pop_back();
            Discard(h, true);
            return ERR_MEM;
        }
    }
    // 13.
    if (caps) *caps = h->caps;
    *out = h;
    return ERR_NONE;
}

// Everything that points into the handle's views goes first, while the record and library still
// exist. The capability lists have to be cleared before the handle leaves the live list, since
// RemovePluginFromCapList looks it up there. Image saver entries are not touched here; FreePlugins
// removes them before calling this.
void UnloadPluginModule(PluginHandle* h) {
    if (!h) return;
    for (uint32_t cap : kListCapabilities) RemovePluginFromCapList(h->record, cap);
    if (h->seams.vectorEngineId) draw::vector::UnregisterVectorEngine(h->seams.vectorEngineId);
    h->seams.vectorEngineId = 0;
    ReleaseAudioAdapter(h->record);
    auto& savers = anim::AnimSaverPlugins();
    savers.erase(std::remove(savers.begin(), savers.end(), &h->seams.animSaver), savers.end());
    auto& sampleSavers = sound::SampleSaverPlugins();
    sampleSavers.erase(std::remove(sampleSavers.begin(), sampleSavers.end(), &h->seams.sampleSaver),
                       sampleSavers.end());
    auto& live = LiveHandles();
    live.erase(std::remove(live.begin(), live.end(), h), live.end());
    Discard(h, true);
}

}  // namespace tb::plugin
