/*
 * Turns an applet container into what the player starts from: preloads, include lists, labels,
 * texts, screen settings and the compiled script. LoadApplet opens the file, inflates it to a
 * temporary copy when it is packed, and passes a big-endian Reader to ReadSections, which handles
 * tagged sections until the script section ends the list. Icons are looked for after that, behind
 * the script or behind the packed data. A large script stays in the file: its handle moves into
 * AppletScriptFile, and CompileAppletChunk later takes it out and streams it. ValidateLabels needs
 * the code size, so it belongs after compiling, while CheckAppletMagic and ScanAppletTexts open
 * the file by themselves.
 */
#include "player/applet_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "platform/files/packed.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/stream.h"
#include "platform/files/temp_files.h"
#include "kernel/messages.h"
#include "kernel/script_errors.h"
#include "platform/files/os_dir.h"
#include "platform/native_stubs.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"
#include "common/latin1.h"

namespace tb::kernel {

namespace {

// Makes versions comparable as one number: 5.3 becomes 5003 and 6.0 becomes 6000. Both parts are
// read from single bytes, so a minor number stays below 1000 and cannot spill into the major one.
int32_t VersionKey(int32_t major, int32_t minor) { return major * 1000 + minor; }

// Reads a container through a FileHandle; every read past the end sets
// `short_` and yields zeros, so callers check once per record.
class Reader {
public:
    // Borrows the handle and does not close it. `size` is that of the whole file, and positions
    // count from the file's start, not from the applet's base.
    Reader(platform::FileHandle* fh, uint64_t size) : fh_(fh), size_(size) {}
    // Sticky: once set, later reads fail too, and SeekTo does not clear it. That lets a caller
    // read a whole record and test once at its end.
    bool Short() const { return short_; }
    uint64_t Position() const { return pos_; }
    // The comparison keeps the unsigned subtraction from wrapping.
    uint64_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    // The error of a short record: ERR_UNEXPECTEDEOF when the record ran
    // past the end of the file (the applet was cut short), ERR_READ when
    // the file holds the bytes but reading them failed.
    ErrorCode ShortError() const { return atEnd_ ? ERR_UNEXPECTEDEOF : ERR_READ; }
    // Moves `pos_` only on full success. A request past the end leaves `out` untouched, which is
    // why the number readers zero their buffers first.
    bool Bytes(void* out, size_t n) {
        // Set on the first failure only, so ShortError keeps telling the original cause even when
        // later reads ask for more than remains.
        if (!short_ && n > Remaining()) atEnd_ = true;
        if (short_ || n > Remaining()) {
            short_ = true;
            return false;
        }
        if (platform::FileRead(fh_, out, n) != n) {
            short_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    uint8_t U8() {
        uint8_t b = 0;
        Bytes(&b, 1);
        return b;
    }
    // High byte first: the bytes 01 02 give 258.
    uint16_t U16() {
        uint8_t b[2] = {};
        Bytes(b, 2);
        return uint16_t(b[0] << 8 | b[1]);
    }
    int16_t S16() { return int16_t(U16()); }
    uint32_t U32() {
        uint8_t b[4] = {};
        Bytes(b, 4);
        // Widened before shifting, because a promoted int would take a first byte of 0x80 or more
        // into its sign bit.
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    double F64() {
        uint8_t b[8] = {};
        Bytes(b, 8);
        uint64_t v = 0;
        // The bits are gathered in an integer and then copied into the double, so the result does
        // not depend on the byte order of the host.
        for (uint8_t c : b) v = v << 8 | c;
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    // Bytes up to and including a zero byte; the text keeps at most
    // limit - 1 characters (the rest is read and dropped). *cut tells.
    std::string CString(size_t limit, bool* cut = nullptr, uint8_t mask = 0) {
        std::string out;
        bool wasCut = false;
        while (true) {
            uint8_t b = U8();
            if (short_) break;
            // Unmasked before the zero test: in a masked string the terminator is stored as the
            // mask value itself.
            b ^= mask;
            if (b == 0) break;
            // With a limit of 4, "abcdef" yields "abc" and counts as cut. Reading goes on to the
            // terminator so that the next field starts at the right place.
            if (out.size() + 1 < limit) out += char(b);
            else wasCut = true;
        }
        if (cut) *cut = wasCut;
        return out;
    }
    // Two length bytes, then the text. The whole text is consumed before it is cut to limit - 1,
    // and zero bytes inside it are kept, unlike in CString. After a short read the result is
    // filler, so the caller has to test Short().
    std::string PString(size_t limit) {
        uint16_t n = U16();
        std::string out(n, '\0');
        if (n) Bytes(out.data(), n);
        if (out.size() >= limit) out.resize(limit - 1);
        return out;
    }
    // Follows the same rules as Bytes, without a buffer: the file position and `pos_` advance
    // together or the reader becomes short.
    bool Skip(uint64_t n) {
        if (!short_ && n > Remaining()) atEnd_ = true;
        if (short_ || n > Remaining()) {
            short_ = true;
            return false;
        }
        if (platform::FileSeek(fh_, int64_t(n), platform::kSeekCurrent) < 0) {
            short_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }
    // The end of the file itself is a valid target. A refusal shows only in the return value:
    // neither `pos_` nor the short state changes.
    bool SeekTo(uint64_t absolute) {
        if (absolute > size_ || platform::FileSeek(fh_, int64_t(absolute), platform::kSeekStart) < 0) return false;
        pos_ = absolute;
        return true;
    }

private:
    platform::FileHandle* fh_;
    uint64_t size_;
    uint64_t pos_ = 0;
    bool short_ = false;
    bool atEnd_ = false;
};

// The type byte decides which fields follow. Fields that the type does not carry keep what `out`
// held before, and an unknown type reads nothing more.
void ReadBackfillSpec(Reader& r, int32_t major, int32_t minor, BackfillSpec* out) {
    out->type = r.U8();
    switch (out->type) {
    case 1:
        out->startColor = int32_t(r.U32());
        break;
    case 2:
        out->startColor = int32_t(r.U32());
        out->endColor = int32_t(r.U32());
        break;
    case 3:
        out->brushId = int32_t(r.U32());
        break;
    case 4:
        out->brushId = int32_t(r.U32());
        out->pictureX = int32_t(r.U32());
        out->pictureY = int32_t(r.U32());
        out->startColor = int32_t(r.U32());
        out->endColor = int32_t(r.U32());
        // These two bytes exist only from certain versions on: 3.1 has neither, 5.3 has the first,
        // 6.0 has both. Reading one that is absent would shift everything behind it.
        if (major > 3 || (major == 3 && minor >= 2)) out->scale = r.U8();
        if (major > 5) out->smoothScale = r.U8();
        out->brushFile.clear();
        break;
    default:
        break;
    }
}

// Fractions are stored in millionths, so 500000 becomes 0.5. Stops are appended to those already
// in `g`, at most 255 for one call because the count is a byte.
void ReadGradient(Reader& r, GradientSpec* g) {
    g->style = r.U8();
    // Integer division drops the fraction: 90500000 gives 90.
    g->angle = int32_t(r.U32() / 1000000u);
    g->centerX = r.U32() / 1000000.0;
    g->centerY = r.U32() / 1000000.0;
    g->balance = r.U32() / 1000000.0;
    uint8_t count = r.U8();
    for (uint8_t i = 0; i < count && !r.Short(); ++i) {
        GradientStop s;
        s.color = r.U32();
        s.position = r.U32() / 1000000.0;
        g->stops.push_back(s);
    }
}

void ReadRegions(Reader& r, std::vector<DisplayRegion>* out) {
    uint32_t count = r.U32();
    // The count comes from the file and may be huge, so nothing is reserved for it; the loop ends
    // at the first short read.
    for (uint32_t i = 0; i < count && !r.Short(); ++i) {
        DisplayRegion d;
        d.type = r.U32();
        d.x = int32_t(r.U32());
        d.y = int32_t(r.U32());
        d.width = int32_t(r.U32());
        d.height = int32_t(r.U32());
        // Keeps a half-read region out of the list.
        if (!r.Short()) out->push_back(d);
    }
}

// The order of the reads is the format. Values without a use here are still read and dropped,
// since the later fields have no other way to be found. Fields that the applet's version lacks
// keep the defaults set by the caller.
ErrorCode ReadDisplayRecord(Reader& r, int32_t version, int32_t major, int32_t minor,
                           DisplayPreload* d) {
    d->bgpicId = int32_t(r.U32());
    d->x = int32_t(r.U32());
    d->y = int32_t(r.U32());
    d->width = int32_t(r.U32());
    d->height = int32_t(r.U32());
    d->color = r.U32();
    d->flags = r.U32();
    r.U32();
    d->scaleWidth = int32_t(r.U32());
    d->scaleHeight = int32_t(r.U32());
    ReadRegions(r, &d->dragRegions);
    ReadRegions(r, &d->sizeRegions);
    // Signed: zero or a negative length means that no title bytes follow, and the title stays as
    // it was.
    int16_t titleLength = r.S16();
    if (titleLength > 0) {
        std::string title(size_t(titleLength), '\0');
        if (!r.Bytes(title.data(), title.size())) return r.ShortError();
        // Ends the title at its first zero byte before the length limit is applied.
        title.resize(std::strlen(title.c_str()));
        if (title.size() >= kAppletTextSize) title.resize(kAppletTextSize - 1);
        d->title = title;
    }
    if (r.Short()) return r.ShortError();
    // Each later version appends to the record, so the tests rise in order. A 5.2 record, for
    // instance, has the fill, the gradient and the dropped string, but no orientation.
    if (version >= VersionKey(4, 7)) {
        d->fill.style = r.U8();
        r.U32();
        r.S16();
        d->fill.textureBrush = r.U32();
        d->fill.textureX = int32_t(r.U32());
        d->fill.textureY = int32_t(r.U32());
    }
    if (version >= VersionKey(5, 0)) ReadGradient(r, &d->fill.gradient);
    if (version >= VersionKey(5, 2)) r.PString(kAppletTextSize);
    if (version >= VersionKey(5, 3)) d->orientation = r.U8();
    if (version >= VersionKey(6, 0)) {
        d->monitor = r.U8();
        // Flag and id are both present in the file even without a menu, so the id is read before
        // the flag decides; -1 stands for no menu.
        uint8_t menuFlag = r.U8();
        uint32_t menuId = r.U32();
        d->menuId = menuFlag ? int32_t(menuId) : -1;
        d->screen.mode = r.U8();
        d->screen.desktop = r.U8();
        d->screen.width = r.S16();
        d->screen.height = r.S16();
        d->screen.depth = r.U8();
        d->screen.backfill.hideTitleBar = r.U8();
        int32_t hide = d->screen.backfill.hideTitleBar;
        ReadBackfillSpec(r, major, minor, &d->screen.backfill);
        d->screen.backfill.hideTitleBar = hide;
        d->xserver = r.PString(kAppletTextSize);
        r.PString(kAppletTextSize);
        r.PString(kAppletTextSize);
    }
    return r.Short() ? r.ShortError() : ERR_NONE;
}

// Bounds the recursion of ReadMenuLevel, whose nesting is dictated by the file. Depth counts from
// 0, so 33 levels pass and the next one is refused.
constexpr int kMaxMenuDepth = 32;

// Reads items until a marker of 0 ends the level. Marker 2 means that a submenu follows, and
// behind it comes a second marker for the item's own level. Item A with marker 2, child B with
// marker 0, then a marker 0 makes A the last item, with B as its single child.
ErrorCode ReadMenuLevel(Reader& r, std::vector<MenuItem>* out, int depth) {
    if (depth > kMaxMenuDepth) return ERR_READ;
    while (true) {
        MenuItem item;
        // Each of the three texts has its own length, and a length of 0 means absent: the matching
        // `has` flag then stays false.
        uint16_t n = r.U16();
        if (n) {
            item.hasText = true;
            item.text.resize(n);
            r.Bytes(item.text.data(), n);
        }
        n = r.U16();
        if (n) {
            item.hasId = true;
            item.id.resize(n);
            r.Bytes(item.id.data(), n);
        }
        n = r.U16();
        if (n) {
            item.hasHotkey = true;
            item.hotkey.resize(n);
            r.Bytes(item.hotkey.data(), n);
        }
        item.flags = r.U32();
        uint8_t marker = r.U8();
        // Tested before the marker is used, since a short read yields a marker of 0, which would
        // pass for a proper end of the level.
        if (r.Short()) return r.ShortError();
        if (marker == 2) {
            item.hasSubmenu = true;
            if (const ErrorCode err = ReadMenuLevel(r, &item.submenu, depth + 1)) return err;
            marker = r.U8();
            if (r.Short()) return r.ShortError();
        }
        out->push_back(std::move(item));
        if (marker == 0) return ERR_NONE;
    }
}

// Reads a common head, a tail chosen by type, and finally the name from another place in the file.
// The version tests use `applet` as filled so far, so the version section has to come before the
// preloads.
ErrorCode ReadPreloadRecord(Reader& r, const AppletInfo& applet, const std::string& appletPath,
                           PreloadEntry* e) {
    const int32_t version = VersionKey(applet.major, applet.minor);
    e->type = r.U8();
    e->id = int32_t(r.U32());
    e->nameOffset = r.U32();
    e->nameLength = r.U32();
    e->dataOffset = r.U32();
    e->dataSize = r.U32();
    e->wordA = r.U32();
    e->wordB = r.U32();
    e->sourceLine = int32_t(r.U32());
    // Strictly above 5.0, unlike the tests further down: a 5.0 record has gradients but not these
    // two strings.
    if (version > VersionKey(5, 0)) {
        e->loader = r.PString(kAppletTextSize);
        e->adapter = r.PString(kAppletTextSize);
    }
    // The type must be known to be real before it selects a tail; a short read would have made it
    // 0.
    if (r.Short()) return ERR_UNEXPECTEDEOF;
    e->sourcePath = appletPath;
    switch (e->type) {
    case PRELOAD_BGPIC:
        if (version >= VersionKey(4, 7)) {
            e->fill.style = r.U8();
            e->fill.color = r.U32();
            r.U32();
            r.S16();
            e->fill.textureBrush = r.U32();
            e->fill.textureX = int32_t(r.U32());
            e->fill.textureY = int32_t(r.U32());
        }
        if (version >= VersionKey(5, 0)) ReadGradient(r, &e->fill.gradient);
        if (version >= VersionKey(5, 3)) {
            e->fill.scaleWidth = int32_t(r.U32());
            e->fill.scaleHeight = int32_t(r.U32());
            e->fill.smoothScale = int32_t(r.U32());
        }
        break;
    case PRELOAD_BRUSH:
        e->width = r.S16();
        e->height = r.S16();
        e->x = r.S16();
        e->y = r.S16();
        e->globalAlpha = r.S16();
        if (version >= VersionKey(5, 0)) e->hardware = r.U8();
        if (version >= VersionKey(5, 3)) {
            e->fill.scaleWidth = int32_t(r.U32());
            e->fill.scaleHeight = int32_t(r.U32());
            e->fill.smoothScale = int32_t(r.U32());
        }
        if (version >= VersionKey(6, 0)) e->display = int32_t(r.U32());
        break;
    case PRELOAD_ANIM:
        if (version >= VersionKey(3, 0)) e->fromDisk = r.U8();
        if (version >= VersionKey(4, 1)) {
            e->width = r.S16();
            e->height = r.S16();
            e->frames = r.S16();
            e->framesPerRow = r.S16();
            e->x = r.S16();
            e->y = r.S16();
        }
        if (version >= VersionKey(5, 3)) {
            e->skipLoopFrames = r.U8();
            e->deinterlace = r.U8();
        }
        break;
    case PRELOAD_BUTTON:
        e->x = r.S16();
        e->y = r.S16();
        e->x2 = r.S16();
        e->y2 = r.S16();
        break;
    case PRELOAD_SPRITE:
        e->width = r.S16();
        e->height = r.S16();
        e->frames = r.S16();
        e->framesPerRow = r.S16();
        e->x = r.S16();
        e->y = r.S16();
        break;
    case PRELOAD_DISPLAY:
        // Defaults go in first, because an older record ends early and leaves the later fields
        // unread.
        InitDisplayPreload(&e->displayRecord);
        if (const ErrorCode err = ReadDisplayRecord(r, version, applet.major, applet.minor, &e->displayRecord))
            return err;
        break;
    case PRELOAD_PLUGIN:
        if (version >= VersionKey(6, 0)) {
            uint32_t count = r.U32();
            // A tag is a dropped word, a name, a kind byte and then text or an eight-byte number.
            // The count is not trusted for memory: the loop stops when the data runs out.
            for (uint32_t i = 0; i < count && !r.Short(); ++i) {
                PreloadTag tag;
                r.U32();
                tag.name = r.CString(kAppletTextSize);
                uint8_t kind = r.U8();
                if (kind) {
                    tag.isString = true;
                    tag.text = r.CString(kStartupPathSize);
                } else {
                    tag.number = r.F64();
                }
                if (!r.Short()) e->tags.push_back(std::move(tag));
            }
        }
        break;
    case PRELOAD_MENU:
        if (const ErrorCode err = ReadMenuLevel(r, &e->menu, 0)) return err;
        break;
    // Other types have no tail; their record is the head and the name.
    default:
        break;
    }
    if (r.Short()) return ERR_READ;
    if (e->nameLength != 0) {
        // The name lies elsewhere in the applet (its zero byte counted).
        const uint64_t back = r.Position();
        // The offset counts from the start of the applet: with a base of 1000, offset 200 lies at
        // 1200. The sum is made in 64 bits so that it does not wrap.
        const uint64_t at = applet.base + uint64_t(e->nameOffset);
        // The length is checked before it sizes the buffer below.
        if (e->nameLength > kStartupPathSize || !r.SeekTo(at)) return ERR_READ;
        std::string name(e->nameLength, '\0');
        if (!r.Bytes(name.data(), name.size())) return ERR_READ;
        name.resize(std::strlen(name.c_str()));
        e->fileName = name;
        // Returns to the end of this record, where the next record or section begins.
        if (!r.SeekTo(back)) return ERR_READ;
    }
    return ERR_NONE;
}

// Forms 1, 2 and 3 belong to sections 8, 27 and 33. Form 1 stores no source name and uses the
// applet's path, form 2 stores both names, and form 3 stores both masked.
ErrorCode ReadIncludes(Reader& r, int form, AppletInfo* applet, const std::string& appletPath) {
    uint32_t count = r.U32();
    // Points at the link to fill next. Starting from the end of the existing list lets several
    // include sections add up in file order.
    IncludeEntry** tail = &applet->includes;
    while (*tail) tail = &(*tail)->next;
    // The count needs no check of its own: the short test inside ends the loop when the file does.
    for (uint32_t i = 0; i < count; ++i) {
        auto* e = new IncludeEntry;
        e->first = r.U32();
        e->last = r.U32();
        e->lineOffset = r.U32();
        bool cutA = false, cutB = false;
        const uint8_t mask = form == 3 ? platform::kIncludeScrambleMask : 0;
        std::string file = r.CString(sizeof e->fileName, &cutA, mask);
        std::string source = form == 1 ? appletPath : r.CString(sizeof e->sourceName, &cutB, mask);
        if (r.Short()) {
            // The entry is not linked yet, so it is freed here; the entries before it stay in the
            // applet's list.
            delete e;
            return ERR_UNEXPECTEDEOF;
        }
        // The cut flags cover names read from the file. The size test is for form 1, where the
        // applet's path may be longer than the field.
        if (cutA || cutB || source.size() >= sizeof e->sourceName) {
            delete e;
            SetErrorArg(file.c_str());
            return ERR_NAMETOOLONG;
        }
        // The text is shorter than the array and has no inner zero byte, so the copy includes the
        // terminator and fits.
        std::memcpy(e->fileName, file.c_str(), file.size() + 1);
        std::memcpy(e->sourceName, source.c_str(), source.size() + 1);
        *tail = e;
        tail = &e->next;
    }
    return ERR_NONE;
}

// Stores name and position pairs in the registry table "labels". The table is made on first use
// and shared by later label sections, where a repeated name replaces the earlier value. Positions
// are not judged here; ValidateLabels does that once the code size is known.
ErrorCode ReadLabels(vm::ScriptState* L, Reader& r) {
    uint32_t count = r.U32();
    vm::PushString(L, "labels");
    vm::RawGetKey(L, vm::REGISTRY_INDEX);
    if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        vm::NewTable(L);
        vm::PushString(L, "labels");
        // Storing into the registry uses up this copy, so the table itself stays on the stack for
        // the loop.
        vm::PushCopy(L, -2);
        vm::RawSetKey(L, vm::REGISTRY_INDEX);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = r.U32();
        // The limit is one above the usual, so that a name of exactly kNameWorkArea characters
        // arrives uncut and the size test below can recognise it as too long.
        std::string name = r.CString(vm::kNameWorkArea + 1);
        if (r.Short()) {
            vm::SetStackTop(L, -2);
            return ERR_UNEXPECTEDEOF;
        }
        // Names the lookup could never find are not stored.
        if (name.size() >= vm::kNameWorkArea) continue;
        // Keys are kept in lower case, so names that differ only in case share one entry and the
        // last one counts.
        tb::StrToLower(name.data());
        vm::PushString(L, name.c_str());
        vm::PushNumber(L, double(value));
        // At -3 lies the table, beneath the key and the value just pushed.
        vm::RawSetKey(L, -3);
    }
    vm::SetStackTop(L, -2);
    return ERR_NONE;
}

// The list has no count; an empty name ends it.
ErrorCode ReadUserConstants(vm::ScriptState* L, Reader& r) {
    while (true) {
        std::string name = r.CString(vm::kNameWorkArea + 1);
        // Must precede the empty test: a read that fails at once also yields an empty name and
        // would pass for the end of the list.
        if (r.Short()) return ERR_UNEXPECTEDEOF;
        if (name.empty()) return ERR_NONE;
        uint8_t kind = r.U8();
        vm::ConstantEntry rows[2] = {};
        // Declared outside the branch because the row points into its characters, which have to
        // exist until RegisterConstants is called.
        std::string text;
        if (kind) {
            text = r.CString(kStartupPathSize * 16);
            rows[0] = {name.c_str(), text.c_str(), 0};
        } else {
            rows[0] = {name.c_str(), nullptr, r.F64()};
        }
        if (r.Short()) return ERR_UNEXPECTEDEOF;
        vm::RegisterConstants(L, rows, 1);
    }
}

// The word after the name selects the form. 0xFFFFFFFF is followed by a size and an offset,
// 0xFFFFFFFE gives no entry, and other values are the size of data that follows at once.
ErrorCode ReadLinkedFiles(Reader& r, AppletInfo* applet) {
    uint32_t count = r.U32();
    r.U32();
    for (uint32_t i = 0; i < count; ++i) {
        bool cut = false;
        std::string name = r.CString(kStartupPathSize, &cut);
        uint32_t v = r.U32();
        if (r.Short()) return ERR_UNEXPECTEDEOF;
        if (cut) {
            SetErrorArg(name.c_str());
            return ERR_NAMETOOLONG;
        }
        LinkedFile f;
        f.name = name;
        if (v == 0xFFFFFFFFu) {
            f.size = r.U32();
            f.offset = r.U32();
        } else if (v == 0xFFFFFFFEu) {
            continue;
        } else {
            f.size = v;
            // Stored relative to the applet: position 1500 with a base of 1000 gives 500. It has
            // to be taken before the skip moves past the data.
            f.offset = r.Position() - applet->base;
            if (!r.Skip(v)) return ERR_UNEXPECTEDEOF;
        }
        if (r.Short()) return ERR_UNEXPECTEDEOF;
        applet->linkedFiles.push_back(std::move(f));
    }
    return ERR_NONE;
}

// The display preload that the first-display sections write into (added by
// the first of them).
DisplayPreload& FirstDisplay(AppletInfo* applet, long* index, const std::string& pendingTitle) {
    // The title is used at the moment the display is added, so a title section has to come before
    // the first display section. The returned reference points into `preloads` and is valid until
    // that vector grows.
    if (*index < 0) *index = long(AddDefaultDisplayPreload(applet, pendingTitle.c_str()));
    return applet->preloads[size_t(*index)].displayRecord;
}

// Sets bits but does not clear them: an "off" byte leaves the flag as the defaults or an earlier
// section had it.
void SetFlag(DisplayPreload& d, uint32_t flag, bool on) {
    if (on) d.flags |= flag;
}

// A short or missing icon block is not an error: the applet simply has no icons.
void ReadIconBlock(Reader& r, const std::string& path) {
    // Zero padding, then 'I' starts the block; anything else ends the load.
    uint8_t b = 0;
    do {
        b = r.U8();
        if (r.Short()) return;
    } while (b == 0);
    if (b != 'I') return;
    r.U16();
    IconRow* rows = IconTable();
    while (true) {
        // A width of 0 ends the list of icons.
        int16_t width = r.S16();
        if (r.Short() || width == 0) return;
        int16_t height = r.S16();
        uint8_t flags = r.U8();
        uint32_t size = r.U32();
        if (r.Short()) return;
        const uint64_t at = r.Position();
        // The picture is passed over; what gets recorded is where it lies and how long it is.
        if (!r.Skip(size)) return;
        // The first row with the same width, height and selected state takes the icon, and an icon
        // without such a row is ignored. For example, 32 by 32 with flags 3 goes to the row with
        // `selected` 1 and marks it standard.
        for (size_t i = 0; i < kIconRows; ++i) {
            IconRow& row = rows[i];
            if (row.width != uint32_t(width) || row.height != uint32_t(height) ||
                row.selected != uint32_t(flags & 1))
                continue;
            char embedded[32];
            std::snprintf(embedded, sizeof embedded, "%dx%d", width, height);
            // `at` counts from the start of the file at `path`, so the two belong together: for a
            // packed applet both refer to the original file, not to the inflated copy.
            row.chunkName = MakeFileChunkName(embedded, at, size, 0, path.c_str());
            row.standard = (flags & 2) ? 1 : 0;
            break;
        }
    }
}

// Succeeds only through section 1, so the script has to be the last section, and a file that ends
// without one is an error. On success the reader stands directly behind the script. Sections may
// change how later ones are read: the version section in particular sets the layout of preloads,
// backfills and timer options.
ErrorCode ReadSections(vm::ScriptState* L, Reader& r, PlayerSettings* settings, AppletInfo* applet,
                      ScreenOverride* screen) {
    long firstDisplay = -1;
    std::string pendingTitle;
    const std::string& path = settings->appletPath;
    while (true) {
        uint8_t tag = r.U8();
        if (r.Short()) return ERR_UNEXPECTEDEOF;
        // Sections have no common length field, so one that is not known cannot be stepped over.
        if (tag > kMaxSectionTag) {
            SetErrorNumArg(tag);
            return ERR_UNKNOWNSEC;
        }
        ErrorCode err = ERR_NONE;
        switch (tag) {
        // A section with its own length whose content is ignored.
        case 0: {
            uint32_t n = r.U32();
            if (!r.Skip(n)) return ERR_UNEXPECTEDEOF;
            break;
        }
        case 1: {
            uint32_t size = r.U32();
            if (r.Short()) return ERR_UNEXPECTEDEOF;
            // A short read of the script itself is a read error, also when
            // the file ends before it.
            if (size > r.Remaining()) return ERR_READ;
            applet->chunkInFile = false;
            if (size >= kChunkInFileBytes) {
                // Read when compiled (CompileAppletChunk).
                applet->chunkOffset = r.Position();
                // The reader still moves past the script, because the icon block of a plain applet
                // follows it.
                if (!r.Skip(size)) return ERR_READ;
                applet->chunkInFile = true;
            } else if (size) {
                // Sized by the file, which holds the bytes (checked above).
                applet->chunkBytes.reset(new (std::nothrow) uint8_t[size]);
                if (!applet->chunkBytes) return ERR_MEM;
                if (!r.Bytes(applet->chunkBytes.get(), size)) return ERR_READ;
            }
            applet->chunk = applet->chunkBytes.get();
            // Set in both cases; for a script left in the file, CompileAppletChunk needs it
            // together with the offset.
            applet->chunkSize = size;
            return ERR_NONE;
        }
        case 2: {
            uint32_t count = r.U32();
            for (uint32_t i = 0; i < count; ++i) {
                if (r.Short()) return ERR_UNEXPECTEDEOF;
                PreloadEntry e;
                if ((err = ReadPreloadRecord(r, *applet, path, &e))) return err;
                applet->preloads.push_back(std::move(e));
                // Indexes stay valid: firstDisplay is an index, not a pointer.
            }
            break;
        }
        case 3: {
            // Separate declarators are evaluated in order, so the width is read before the height.
            // As arguments of one call the order would be open.
            int16_t w = r.S16(), h = r.S16();
            DisplayPreload& d = FirstDisplay(applet, &firstDisplay, pendingTitle);
            d.width = w;
            d.height = h;
            break;
        }
        case 4: {
            std::string title = r.PString(kAppletTextSize);
            if (r.Short()) return ERR_READ;
            // Taking the C string ends the title at its first zero byte, which PString would keep.
            if (!title.empty()) pendingTitle = title.c_str();
            break;
        }
        case 5: {
            uint32_t c = r.U32();
            FirstDisplay(applet, &firstDisplay, pendingTitle).color = c;
            break;
        }
        case 6: {
            int32_t x = int32_t(r.U32()), y = int32_t(r.U32());
            DisplayPreload& d = FirstDisplay(applet, &firstDisplay, pendingTitle);
            d.x = x;
            d.y = y;
            break;
        }
        case 7:
            screen->desktop = 1;
            break;
        case 8:
            if ((err = ReadIncludes(r, 1, applet, path))) return err;
            break;
        case 9:
            if ((err = ReadLabels(L, r))) return err;
            break;
        case 10: {
            int32_t major = r.U8(), minor = r.U8();
            if (r.Short()) return ERR_UNEXPECTEDEOF;
            // The newest accepted version is 6.0: 5.9 passes, while 6.1 and 7.0 are refused.
            if (major > 6 || (major == 6 && minor > 0)) {
                char text[16];
                std::snprintf(text, sizeof text, "%d.%d", major, minor);
                SetErrorArg(text);
                return ERR_APPLETVERSION;
            }
            applet->major = major;
            applet->minor = minor;
            break;
        }
        case 11: applet->title = r.CString(kAppletTextSize); break;
        case 12:
            applet->version = r.CString(kAppletTextSize);
            // The cast matters where char is signed, since 0xFF would then compare as -1.
            // ScanAppletTexts makes the same replacement.
            if (!applet->version.empty() && uint8_t(applet->version[0]) == 0xFF) applet->version[0] = '$';
            break;
        case 13: applet->copyright = r.CString(kAppletTextSize); break;
        case 14: applet->author = r.CString(kAppletTextSize); break;
        case 15: applet->description = r.CString(kAppletTextSize); break;
        case 16: screen->mode = r.U8(); break;
        case 17: {
            // A fresh record, so fields that this type does not carry take their defaults instead
            // of values from an earlier backfill section.
            BackfillSpec bf;
            ReadBackfillSpec(r, applet->major, applet->minor, &bf);
            screen->backfill = bf;
            screen->backfillSet = true;
            break;
        }
        // Six on/off sections share one form, and the tag picks the flag from the table: 18 gives
        // DPF_BORDERLESS and 30 gives DPF_NOHIDE. Even an "off" byte brings the first display into
        // being.
        case 18: case 19: case 20: case 24: case 25: case 30: {
            uint8_t on = r.U8();
            static const uint32_t kFlagOf[31] = {
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                DPF_BORDERLESS, DPF_FIXED, DPF_SIZEABLE, 0, 0, 0, DPF_HIDEPOINTER, DPF_NOMODESWITCH,
                0, 0, 0, 0, DPF_NOHIDE};
            SetFlag(FirstDisplay(applet, &firstDisplay, pendingTitle), kFlagOf[tag], on != 0);
            break;
        }
        case 21: screen->hideTitleBar = r.U8(); break;
        case 22:
            screen->width = r.S16();
            screen->height = r.S16();
            break;
        case 23: screen->depth = r.U8(); break;
        case 26:
            if ((err = ReadLinkedFiles(r, applet))) return err;
            break;
        case 27:
            if ((err = ReadIncludes(r, 2, applet, path))) return err;
            break;
        case 28: {
            uint8_t mode = r.U8();
            int32_t sw = int32_t(r.U32()), sh = int32_t(r.U32());
            uint8_t smooth = r.U8();
            DisplayPreload& d = FirstDisplay(applet, &firstDisplay, pendingTitle);
            // One of the two scaling flags is set whichever way the mode byte goes; zero selects
            // DPF_AUTOSCALE.
            d.flags |= mode ? DPF_LAYERSCALE : DPF_AUTOSCALE;
            d.scaleWidth = sw;
            d.scaleHeight = sh;
            SetFlag(d, DPF_SMOOTHSCALE, smooth != 0);
            break;
        }
        case 29:
            applet->keepDisplays = true;
            break;
        case 31:
            if ((err = ReadUserConstants(L, r))) return err;
            break;
        case 32:
            settings->timerOptions = r.U32();
            // From version 6 on, nine more bytes belong to this section. They have no use here but
            // must be consumed.
            if (applet->major >= 6) {
                r.U32();
                r.U32();
                r.U8();
            }
            break;
        case 33:
            if ((err = ReadIncludes(r, 3, applet, path))) return err;
            break;
        default:
            break;
        }
        // Catches short reads in the cases that do not test for themselves, before leftover zeros
        // are taken for the next tag.
        if (r.Short()) return ERR_UNEXPECTEDEOF;
    }
}

bool MagicIs(const uint8_t magic[4], const char (&expected)[4]) {
    return std::memcmp(magic, expected, 4) == 0;
}

}  // namespace

AppletScriptFile::~AppletScriptFile() { Keep(nullptr); }

// Takes over `fh` and closes the handle held before, so the argument must not be that same handle.
void AppletScriptFile::Keep(platform::FileHandle* fh) {
    if (fh_) platform::FileClose(fh_);
    fh_ = fh;
}

// Hands ownership to the caller, who must close the handle. A second call returns null.
platform::FileHandle* AppletScriptFile::Take() {
    platform::FileHandle* const fh = fh_;
    fh_ = nullptr;
    return fh;
}

// Beyond filling the structures, this changes the working directory and, for a packed applet,
// points `settings->appletPath` at the inflated copy. After success with `chunkInFile` set,
// `script` holds the handle that CompileAppletChunk needs.
ErrorCode LoadApplet(vm::ScriptState* L, PlayerSettings* settings, AppletInfo* applet,
                    ScreenOverride* screen, AppletScriptFile* script) {
    std::string full;
    // Made absolute before the directory change below, after which a relative path would lead
    // elsewhere.
    if (platform::OSFullPath(settings->appletPath.c_str(), &full) && !full.empty()) {
        if (full.size() >= kStartupPathSize) {
            SetErrorArg(full.c_str());
            return ERR_NAMETOOLONG;
        }
        settings->appletPath = full;
    }
    std::string path = settings->appletPath;
    // This first open only tests that the file is there, so a missing file is reported before the
    // directory and the status line change.
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    if (!fh) {
        SetErrorArg(path.c_str());
        return ERR_FILEEXIST;
    }
    platform::FileClose(fh);
    {
        std::string dir = path;
        // Cuts the path before its last part: "/apps/demo.bin" leaves "/apps/". A bare file name
        // leaves nothing, and the directory stays as it is.
        dir.resize(size_t(PathLastPart(dir.c_str()) - dir.c_str()));
        if (!dir.empty()) platform::OSChangeDir(dir.c_str());
    }
    PrintStatus(GetLocaleMessage(MSG_OPENINGSCRIPT), path.c_str(), 1);

    fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    if (!fh) {
        SetErrorArg(path.c_str());
        return ERR_READFILE;
    }
    uint64_t base = applet->base;
    uint64_t size = platform::FileGetSize(fh);
    // With an unknown size the magic is not read and stays zero, so the file ends up refused as no
    // applet.
    if (size == platform::kSizeUnknown) size = 0;
    std::string iconPath = path;
    uint64_t iconPos = 0;
    bool packed = false;
    uint8_t magic[4] = {};
    ErrorCode result = ERR_NONE;
    // The first comparison keeps the subtraction from wrapping. More than four bytes are required:
    // the magic and at least the start of a section.
    if (size > base && size - base > 4) {
        if (platform::FileSeek(fh, int64_t(base), platform::kSeekStart) < 0 || platform::FileRead(fh, magic, 4) != 4) {
            platform::FileClose(fh);
            return ERR_READ;
        }
        if (MagicIs(magic, platform::kPackedAppletMagic)) {
            platform::FileClose(fh);
            fh = nullptr;
            std::string temp = platform::MakeTempFile();
            if (temp.empty()) return ERR_MEM;
            uint64_t unpacked = 0, packedSize = 0;
            if (const ErrorCode err = platform::UnpackFile(platform::kPackedAppletMagic, path.c_str(), temp.c_str(), base,
                                          &unpacked, &packedSize, nullptr, 0))
                return err;
            packed = true;
            // Icons lie behind the packed data in the original file: a base of 1000 and 5000
            // packed bytes give 6000. `iconPath` still names that file after `path` moves to the
            // copy.
            iconPos = base + packedSize;
            // The inflated copy lives only as long as the player: its name is
            // removed now and it is read through the descriptor kept open.
            const std::string pinned = platform::PinTempFile(temp);
            if (!pinned.empty()) temp = pinned;
            // ReadSections takes the path from the settings, so preloads and include entries come
            // to name the inflated copy, which is where their offsets apply.
            settings->appletPath = temp;
            path = temp;
            fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
            if (!fh) {
                SetErrorArg(path.c_str());
                return ERR_READFILE;
            }
            size = platform::FileGetSize(fh);
            if (size == platform::kSizeUnknown) size = 0;
            // The copy begins with the applet itself, so offsets count from 0 from here on.
            base = 0;
            applet->base = 0;
            std::memset(magic, 0, 4);
            if (platform::FileRead(fh, magic, 4) != 4) {
                platform::FileClose(fh);
                return ERR_READ;
            }
        }
    }
    // After inflating, this judges the magic of the copy, so what was packed must be a plain
    // applet.
    settings->appletFound = MagicIs(magic, kPlainAppletMagic) ? 1 : 0;
    if (!settings->appletFound) {
        platform::FileClose(fh);
        SetErrorArg(MessageFilePart(path.c_str()).c_str());
        return ERR_NOAPPLET;
    }
    applet->loaded = 1;
    Reader r(fh, size);
    r.SeekTo(base + 4);
    result = ReadSections(L, r, settings, applet, screen);
    // A script left in the file is read from this handle when compiled.
    auto keepForScript = [&] {
        // Clearing `fh` marks the handle as given away, so the closing code further down leaves it
        // open.
        if (result == 0 && applet->chunkInFile) {
            script->Keep(fh);
            fh = nullptr;
        }
    };
    if (result == 0) {
        // A packed applet needs two handles: the script is read from the copy, the icons from the
        // original file. Failing to open the original again costs the icons but not the load.
        if (packed) {
            keepForScript();
            if (fh) platform::FileClose(fh);
            fh = platform::FileOpen(iconPath.c_str(), platform::kFileRead, nullptr);
            if (fh) {
                uint64_t packedFileSize = platform::FileGetSize(fh);
                Reader icons(fh, packedFileSize == platform::kSizeUnknown ? 0 : packedFileSize);
                if (icons.SeekTo(iconPos)) ReadIconBlock(icons, iconPath);
            }
        } else {
            // The reader already stands behind the script, where the icon block begins. It goes
            // first because it still uses the handle that is then given away.
            ReadIconBlock(r, path);
            keepForScript();
        }
        PrintStatusDone();
    }
    if (fh) platform::FileClose(fh);
    // Reached also when a section failed, so the script name and the includes read up to then are
    // set in that case too.
    vm::SetRegistryString(L, "script", ":none:");
    if (applet->loaded) SetAppletVersion(1, applet->major, applet->minor);
    SetScriptSource(":none:", 0, applet->includes);
    if (result == 0 && !AppletIsLinked() && !settings->quiet) {
        if (platform::PollStartupAbort()) return ERR_USERABORT;
    }
    return result;
}

namespace {

// Pieces of a script read from the applet file: small enough to stay in
// the processor's cache while the chunk loader copies them out, and below
// the size the C library maps on its own, so that the piece's pages are
// the heap's and go on to hold what the load builds instead of being
// faulted in for the piece alone.
constexpr size_t kChunkPieceBytes = 96 * 1024;

// What ReadChunkPiece remembers from one call to the next. It owns neither the handle nor the
// buffer; CompileAppletChunk holds both until the loader returns.
struct ChunkFileInput {
    platform::FileHandle* fh = nullptr;
    uint64_t left = 0;  // bytes of the script not read yet
    uint8_t* piece = nullptr;
    bool failed = false;  // a read returned fewer bytes than asked for
};

// Delivers the script to the loader piece by piece in one reused buffer, so a piece is valid until
// the next call. A script of 250000 bytes comes as 98304, 98304 and 53392 bytes, then null with
// size 0.
const char* ReadChunkPiece(vm::ScriptState*, void* data, size_t* size) {
    auto* in = static_cast<ChunkFileInput*>(data);
    *size = 0;
    // The smaller value is chosen in 64 bits before narrowing, so a large remainder cannot wrap
    // where size_t has 32.
    const size_t n = size_t(std::min<uint64_t>(in->left, kChunkPieceBytes));
    if (n == 0 || in->failed) return nullptr;
    if (platform::FileRead(in->fh, in->piece, n) != n) {
        // To the loader null simply means the end of the input; this flag lets CompileAppletChunk
        // tell a failed read from a script that is wrong in itself.
        in->failed = true;
        return nullptr;
    }
    in->left -= n;
    *size = n;
    return reinterpret_cast<const char*>(in->piece);
}

}  // namespace

// `fileFailed` is optional and separates trouble in getting the script, memory for the buffer
// included, from errors in the script. For a script left in the file this works once: the handle
// is taken, so another call returns ERR_READ.
ErrorCode CompileAppletChunk(vm::ScriptState* L, AppletInfo* applet, AppletScriptFile* script,
                             bool* fileFailed) {
    if (fileFailed) *fileFailed = false;
    if (!applet->chunkInFile)
        return ErrorFromWord(vm::LoadChunkFromMemory(L, applet->chunk, applet->chunkSize, nullptr));
    // The file is read once: closed whatever happens.
    platform::FileHandle* const fh = script->Take();
    // Closes the handle on each way out, the early returns included.
    struct Closer {
        platform::FileHandle* fh;
        ~Closer() {
            if (fh) platform::FileClose(fh);
        }
    } closer{fh};
    auto failed = [fileFailed](ErrorCode err) {
        if (fileFailed) *fileFailed = true;
        return err;
    };
    // The offset is absolute in the file. The seek is needed because reading sections and icons
    // has moved the handle.
    if (!fh || platform::FileSeek(fh, int64_t(applet->chunkOffset), platform::kSeekStart) < 0) return failed(ERR_READ);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kChunkPieceBytes]);
    if (!piece) return failed(ERR_MEM);
    ChunkFileInput in{fh, applet->chunkSize, piece.get(), false};
    const uint32_t status = vm::LoadChunk(L, ReadChunkPiece, &in, nullptr);
    // The file ended or failed under the loader: a short read of the script.
    if (status != 0 && in.failed) return failed(ERR_READ);
    return ErrorFromWord(status);
}

// Checks that each label lies inside the code: with a `codeSize` of 100, positions 0 to 99 pass
// and 100 is refused. Without a label table there is nothing to check and the result is ERR_NONE.
ErrorCode ValidateLabels(vm::ScriptState* L, int32_t codeSize) {
    const int top = vm::GetStackTop(L);
    vm::PushString(L, "labels");
    vm::RawGetKey(L, vm::REGISTRY_INDEX);
    ErrorCode result = ERR_NONE;
    if (vm::GetValueType(L, -1) == vm::TYPE_TABLE) {
        vm::PushNil(L);
        while (vm::Next(L, -2)) {
            // A value that is not a number becomes -1 and so fails the range test.
            const double value = vm::GetValueType(L, -1) == vm::TYPE_NUMBER ? vm::GetNumberAt(L, -1) : -1;
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused as well.
            if (!(value >= 0 && value < double(codeSize))) {
                if (vm::GetValueType(L, -2) == vm::TYPE_STRING) SetErrorArg(vm::GetStringAt(L, -2));
                result = ERR_LABELDECLA;
                break;
            }
            // Drops the value and leaves the key, from which Next goes on.
            vm::SetStackTop(L, -2);
        }
    }
    // Restores the stack from either exit: a break leaves the key and the value above the table.
    vm::SetStackTop(L, top);
    return result;
}

// Looks at no more than the magic at `base` and accepts both the plain and the packed one, without
// inflating. It can therefore run ahead of LoadApplet without touching any settings.
ErrorCode CheckAppletMagic(const std::string& path, uint64_t base) {
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    if (!fh) {
        SetErrorArg(path.c_str());
        return ERR_FILEEXIST;
    }
    // A directory is no applet; a file that does not hold the four bytes of
    // the magic (an empty one too) is a short read.
    platform::FileInfo info;
    const bool isDirectory = platform::FileExamine(fh, &info) && info.type == 1;
    uint8_t magic[4] = {};
    const bool ok = !isDirectory && platform::FileSeek(fh, int64_t(base), platform::kSeekStart) >= 0 && platform::FileRead(fh, magic, 4) == 4;
    platform::FileClose(fh);
    if (!ok && !isDirectory) return ERR_READ;
    if (!ok || (!MagicIs(magic, kPlainAppletMagic) && !MagicIs(magic, platform::kPackedAppletMagic))) {
        SetErrorArg(path.c_str());
        return ERR_NOAPPLET;
    }
    return ERR_NONE;
}

// Fills the five text fields without a script state or a temporary file. It sees at most the first
// 2048 bytes of the applet and stops at the first section of another kind, so the texts are found
// only near the start.
ErrorCode ScanAppletTexts(const std::string& path, uint64_t base, AppletInfo* applet) {
    std::vector<uint8_t> head(2048);
    size_t got = 0;
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
    if (!fh) {
        SetErrorArg(path.c_str());
        return ERR_FILEEXIST;
    }
    uint8_t magic[4] = {};
    platform::FileSeek(fh, int64_t(base), platform::kSeekStart);
    const bool packed = platform::FileRead(fh, magic, 4) == 4 && MagicIs(magic, platform::kPackedAppletMagic);
    if (!packed) {
        platform::FileSeek(fh, int64_t(base), platform::kSeekStart);
        got = platform::FileRead(fh, head.data(), head.size());
        platform::FileClose(fh);
    } else {
        platform::FileClose(fh);
        uint64_t unpacked = 0, packedSize = 0;
        // Without an output name the inflated bytes go to the buffer, the reverse of the call in
        // LoadApplet.
        if (const ErrorCode err = platform::UnpackFile(platform::kPackedAppletMagic, path.c_str(), nullptr, base, &unpacked,
                                      &packedSize, head.data(), head.size()))
            return err;
        // The unpacked size can exceed the buffer: 10000 bytes still leave 2048 to scan.
        got = size_t(std::min<uint64_t>(unpacked, head.size()));
    }
    // Steps over the magic.
    size_t i = 4;
    auto cstring = [&](std::string* out) {
        std::string s;
        while (i < got && head[i]) {
            // Like Reader::CString, this drops what exceeds the limit but still walks to the
            // terminator. A text that runs out of the buffer is kept as far as it goes.
            if (s.size() + 1 < kAppletTextSize) s += char(head[i]);
            ++i;
        }
        if (i < got) ++i;
        *out = s;
    };
    while (i < got) {
        uint8_t tag = head[i++];
        if (tag == 10) {
            // The major and minor version bytes.
            i += 2;
        } else if (tag >= 11 && tag <= 15) {
            std::string* fields[] = {&applet->title, &applet->version, &applet->copyright,
                                     &applet->author, &applet->description};
            // Tags 11 to 15 map to the array in order: 12 gives index 1, the version.
            cstring(fields[tag - 11]);
            if (tag == 12 && !applet->version.empty() && uint8_t(applet->version[0]) == 0xFF)
                applet->version[0] = '$';
        } else if (tag != 29) {
            // Tag 29 has no data and is passed over; other sections end the scan because their
            // length is not worked out here.
            break;
        }
    }
    return ERR_NONE;
}

}  // namespace tb::kernel
