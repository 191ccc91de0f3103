// Helpers for the chunk, verifier and debug tests: assembling, loading and
// comparing prototype trees, and an independent byte-order converter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/chunk.h"
#include "vm/opcode_forms.h"
#include "chunk_asm/chunk_asm.h"
#include "vm/state.h"

namespace tb::vm::test {

// A failed assembly is recorded as a test failure with the assembler's message, but the function
// still returns what is in bytes, so the calling test goes on. Callers that can't work with a bad
// chunk must check the status of the load that follows.
inline std::vector<uint8_t> Assemble(ScriptState* L, const std::string& text, bool raw = false) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(AssembleChunk(L, text, raw, &bytes, &error)) << error;
    return bytes;
}

inline uint32_t Load(ScriptState* L, const std::vector<uint8_t>& bytes) {
    return LoadChunkFromMemory(L, bytes.data(), bytes.size(), "test");
}

// The prototype of the script function on the stack top.
inline FunctionProto* TopProto(ScriptState* L) {
    // top points one past the newest value, so top - 1 is that value. Nothing checks its kind
    // here: the caller must have a script closure there, as after a successful Load.
    return static_cast<ScriptClosure*>(AsClosure(L->top - 1))->proto;
}

// A null pointer gets a text of its own, so a missing name differs from an empty one. The length
// is passed on, so zero bytes inside a string are compared too.
inline std::string Text(const ScriptString* s) { return s ? std::string(s->Data(), s->length) : "<null>"; }

// Field-by-field comparison of two prototype trees; reports the first
// difference with its path.
inline ::testing::AssertionResult ProtosEqual(const FunctionProto* a, const FunctionProto* b,
                                              const std::string& path = "main") {
    auto fail = [&](const std::string& what) { return ::testing::AssertionFailure() << path << ": " << what; };
    if (Text(a->source) != Text(b->source)) return fail("source " + Text(a->source) + " vs " + Text(b->source));
    if (a->lineDefined != b->lineDefined || a->nups != b->nups || a->numparams != b->numparams ||
        a->isVararg != b->isVararg || a->maxStack != b->maxStack)
        return fail("header fields");
    // The code as loaded or built (a prototype that runs may hold
    // specialised opcodes).
    if (a->sizecode != b->sizecode) return fail("code size");
    for (int32_t pc = 0; pc < a->sizecode; ++pc)
        if (CodeAt(a, pc) != CodeAt(b, pc)) return fail("code at " + std::to_string(pc));
    // The sizes are compared first, and || stops there when they differ, so memcmp reads the same
    // number of 4-byte entries from both arrays.
    if (a->sizelineinfo != b->sizelineinfo ||
        std::memcmp(a->lineinfo, b->lineinfo, size_t(a->sizelineinfo) * 4) != 0)
        return fail("line info");
    if (a->sizelocvars != b->sizelocvars) return fail("local count");
    for (int i = 0; i < a->sizelocvars; ++i)
        if (Text(a->locvars[i].name) != Text(b->locvars[i].name) || a->locvars[i].startPc != b->locvars[i].startPc ||
            a->locvars[i].endPc != b->locvars[i].endPc)
            return fail("local " + std::to_string(i));
    if (a->sizeUpvalueNames != b->sizeUpvalueNames) return fail("upvalue name count");
    for (int i = 0; i < a->sizeUpvalueNames; ++i)
        if (Text(a->upvalueNames[i]) != Text(b->upvalueNames[i])) return fail("upvalue name " + std::to_string(i));
    if (a->sizek != b->sizek) return fail("constant count");
    for (int i = 0; i < a->sizek; ++i) {
        const ScriptValue *x = &a->k[i], *y = &b->k[i];
        if (x->tt != y->tt) return fail("constant type " + std::to_string(i));
        // Compares the bits, not the values: a NaN constant matches its own copy, while 0.0 and
        // -0.0 count as different.
        if (x->tt == TYPE_NUMBER && std::memcmp(&x->v.n, &y->v.n, 8) != 0) return fail("number " + std::to_string(i));
        if (x->tt == TYPE_STRING && Text(AsString(x)) != Text(AsString(y))) return fail("string " + std::to_string(i));
    }
    if (a->sizep != b->sizep) return fail("nested count");
    for (int i = 0; i < a->sizep; ++i) {
        // The path grows by one index per level: "main/0/2" is the third child of the first child
        // of the main function.
        auto r = ProtosEqual(a->p[i], b->p[i], path + "/" + std::to_string(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Rewrites a little-endian chunk into its big-endian twin: endianness byte
// 0, every int, size, number, line entry and instruction reversed, strings
// left alone. Written from the layout independently of the reader.
class BigEndianTwin {
public:
    // Works on its own copy of the bytes. Use an object for one Convert only, since a second pass
    // would read lengths that are already reversed.
    explicit BigEndianTwin(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
    std::vector<uint8_t> Convert() {
        b_[4] = 0;
        // Bytes 13 to 20 are reversed as one 8-byte unit, and the first record follows at 13 + 8 =
        // 21.
        Reverse(13, 8);
        pos_ = 21;
        Record();
        return b_;
    }

private:
    void Reverse(size_t at, size_t n) { std::reverse(b_.begin() + long(at), b_.begin() + long(at + n)); }
    // Takes the value before reversing the bytes, because callers need it as a length or count: 05
    // 00 00 00 returns 5 and becomes 00 00 00 05.
    uint32_t Word() {
        uint32_t v = uint32_t(b_[pos_]) | uint32_t(b_[pos_ + 1]) << 8 | uint32_t(b_[pos_ + 2]) << 16 |
                     uint32_t(b_[pos_ + 3]) << 24;
        Reverse(pos_, 4);
        pos_ += 4;
        return v;
    }
    // Word runs before the addition and has by then moved pos_ past the length. A length of 5 at
    // position 21 leads to 21 + 4 + 5 = 30.
    void String() { pos_ += Word(); }
    void Record() {
        String();
        Word();
        // Four single bytes, which have no order to reverse.
        pos_ += 4;
        for (uint32_t n = Word(); n > 0; --n) Word();
        for (uint32_t n = Word(); n > 0; --n) String(), Word(), Word();
        for (uint32_t n = Word(); n > 0; --n) String();
        // A constant's type byte decides what follows it: 3 has eight bytes, 4 a string, and other
        // types are passed over as the bare byte.
        for (uint32_t n = Word(); n > 0; --n) {
            uint8_t type = b_[pos_++];
            if (type == 3) Reverse(pos_, 8), pos_ += 8;
            else if (type == 4) String();
        }
        // Nested records continue at the shared pos_, while each level keeps its own n.
        for (uint32_t n = Word(); n > 0; --n) Record();
        for (uint32_t n = Word(); n > 0; --n) Word();
    }
    std::vector<uint8_t> b_;
    size_t pos_ = 0;
};

}  // namespace tb::vm::test
