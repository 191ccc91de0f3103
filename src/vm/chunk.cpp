/*
 * Turns a binary chunk into a tree of prototypes and back. LoadChunk opens the input and runs
 * LoadBody under RunRawProtected; that checks the header, reads the main record recursively and
 * pushes a closure over it, while LoadState carries input, scratch buffer and byte order down the
 * calls. Errors leave through Fail, which throws, so the read helpers return plain values. For
 * dumping, DumpRecord walks the same tree and hands the pieces to a writer callback. LoadFunction
 * and DumpRecord must handle the same fields in the same order, because the fields carry no names
 * or offsets.
 */
#include "vm/chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/func.h"
#include "vm/opcode_forms.h"
#include "vm/strings.h"
#include "vm/verify.h"

namespace tb::vm {

namespace {

// DumpChunk writes these bytes and LoadHeader compares them one by one, so changing a value makes
// existing chunks fail with ERR_VMMISMATCH.
constexpr uint8_t kSizeBytes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
// The machine's native order is the one the writer uses.
constexpr bool kHostLittle = std::endian::native == std::endian::little;
// Arrays read from a chunk grow by at most this many elements (or doubling)
// at a time, so a forged count cannot allocate more than the input carries.
constexpr size_t kGrowStep = 16384;
// Nested prototypes are read recursively; deeper nesting than this is
// refused rather than exhausting the native stack.
constexpr int kMaxNesting = 200;

}  // namespace

// ------------------------------------------------------------------ input stream

void InitChunkInput(ChunkInput* in, ChunkReader reader, void* data, const char* name) {
    // With n at 0 the first read asks the reader for a block; nothing is fetched here.
    in->n = 0;
    in->p = nullptr;
    in->reader = reader;
    in->data = data;
    in->name = name;
    in->ended = false;
}

namespace {

// Replaces the current block, so callers test n == 0 first or unread bytes would be lost. The
// ended flag sticks: after a null or empty block the reader is not called again, however often
// more input is asked for.
bool NextBlock(ChunkInput* in) {
    if (in->ended) return false;
    size_t size = 0;
    const char* block = in->reader(nullptr, in->data, &size);
    if (!block || size == 0) {
        in->ended = true;
        return false;
    }
    in->p = block;
    in->n = size;
    return true;
}

}  // namespace

int FillChunkInput(ChunkInput* in) {
    if (in->n == 0 && !NextBlock(in)) return -1;
    --in->n;
    // Going through unsigned char keeps byte 0xFF as 255; a signed char would give -1, the end
    // mark.
    return static_cast<unsigned char>(*in->p++);
}

int PeekChunkInput(ChunkInput* in) {
    if (in->n == 0 && !NextBlock(in)) return -1;
    return static_cast<unsigned char>(*in->p);
}

// Copies across block borders. Asked for 10 bytes with 4 left in the block, it copies 4, fetches
// the next block and copies 6 from there.
size_t ReadChunkInput(ChunkInput* in, void* buffer, size_t n) {
    char* out = static_cast<char*>(buffer);
    while (n > 0) {
        if (in->n == 0 && !NextBlock(in)) return n;
        size_t m = std::min(n, in->n);
        std::memcpy(out, in->p, m);
        in->p += m;
        in->n -= m;
        out += m;
        n -= m;
    }
    return 0;
}

// Growth may move the area, so a pointer from an earlier call is stale after the next one. The
// bytes already stored are carried over, which LoadString needs while it collects a long string
// piece by piece.
char* ReserveScratch(ScriptState* L, ScratchBuffer* buffer, size_t n) {
    if (n > buffer->size) {
        if (n < 32) n = 32;
        buffer->p = static_cast<char*>(ReallocateBlock(L, buffer->p, buffer->size, n));
        buffer->size = n;
    }
    return buffer->p;
}

void FreeScratch(ScriptState* L, ScratchBuffer* buffer) {
    ReallocateBlock(L, buffer->p, buffer->size, 0);
    buffer->p = nullptr;
    buffer->size = 0;
}

// ------------------------------------------------------------------ reader

namespace {

// Lives for one load. bigEndian starts false and is set by LoadHeader, so no multi-byte value may
// be read before that. depth counts the LoadFunction calls in progress.
struct LoadState {
    ScriptState* L;
    ChunkInput* in;
    ScratchBuffer* scratch;
    bool bigEndian;  // the chunk's order (endianness byte other than 1)
    int depth;
};

[[noreturn]] void Fail(LoadState* S, uint32_t code) { ThrowError(S->L, code); }

uint8_t LoadByte(LoadState* S) {
    int c = FillChunkInput(S->in);
    if (c < 0) Fail(S, ERR_UNEXPECTEDEOF);
    return uint8_t(c);
}

void LoadBlock(LoadState* S, void* buffer, size_t n) {
    if (ReadChunkInput(S->in, buffer, n) != 0) Fail(S, ERR_UNEXPECTEDEOF);
}

uint32_t LoadWord(LoadState* S) {
    uint8_t b[4];
    LoadBlock(S, b, 4);
    return S->bigEndian ? LoadBE32(b) : LoadLE32(b);
}

// Reads counts, lines and positions, which are never negative: a word of 0x80000000 or more is
// refused, so the loops and array sizes built on the result need no sign test.
int32_t LoadInt(LoadState* S) {
    int32_t v = int32_t(LoadWord(S));
    if (v < 0) Fail(S, ERR_BADINTEGER);
    return v;
}

double LoadNumber(LoadState* S) {
    uint8_t b[8];
    LoadBlock(S, b, 8);
    uint64_t bits = 0;
    // Shifts the bytes in from the most significant down, whatever the host's order. A
    // little-endian 1.0 ends in F0 3F, so b[7] = 3F goes in first, then b[6] = F0, giving
    // 0x3FF0000000000000.
    for (int i = 0; i < 8; ++i) {
        int from = S->bigEndian ? i : 7 - i;
        bits = bits << 8 | b[from];
    }
    return std::bit_cast<double>(bits);
}

ScriptString* LoadString(LoadState* S) {
    uint32_t size = LoadWord(S);
    // Size 0 means no string, while an empty string has size 1 for its NUL. Returning here also
    // keeps size - 1 below from wrapping around.
    if (size == 0) return nullptr;
    ChunkInput* in = S->in;
    // A string that starts at a block's end starts the next block.
    if (in->n == 0) PeekChunkInput(in);
    if (in->n >= size) {
        // Wholly inside the current block: interned from there, without a
        // copy through the scratch buffer.
        ScriptString* s = InternString(S->L, in->p, size - 1);
        // The whole size is consumed, including the final NUL that was left out of the interned
        // length.
        in->p += size;
        in->n -= size;
        return s;
    }
    size_t got = 0;
    while (got < size) {
        // The buffer grows only after the previous piece has really arrived. A size of 20000 takes
        // a step of 16384 and then one of 3616; a huge size in a short input fails in LoadBlock
        // after the first piece that is missing.
        size_t step = std::min<size_t>(size - got, std::max(got, kGrowStep));
        char* area = ReserveScratch(S->L, S->scratch, got + step);
        LoadBlock(S, area + got, step);
        got += step;
    }
    return InternString(S->L, S->scratch->p, size - 1);
}

// Names of locals and upvalues are used as text: a missing one reads as "".
ScriptString* LoadNameString(LoadState* S) {
    ScriptString* s = LoadString(S);
    return s ? s : InternString(S->L, "", 0);
}

// Reads n 4-byte words into an array owned by a prototype; *array and *size
// always describe the allocated block, so a failure leaves the prototype
// consistent for the collector.
template <typename T>
void LoadWordArray(LoadState* S, T** array, int32_t* size, int32_t n) {
    static_assert(sizeof(T) == 4);
    int32_t have = 0;
    while (have < n) {
        // For n = 40000 the array grows to 16384, 32768 and 40000 elements. The sum is made in 64
        // bits because doubling a count above 2^30 would overflow int32_t before min cuts it back
        // to n.
        int32_t want = int32_t(std::min<int64_t>(n, int64_t(have) + std::max<int64_t>(have, kGrowStep)));
        *array = static_cast<T*>(ReallocArray(S->L, *array, size_t(*size), size_t(want), 4));
        *size = want;
        LoadBlock(S, *array + have, size_t(want - have) * 4);
        // True when the two orders differ: a big-endian chunk on a little-endian host, or a
        // little-endian chunk (false) on a big-endian host (false). The swap covers just the newly
        // read elements, since earlier ones were converted in their own round.
        if (S->bigEndian == kHostLittle) {
            for (int32_t i = have; i < want; ++i)
                (*array)[i] = T(__builtin_bswap32(uint32_t((*array)[i])));
        }
        have = want;
    }
}

// Moves a finished list into a block of exactly items.size() elements. The caller stores that same
// count in the prototype, and FreeProto later hands it back as the block's size.
template <typename T>
T* CopyToMachine(ScriptState* L, const std::vector<T>& items) {
    auto* out = static_cast<T*>(ReallocArray(L, nullptr, 0, items.size(), sizeof(T)));
    if (!items.empty()) std::memcpy(static_cast<void*>(out), items.data(), items.size() * sizeof(T));
    return out;
}

// Reads one record and, through recursion, the records nested in it. The prototype is filled in
// place, and its code comes last so that the check at the end sees the constants and nested
// prototypes the instructions refer to.
FunctionProto* LoadFunction(LoadState* S, ScriptString* parentSource) {
    ScriptState* L = S->L;
    // The main record makes depth 1, so 200 levels are accepted and the next one fails. A throw
    // skips the matching decrement, which does no harm because the LoadState ends with the load.
    if (++S->depth > kMaxNesting) Fail(S, ERR_BADBYTECODE);
    FunctionProto* p = NewProto(L);
    p->source = LoadString(S);
    // DumpRecord leaves out a source equal to the parent's. The main record has no parent, so its
    // source can stay null.
    if (!p->source) p->source = parentSource;
    p->lineDefined = LoadInt(S);
    p->nups = LoadByte(S);
    p->numparams = LoadByte(S);
    p->isVararg = LoadByte(S);
    p->maxStack = LoadByte(S);

    LoadWordArray(S, &p->lineinfo, &p->sizelineinfo, LoadInt(S));
    // LoadWordArray takes the words as they come, without the sign test of LoadInt, so the line
    // entries are tested here.
    for (int32_t i = 0; i < p->sizelineinfo; ++i)
        if (p->lineinfo[i] < 0) Fail(S, ERR_BADINTEGER);

    {
        int32_t n = LoadInt(S);
        std::vector<LocalVarInfo> locals;
        for (int32_t i = 0; i < n; ++i) {
            LocalVarInfo v;
            v.name = LoadNameString(S);
            v.startPc = LoadInt(S);
            v.endPc = LoadInt(S);
            locals.push_back(v);
        }
        // The pointer and its count are set only once the list is complete. A throw in the loop
        // above leaves them null and 0, as NewProto set them.
        p->locvars = CopyToMachine(L, locals);
        p->sizelocvars = n;
    }
    {
        int32_t n = LoadInt(S);
        // The names are optional as a whole: with nups = 3 the count may be 0 or 3, but not 2.
        if (n != 0 && n != p->nups) Fail(S, ERR_BADUPVALUES);
        std::vector<ScriptString*> names;
        for (int32_t i = 0; i < n; ++i) names.push_back(LoadNameString(S));
        p->upvalueNames = CopyToMachine(L, names);
        p->sizeUpvalueNames = n;
    }
    {
        int32_t n = LoadInt(S);
        std::vector<ScriptValue> k;
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue v{};
            switch (LoadByte(S)) {
            case TYPE_NIL: SetNil(&v); break;
            case TYPE_NUMBER: SetNumber(&v, LoadNumber(S)); break;
            case TYPE_STRING: {
                ScriptString* s = LoadString(S);
                if (s) SetStringRef(&v, s);
                else SetNil(&v);  // a constant string of size 0 reads as nil
                break;
            }
            default: Fail(S, ERR_BADCONSTANT);
            }
            k.push_back(v);
        }
        p->k = CopyToMachine(L, k);
        p->sizek = n;
    }
    {
        int32_t n = LoadInt(S);
        std::vector<FunctionProto*> nested;
        // p->source is already settled here, so a nested record without a source inherits it,
        // through as many levels as omit theirs.
        for (int32_t i = 0; i < n; ++i) nested.push_back(LoadFunction(S, p->source));
        p->p = CopyToMachine(L, nested);
        p->sizep = n;
    }
    LoadWordArray(S, &p->code, &p->sizecode, LoadInt(S));
    if (!CheckAndSpecialiseCode(p)) Fail(S, ERR_BADBYTECODE);
    --S->depth;
    return p;
}

void LoadHeader(LoadState* S) {
    for (uint8_t expected : kChunkSignature)
        if (LoadByte(S) != expected) Fail(S, ERR_BADSIGNATURE);
    S->bigEndian = LoadByte(S) != 1;
    for (uint8_t expected : kSizeBytes)
        if (LoadByte(S) != expected) Fail(S, ERR_VMMISMATCH);
    // Read after the order byte, since LoadNumber depends on it. The range test comes before the
    // cast because converting an out-of-range double to int32_t is undefined; written as a
    // negation, it also refuses a NaN.
    double x = LoadNumber(S);
    // Only the integer part is compared (truncated, as a 32-bit integer).
    if (!(x > -2147483649.0 && x < 2147483648.0) || int32_t(x) != 31415926) Fail(S, ERR_UNKNUMFMT);
}

struct LoadArgs {
    ChunkInput* in;
    ScratchBuffer* scratch;
};

// Runs inside the protected call. CheckGC comes before the load because no stack slot refers to
// the new prototype until SetFunctionRef stores its closure.
void LoadBody(ScriptState* L, void* data) {
    auto* args = static_cast<LoadArgs*>(data);
    CheckGC(L);
    FunctionProto* p = LoadBytecodeHeader(L, args->in, args->scratch);
    PushNil(L);  // claims the slot (raises at the frame limit)
    ScriptClosure* c = NewScriptClosure(L, p, 0, &L->globals);
    SetFunctionRef(L->top - 1, c);
}

struct MemoryInput {
    const char* p;
    size_t n;
};

// Hands out the whole memory as one block. Zeroing n makes the second call report size 0, which
// NextBlock takes as the end.
const char* MemoryReader(ScriptState*, void* data, size_t* size) {
    auto* m = static_cast<MemoryInput*>(data);
    *size = m->n;
    m->n = 0;
    return m->p;
}

}  // namespace

FunctionProto* LoadBytecodeHeader(ScriptState* L, ChunkInput* in, ScratchBuffer* scratch) {
    LoadState S{L, in, scratch, false, 0};
    LoadHeader(&S);
    FunctionProto* p = LoadFunction(&S, nullptr);
    // The main function becomes a closure without upvalues: code that reads
    // or writes upvalues would reach past it.
    if (p->nups != 0) Fail(&S, ERR_BADUPVALUES);
    return p;
}

uint32_t LoadChunk(ScriptState* L, ChunkReader reader, void* data, const char* name) {
    ChunkInput in;
    InitChunkInput(&in, reader, data, name ? name : "?");
    // An empty input is not refused here; LoadHeader then finds no first byte and fails with
    // ERR_UNEXPECTEDEOF.
    PeekChunkInput(&in);
    // Kept outside the protected call so that FreeScratch releases it after a failed load as well
    // as after a good one.
    ScratchBuffer scratch;
    LoadArgs args{&in, &scratch};
    uint32_t status = RunRawProtected(L, LoadBody, &args);
    FreeScratch(L, &scratch);
    return status;
}

uint32_t LoadChunkFromMemory(ScriptState* L, const void* bytes, size_t size, const char* name) {
    MemoryInput m{static_cast<const char*>(bytes), size};
    return LoadChunk(L, MemoryReader, &m, name);
}

// ------------------------------------------------------------------ writer

namespace {

struct DumpState {
    ScriptState* L;
    ChunkWriter writer;
    void* data;
};

// Empty pieces never reach the writer, so an array without elements may pass a null pointer.
void DumpBlock(DumpState* D, const void* p, size_t n) {
    if (n) D->writer(D->L, p, n, D->data);
}

void DumpByte(DumpState* D, uint8_t b) { DumpBlock(D, &b, 1); }

// Stores little-endian on every host, which matches the order byte 1 that DumpChunk writes.
void DumpWord(DumpState* D, uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    DumpBlock(D, b, 4);
}

void DumpNumber(DumpState* D, double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (8 * i));
    DumpBlock(D, b, 8);
}

void DumpString(DumpState* D, const ScriptString* s) {
    if (!s) {
        DumpWord(D, 0);
        return;
    }
    // The stored size includes the NUL: "ab" is written as 3, 'a', 'b', 0.
    DumpWord(D, s->length + 1);
    DumpBlock(D, s->Data(), size_t(s->length) + 1);
}

template <typename T>
void DumpWordArray(DumpState* D, const T* a, int32_t n) {
    static_assert(sizeof(T) == 4);
    DumpWord(D, uint32_t(n));
    // On a little-endian host the array's memory already has the file's byte order and goes out in
    // one piece.
    if (kHostLittle) {
        DumpBlock(D, a, size_t(n) * 4);
    } else {
        for (int32_t i = 0; i < n; ++i) DumpWord(D, uint32_t(a[i]));
    }
}

void DumpRecord(DumpState* D, const FunctionProto* p, const ScriptString* parentSource) {
    // Compares pointers. A null here is written as size 0, which LoadFunction turns back into the
    // parent's source.
    DumpString(D, p->source == parentSource ? nullptr : p->source);
    DumpWord(D, uint32_t(p->lineDefined));
    DumpByte(D, p->nups);
    DumpByte(D, p->numparams);
    DumpByte(D, p->isVararg);
    DumpByte(D, p->maxStack);
    DumpWordArray(D, p->lineinfo, p->sizelineinfo);
    DumpWord(D, uint32_t(p->sizelocvars));
    for (int32_t i = 0; i < p->sizelocvars; ++i) {
        DumpString(D, p->locvars[i].name);
        DumpWord(D, uint32_t(p->locvars[i].startPc));
        DumpWord(D, uint32_t(p->locvars[i].endPc));
    }
    DumpWord(D, uint32_t(p->sizeUpvalueNames));
    for (int32_t i = 0; i < p->sizeUpvalueNames; ++i) DumpString(D, p->upvalueNames[i]);
    DumpWord(D, uint32_t(p->sizek));
    for (int32_t i = 0; i < p->sizek; ++i) {
        const ScriptValue* k = &p->k[i];
        DumpByte(D, uint8_t(k->tt));
        // Other constants, such as nil, consist of the type byte alone.
        if (k->tt == TYPE_NUMBER) DumpNumber(D, k->v.n);
        else if (k->tt == TYPE_STRING) DumpString(D, AsString(k));
    }
    DumpWord(D, uint32_t(p->sizep));
    for (int32_t i = 0; i < p->sizep; ++i) DumpRecord(D, p->p[i], p->source);
    if (!p->specialised) {
        DumpWordArray(D, p->code, p->sizecode);
        return;
    }
    // The instructions as they were loaded or built.
    std::vector<Instruction> code(size_t(p->sizecode));
    // Specialised code differs from what the loader accepts as input, so CodeAt supplies the plain
    // form of each instruction and LoadFunction can check and specialise it again.
    for (int32_t i = 0; i < p->sizecode; ++i) code[size_t(i)] = CodeAt(p, i);
    DumpWordArray(D, code.data(), p->sizecode);
}

int VectorWriter(ScriptState*, const void* p, size_t size, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    const auto* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + size);
    return 0;
}

}  // namespace

// The header comes to 4 + 1 + 8 + 8 = 21 bytes, which is kChunkHeaderSize.
void DumpChunk(ScriptState* L, const FunctionProto* p, ChunkWriter writer, void* data) {
    DumpState D{L, writer, data};
    DumpBlock(&D, kChunkSignature, 4);
    DumpByte(&D, 1);
    DumpBlock(&D, kSizeBytes, 8);
    DumpNumber(&D, kChunkTestNumber);
    DumpRecord(&D, p, nullptr);
}

ErrorCode DumpFunction(ScriptState* L, int idx, ChunkWriter writer, void* data) {
    // The native test must come before the cast below, because a native closure has no proto.
    if (GetValueType(L, idx) != TYPE_FUNCTION || IsCFunction(L, idx)) return ERR_NOTBFUNC;
    auto* c = static_cast<const ScriptClosure*>(GetPointerAt(L, idx));
    DumpChunk(L, c->proto, writer, data);
    return ERR_NONE;
}

std::vector<uint8_t> DumpChunkToBytes(ScriptState* L, const FunctionProto* p) {
    std::vector<uint8_t> out;
    DumpChunk(L, p, VectorWriter, &out);
    return out;
}

}  // namespace tb::vm
