/*
 * Holds a path as one growing buffer of records, each an opcode word followed by its operands, and
 * reads them back one by one. Writers reserve space first, write at used_ and close with a zero
 * word that used_ leaves out, so the next record overwrites it. RecordSize measures a record
 * within the bytes at hand, and PathReader moves by that size.
 */
#include "draw/vector/path_stream.h"

#include <algorithm>
#include <cstdlib>

#include "common/checked.h"
#include "common/error_codes.h"

namespace tb::draw::vector {

namespace {

// Streams are kept below 2 GiB so that their sizes fit the 32-bit words of
// the engine interface.
constexpr size_t kMaxStream = size_t(1) << 31;

// Sizes include the opcode word. An opcode not listed counts as that word alone; text is measured
// in RecordSize.
size_t FixedSize(int32_t op) {
    switch (op) {
    case PATH_MOVETO:
    case PATH_LINETO: return 24;
    case PATH_CURVETO: return 56;
    case PATH_ARC: return 56;
    case PATH_BOX: return 52;
    default: return 4;
    }
}

}  // namespace

PathStream::~PathStream() { std::free(buffer_); }

void PathStream::Clear() {
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = used_ = 0;
}

ErrorCode PathStream::Reserve(size_t need) {
    if (buffer_ && capacity_ - used_ >= need) return ERR_NONE;
    // Adding at least the present capacity doubles the buffer: a request for 128 bytes gives 1024
    // at first and 2048 once that is full. A failure leaves the old buffer as it was.
    size_t grow = std::max<size_t>({need, 1024, capacity_});
    size_t cap;
    if (!CheckedAdd(capacity_, grow, &cap) || cap > kMaxStream) {
        // Fall back to the exact amount before giving up.
        if (!CheckedAdd(capacity_, need, &cap) || cap > kMaxStream) return ERR_MEM;
    }
    uint8_t* fresh = static_cast<uint8_t*>(std::realloc(buffer_, cap));
    if (!fresh) return ERR_MEM;
    // An empty stream needs its closing word too, as CopyFrom copies it along.
    if (!buffer_) std::memset(fresh, 0, 4);
    buffer_ = fresh;
    capacity_ = cap;
    return ERR_NONE;
}

ErrorCode PathStream::Append(int32_t opcode, const PathOperand* operands, size_t count) {
    // Covers the opcode, the closing word and the operands that are not strings, so these may take
    // up to 120 bytes, or 15 doubles.
    size_t need = 128;
    for (size_t i = 0; i < count; ++i) {
        if (operands[i].kind != PathOperand::STRING) continue;
        const std::string_view s = operands[i].s;
        // Text ends at its first NUL: "ab", NUL, "cd" counts 2. Without a NUL, find gives npos and
        // the full size is taken.
        const size_t n = std::min(s.size(), s.find('\0'));
        if (!CheckedAdd(need, TextFieldSize(n), &need)) return ERR_MEM;
    }
    if (ErrorCode err = Reserve(need)) return err;
    uint8_t* w = buffer_ + used_;
    WriteI32(w, opcode);
    w += 4;
    for (size_t i = 0; i < count; ++i) {
        const PathOperand& o = operands[i];
        switch (o.kind) {
        case PathOperand::INT:
            WriteI32(w, o.i);
            w += 4;
            break;
        case PathOperand::DOUBLE:
            WriteF64(w, o.d);
            w += 8;
            break;
        case PathOperand::POINTER:
            std::memcpy(w, &o.p, sizeof(void*));
            w += sizeof(void*);
            break;
        case PathOperand::STRING: {
            // Must be the same length as in the sizing loop, or the text would outgrow the
            // reserved space.
            const size_t n = std::min(o.s.size(), o.s.find('\0'));
            const size_t field = TextFieldSize(n);
            if (n) std::memcpy(w, o.s.data(), n);
            std::memset(w + n, 0, field - n);  // NUL and padding
            w += field;
            break;
        }
        }
    }
    used_ = size_t(w - buffer_);
    WriteI32(w, 0);
    return ERR_NONE;
}

ErrorCode PathStream::AppendStream(const PathStream& source) {
    if (!source.buffer_ || source.used_ == 0) return ERR_NONE;
    if (&source == this) return ERR_WRONGUSAGE;
    size_t need;
    if (!CheckedAdd(source.used_, 4, &need)) return ERR_MEM;
    if (ErrorCode err = Reserve(need)) return err;
    std::memcpy(buffer_ + used_, source.buffer_, source.used_);
    used_ += source.used_;
    WriteI32(buffer_ + used_, 0);
    return ERR_NONE;
}

ErrorCode PathStream::CopyFrom(const PathStream& source) {
    if (&source == this) return ERR_NONE;
    if (!source.buffer_) {
        Clear();
        return ERR_NONE;
    }
    // Allocated before the old buffer is freed, so running out of memory leaves this stream
    // unchanged.
    uint8_t* fresh = static_cast<uint8_t*>(std::malloc(source.capacity_));
    if (!fresh) return ERR_MEM;
    std::memcpy(fresh, source.buffer_, source.used_ + 4);
    std::free(buffer_);
    buffer_ = fresh;
    capacity_ = source.capacity_;
    used_ = source.used_;
    return ERR_NONE;
}

// Returns 0 for a record that does not fit in avail.
size_t RecordSize(const uint8_t* record, size_t avail) {
    if (avail < 4) return 0;
    const int32_t op = ReadI32(record);
    if (op != PATH_TEXT) {
        const size_t n = FixedSize(op);
        return n <= avail ? n : 0;
    }
    if (avail <= kTextStringOffset) return 0;
    const void* nul = std::memchr(record + kTextStringOffset, 0, avail - kTextStringOffset);
    if (!nul) return 0;
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - (record + kTextStringOffset));
    const size_t total = kTextStringOffset + TextFieldSize(n);
    // The NUL may lie within avail while the padding after it does not.
    return total <= avail ? total : 0;
}

bool PathReader::Next(PathRecord* out) {
    if (!p_ || p_ >= end_) return false;
    const size_t avail = size_t(end_ - p_);
    if (avail < 4 || ReadI32(p_) == PATH_END) return false;
    const size_t size = RecordSize(p_, avail);
    if (!size) {
        // A cut-off record ends the reading for good, and PeekOpcode gives 0 from then on.
        p_ = end_;
        return false;
    }
    out->opcode = ReadI32(p_);
    out->at = p_;
    out->size = size;
    out->text = nullptr;
    out->textLength = 0;
    if (out->opcode == PATH_TEXT) {
        out->text = reinterpret_cast<const char*>(p_ + kTextStringOffset);
        // Stays inside the record, since RecordSize has already found the NUL there.
        out->textLength = std::strlen(out->text);
    }
    p_ += size;
    return true;
}

int32_t PathReader::PeekOpcode() const {
    if (!p_ || p_ >= end_ || size_t(end_ - p_) < 4) return 0;
    return ReadI32(p_);
}

}  // namespace tb::draw::vector
