// Pattern find and replace over 10 MiB of text, side by side with memmem
// (literal patterns) and PCRE2 (class patterns, interpreted and JIT), and
// the memblock commands CopyMem and FillMem against memmove and memset.
// Compare the bytes/s of each pair in one run.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/runtime_state.h"
#include "libs/memblock/memblock_bindings.h"
#include "stdlib/string/pattern.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/state.h"

namespace {

using namespace tb::stdlib;

// 10 << 20 is 10,485,760 bytes. Finish credits each iteration with this many bytes, so Text() has
// to return a string of exactly this length.
constexpr size_t kTextSize = 10u << 20;

// Words of lower-case letters, some capitalised, numbers and punctuation;
// the literal "needle" once in about 64 KiB.
const std::string& Text() {
    // Built once, on the first call, and then shared by the find and replace benchmarks. They
    // fetch it before their timed loops, so the generation is not measured. The fixed seed, with
    // plain remainders instead of library distributions, gives the same text in every run, which
    // keeps match counts comparable.
    static const std::string text = [] {
        std::mt19937 rng(12345);
        std::string s;
        // The loop stops at the first size at or above kTextSize, and one pass adds at most 11
        // characters (a 9-character word plus ", "). The 64 spare bytes therefore cover the
        // overshoot without a reallocation.
        s.reserve(kTextSize + 64);
        size_t nextNeedle = 65536;
        while (s.size() < kTextSize) {
            // The needle goes in at the first word boundary at or past each multiple of 65536. The
            // text is 160 such steps long and the loop ends on reaching the last one, so 159
            // needles are inserted.
            if (s.size() >= nextNeedle) {
                s += "needle ";
                nextNeedle += 65536;
                continue;
            }
            // Of the ten kinds, 0 gives a number, 1 a capitalised word and 2 to 9 a lower-case
            // word. Lengths run from 2 to 9.
            const unsigned kind = rng() % 10;
            const unsigned len = 2 + rng() % 8;
            if (kind == 0) {
                for (unsigned i = 0; i < len; ++i) s += char('0' + rng() % 10);
            } else {
                for (unsigned i = 0; i < len; ++i) s += char('a' + rng() % 26);
                // s.size() - len is the index of the first letter of the word just appended. As
                // len is at least 2, a lower-case letter follows the capital, which the
                // capitalised patterns need for a match.
                if (kind == 1) s[s.size() - len] = char('A' + rng() % 26);
            }
            // About one word in twelve is followed by a comma. The capture patterns match only
            // there, and only when both neighbours are words of letters, not numbers.
            s += (rng() % 12 == 0) ? ", " : " ";
        }
        // Cuts off the overshoot, possibly in the middle of the last word, to reach the exact
        // size.
        s.resize(kTextSize);
        return s;
    }();
    return text;
}

// The rate counts input bytes only, for replacements too, so a shorter or longer output does not
// change it. The matches counter holds the count of a single pass, not a sum over iterations;
// paired benchmarks can be checked against each other by it.
void Finish(benchmark::State& state, int64_t count) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
    state.counters["matches"] = double(count);
}

// ---------------------------------------------------------------- find

void PatternFindAll(benchmark::State& state, const char* pattern) {
    const std::string& text = Text();
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        size_t pos = 0;
        PatternMatch m;
        bool found = true;
        // pos may equal the text size, because a pattern can still match the empty string at the
        // very end.
        while (pos <= text.size()) {
            // A nonzero return from PatternFind ends the scan just as a missing match does.
            if (PatternFind(text, pattern, pos, false, &m, &found) || !found) break;
            ++count;
            // The next search starts where the match ended, so matches do not overlap: a match
            // from 10 to 14 continues at 14. An empty match at 10 continues at 11; without that
            // extra step the loop would find it again forever.
            pos = m.matchEnd > m.matchStart ? m.matchEnd : m.matchEnd + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    Finish(state, count);
}

void BM_PatternFindLiteral(benchmark::State& state) { PatternFindAll(state, "needle"); }
void BM_MemmemFindLiteral(benchmark::State& state) {
    const std::string& text = Text();
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        // memmem returns null once no needle is left, or when fewer than 6 bytes remain. The 6
        // here and in the step below is the length of "needle", and the two must change together.
        while (const void* at = memmem(p, size_t(end - p), "needle", 6)) {
            ++count;
            p = static_cast<const char*>(at) + 6;
        }
        benchmark::DoNotOptimize(count);
    }
    Finish(state, count);
}

// Owns a compiled pattern and the match data sized for its capture groups. The destructor frees
// both, so an instance must not be copied; the users below keep it as a local, built before the
// timed loop.
struct Pcre {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    Pcre(const char* re, bool jit) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
        // JIT compilation adds machine code to the same pattern object. The interpreter stays
        // available, which is why the callers also choose between the two at match time.
        if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        data = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Pcre() {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

void PcreFindAll(benchmark::State& state, const char* re, bool jit) {
    const std::string& text = Text();
    Pcre pcre(re, jit);
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        PCRE2_SIZE pos = 0;
        // Any negative result, whether no match or an error, ends the scan. PCRE2_NO_JIT forces
        // the interpreter; with 0, the JIT code is used where it exists.
        while (pos <= text.size() &&
               pcre2_match(pcre.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                           jit ? 0 : PCRE2_NO_JIT, pcre.data, nullptr) >= 0) {
            // The first two entries are the start and end of the whole match. The step past an
            // empty match follows the same rule as in PatternFindAll, so both engines count alike.
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(pcre.data);
            ++count;
            pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    Finish(state, count);
}

void BM_PatternFindDigits(benchmark::State& state) { PatternFindAll(state, "%d+"); }
void BM_Pcre2FindDigits(benchmark::State& state) { PcreFindAll(state, "\\d+", false); }
void BM_Pcre2JitFindDigits(benchmark::State& state) { PcreFindAll(state, "\\d+", true); }
void BM_PatternFindCapitalised(benchmark::State& state) { PatternFindAll(state, "%u%l+"); }
void BM_Pcre2FindCapitalised(benchmark::State& state) { PcreFindAll(state, "[A-Z][a-z]+", false); }
void BM_Pcre2JitFindCapitalised(benchmark::State& state) { PcreFindAll(state, "[A-Z][a-z]+", true); }
// Matches do not overlap, so "ab, cd, ef" gives one: "ab, cd" is consumed and the search resumes
// at ", ef".
void BM_PatternFindCaptures(benchmark::State& state) { PatternFindAll(state, "(%a+), (%a+)"); }
void BM_Pcre2FindCaptures(benchmark::State& state) { PcreFindAll(state, "([a-zA-Z]+), ([a-zA-Z]+)", false); }
void BM_Pcre2JitFindCaptures(benchmark::State& state) { PcreFindAll(state, "([a-zA-Z]+), ([a-zA-Z]+)", true); }

// ---------------------------------------------------------------- replace

void PatternReplaceAll(benchmark::State& state, const char* pattern, const char* replacement) {
    const std::string& text = Text();
    int64_t count = 0;
    const std::string_view r(replacement);
    // The callback appends the expanded replacement for one match to the output. The limit passed
    // to PatternReplace, the text size plus one, is the largest number of matches possible: one
    // empty match at each position and one at the end.
    auto expand = [r](const PatternMatch& m, std::string* out) { return AppendPatternReplacement(m, r, out); };
    for (auto _ : state) {
        // A fresh string each time puts the growth of the output inside the measurement. The
        // memmem version reserves its output once per iteration, and the PCRE2 version reuses one
        // buffer.
        std::string out;
        (void)PatternReplace(text, pattern, int64_t(text.size()) + 1, expand, &out, &count);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, count);
}

void BM_PatternReplaceLiteral(benchmark::State& state) { PatternReplaceAll(state, "needle", "pin"); }
void BM_MemmemReplaceLiteral(benchmark::State& state) {
    const std::string& text = Text();
    int64_t count = 0;
    for (auto _ : state) {
        std::string out;
        // The input size is enough, since each "needle" becomes the shorter "pin" and the output
        // only shrinks, by 3 bytes a hit.
        out.reserve(text.size());
        count = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (const void* at = memmem(p, size_t(end - p), "needle", 6)) {
            const char* a = static_cast<const char*>(at);
            out.append(p, size_t(a - p)).append("pin");
            ++count;
            p = a + 6;
        }
        // Copies what follows the last match, or the whole text if there was none.
        out.append(p, size_t(end - p));
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, count);
}

void PcreReplaceAll(benchmark::State& state, const char* re, const char* replacement, bool jit) {
    const std::string& text = Text();
    Pcre pcre(re, jit);
    // Twice the text leaves ample room for the replacements used here: "#" is never longer than
    // the digits it replaces, and the swap keeps the length. PCRE2 also writes a terminating zero.
    std::vector<PCRE2_UCHAR> out(text.size() * 2);
    int64_t count = 0;
    for (auto _ : state) {
        // In and out parameter: the capacity on entry, the result length on return. It has to be
        // reset in each iteration, or the next call would take the previous result length as its
        // capacity and lack room for the terminating zero.
        PCRE2_SIZE outLength = out.size();
        // Returns the number of substitutions, or a negative code on failure, which would then
        // show up in the matches counter.
        count = pcre2_substitute(pcre.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                 PCRE2_SUBSTITUTE_GLOBAL | (jit ? 0 : PCRE2_NO_JIT), pcre.data, nullptr,
                                 reinterpret_cast<PCRE2_SPTR>(replacement), PCRE2_ZERO_TERMINATED, out.data(),
                                 &outLength);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, count);
}

void BM_PatternReplaceDigits(benchmark::State& state) { PatternReplaceAll(state, "%d+", "#"); }
void BM_Pcre2ReplaceDigits(benchmark::State& state) { PcreReplaceAll(state, "\\d+", "#", false); }
void BM_Pcre2JitReplaceDigits(benchmark::State& state) { PcreReplaceAll(state, "\\d+", "#", true); }
// Swaps the two words around a comma: "ab, cd" becomes "cd, ab".
void BM_PatternReplaceSwap(benchmark::State& state) { PatternReplaceAll(state, "(%a+), (%a+)", "%2, %1"); }
void BM_Pcre2ReplaceSwap(benchmark::State& state) {
    PcreReplaceAll(state, "([a-zA-Z]+), ([a-zA-Z]+)", "$2, $1", false);
}
void BM_Pcre2JitReplaceSwap(benchmark::State& state) {
    PcreReplaceAll(state, "([a-zA-Z]+), ([a-zA-Z]+)", "$2, $1", true);
}

BENCHMARK(BM_PatternFindLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemFindLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternReplaceLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemReplaceLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternFindDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2FindDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitFindDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternFindCapitalised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2FindCapitalised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitFindCapitalised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternFindCaptures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2FindCaptures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitFindCaptures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternReplaceDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2ReplaceDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitReplaceDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternReplaceSwap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2ReplaceSwap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pcre2JitReplaceSwap)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- memory blocks

constexpr size_t kBlockSize = 16u << 20;

// A machine with the memblock library and two blocks of kBlockSize bytes.
struct BlockMachine {
    tb::vm::ScriptState* L = nullptr;
    BlockMachine() {
        (void)tb::kernel::InitRuntimeState();
        L = tb::vm::OpenState();
        tb::vm::PushCopy(L, tb::vm::GLOBALS_INDEX);
        (void)tb::libs::OpenMemBlockLibrary(L);
        // Drops whatever opening the library left on the stack, so that Run starts from an empty
        // one.
        tb::vm::SetStackTop(L, 0);
        // The numbers 1 and 2 are how the later copymem and fillmem calls refer to these blocks.
        Run("allocmem", {1, double(kBlockSize)});
        Run("allocmem", {2, double(kBlockSize)});
    }
    ~BlockMachine() {
        // The library is closed first because closing it still needs the live state.
        tb::libs::CloseMemBlockLibrary(L);
        tb::vm::CloseState(L);
    }
    // Looks the command up by name in the globals, pushes the arguments as numbers in order and
    // calls it for no results. This lookup and call are part of the time measured for CopyMem and
    // FillMem, but happen once per 16 MiB block.
    void Run(const char* cmd, std::initializer_list<double> args) {
        tb::vm::PushString(L, cmd);
        tb::vm::GetTable(L, tb::vm::GLOBALS_INDEX);
        for (double a : args) tb::vm::PushNumber(L, a);
        (void)tb::vm::Call(L, int(args.size()), 0);
    }
};

BlockMachine& Blocks() {
    // Created on first use and shared by the three script benchmarks. They call Blocks() before
    // their timed loops, so the setup and the two allocations are not measured.
    static BlockMachine machine;
    return machine;
}

void SetBlockBytes(benchmark::State& state) {
    // A copy counts its bytes once, not once for reading and once for writing, on both sides of
    // the comparison.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlockSize));
}

void BM_CopyMem(benchmark::State& state) {
    BlockMachine& m = Blocks();
    for (auto _ : state) m.Run("copymem", {1, 2, double(kBlockSize)});
    SetBlockBytes(state);
}
void BM_Memmove(benchmark::State& state) {
    std::vector<char> a(kBlockSize, 1), b(kBlockSize, 2);
    for (auto _ : state) {
        std::memmove(b.data(), a.data(), kBlockSize);
        benchmark::ClobberMemory();
    }
    SetBlockBytes(state);
}
void BM_FillMemByte(benchmark::State& state) {
    BlockMachine& m = Blocks();
    // Fills the whole block with the same byte value, 0x5A, that BM_Memset writes.
    for (auto _ : state) m.Run("fillmem", {1, 0x5A, double(kBlockSize), 0, 7});
    SetBlockBytes(state);
}
void BM_FillMemInteger(benchmark::State& state) {
    BlockMachine& m = Blocks();
    // The four bytes of this value differ, so the fill cannot be done by repeating a single byte
    // as memset does.
    for (auto _ : state) m.Run("fillmem", {1, 0x01020304, double(kBlockSize), 0, 1});
    SetBlockBytes(state);
}
void BM_Memset(benchmark::State& state) {
    std::vector<char> a(kBlockSize, 1);
    for (auto _ : state) {
        std::memset(a.data(), 0x5A, kBlockSize);
        benchmark::ClobberMemory();
    }
    SetBlockBytes(state);
}

BENCHMARK(BM_CopyMem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMemByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillMemInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);

}  // namespace
