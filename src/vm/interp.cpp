#include "vm/interp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/error_codes.h"
#include "vm/array_store_loop.h"
#include "vm/call.h"
#include "vm/func.h"
#include "common/latin1.h"
#include "vm/opcodes.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

// ------------------------------------------------------------------ conversions

const ScriptValue* ValueToNumber(const ScriptValue* v, ScriptValue* scratch) {
    switch (v->tt) {
    case TYPE_NUMBER: return v;
    case TYPE_NIL: SetNumber(scratch, 0); return scratch;
    case TYPE_STRING: {
        double d;
        if (StringToNumber(AsString(v)->Data(), &d)) {
            SetNumber(scratch, d);
            return scratch;
        }
        return nullptr;
    }
    default: return nullptr;
    }
}

namespace {

// An integral number below 10^14 in magnitude, other than -0: "%.14g"
// prints it as its plain decimal digits (the conversion is exact in that
// range; NaN fails the range test).
struct SmallIntegral {
    uint64_t magnitude;
    uint32_t length;  // digits, and the sign
    bool negative;
};

[[gnu::always_inline]] inline bool AsSmallIntegral(double d, SmallIntegral* out) {
    if (!(std::fabs(d) < 1e14)) return false;
    const int64_t n = static_cast<int64_t>(d);
    if (double(n) != d || (n == 0 && std::signbit(d))) return false;
    const uint64_t m = n < 0 ? uint64_t(-n) : uint64_t(n);
    // The digit count from the bit length (1233 / 4096 is just above
    // log10 2), one less when m is below the power of ten it suggests.
    static constexpr uint64_t kPowers[16] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000,
                                             100000000, 1000000000, 10000000000, 100000000000,
                                             1000000000000, 10000000000000, 100000000000000,
                                             1000000000000000};
    const uint32_t t = uint32_t(64 - __builtin_clzll(m | 1)) * 1233 >> 12;
    const uint32_t digits = t + 1 - (m < kPowers[t] ? 1u : 0u);
    *out = {m, digits + (n < 0 ? 1u : 0u), n < 0};
    return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the number's text into out[0..length).
[[gnu::always_inline]] inline void WriteSmallIntegral(const SmallIntegral& v, char* out) {
    char* p = out + v.length;
    uint64_t m = v.magnitude;
    // Four digits a step: only the division by 10^4 carries from one step
    // to the next; the two pairs of a step are worked out beside it.
    while (m >= 10000) {
        const uint64_t q = m / 10000;
        const uint32_t r = uint32_t(m - q * 10000);
        const uint32_t hi = r / 100, lo = r - hi * 100;
        p -= 4;
        std::memcpy(p, kDigitPairs + 2 * hi, 2);
        std::memcpy(p + 2, kDigitPairs + 2 * lo, 2);
        m = q;
    }
    if (m >= 100) {
        const uint32_t q = uint32_t(m) / 100;
        const uint32_t r = uint32_t(m) - q * 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * r, 2);
        m = q;
    }
    if (m >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * m, 2);
    } else {
        *--p = char('0' + m);
    }
    if (v.negative) out[0] = '-';
}

}  // namespace

// The machine's number text ("%.14g") into buf (64 bytes); its length.
size_t FormatNumber(double d, char* buf) {
    SmallIntegral v;
    if (AsSmallIntegral(d, &v)) {
        WriteSmallIntegral(v, buf);
        return v.length;
    }
    return size_t(std::snprintf(buf, 64, "%.14g", d));
}

int ToStringInPlace(ScriptState* L, ScriptValue* slot) {
    switch (slot->tt) {
    case TYPE_STRING: return 1;
    case TYPE_NUMBER: {
        char buf[64];
        const size_t n = FormatNumber(slot->v.n, buf);
        SetStringRef(slot, InternString(L, buf, n));
        return 1;
    }
    case TYPE_NIL: SetStringRef(slot, InternString(L, "", 0)); return 1;
    default: return 0;
    }
}

// ------------------------------------------------------------------ arithmetic

namespace {

inline uint32_t ShiftCount(double c) { return uint32_t(ToInt32Saturating(c)) & 0xFF; }

// Computes an arithmetic or bitwise event on two numbers.
double ArithNumbers(ScriptState* L, int event, double a, double b) {
    switch (event) {
    case EV_ADD: return a + b;
    case EV_SUB: return a - b;
    case EV_MUL: return a * b;
    case EV_DIV:
        if (b == 0) RaiseError(L, ERR_ZERODIVISION);
        return a / b;
    case EV_DIVINT:
    case EV_MOD: {
        int64_t x = ToInt32Saturating(a), y = ToInt32Saturating(b);
        if (y == 0) RaiseError(L, ERR_ZERODIVISION);
        // 64-bit, so that INT32_MIN / -1 is defined (2147483648, remainder 0).
        return double(event == EV_DIVINT ? x / y : x % y);
    }
    case EV_LSH: {
        uint32_t n = ShiftCount(b);
        return n >= 32 ? 0.0 : double(ToBitPattern(a) << n);
    }
    case EV_RSH: {
        uint32_t n = ShiftCount(b);
        return n >= 32 ? 0.0 : double(ToBitPattern(a) >> n);
    }
    case EV_OR: return double(ToBitPattern(a) | ToBitPattern(b));
    case EV_AND: return double(ToBitPattern(a) & ToBitPattern(b));
    case EV_XOR: return double(ToBitPattern(a) ^ ToBitPattern(b));
    case EV_POW: return std::pow(a, b);
    case EV_UNM: return -a;
    case EV_NOT: return double(~ToBitPattern(a));
    default: return 0;
    }
}

}  // namespace

void Arith(ScriptState* L, ScriptValue* result, const ScriptValue* a, const ScriptValue* b,
           int event) {
    ScriptValue ta, tb;
    const ScriptValue* na = ValueToNumber(a, &ta);
    const ScriptValue* nb = ValueToNumber(b, &tb);
    if (na && nb) {
        SetNumber(result, ArithNumbers(L, event, na->v.n, nb->v.n));
        return;
    }
    if (!CallBinaryMetamethod(L, a, b, result, event)) RaiseError(L, ERR_WRONGOP);
}

// ------------------------------------------------------------------ comparison

int CompareStrings(const ScriptString* ls, const ScriptString* rs, int caseFlag) {
    const char* l = ls->Data();
    size_t ll = ls->length;
    const char* r = rs->Data();
    size_t lr = rs->length;
    for (;;) {
        int temp = caseFlag ? std::strcmp(l, r) : StrICmp(l, r);
        if (temp != 0) return temp;
        size_t len = std::strlen(l);  // equal pieces up to a NUL
        if (len == ll) return len == lr ? 0 : -1;
        if (len == lr) return 1;
        ++len;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

namespace {

[[noreturn]] void MismatchError(ScriptState* L, const ScriptValue* a, const ScriptValue* b) {
    bool numStr = (a->tt == TYPE_NUMBER && b->tt == TYPE_STRING) ||
                  (a->tt == TYPE_STRING && b->tt == TYPE_NUMBER);
    RaiseError(L, numStr ? ERR_NUMSTRCMP : ERR_WRONGOP);
}

bool CallTruth(ScriptState* L, const ScriptValue* f, const ScriptValue* a, const ScriptValue* b) {
    CallMetamethodResult(L, f, a, b);
    const ScriptValue* r = L->top;
    return !(r->tt == TYPE_NIL || (r->tt == TYPE_NUMBER && r->v.n == 0));
}

}  // namespace

int EqualValues(ScriptState* L, const ScriptValue* a, const ScriptValue* b) {
    if (a->tt == TYPE_NIL || b->tt == TYPE_NIL) {
        const ScriptValue* o = a->tt == TYPE_NIL ? b : a;
        switch (o->tt) {
        case TYPE_NIL: return 1;
        case TYPE_NUMBER: return o->v.n == 0;
        case TYPE_STRING: return AsString(o)->Data()[0] == '\0';
        default: return 0;
        }
    }
    if (a->tt != b->tt) MismatchError(L, a, b);
    switch (a->tt) {
    case TYPE_NUMBER: return a->v.n == b->v.n;
    case TYPE_TABLE:
    case TYPE_USERDATA: {
        if (a->v.gc == b->v.gc) return 1;
        const ScriptValue* tm =
            GetEqualityMetamethod(L, GetMetatableOf(L, a), GetMetatableOf(L, b));
        if (!tm) return 0;
        return CallTruth(L, tm, a, b);
    }
    default: return RawEqualValues(a, b);
    }
}

int LessThan(ScriptState* L, const ScriptValue* a, const ScriptValue* b, int caseFlag) {
    if (a->tt == TYPE_NIL) {
        if (b->tt == TYPE_NUMBER) return 0 < b->v.n;
        if (b->tt == TYPE_STRING || b->tt == TYPE_NIL) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    if (b->tt == TYPE_NIL) {
        if (a->tt == TYPE_NUMBER) return a->v.n < 0;
        if (a->tt == TYPE_STRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) MismatchError(L, a, b);
    if (a->tt == TYPE_NUMBER) return a->v.n < b->v.n;
    if (a->tt == TYPE_STRING) return CompareStrings(AsString(a), AsString(b), caseFlag) < 0;
    int r = CallOrderMetamethod(L, a, b, EV_LT);
    if (r < 0) RaiseError(L, ERR_WRONGOP);
    return r;
}

int LessEqual(ScriptState* L, const ScriptValue* a, const ScriptValue* b) {
    if (a->tt == TYPE_NIL) {
        if (b->tt == TYPE_NUMBER) return 0 <= b->v.n;
        if (b->tt == TYPE_STRING) return 0;
        if (b->tt == TYPE_NIL) return 1;
        RaiseError(L, ERR_WRONGOP);
    }
    if (b->tt == TYPE_NIL) {
        if (a->tt == TYPE_NUMBER) return a->v.n <= 0;
        if (a->tt == TYPE_STRING) return 0;
        RaiseError(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) MismatchError(L, a, b);
    if (a->tt == TYPE_NUMBER) return a->v.n <= b->v.n;
    if (a->tt == TYPE_STRING) return CompareStrings(AsString(a), AsString(b), 1) <= 0;
    int r = CallOrderMetamethod(L, a, b, EV_LE);
    if (r >= 0) return r;
    r = CallOrderMetamethod(L, b, a, EV_LT);
    if (r < 0) RaiseError(L, ERR_WRONGOP);
    return !r;
}

// ------------------------------------------------------------------ concatenation

namespace {

char* ReserveScratch(ScriptState* L, size_t n) {
    ScriptGlobalState* g = L->global;
    if (n > g->scratchSize) {
        if (n < 32) n = 32;
        g->scratch = static_cast<char*>(ReallocateBlock(L, g->scratch, g->scratchSize, n));
        g->scratchSize = n;
    }
    return g->scratch;
}

inline bool AsStringOperand(ScriptState* L, ScriptValue* v) {
    return v->tt == TYPE_STRING || ToStringInPlace(L, v);
}

}  // namespace

namespace {

inline bool IsConcatOperand(const ScriptValue* v) {
    return v->tt == TYPE_STRING || v->tt == TYPE_NUMBER || v->tt == TYPE_NIL;
}

// Up to this many operands are joined without turning their numbers into
// strings of their own first: the numbers are formatted straight into the
// result.
constexpr int kDirectConcat = 16;

struct ConcatPiece {
    const char* data;
    size_t length;
};

}  // namespace

// The longest string a concatenation makes.
constexpr size_t kMaxConcatLength = 4294967293u;

void ConcatRange(ScriptState* L, int total, int last) {
    do {
        ScriptValue* top = L->base + last + 1;
        int n = 2;
        const bool direct = IsConcatOperand(top - 2) && IsConcatOperand(top - 1) &&
                            !(top[-1].tt == TYPE_STRING && AsString(top - 1)->length == 0) &&
                            top[-1].tt != TYPE_NIL;
        if (direct) {
            // Strings and numbers: the operands below join while they are
            // strings or numbers too; the registers keep their values.
            char numbers[kDirectConcat][64];
            ConcatPiece pieces[kDirectConcat];
            size_t length = 0;
            for (n = 0; n < total && n < kDirectConcat && IsConcatOperand(top - n - 1); ++n) {
                const ScriptValue* v = top - n - 1;
                ConcatPiece& p = pieces[n];
                if (v->tt == TYPE_STRING) {
                    p = {AsString(v)->Data(), AsString(v)->length};
                } else if (v->tt == TYPE_NUMBER) {
                    p = {numbers[n], FormatNumber(v->v.n, numbers[n])};
                } else {
                    p = {"", 0};
                }
                if (p.length > kMaxConcatLength - length) RaiseError(L, ERR_INTERNAL);
                length += p.length;
            }
            // Straight into the result: making it collects nothing, so the
            // operands' bytes stay where they are meanwhile.
            ScriptString* result = NewLooseStringToFill(L, length);
            char* out = result->Data();
            for (int i = n; i > 0; --i) {
                if (pieces[i - 1].length) std::memcpy(out, pieces[i - 1].data, pieces[i - 1].length);
                out += pieces[i - 1].length;
            }
            SetStringRef(top - n, result);
        } else {
            bool left = AsStringOperand(L, top - 2);
            bool right = left && AsStringOperand(L, top - 1);
            if (!left || !right) {
                if (!CallBinaryMetamethod(L, top - 2, top - 1, top - 2, EV_CONCAT))
                    RaiseError(L, ERR_CONCAT);
            } else if (AsString(top - 1)->length == 0) {
                // the left string stands for both
            } else {
                size_t length = AsString(top - 1)->length;
                for (n = 1; n < total && AsStringOperand(L, top - n - 1); ++n) {
                    size_t l = AsString(top - n - 1)->length;
                    if (l > kMaxConcatLength - length) RaiseError(L, ERR_INTERNAL);
                    length += l;
                }
                char* buffer = ReserveScratch(L, length);
                size_t at = 0;
                for (int i = n; i > 0; --i) {
                    const ScriptString* str = AsString(top - i);
                    std::memcpy(buffer + at, str->Data(), str->length);
                    at += str->length;
                }
                SetStringRef(top - n, NewLooseString(L, buffer, length));
            }
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

// ------------------------------------------------------------------ indexing

constexpr int kMaxTagLoop = 100;

const ScriptValue* GetTableValue(ScriptState* L, const ScriptValue* t, const ScriptValue* key,
                                 int depth) {
    for (int loop = depth;; ++loop) {
        if (loop > kMaxTagLoop) {
            SetErrorArgument(L, "#1");
            RaiseError(L, ERR_INTERNAL1);
        }
        const ScriptValue* tm;
        if (t->tt == TYPE_TABLE) {
            ScriptTable* h = AsTable(t);
            const ScriptValue* v = TableGet(h, key);
            if (v->tt != TYPE_NIL) return v;
            tm = FastMetamethod(L, h->metatable, EV_INDEX);
            if (!tm) return &NilObject;
        } else {
            tm = GetMetamethodByObject(L, t, EV_INDEX);
            if (tm->tt == TYPE_NIL) RaiseTypeError(L, t, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == TYPE_FUNCTION) {
            CallMetamethodResult(L, tm, t, key);
            return L->top;
        }
        t = tm;
    }
}

void SetTableValue(ScriptState* L, const ScriptValue* t, const ScriptValue* key,
                   const ScriptValue* value) {
    for (int loop = 0; loop < kMaxTagLoop; ++loop) {
        const ScriptValue* tm;
        if (t->tt == TYPE_TABLE) {
            ScriptTable* h = AsTable(t);
            ScriptValue v = *value;  // the table may be the value's home
            ScriptValue* slot = TableSet(L, h, key);
            // A store into a table known to have no __newindex does not read
            // the slot first: a fresh page of a big array is then faulted in
            // once, by the write.
            if (KnownWithoutMetamethod(h->metatable, EV_NEWINDEX) || slot->tt != TYPE_NIL ||
                !(tm = FastMetamethod(L, h->metatable, EV_NEWINDEX))) {
                KeepString(&v);
                *slot = v;
                return;
            }
        } else {
            tm = GetMetamethodByObject(L, t, EV_NEWINDEX);
            if (tm->tt == TYPE_NIL) RaiseTypeError(L, t, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == TYPE_FUNCTION) {
            ScriptValue f = *tm, tv = *t, kv = *key, vv = *value;
            EnsureStack(L, 4);
            ScriptValue* func = L->top;
            func[0] = f;
            func[1] = tv;
            func[2] = kv;
            func[3] = vv;
            L->top += 4;
            CallValue(L, func, 0);
            return;
        }
        t = tm;
    }
    SetErrorArgument(L, "#2");
    RaiseError(L, ERR_INTERNAL1);
}

// ------------------------------------------------------------------ the loop

namespace {

const std::atomic<int32_t> kNeverQuit{0};

inline int32_t LineOf(const FunctionProto* p, ptrdiff_t index) {
    if (!p->lineinfo || index < 0 || index >= p->sizelineinfo) return -1;
    return p->lineinfo[index];
}

// Line and count hooks before an instruction (pc is already past it).
void TraceExec(ScriptState* L, const Instruction* pc) {
    uint8_t mask = L->hookMask;
    CallFrameInfo* ci = L->ci;
    if (mask & HOOK_COUNT) {
        if (--L->hookCount == 0) {
            L->hookCount = L->baseHookCount;
            CallHook(L, EVENT_COUNT, -1);
            return;
        }
    }
    if (!(mask & HOOK_LINE)) return;
    const FunctionProto* p = static_cast<ScriptClosure*>(AsClosure(ci->base - 1))->proto;
    if (!L->hookInit) {
        // The first line event after the hook was set only starts the
        // tracking (the hook was set from a call out, which saved the
        // positions of all running records).
        L->hookInit = 1;
        return;
    }
    ptrdiff_t now = pc - p->code - 1;
    ptrdiff_t before = ci->savedPc - p->code - 1;
    int32_t line = LineOf(p, now);
    if (pc <= ci->savedPc || line != LineOf(p, before) || before < 0) {
        ci->savedPc = pc;
        CallHook(L, EVENT_LINE, line < 0 ? 0 : line);
        L->ci->savedPc = pc;
        return;
    }
    ci->savedPc = pc;
}

// CallHook(L, EVENT_LINE, line) written out for the interpreter's line
// tracking, which calls it for nearly every line a script runs.
[[gnu::always_inline]] inline void CallLineHook(ScriptState* L, int32_t line) {
    HookFunction hook = L->hook;
    if (!hook || !L->allowHook) return;
    if (L->stackLast - L->top <= kMinNativeStack) {
        CallHook(L, EVENT_LINE, line);  // the stack grows first
        return;
    }
    CallFrameInfo* ci = L->ci;
    ptrdiff_t top = SaveStack(L, L->top);
    ptrdiff_t ciTop = SaveStack(L, ci->top);
    ScriptDebugInfo info;
    info.event = EVENT_LINE;
    info.name = nullptr;
    info.nameWhat = nullptr;
    info.what = nullptr;
    info.source = nullptr;
    info.currentLine = line;
    info.upvalueCount = 0;
    info.lineDefined = 0;
    info.shortSource[0] = '\0';
    info.recordIndex = int32_t(ci - L->baseCi);
    ci->top = L->top + kMinNativeStack;
    L->allowHook = 0;
    int32_t error = 0;
    hook(L, &info, &error);
    L->allowHook = 1;
    L->ci->top = RestoreStack(L, ciTop);
    L->top = RestoreStack(L, top);
    if (error) ThrowError(L, uint32_t(error));
}

constexpr int32_t kServiceCommandWeight = 32;

// The host's service hook, when the back-edge count runs out. Like the
// line hook it gets native stack room above the running frame's top.
[[gnu::noinline]] void RunServiceHook(ScriptState* L) {
    ServiceHook hook = L->serviceHook;
    L->serviceCountdown = hook ? L->servicePeriod : kQuitPollPeriod;
    if (!hook || L->inService || !L->allowHook) return;
    EnsureStack(L, kMinNativeStack);
    CallFrameInfo* ci = L->ci;
    ptrdiff_t top = SaveStack(L, L->top);
    ptrdiff_t ciTop = SaveStack(L, ci->top);
    ci->top = L->top + kMinNativeStack;
    int32_t error = 0;
    {
        struct InService {
            ScriptState* L;
            explicit InService(ScriptState* s) : L(s) { L->inService = 1; }
            ~InService() { L->inService = 0; }
        } guard(L);
        hook(L, &error);
    }
    L->ci->top = RestoreStack(L, ciTop);
    L->top = RestoreStack(L, top);
    if (error) ThrowError(L, uint32_t(error));
}

// The slot of the node that holds a string key: the node's index becomes
// the constant's hint.
[[gnu::always_inline]] inline const ScriptValue* RememberNode(const ScriptTable* h, const ScriptValue* key,
                                                             const TableNode* node) {
    const_cast<ScriptValue*>(key)->hint = uint32_t(node - h->node);
    return &node->value;
}

// TableGetString for a loose name (never a constant the loader made, but
// code built by hand may hold one), remembering the node it is found at.
[[gnu::noinline]] const ScriptValue* FindLooseNameSlot(const ScriptTable* h, const ScriptValue* key) {
    const ScriptValue* v = TableGetString(h, AsString(key));
    if (v == &NilObject) return v;
    // String keys live in the node array only.
    return RememberNode(h, key, reinterpret_cast<const TableNode*>(reinterpret_cast<const char*>(v) -
                                                                 offsetof(TableNode, value)));
}

// The node holding the interned string `name` as its key in h, or null: the
// chain from the name's main position, compared by pointer (a table's
// string keys are interned, so the same name is the same string). The main
// position is always a node (a table without a hash part has the shared
// empty node).
[[gnu::always_inline]] inline const TableNode* NodeOfName(const ScriptTable* h, const ScriptString* name) {
    const TableNode* node = h->node + (name->hash & h->nodeMask);
    do {
        if (node->key.v.gc == name && node->key.tt == TYPE_STRING) return node;
        node = node->next;
    } while (node);
    return nullptr;
}

// The chain walk of a name (a string constant) that was not at the node its
// hint names: the value's slot, or &NilObject; a node found becomes the
// hint. Called: in the interpreter's loop, written out, it costs the loop
// more registers than it saves.
[[gnu::noinline]] const ScriptValue* FindNameSlot(const ScriptTable* h, const ScriptValue* key) {
    const ScriptString* const name = AsString(key);
    if (name->loose) [[unlikely]] return FindLooseNameSlot(h, key);
    const TableNode* node = NodeOfName(h, name);
    return node ? RememberNode(h, key, node) : &NilObject;
}

// The globals table's value slot for the name in the string constant `key`,
// or &NilObject. The constant's hint holds the node index the name was last
// found at: a hit costs one look at that node. The hint is masked into the
// range of the current node array and the node is checked before it is
// trusted (holding this very string as its key), so a table grown, shrunk or
// swapped for another since only costs the walk, which moves the hint.
[[gnu::always_inline]] inline const ScriptValue* GlobalSlot(const ScriptTable* h, const ScriptValue* key) {
    // The mask keeps a hint from a bigger node array in range.
    const TableNode* node = h->node + (key->hint & h->nodeMask);
    if (__builtin_expect(node->key.v.gc == key->v.gc && node->key.tt == TYPE_STRING, 1))
        return &node->value;
    return FindNameSlot(h, key);
}

// The same for a field name in a string constant and any table: the hint is
// the node the name was last found at in whatever table it was looked up in.
[[gnu::always_inline]] inline const ScriptValue* StringSlot(const ScriptTable* h, const ScriptValue* key) {
    return GlobalSlot(h, key);
}

// The slot of an integer key outside the array part, or &NilObject. The
// key 0, the first element of every list, lives in the hash part: its main
// position is looked at here, the chain walk is a call (other keys, or 0
// moved off its main position by a collision).
[[gnu::always_inline]] inline const ScriptValue* IntHashSlot(const ScriptTable* h, int32_t n) {
    if (n == 0) {
        const TableNode* node = ZeroKeyPosition(h);
        if (node->key.tt == TYPE_NUMBER && node->key.v.n == 0.0) [[likely]]
            return &node->value;
    }
    return TableGetIntHash(h, n);
}

// FastMetamethod(L, mt, EV_INDEX) without a call: the node "__index" was
// last found at in a metatable is tried first (it is mostly the same node in
// every class), and the flags only when that node holds something else. An
// absent "__index" sets the metatable's flag as FastMetamethod does.
[[gnu::always_inline]] inline const ScriptValue* IndexMetamethod(ScriptGlobalState* g, ScriptTable* mt) {
    const ScriptString* const name = g->eventNames[EV_INDEX];
    const TableNode* node = mt->node + (g->indexHint & mt->nodeMask);
    if (node->key.v.gc == name && node->key.tt == TYPE_STRING && node->value.tt != TYPE_NIL) [[likely]]
        return &node->value;
    if (mt->flags & (1u << EV_INDEX)) return nullptr;
    node = NodeOfName(mt, name);
    if (!node || node->value.tt == TYPE_NIL) {
        mt->flags |= uint8_t(1u << EV_INDEX);
        return nullptr;
    }
    g->indexHint = uint32_t(node - mt->node);
    return &node->value;
}

// GetTableValue(L, t, key, 0) for a table and a string constant key while
// every step finds the value or a table in __index: the value's slot (the
// nil object when the chain ends without one). Each table is searched from
// the name's main position; with kPastTable the caller has searched h
// itself already and the walk starts at its __index. Null when a step needs
// the general way (a loose name, an __index that is a function or no table,
// a long chain), which then starts over; nothing here calls out or raises.
template <bool kPastTable>
[[gnu::noinline]] const ScriptValue* IndexChain(ScriptState* L, const ScriptTable* h, const ScriptValue* key) {
    const ScriptString* const name = AsString(key);
    if (name->loose) [[unlikely]] return nullptr;
    if (!kPastTable) {
        const TableNode* node = NodeOfName(h, name);
        if (node && node->value.tt != TYPE_NIL) return &node->value;
    }
    ScriptGlobalState* const g = L->global;
    // The object and kMaxTagLoop tables past it, as GetTableValue reads.
    for (int step = 0; step < kMaxTagLoop; ++step) {
        ScriptTable* const mt = h->metatable;
        if (!mt) return &NilObject;
        const ScriptValue* const tm = IndexMetamethod(g, mt);
        if (!tm) return &NilObject;
        if (tm->tt != TYPE_TABLE) return nullptr;
        h = AsTable(tm);
        const TableNode* node = NodeOfName(h, name);
        if (node && node->value.tt != TYPE_NIL) return &node->value;
    }
    return nullptr;
}

// Whether the 9-bit RK field at the bottom of `field` names a constant.
[[gnu::always_inline]] inline bool IsConstantOperand(uint32_t field) {
    return (field & 0x1FF0u) >= kRKConstant * sizeof(ScriptValue);
}

static_assert(sizeof(ScriptValue) == 16, "operand offsets are 16 times the field");

[[gnu::always_inline]] inline ScriptValue* SlotAt(ScriptValue* base, uint32_t offset) {
    return reinterpret_cast<ScriptValue*>(reinterpret_cast<char*>(base) + offset);
}

// RK operand from its byte offset: a register below kRKConstant, else a constant.
template <bool kMostlyRegister>
[[gnu::always_inline]] inline const ScriptValue* RKOperand(const ScriptValue* base, const ScriptValue* k,
                                                         uint32_t offset) {
    constexpr uint32_t kFirstConstant = kRKConstant * sizeof(ScriptValue);
    const bool constant = kMostlyRegister ? __builtin_expect(offset >= kFirstConstant, 0)
                                          : offset >= kFirstConstant;
    if (constant)
        return reinterpret_cast<const ScriptValue*>(reinterpret_cast<const char*>(k) +
                                                    (offset - kFirstConstant));
    return reinterpret_cast<const ScriptValue*>(reinterpret_cast<const char*>(base) + offset);
}

// The constant an RK field names, from the field's byte offset (at least
// kRKConstant * 16).
[[gnu::always_inline]] inline const ScriptValue* ConstantAt(const ScriptValue* k, uint32_t offset) {
    return reinterpret_cast<const ScriptValue*>(reinterpret_cast<const char*>(k) + offset -
                                                kRKConstant * sizeof(ScriptValue));
}

// The bitwise operand of d (see ToBitPattern) where the conversion is a
// truncation: non-negative numbers below 2^32, negative ones above -2^31 - 1.
// False for anything else (the saturating ends, NaN).
[[gnu::always_inline]] inline bool QuickBitPattern(double d, uint32_t* out) {
    if (d >= 0 && d < 4294967296.0) {
        *out = uint32_t(d);
        return true;
    }
    if (d < 0 && d > -2147483649.0) {
        *out = uint32_t(int32_t(d));
        return true;
    }
    return false;
}

// Both values numbers: one test of the two types.
[[gnu::always_inline]] inline bool BothNumbers(const ScriptValue* a, const ScriptValue* b) {
    return ((a->tt ^ TYPE_NUMBER) | (b->tt ^ TYPE_NUMBER)) == 0;
}

// memcpy for the short pieces concatenation mostly copies, without a call.
[[gnu::always_inline]] inline void CopyShort(char* dst, const char* src, size_t n) {
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// NewLooseStringToFill for a concatenation's result, with a block the
// program freed lately (the common case for short results) taken here.
[[gnu::always_inline]] inline ScriptString* NewConcatResult(ScriptState* L, size_t length) {
    const size_t size = StringSize(length);
    ScriptGlobalState* g = L->global;
    if (size <= kSmallBlockMax) [[likely]] {
        if (void* p = TakeCachedBlock(g, size)) [[likely]] {
            ScriptString* s = StartYoungString(p, length, g->youngStrings);
            g->youngStrings = s;
            return s;
        }
    }
    return NewLooseStringToFill(L, length);
}

// One operand of a two-operand concatenation: a string's bytes, or a
// number's text (integral ones kept as their digits until written).
struct ConcatOperand {
    const char* data = nullptr;
    uint32_t length = 0;
    bool digits = false;
    SmallIntegral number;
    char text[64];

    // False for anything but a string or a number.
    [[gnu::always_inline]] bool Take(const ScriptValue* v) {
        if (v->tt == TYPE_STRING) {
            data = AsString(v)->Data();
            length = AsString(v)->length;
            return true;
        }
        if (v->tt != TYPE_NUMBER) return false;
        if (AsSmallIntegral(v->v.n, &number)) {
            digits = true;
            length = number.length;
        } else {
            length = uint32_t(FormatNumber(v->v.n, text));
            data = text;
        }
        return true;
    }
    [[gnu::always_inline]] void Write(char* out) const {
        if (digits) WriteSmallIntegral(number, out);
        else CopyShort(out, data, length);
    }
};

// A record making a call from script code keeps the CALL instruction (pc
// is past it) and the one after it: one 8-byte copy from the code.
[[gnu::always_inline]] inline void KeepCallAndNext(CallFrameInfo* ci, const Instruction* pc) {
    static_assert(offsetof(CallFrameInfo, nextInstr) == offsetof(CallFrameInfo, callInstr) + 4);
    uint64_t pair;
    std::memcpy(&pair, pc - 1, 8);
    std::memcpy(&ci->callInstr, &pair, 8);
}

// Clears the registers of a new frame from p up to its top (all sixteen
// bytes of each: one store a register); nothing at or above the top is
// touched, where the caller may keep values. Two to four registers, the
// common case, take the first two and the last two stores, which may
// overlap; more go four at a time, the last four stores ending at the top
// (overlapping the ones before); one register takes one store. The empty
// asm keeps the compiler from making the stores a call of memset.
[[gnu::always_inline]] inline void ClearAbove(ScriptValue* p, ScriptValue* top) {
    // Two to four registers: one unsigned test of the byte distance.
    const size_t bytes = size_t(reinterpret_cast<char*>(top) - reinterpret_cast<char*>(p));
    if (bytes - 2 * sizeof(ScriptValue) <= 2 * sizeof(ScriptValue)) [[likely]] {
        p[0] = ScriptValue{};
        p[1] = ScriptValue{};
        top[-2] = ScriptValue{};
        top[-1] = ScriptValue{};
    } else if (p + 4 < top) {
        for (; p + 4 < top; p += 4) {
            asm("" : "+r"(p));
            p[0] = ScriptValue{};
            p[1] = ScriptValue{};
            p[2] = ScriptValue{};
            p[3] = ScriptValue{};
        }
        top[-4] = ScriptValue{};
        top[-3] = ScriptValue{};
        top[-2] = ScriptValue{};
        top[-1] = ScriptValue{};
    } else if (p < top) {
        *p = ScriptValue{};
    }
}

// A new record's state, its attention bits and tail-call count cleared with
// it: one store.
[[gnu::always_inline]] inline void StartRecord(CallFrameInfo* ci, uint16_t state) {
    static_assert(offsetof(CallFrameInfo, attention) == offsetof(CallFrameInfo, state) + 2 &&
                  offsetof(CallFrameInfo, tailCalls) == offsetof(CallFrameInfo, state) + 4);
    static_assert(std::endian::native == std::endian::little, "the state is the lowest part");
    const uint64_t all = state;
    std::memcpy(&ci->state, &all, 8);
}

// A running record with no attention bits: one load and one test.
[[gnu::always_inline]] inline bool RunningPlain(const CallFrameInfo* ci) {
    uint32_t both;
    std::memcpy(&both, &ci->state, 4);
    return both == CI_RUNNING;
}

// The results the call a record is making wants (-1: all).
inline int WantedResults(const CallFrameInfo* ci) { return int(GetC(ci->callInstr)) - 1; }

// A record making a script CALL that wants no result (C 1).
[[gnu::always_inline]] inline bool CallingForNone(const CallFrameInfo* ci) {
    return (ci->state & CI_CALLING) && WantedResults(ci) == 0;
}

// Two strings or numbers, the right one not empty: joined here as
// ConcatRange joins them, the result in l and in ra; false, with nothing
// done, for anything else. Integral numbers are written straight into the
// result.
[[gnu::noinline]] bool JoinTwoOperands(ScriptState* L, ScriptValue* l, ScriptValue* ra) {
    ConcatOperand lo, ro;
    if (!lo.Take(l) || !ro.Take(l + 1) || ro.length == 0 || size_t(lo.length) + ro.length > kMaxConcatLength)
        return false;
    ScriptString* s = NewConcatResult(L, size_t(lo.length) + ro.length);
    lo.Write(s->Data());
    ro.Write(s->Data() + lo.length);
    SetStringRef(l, s);
    SetStringRef(ra, s);
    return true;
}

// The eight decimal digits of m < 10^8, zero-padded, as the bytes of a word
// (the first digit in the lowest byte), before '0' is added: the halves,
// quarters and eighths are split in parallel, each lane dividing by 100 or
// 10 with a multiply and a shift that are exact in the lane's range.
[[gnu::always_inline]] inline uint64_t EightDigitBytes(uint32_t m) {
    const uint32_t high = m / 10000;
    uint64_t x = high | (uint64_t(m - high * 10000) << 32);
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
    x = hundreds | ((x - hundreds * 100) << 16);
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((x - tens * 10) << 8);
}

// JoinTwoOperands for the most common join, a string of at most 16 bytes
// and a whole number in [0, 10^8): false, with nothing done, for anything
// else. With a block of the result's class freed lately it calls nothing
// and works in the interpreter's loop without spilling the loop's
// registers; without one it takes a block from the allocator (which may
// raise ERR_MEM: the caller saved the position).
[[gnu::always_inline]] inline bool JoinStringAndCount(ScriptState* L, ScriptValue* l, ScriptValue* ra) {
    static_assert(kMaxConcatLength >= 16 + 8 && kSmallBlockMax >= sizeof(ScriptString) + 16 + 8 + 1);
    static_assert(sizeof(ScriptString) >= 8, "a short prefix's word starts in the header");
    if (l->tt != TYPE_STRING || l[1].tt != TYPE_NUMBER) return false;
    const double d = l[1].v.n;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // One unsigned test for 0 <= d < 10^8 that -0 (sign bit set) and NaN fail.
    if (bits >= 0x4197D78400000000ull) return false;
    const uint32_t m = uint32_t(d);
    if (double(m) != d) return false;
    const uint64_t digitBytes = EightDigitBytes(m);
    // The leading zero digits are the lowest zero bytes; 0 keeps one digit.
    const uint32_t digits = 8 - (uint32_t(__builtin_ctzll(digitBytes | (uint64_t(1) << 56))) >> 3);
    const ScriptString* const ls = AsString(l);
    const uint32_t left = ls->length;
    if (left > 16) return false;
    const size_t length = size_t(left) + digits;
    const size_t size = StringSize(length);
    ScriptGlobalState* g = L->global;
    void* block = TakeCachedBlock(g, size);
    // Past the blocks freed lately (a minor collection frees more than the
    // class keeps at hand), one from the class's chunks.
    if (!block) [[unlikely]] block = ReallocateBlock(L, nullptr, 0, size);
    // Whole words, each ending where its piece ends, written in this order:
    // the digits (the bytes before them, in the prefix or the header, are
    // written over next); the prefix's last eight bytes (with the source's
    // header bytes before a short one: every string block holds at least
    // its header and 8 bytes, and those of more than 7 bytes 16); then the
    // header over anything that landed in it.
    char* out = static_cast<ScriptString*>(block)->Data();
    const char* from = ls->Data();
    const uint64_t text = digitBytes + 0x3030303030303030ull;
    std::memcpy(out + length - 8, &text, 8);
    uint64_t piece;
    if (left > 8) {
        std::memcpy(&piece, from, 8);
        std::memcpy(out, &piece, 8);
    }
    std::memcpy(&piece, from + left - 8, 8);
    std::memcpy(out + left - 8, &piece, 8);
    ScriptString* s = StartYoungString(block, length, g->youngStrings);
    g->youngStrings = s;
    SetStringRef(l, s);
    SetStringRef(ra, s);
    return true;
}

// Return addresses of frames at or above recordIndex die with them.
inline void DropGosubEntries(ScriptGlobalState* g, int32_t recordIndex) {
    while (g->gosubDepth > 0 && g->gosub[g->gosubDepth - 1].recordIndex >= recordIndex)
        g->gosubDepth--;
}

void PushGosub(ScriptState* L, const FunctionProto* p, int32_t returnPc) {
    ScriptGlobalState* g = L->global;
    if (g->gosubDepth >= kGosubDepth) RaiseError(L, ERR_INTERNAL);
    g->gosub[g->gosubDepth++] = {int32_t(L->ci - L->baseCi), p, returnPc};
    L->ci->attention |= CI_GOSUB;
}

void FormatKeyArgument(ScriptState* L, const ScriptValue* key) {
    char buf[64];
    if (key->tt == TYPE_STRING) {
        std::string s = "\"";
        s += AsString(key)->Data();
        s += "\"";
        SetErrorArgument(L, s.c_str());
        return;
    }
    if (key->tt == TYPE_NUMBER) std::snprintf(buf, sizeof buf, "%g", key->v.n);
    else if (key->tt == TYPE_BOOLEAN) std::snprintf(buf, sizeof buf, "%g", double(key->v.b));
    else if (key->tt == TYPE_NIL) std::snprintf(buf, sizeof buf, "%g", 0.0);
    else std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(key->v.gc));
    SetErrorArgument(L, buf);
}

void DefaultCommandError(ScriptState* L, uint32_t code) {
    if (L->global->host.handleCommandError) L->global->host.handleCommandError(L, code);
    else RaiseError(L, code);
}

}  // namespace

namespace {

// A quit request: unwinds the frames of this invocation down to its entry
// (record entryIndex), dropping their Gosub entries and closing their
// upvalues.
[[gnu::noinline]] void UnwindForQuit(ScriptState* L, ptrdiff_t entryIndex) {
    ScriptGlobalState* g = L->global;
    while (L->ci - L->baseCi > entryIndex) {
        DropGosubEntries(g, int32_t(L->ci - L->baseCi));
        CloseUpvalues(L, L->ci->base);
        L->ci--;
    }
    DropGosubEntries(g, int32_t(entryIndex));
    CloseUpvalues(L, L->ci->base);
    L->ci->state = CI_SAVEDPC;
    L->base = L->ci->base;
}

// A tail call that entered a script function: the callee's frame (L->ci)
// replaces the calling one.
[[gnu::noinline]] void ReplaceFrameForTailCall(ScriptState* L) {
    CallFrameInfo* callee = L->ci;
    CallFrameInfo* cur = callee - 1;
    DropGosubEntries(L->global, int32_t(cur - L->baseCi));
    if (L->openUpvalues) CloseUpvalues(L, cur->base);
    ScriptValue* func = callee->base - 1;
    ScriptValue* dest = cur->base - 1;
    ptrdiff_t n = L->top - func;
    for (ptrdiff_t j = 0; j < n; ++j) dest[j] = func[j];
    cur->base = dest + 1;
    cur->top = dest + (callee->top - func);
    L->top = dest + n;
    L->base = cur->base;
    cur->savedPc = callee->savedPc;
    cur->state = CI_SAVEDPC;
    cur->attention = 0;  // its upvalues are closed, its Gosub entries gone
    cur->tailCalls++;
    L->ci = cur;
}

// A command's jump request (status) made from the call before pc in proto:
// pushes the Gosub return and gives the instruction to go on at; raises
// ERR_FUNCJMP when the target is outside the code or the request came from
// another function than the labels'.
[[gnu::noinline]] const Instruction* TakeCommandJump(ScriptState* L, const FunctionProto* proto, const Instruction* pc,
                                                     uint32_t status) {
    ScriptGlobalState* g = L->global;
    int32_t here = int32_t(pc - proto->code);
    int32_t ret = status == kJumpAfterCall ? here : here - 2;
    int64_t target = int64_t(here) + CommandJumpOffset;
    if (ret < 0 || target < 0 || target >= proto->sizecode || (g->labelFunction && g->labelFunction != proto))
        RaiseError(L, ERR_FUNCJMP);
    PushGosub(L, proto, ret);
    return proto->code + target;
}

// The interpreter's handler addresses by an instruction's low byte: the
// handler of its six-bit opcode, four times over. Opcodes past the
// specialised forms go to `undefined`.
struct DispatchTable {
    const void* entry[256];
};

DispatchTable MakeDispatchTable(std::initializer_list<const void*> generic,
                                std::initializer_list<const void*> specialised, const void* undefined) {
    DispatchTable t;
    const void* const* g = generic.begin();
    const void* const* s = specialised.begin();
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t six = op & 0x3F;
        t.entry[op] = six < NUM_OPCODES ? g[six] : six < OP_END_SPECIALISED ? s[six - NUM_OPCODES] : undefined;
    }
    return t;
}

}  // namespace

ScriptValue* ExecuteBytecode(ScriptState* L) {
    ScriptGlobalState* g = L->global;
    const std::atomic<int32_t>* quit = g->host.quitRequest ? g->host.quitRequest : &kNeverQuit;
    const ptrdiff_t entryIndex = L->ci - L->baseCi;
    const Instruction* pc;
    ScriptValue* base;
    CallFrameInfo* frame;  // L->ci of the running function; reloaded after calls
    Instruction i;
    ScriptValue* ra;
    // The table instructions are dispatched through: kAttend, whose every
    // entry leads to the hook and quit handling, while line or count hooks
    // are on or a quit was requested; kDispatch otherwise, so that the plain
    // path tests nothing per instruction. Hooks are set and quits requested
    // only by what the interpreter calls out to (commands, hooks,
    // metamethods, finalizers), so the choice is made again after every call
    // out, and at back-edges and calls for a quit requested from elsewhere.
    const void* const* dispatch;
    // Dispatch through a table of label addresses (GCC and Clang): every
    // handler ends in its own copy of the fetch and the indirect jump.
    // Indexed by the instruction's low byte: the opcode is its low six
    // bits, so the 64 handlers repeat four times (a byte load of the index
    // saves the mask). Built on the first call, from the generic opcodes'
    // handlers and the specialised forms' (fast_forms.inc).
    static const DispatchTable kDispatchTable = MakeDispatchTable(
        {
            &&L_MOVE, &&L_LOADK, &&L_LOADBOOL, &&L_LOADNIL,
            &&L_GETUPVAL, &&L_GETGLOBAL, &&L_GETTABLE, &&L_SETGLOBAL,
            &&L_SETUPVAL, &&L_SETTABLE, &&L_NEWTABLE, &&L_ADD,
            &&L_SUB, &&L_MUL, &&L_DIV, &&L_DIVINT,
            &&L_MOD, &&L_LSH, &&L_RSH, &&L_OR,
            &&L_AND, &&L_XOR, &&L_POW, &&L_UNM,
            &&L_NOT, &&L_BNOT, &&L_CONCAT, &&L_JMP,
            &&L_EQ, &&L_LT, &&L_LE, &&L_TEST,
            &&L_CALL, &&L_TAILCALL, &&L_RETURN, &&L_FORLOOP,
            &&L_TFORLOOP, &&L_TFORPREP, &&L_SETLIST, &&L_SETLISTO,
            &&L_CLOSE, &&L_CLOSURE, &&L_SELF,
        },
        {
#define TB_SPECIALISED(name, generic, shape) &&L_##name,
#include "vm/fast_forms.inc"
#undef TB_SPECIALISED
        },
        &&L_UNDEFINED);
    const void* const* const kDispatch = kDispatchTable.entry;
#define ATTEND8 &&attend, &&attend, &&attend, &&attend, &&attend, &&attend, &&attend, &&attend
#define ATTEND64 ATTEND8, ATTEND8, ATTEND8, ATTEND8, ATTEND8, ATTEND8, ATTEND8, ATTEND8
    static const void* const kAttend[256] = {ATTEND64, ATTEND64, ATTEND64, ATTEND64};
#undef ATTEND64
#undef ATTEND8
#define ATTENTION()                                                                       \
    (dispatch = ((L->hookMask & (HOOK_LINE | HOOK_COUNT)) | quit->load(std::memory_order_relaxed)) \
                    ? kAttend                                                             \
                    : kDispatch)

// The running function and its prototype: the record keeps it while the
// record runs, so that no register is held for it across a call.
#define CL() (frame->closure)

callentry:
    if (L->hookMask & HOOK_CALL) CallHook(L, EVENT_CALL, -1);
retentry:
    frame = L->ci;
    frame->state = CI_RUNNING;
    pc = frame->savedPc;
    base = L->base;
    {
        auto* const entered = static_cast<ScriptClosure*>(AsClosure(base - 1));
        frame->closure = entered;
        frame->k = entered->k;
    }
    ATTENTION();

// Operands are taken from the instruction as byte offsets (the field
// shifted to 16 times its value), which saves a shift each.
#define RA() SlotAt(base, (i >> 20) & 0xFF0u)
#define RB() SlotAt(base, (i >> 11) & 0x1FF0u)
// B operands are mostly registers: that path is laid out straight on.
#define RKB() RKOperand<true>(base, frame->k, (i >> 11) & 0x1FF0u)
#define KBx() reinterpret_cast<const ScriptValue*>(reinterpret_cast<const char*>(frame->k) + ((i >> 2) & 0x3FFFF0u))
#define RKC() RKOperand<false>(base, frame->k, (i >> 2) & 0x1FF0u)
// Operands whose kind a specialised opcode fixes: C a register, B or C a
// constant (the field minus kRKConstant indexes the constants).
#define RC() SlotAt(base, (i >> 2) & 0x1FF0u)
#define KB() ConstantAt(frame->k, (i >> 11) & 0x1FF0u)
#define KC() ConstantAt(frame->k, (i >> 2) & 0x1FF0u)
// The record's savedPc is stored only where something may look at it: before
// anything that can raise, call, collect or run a hook (SAVEPC, PROTECT), and
// on every instruction while line or count hooks are on.
#define SAVEPC() (frame->savedPc = pc)
#define RELOAD(x)       \
    do {                \
        x;              \
        base = L->base; \
        frame = L->ci;  \
        ATTENTION();    \
    } while (0)
#define PROTECT(x)      \
    do {                \
        SAVEPC();       \
        x;              \
        base = L->base; \
        frame = L->ci;  \
        ATTENTION();    \
    } while (0)
#define DOJUMP(instr) (pc += GetJump(instr) + 1)
// Loop back-edges and script calls count down to the host's service hook.
// Without a service hook the count still runs out now and then, so that a
// quit requested from outside the interpreter's calls is seen.
#define SERVICE()                                                   \
    do {                                                            \
        if (--L->serviceCountdown < 0) PROTECT(RunServiceHook(L));  \
    } while (0)

// A collection point after an allocation, with savedPc stored: only a
// collection that is due calls out (and so reloads the frame).
#if defined(TB_GC_STRESS) && TB_GC_STRESS
#define CHECKGC() PROTECT(CheckGC(L))
#else
#define CHECKGC()                                                            \
    do {                                                                     \
        if (g->bytesInUse >= g->gcTrigger) [[unlikely]] PROTECT(CollectWhenDue(L)); \
    } while (0)
#endif

// With line or count hooks on, the record's savedPc holds the position after
// the running instruction at every step (the line tracking compares against
// it before it moves on); otherwise it is saved where it may be looked at.
#define NEXT()                         \
    do {                               \
        i = *pc++;                     \
        ra = RA();                     \
        goto* dispatch[i & 0xFF];  \
    } while (0)

// An instruction already in i, with pc past it.
#define DISPATCH_FETCHED()             \
    do {                               \
        ra = RA();                     \
        goto* dispatch[i & 0xFF];  \
    } while (0)

// A test followed by its jump: the jump is taken, or skipped. Each way
// dispatches its next instruction from a jump of its own (the asm texts
// differ, so the compiler keeps the two apart): a loop test or a recursion's
// end test mostly goes on to the same instruction each way, which each
// jump then predicts by itself.
#define BRANCH(taken)                  \
    do {                               \
        if (taken) {                   \
            DOJUMP(*pc);               \
            asm("# jump taken");       \
            NEXT();                    \
        }                              \
        pc++;                          \
        asm("# jump skipped");         \
        NEXT();                        \
    } while (0)

    NEXT();

attend:
    // Through kAttend: i is fetched and pc is past it.
    if (quit->load(std::memory_order_relaxed) != 0) goto stop;
    if (!(L->hookMask & (HOOK_LINE | HOOK_COUNT))) {
        dispatch = kDispatch;
        goto* kDispatch[i & 0xFF];
    }
{
    // Same line, moving forward: only the tracked position advances.
    CallFrameInfo* ci = frame;
    const FunctionProto* const proto = CL()->proto;
    const Instruction* prev = ci->savedPc;
    if (L->hookMask == HOOK_LINE && L->hookInit && proto->sizelineinfo == proto->sizecode) {
        // The line hook alone: a new line, or a jump back, is an event.
        const int32_t* lines = proto->lineinfo;
        int32_t line = lines[pc - proto->code - 1];
        ci->savedPc = pc;
        if (pc <= prev || prev <= proto->code || line != lines[prev - proto->code - 1])
            RELOAD(CallLineHook(L, line));
    } else {
        RELOAD(TraceExec(L, pc));
    }
    frame->savedPc = pc;
    ra = RA();
    goto* kDispatch[i & 0xFF];
}

stop:
    UnwindForQuit(L, entryIndex);
    return nullptr;

    {
        L_MOVE: CopyCell(ra, RB()); NEXT();
        L_LOADK: *ra = *KBx(); NEXT();
        L_LOADBOOL:
            SetNumber(ra, double(GetB(i)));
            if (GetC(i)) pc++;
            NEXT();
        L_LOADNIL: {
            for (ScriptValue *p = ra, *rb = RB(); p <= rb; ++p) SetNil(p);
            NEXT();
        }
        L_GETUPVAL: *ra = *CL()->Upvalues()[GetB(i)]->v; NEXT();
        L_GETGLOBAL: {
            const ScriptValue* key = KBx();
            if (CL()->globals.tt == TYPE_TABLE) [[likely]] {
                // GlobalSlot written out, so that a hit copies the value
                // straight from its node.
                const ScriptTable* const h = AsTable(&CL()->globals);
                const TableNode* const node = h->node + (key->hint & h->nodeMask);
                if (__builtin_expect(node->key.v.gc == key->v.gc && node->key.tt == TYPE_STRING, 1)) {
                    if (node->value.tt != TYPE_NIL) [[likely]] {
                        *ra = node->value;
                        NEXT();
                    }
                } else if (const ScriptValue* v = FindNameSlot(h, key); v->tt != TYPE_NIL) {
                    *ra = *v;
                    NEXT();
                }
            }
            ScriptValue globals = CL()->globals;
            const ScriptValue* v;
            PROTECT(v = GetTableValue(L, &globals, key, 0));
            base[GetA(i)] = *v;
            NEXT();
        }
        L_GETTABLE: {
            // A field name in a constant, mostly: its hint finds the node at
            // once, and a field inherited through __index tables is read
            // along the chain.
            ScriptValue* const rb = RB();
            const ScriptValue* key;
            if (IsConstantOperand(i >> 2)) {
                key = KC();
                if (rb->tt == TYPE_TABLE && key->tt == TYPE_STRING) [[likely]] {
                    const ScriptTable* const h = AsTable(rb);
                    const ScriptValue* v = StringSlot(h, key);
                    if (v->tt != TYPE_NIL) [[likely]] {
                        *ra = *v;
                        NEXT();
                    }
                    v = IndexChain<true>(L, h, key);
                    if (v && v->tt != TYPE_NIL) {
                        *ra = *v;
                        NEXT();
                    }
                    goto gettablegeneral;
                }
            } else {
                key = RC();
            }
            if (rb->tt == TYPE_TABLE) [[likely]] {
                const ScriptTable* h = AsTable(rb);
                const ScriptValue* v;
                if (key->tt == TYPE_STRING) {
                    v = TableGetString(h, AsString(key));
                } else if (int32_t n; key->tt == TYPE_NUMBER && NumberToInt(key->v.n, &n)) {
                    // Integers outside the array part (0, the first key of
                    // every list, among them) are looked up in the hash part
                    // at once.
                    // The array part's read has its own exit.
                    if (uint32_t(n) - 1u < uint32_t(h->sizearray)) [[likely]] {
                        v = &h->array[n - 1];
                        if (v->tt != TYPE_NIL) [[likely]] {
                            *ra = *v;
                            NEXT();
                        }
                        goto gettablegeneral;
                    }
                    v = IntHashSlot(h, n);
                } else {
                    v = TableGet(h, key);
                }
                if (v->tt != TYPE_NIL) [[likely]] {
                    *ra = *v;
                    NEXT();
                }
            }
        }
        gettablegeneral: {
            const ScriptValue* v;
            PROTECT(v = GetTableValue(L, RB(), RKC(), 0));
            if (v == &NilObject) {
                FormatKeyArgument(L, RKC());
                RaiseError(L, ERR_FIELDINIT);
            }
            base[GetA(i)] = *v;
            NEXT();
        }
        L_SETGLOBAL: {
            const ScriptValue* key = KBx();
            if (CL()->globals.tt == TYPE_TABLE) {
                ScriptTable* h = AsTable(&CL()->globals);
                auto* v = const_cast<ScriptValue*>(GlobalSlot(h, key));
                if (v->tt != TYPE_NIL) {
                    h->flags = 0;
                    KeepString(ra);
                    CopyCell(v, ra);
                    NEXT();
                }
            }
            ScriptValue globals = CL()->globals;
            PROTECT(SetTableValue(L, &globals, key, ra));
            NEXT();
        }
        L_SETUPVAL:
            KeepString(ra);
            CopyCell(CL()->Upvalues()[GetB(i)]->v, ra);
            NEXT();
        L_SETTABLE: {
            // A field named by a constant: one that holds a value is stored
            // at once (no __newindex to ask), a new field of a table without
            // __newindex gets its node at once (a rehash may raise ERR_MEM);
            // anything else goes the general way below.
            const ScriptValue* key;
            if (IsConstantOperand(i >> 11)) {
                key = KB();
                if (ra->tt == TYPE_TABLE && key->tt == TYPE_STRING) [[likely]] {
                    ScriptTable* const h = AsTable(ra);
                    auto* const slot = const_cast<ScriptValue*>(StringSlot(h, key));
                    if (slot->tt != TYPE_NIL) [[likely]] {
                        h->flags = 0;
                        KeepString(RKC());
                        CopyCell(slot, RKC());
                        NEXT();
                    }
                    if (slot == &NilObject && (!h->metatable || KnownWithoutMetamethod(h->metatable, EV_NEWINDEX))) {
                        SAVEPC();
                        ScriptValue* fresh = TableNewStringKey(L, h, AsString(key));
                        KeepString(RKC());
                        CopyCell(fresh, RKC());
                        NEXT();
                    }
                }
            } else {
                key = RB();
            }
            if (ra->tt == TYPE_TABLE) {
                ScriptTable* h = AsTable(ra);
                ScriptValue* slot = nullptr;
                int32_t n;
                if (key->tt == TYPE_NUMBER) {
                    if (NumberToInt(key->v.n, &n)) {
                        if (uint32_t(n) - 1u < uint32_t(h->sizearray)) {
                            slot = &h->array[n - 1];
                            if (RKC()->tt == TYPE_NIL) [[unlikely]] LowerListPrefix(h, n - 1);
                        } else if (const ScriptValue* v = IntHashSlot(h, n); v != &NilObject) {
                            slot = const_cast<ScriptValue*>(v);
                        }
                    }
                } else if (key->tt == TYPE_STRING) {
                    const ScriptValue* v = IsConstantOperand(i >> 11) ? StringSlot(h, key)
                                                                      : TableGetString(h, AsString(key));
                    if (v != &NilObject) {
                        slot = const_cast<ScriptValue*>(v);
                    } else if (!h->metatable || KnownWithoutMetamethod(h->metatable, EV_NEWINDEX)) {
                        // A new field of a record: its node is made at once
                        // (a rehash may raise ERR_MEM).
                        SAVEPC();
                        ScriptValue* fresh = TableNewStringKey(L, h, AsString(key));
                        KeepString(RKC());
                        CopyCell(fresh, RKC());
                        NEXT();
                    }
                }
                if (slot && (KnownWithoutMetamethod(h->metatable, EV_NEWINDEX) || slot->tt != TYPE_NIL ||
                             !FastMetamethod(L, h->metatable, EV_NEWINDEX))) {
                    h->flags = 0;
                    KeepString(RKC());
                    CopyCell(slot, RKC());
                    NEXT();
                }
            }
            PROTECT(SetTableValue(L, ra, key, RKC()));
            NEXT();
        }
        L_NEWTABLE: {
            SAVEPC();
            uint32_t b = GetB(i);
            uint64_t size = (b >> 3) >= 32 ? 0 : uint64_t(b & 7) << (b >> 3);
            if (size > uint64_t(kMaxArraySize)) RaiseError(L, ERR_TABLEOVERFLOW);
            // The sizes are hints: tables grow as they fill, so a hint never
            // reserves more than a modest block up front.
            ScriptTable* t = NewTableObject(L, int32_t(std::min<uint64_t>(size, kMaxTableHintArray)),
                                            std::min(int(GetC(i)), kMaxTableHintHashLog2));
            SetTableRef(ra, t);
            PROTECT(CheckGC(L));
            NEXT();
        }
        L_ADD: {
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] SetNumber(ra, rb->v.n + rc->v.n);
            else PROTECT(Arith(L, ra, rb, rc, EV_ADD));
            NEXT();
        }
        L_SUB: {
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] SetNumber(ra, rb->v.n - rc->v.n);
            else PROTECT(Arith(L, ra, rb, rc, EV_SUB));
            NEXT();
        }
        L_MUL: {
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] SetNumber(ra, rb->v.n * rc->v.n);
            else PROTECT(Arith(L, ra, rb, rc, EV_MUL));
            NEXT();
        }
        L_DIV: {
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (rb->tt == TYPE_NUMBER && rc->tt == TYPE_NUMBER && rc->v.n != 0)
                SetNumber(ra, rb->v.n / rc->v.n);
            else PROTECT(Arith(L, ra, rb, rc, EV_DIV));
            NEXT();
        }
        // Integer division and remainder of two numbers within the 32-bit
        // range (where the conversion is a truncation) by a divisor that is
        // not 0; anything else the general way.
#define INTEGER_DIVISION(OPER)                                                                  \
        {                                                                                       \
            const ScriptValue* rb = RKB();                                                      \
            const ScriptValue* rc = RKC();                                                      \
            if (BothNumbers(rb, rc)) [[likely]] {                                               \
                const double x = rb->v.n, y = rc->v.n;                                          \
                if (x > -2147483649.0 && x < 2147483648.0 && y > -2147483649.0 && y < 2147483648.0) { \
                    /* 64-bit, so that INT32_MIN / -1 is defined. */                             \
                    const int64_t a = int32_t(x), b = int32_t(y);                               \
                    if (b != 0) [[likely]] {                                                    \
                        SetNumber(ra, double(a OPER b));                                        \
                        NEXT();                                                                 \
                    }                                                                           \
                }                                                                               \
            }                                                                                   \
            PROTECT(Arith(L, ra, rb, rc, GetOpcode(i) == OP_DIVINT ? EV_DIVINT : EV_MOD));       \
            NEXT();                                                                             \
        }
        L_DIVINT: INTEGER_DIVISION(/)
        L_MOD: INTEGER_DIVISION(%)
#undef INTEGER_DIVISION
        // Bitwise operations on numbers whose conversion is a truncation
        // (see QuickBitPattern), shift counts within the 32-bit range; the
        // general way otherwise.
#define BITWISE(EXPR, EVENT)                                                         \
        {                                                                            \
            const ScriptValue* rb = RKB();                                           \
            const ScriptValue* rc = RKC();                                           \
            uint32_t x, y;                                                           \
            if (BothNumbers(rb, rc) && QuickBitPattern(rb->v.n, &x) &&               \
                QuickBitPattern(rc->v.n, &y)) [[likely]] {                           \
                SetNumber(ra, double(EXPR));                                         \
                NEXT();                                                              \
            }                                                                        \
            PROTECT(Arith(L, ra, rb, rc, EVENT));                                    \
            NEXT();                                                                  \
        }
#define SHIFT(OPER, EVENT)                                                           \
        {                                                                            \
            const ScriptValue* rb = RKB();                                           \
            const ScriptValue* rc = RKC();                                           \
            uint32_t x;                                                              \
            if (BothNumbers(rb, rc) && QuickBitPattern(rb->v.n, &x) && rc->v.n > -2147483649.0 && \
                rc->v.n < 2147483648.0) [[likely]] {                                 \
                const uint32_t n = uint32_t(int32_t(rc->v.n)) & 0xFF;                \
                SetNumber(ra, n >= 32 ? 0.0 : double(x OPER n));                     \
                NEXT();                                                              \
            }                                                                        \
            PROTECT(Arith(L, ra, rb, rc, EVENT));                                    \
            NEXT();                                                                  \
        }
        L_LSH: SHIFT(<<, EV_LSH)
        L_RSH: SHIFT(>>, EV_RSH)
        L_OR: BITWISE(x | y, EV_OR)
        L_AND: BITWISE(x & y, EV_AND)
        L_XOR: BITWISE(x ^ y, EV_XOR)
#undef BITWISE
#undef SHIFT
        L_POW: {
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] SetNumber(ra, std::pow(rb->v.n, rc->v.n));
            else PROTECT(Arith(L, ra, rb, rc, EV_POW));
            NEXT();
        }
        L_UNM: {
            const ScriptValue* rb = RB();
            if (rb->tt == TYPE_NUMBER) SetNumber(ra, -rb->v.n);
            else PROTECT(Arith(L, ra, rb, &NilObject, EV_UNM));
            NEXT();
        }
        L_NOT: SetNumber(ra, IsFalseValue(RB()) ? 1.0 : 0.0); NEXT();
        L_BNOT: {
            const ScriptValue* rb = RB();
            if (rb->tt == TYPE_NUMBER) SetNumber(ra, double(~ToBitPattern(rb->v.n)));
            else PROTECT(Arith(L, ra, rb, &NilObject, EV_NOT));
            NEXT();
        }
        L_CONCAT: {
            if (GetC(i) == GetB(i) + 1) {
                SAVEPC();
                ScriptValue* const l = base + GetB(i);
                if (JoinStringAndCount(L, l, ra) || JoinTwoOperands(L, l, ra)) [[likely]] {
                    CHECKGC();
                    NEXT();
                }
                // The operands are read again from the instruction below
                // instead of being kept across the call.
                asm("" : "+r"(i));
            }
            const int b = int(GetB(i)), c = int(GetC(i));
            PROTECT(ConcatRange(L, c - b + 1, c));
            base[GetA(i)] = base[b];
            PROTECT(CheckGC(L));
            NEXT();
        }
        L_JMP:
            if (GetJumpFlags(i) == kJumpGosub) {
                SAVEPC();
                PushGosub(L, CL()->proto, int32_t(pc - CL()->proto->code));
            }
            pc += GetJump(i);
            if (GetJump(i) < 0) SERVICE();
            NEXT();
        L_EQ: {
            int r;
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] r = rb->v.n == rc->v.n;
            else PROTECT(r = EqualValues(L, rb, rc));
            BRANCH(r == int(GetA(i)));
        }
        L_LT: {
            int r;
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] r = rb->v.n < rc->v.n;
            else PROTECT(r = LessThan(L, rb, rc, 1));
            BRANCH(r == int(GetA(i)));
        }
        L_LE: {
            int r;
            const ScriptValue* rb = RKB();
            const ScriptValue* rc = RKC();
            if (BothNumbers(rb, rc)) [[likely]] r = rb->v.n <= rc->v.n;
            else PROTECT(r = LessEqual(L, rb, rc));
            BRANCH(r == int(GetA(i)));
        }
        L_TEST: {
            const ScriptValue* rb = RB();
            const bool jump = IsFalseValue(rb) != int(GetC(i));
            if (jump) *ra = *rb;
            BRANCH(jump);
        }
        // A script function with fixed parameters and room for its frame
        // is entered here without leaving the loop; everything else goes
        // the general way. ARGS_END: the slot after the last argument;
        // CALLER_STATE: the calling record's state meanwhile.
#define DIRECT_CALL(ARGS_END, CALLER_STATE)                                                      \
        do {                                                                                     \
            if (__builtin_expect(ra->tt != TYPE_FUNCTION || AsClosure(ra)->directFrame == 0, 0)) \
                goto callgeneral;                                                                \
            auto* const ncl = static_cast<ScriptClosure*>(AsClosure(ra));                        \
            ScriptValue* const nbase = ra + 1;                                                   \
            ScriptValue* const ntop = nbase + ncl->directFrame;                                  \
            CallFrameInfo* const nci = frame + 1;                                                \
            if (__builtin_expect(nci == L->endCi || ntop >= L->stackLast, 0)) goto callgeneral;  \
            frame->savedPc = pc;                                                                 \
            KeepCallAndNext(frame, pc);                                                          \
            frame->state = (CALLER_STATE);                                                       \
            ClearAbove(ARGS_END, ntop);                                                          \
            /* The code pointer is loaded once and stored as it is (the */                       \
            /* barrier keeps the compiler from pairing the record's stores */                    \
            /* in a vector register, which costs more than it saves). */                         \
            const Instruction* const code = ncl->code;                                           \
            L->ci = nci;                                                                         \
            L->base = nbase;                                                                     \
            L->top = ntop;                                                                       \
            nci->base = nbase;                                                                   \
            nci->top = ntop;                                                                     \
            nci->savedPc = code;                                                                 \
            asm("" ::: "memory");                                                                \
            nci->closure = ncl;                                                                  \
            nci->k = ncl->k;                                                                     \
            StartRecord(nci, CI_RUNNING);                                                        \
            if (__builtin_expect(L->hookMask & HOOK_CALL, 0)) {                                  \
                nci->state = CI_SAVEDPC;                                                         \
                goto callentry;                                                                  \
            }                                                                                    \
            frame = nci;                                                                         \
            pc = code;                                                                           \
            base = nbase;                                                                        \
            SERVICE();                                                                           \
            /* The first instruction comes from the closure, a load sooner */                    \
            /* than through the code. */                                                         \
            i = ncl->firstInstr;                                                                 \
            pc++;                                                                                \
            DISPATCH_FETCHED();                                                                  \
        } while (0)
        L_CALL:
            DIRECT_CALL(__builtin_expect(GetB(i) != 0, 1) ? SlotAt(ra, (i >> 11) & 0x1FF0u) : L->top,
                        CI_SAVEDPC | CI_CALLING);
        L_CALL1:
            // Arguments in registers, one result wanted: a one-value return
            // sees that in the record's state alone.
            DIRECT_CALL(SlotAt(ra, (i >> 11) & 0x1FF0u), CI_SAVEDPC | CI_CALLING | CI_WANTONE);
#undef DIRECT_CALL
        L_TAILCALL:
        callgeneral: {
            SAVEPC();
            uint32_t b = GetB(i);
            int nresults = int(GetC(i)) - 1;
            if (b != 0) L->top = ra + b;
            // Read by the event dispatcher while a command runs.
            CommandCallPosition = int32_t(pc - CL()->proto->code);
            uint32_t status;
            ScriptValue* first = PrepareCall(L, ra, &status);
            if (!first) {
                if (GetOpcode(i) != OP_TAILCALL) {
                    CallFrameInfo* caller = L->ci - 1;
                    caller->savedPc = pc;
                    KeepCallAndNext(caller, pc);
                    caller->state = CI_SAVEDPC | CI_CALLING | (nresults == 1 ? CI_WANTONE : 0);
                } else {
                    ReplaceFrameForTailCall(L);
                }
                goto callentry;
            }
            if (L->hookMask & HOOK_RETURN) {
                FinishCall(L, nresults, first);
            } else {
                // FinishCall without the return hook.
                CallFrameInfo* done = L->ci--;
                ScriptValue* res = done->base - 1;
                L->base = L->ci->base;
                int n = nresults;
                for (; n != 0 && first < L->top; --n) *res++ = *first++;
                for (; n > 0; --n) SetNil(res++);
                L->top = res;
            }
            base = L->base;
            frame = L->ci;
            ATTENTION();
            if (status != 0) {
                if (IsJumpRequest(status)) {
                    pc = TakeCommandJump(L, CL()->proto, pc, status);
                } else {
                    PROTECT(DefaultCommandError(L, status));
                }
            }
            if (nresults >= 0) L->top = L->ci->top;
            // A command may take long: it weighs as many back-edges.
            L->serviceCountdown -= kServiceCommandWeight;
            SERVICE();
            NEXT();
        }
        // Goes on in the calling script function's record `caller` after a
        // return that needs nothing else done: the caller's next instruction
        // was kept with its record.
#define RESUME_CALLER(caller)                      \
        {                                          \
            L->top = (caller)->top;                \
            L->ci = (caller);                      \
            frame = (caller);                      \
            base = L->base = (caller)->base;       \
            (caller)->state = CI_RUNNING;          \
            i = (caller)->nextInstr;               \
            pc = (caller)->savedPc + 1;            \
            DISPATCH_FETCHED();                    \
        }
        L_RETURN: {
            // One value (B 2, C 0: not a Gosub return) is mostly RETURN1
            // already; in code kept generic it takes the same way here.
            constexpr Instruction kReturnBC = (0x1FFu << 15) | (0x1FFu << 6);
            if ((i & kReturnBC) == (2u << 15)) goto returnone;
            if ((i & kReturnBC) == (1u << 15)) {
                // No value, from a function that opened no upvalue and
                // pushed no Gosub return address, to a calling script
                // function that wants none, with no return hook to run:
                // only the records change.
                CallFrameInfo* const caller = frame - 1;
                if (__builtin_expect(CallingForNone(caller) && RunningPlain(frame) &&
                                         !(L->hookMask & HOOK_RETURN),
                                     1))
                    RESUME_CALLER(caller);
            }
            goto returngeneral;
        }
        L_RETURN1:
        returnone: {
            // The common return first: one value to a calling script
            // function that wants one (its record says so), from a function
            // that opened no upvalue and pushed no Gosub return address (its
            // record reads plain CI_RUNNING), with no return hook to run.
            CallFrameInfo* const caller = frame - 1;
            if (__builtin_expect(!(caller->state & CI_WANTONE) || !RunningPlain(frame) ||
                                     (L->hookMask & HOOK_RETURN),
                                 0))
                goto returngeneral;
            CopyCell(base - 1, ra);
            RESUME_CALLER(caller);
        }
#undef RESUME_CALLER
        returngeneral: {
            if (GetC(i) == 1) {
                SAVEPC();
                const FunctionProto* const proto = CL()->proto;
                int32_t depth = g->gosubDepth;
                if (depth == 0 || g->gosub[depth - 1].recordIndex != int32_t(L->ci - L->baseCi) ||
                    g->gosub[depth - 1].proto != proto)
                    RaiseError(L, ERR_RETWOGOSUB);
                pc = proto->code + g->gosub[depth - 1].returnPc;
                g->gosubDepth = depth - 1;
                NEXT();
            }
            const uint32_t b = GetB(i);
            if (L->openUpvalues) CloseUpvalues(L, base);
            if (g->gosubDepth) DropGosubEntries(g, int32_t(frame - L->baseCi));
            CallFrameInfo* const caller = frame - 1;
            if (!(caller->state & CI_CALLING) || (L->hookMask & HOOK_RETURN)) [[unlikely]] {
                // Back to the entry's caller, or the return hook runs: the
                // record is finished the general way.
                SAVEPC();
                if (b != 0) L->top = ra + b - 1;
                frame->state = CI_SAVEDPC;
                if (!(caller->state & CI_CALLING)) return ra;
                const int wanted = WantedResults(caller);
                FinishCall(L, wanted, ra);
                if (wanted >= 0) L->top = L->ci->top;
                goto retentry;
            }
            // Straight on in the calling script function: the results go
            // to the function slot and the caller's registers stay as they
            // are. Nothing here calls out, so the dispatch table still holds.
            const int wanted = WantedResults(caller);
            ScriptValue* res = base - 1;
            if (wanted == 1 && b == 2) {
                CopyCell(res, ra);  // one value returned, one wanted
                L->top = caller->top;
            } else {
                ScriptValue* const last = b != 0 ? ra + b - 1 : L->top;
                int n = wanted;
                for (; n != 0 && ra < last; --n) *res++ = *ra++;
                for (; n > 0; --n) SetNil(res++);
                L->top = wanted >= 0 ? caller->top : res;
            }
            L->ci = caller;
            frame = caller;
            base = L->base = caller->base;
            caller->state = CI_RUNNING;
            pc = caller->savedPc;
            NEXT();
        }
        L_FORLOOP: {
            ScriptValue *limit = ra + 1, *step = ra + 2;
            if (ra->tt == TYPE_NUMBER && limit->tt == TYPE_NUMBER && step->tt == TYPE_NUMBER) [[likely]] {
                // Three numbers: straight on, each direction with its own
                // test and its own jump back.
                const double st = step->v.n;
                const double idx = ra->v.n + st;
                // A body that stores by the index into an array part may
                // go on in the loop matcher (see array_store_loop.h).
#define STORE_LOOP() ArrayStoreLoopShape(pc, i, base, frame->k, idx, L->serviceCountdown)
                if (st > 0) [[likely]] {
                    if (idx <= limit->v.n) [[likely]] {
                        ra->v.n = idx;
                        const bool matched = STORE_LOOP();
                        pc += GetSBx(i);
                        SERVICE();
                        if (matched && dispatch == kDispatch) goto storeloop;
                    }
                } else if (idx >= limit->v.n) {
                    ra->v.n = idx;
                    const bool matched = STORE_LOOP();
                    pc += GetSBx(i);
                    SERVICE();
                    if (matched && dispatch == kDispatch) goto storeloop;
                }
#undef STORE_LOOP
                NEXT();
            }
            double idx, lim, st;
            {
                ScriptValue t1, t2;
                const ScriptValue* l = ValueToNumber(limit, &t1);
                const ScriptValue* s = ValueToNumber(step, &t2);
                if (ra->tt != TYPE_NUMBER || !l || !s) {
                    SAVEPC();
                    RaiseError(L, ERR_VALUEEXPECTED);
                }
                idx = ra->v.n;
                lim = l->v.n;
                st = s->v.n;
            }
            idx += st;
            if (st > 0 ? idx <= lim : idx >= lim) {
                ra->v.n = idx;
                pc += GetSBx(i);
                SERVICE();
            }
            NEXT();
        }
        storeloop: {
            // A store by the index after the jump back: the loop may go on
            // in the loop matcher (hooks off, no quit requested).
            LoopExit exit;
            if (TryArrayStoreLoop(L, base, frame->k, pc, i, &exit)) {
                pc = exit.resume;
                if (exit.serviceDue) PROTECT(RunServiceHook(L));
            }
            NEXT();
        }
        L_TFORLOOP: {
            int c = int(GetC(i));
            ScriptValue* cb = ra + c + 3;
            cb[0] = ra[0];
            cb[1] = ra[1];
            cb[2] = ra[2];
            L->top = cb + 3;
            PROTECT(CallValue(L, cb, c + 1));
            L->top = L->ci->top;
            ra = RA();
            cb = ra + c + 3;
            for (int j = 0; j <= c; ++j) ra[2 + j] = cb[j];
            if (ra[2].tt == TYPE_NIL) {
                pc++;
            } else {
                DOJUMP(*pc);
                SERVICE();
            }
            NEXT();
        }
        L_TFORPREP:
            SAVEPC();
            if (ra->tt == TYPE_TABLE) {
                ra[1] = ra[0];
                ra[0] = *TableGetString(AsTable(&L->globals), InternString(L, "next", 4));
            }
            pc += GetSBx(i);
            NEXT();
        L_SETLIST:
        L_SETLISTO: {
            SAVEPC();
            if (ra->tt != TYPE_TABLE) RaiseError(L, ERR_TABLEDECLA);
            uint32_t bx = GetBx(i);
            int n;
            if (GetOpcode(i) == OP_SETLIST) {
                n = int(bx & 31) + 1;
            } else {
                n = int(L->top - ra) - 1;
                L->top = L->ci->top;
            }
            ScriptTable* t = AsTable(ra);
            int32_t first = int32_t(bx & ~31u);
            for (int j = n; j > 0; --j) {
                KeepString(&ra[j]);
                *TableSetInt(L, t, first + j - 1) = ra[j];
            }
            NEXT();
        }
        L_CLOSE: CloseUpvalues(L, ra); NEXT();
        L_CLOSURE: {
            SAVEPC();
            FunctionProto* p = CL()->proto->p[GetBx(i)];
            ScriptClosure* ncl = NewScriptClosure(L, p, p->nups, &CL()->globals);
            for (int j = 0; j < p->nups; ++j, ++pc) {
                if (GetOpcode(*pc) == OP_GETUPVAL) ncl->Upvalues()[j] = CL()->Upvalues()[GetB(*pc)];
                else {
                    ncl->Upvalues()[j] = FindUpvalue(L, base + GetB(*pc));
                    frame->attention |= CI_UPVALUES;
                }
            }
            SetFunctionRef(ra, ncl);
            PROTECT(CheckGC(L));
            NEXT();
        }
        L_SELF: {
            ScriptValue* rb = RB();
            const ScriptValue* key = RKC();
            if (rb->tt == TYPE_TABLE && key->tt == TYPE_STRING && IsConstantOperand(i >> 2)) [[likely]] {
                // A method is mostly found in the object's class, or in a
                // class that class inherits from: read along the chain,
                // which neither calls out nor raises.
                if (const ScriptValue* v = IndexChain<false>(L, AsTable(rb), key)) [[likely]] {
                    ra[1] = *rb;
                    *ra = *v;
                    NEXT();
                }
            }
            SAVEPC();
            if (key->tt != TYPE_STRING) RaiseError(L, ERR_WRONGOP);
            ra[1] = *rb;
            if (rb->tt == TYPE_TABLE && !IsConstantOperand(i >> 2)) {
                const ScriptValue* v = TableGetString(AsTable(rb), AsString(key));
                if (v->tt != TYPE_NIL) {
                    *ra = *v;
                    NEXT();
                }
            }
            ScriptValue obj = *rb;
            const ScriptValue* v;
            PROTECT(v = GetTableValue(L, &obj, key, 0));
            base[GetA(i)] = *v;
            NEXT();
        }

        // The specialised arithmetic and comparisons (fast_forms.inc):
        // the generic instruction's operation on two numbers, and its
        // general way for anything else, with each operand taken where the
        // form's shape says (x the B operand, y the C operand); the
        // constant of an RK or KR form is a number. The one-value forms
        // (RETURN1, CALL1) are handled beside their generic instructions.
#define FORM_OPERANDS_RR                     \
    const ScriptValue* const x = RB();       \
    const ScriptValue* const y = RC();       \
    const bool numbers = BothNumbers(x, y);
#define FORM_OPERANDS_RK                     \
    const ScriptValue* const x = RB();       \
    const ScriptValue* const y = KC();       \
    const bool numbers = x->tt == TYPE_NUMBER;
#define FORM_OPERANDS_KR                     \
    const ScriptValue* const x = KB();       \
    const ScriptValue* const y = RC();       \
    const bool numbers = y->tt == TYPE_NUMBER;
#define FORM_ARITH(OPER, EVENT)                                     \
    if (numbers) [[likely]] SetNumber(ra, x->v.n OPER y->v.n);      \
    else PROTECT(Arith(L, ra, x, y, EVENT));                        \
    NEXT();
#define FORM_COMPARE(OPER, GENERAL)                   \
    int r;                                            \
    if (numbers) [[likely]] r = x->v.n OPER y->v.n;   \
    else PROTECT(r = GENERAL);                        \
    BRANCH(r == int(GetA(i)));
#define FORM_ADD FORM_ARITH(+, EV_ADD)
#define FORM_SUB FORM_ARITH(-, EV_SUB)
#define FORM_MUL FORM_ARITH(*, EV_MUL)
#define FORM_EQ FORM_COMPARE(==, EqualValues(L, x, y))
#define FORM_LT FORM_COMPARE(<, LessThan(L, x, y, 1))
#define FORM_LE FORM_COMPARE(<=, LessEqual(L, x, y))
#define FORM_HANDLER_RR(name, generic) L_##name: { FORM_OPERANDS_RR FORM_##generic }
#define FORM_HANDLER_RK(name, generic) L_##name: { FORM_OPERANDS_RK FORM_##generic }
#define FORM_HANDLER_KR(name, generic) L_##name: { FORM_OPERANDS_KR FORM_##generic }
#define FORM_HANDLER_ONE(name, generic)
#define TB_SPECIALISED(name, generic, shape) FORM_HANDLER_##shape(name, generic)
#include "vm/fast_forms.inc"
#undef TB_SPECIALISED
#undef FORM_HANDLER_RR
#undef FORM_HANDLER_RK
#undef FORM_HANDLER_KR
#undef FORM_HANDLER_ONE
#undef FORM_ADD
#undef FORM_SUB
#undef FORM_MUL
#undef FORM_EQ
#undef FORM_LT
#undef FORM_LE
#undef FORM_ARITH
#undef FORM_COMPARE
#undef FORM_OPERANDS_RR
#undef FORM_OPERANDS_RK
#undef FORM_OPERANDS_KR

    L_UNDEFINED:
        NEXT();  // undefined opcodes (OP_SKIP) do nothing
    }
#undef CL
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef RC
#undef KB
#undef KC
#undef KBx
#undef PROTECT
#undef RELOAD
#undef SAVEPC
#undef DOJUMP
#undef NEXT
#undef DISPATCH_FETCHED
#undef BRANCH
#undef CHECKGC
}

}  // namespace tb::vm
