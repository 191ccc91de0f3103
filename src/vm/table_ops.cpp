// Whole-table operations on the stack interface: lists, the list quicksort,
// copies, visits, folded key tests and protected metatables.
#include "vm/table_ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/latin1.h"
#include "common/numbers.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::vm {

namespace {

// Caps the loops that count list keys in an int32_t, so that stepping past the last key cannot
// overflow.
constexpr int32_t kLastKey = INT32_MAX;

// Turns a stack index counted from the top into one counted from the bottom, which stays right
// while values are pushed: with 5 values on the stack, -2 becomes 4. REGISTRY_INDEX and anything
// below it is returned as it stands.
int Absolute(ScriptState* L, int idx) {
    return idx < 0 && idx > REGISTRY_INDEX ? GetStackTop(L) + idx + 1 : idx;
}

// The quicksort on the machine stack: the larger part is looped, the
// smaller one recursed, so the native depth stays logarithmic.
class ListSorter {
public:
    ListSorter(ScriptState* L, int tableIdx, int funcIdx) : L_(L), t_(tableIdx), f_(funcIdx) {}

    ErrorCode Sort(int32_t lo, int32_t up);

private:
    int Top() const { return GetStackTop(L_); }
    void Get(int32_t key) { RawGetIndex(L_, t_, key); }
    void Set(int32_t key) { RawSetIndex(L_, t_, key); }
    void Pop(int n) { SetStackTop(L_, -n - 1); }
    // t[a] and t[b] on the stack top (t[b] uppermost) are stored crosswise.
    void SetSwapped(int32_t a, int32_t b) {
        Set(a);
        Set(b);
    }
    bool Less(int a, int b);

    ScriptState* L_;
    int t_;
    int f_;
};

// a and b are absolute stack indices.
bool ListSorter::Less(int a, int b) {
    if (f_ == 0) return IsLessThan(L_, a, b, 0) != 0;
    PushCopy(L_, f_);
    PushCopy(L_, a);
    PushCopy(L_, b);
    uint32_t status = Call(L_, 2, 1);
    // A command used as the comparison may report an error code instead of
    // raising it; it ends the sort like a script error.
    if (status >= kFirstErrorCode && !IsJumpRequest(status)) RaiseError(L_, status);
    // A result that is no number counts as 0, so a is then not before b. The result is popped in
    // either case, and Less leaves the stack as it found it.
    double r = IsNumber(L_, -1) ? GetNumberAt(L_, -1) : 0;
    Pop(1);
    return ToInt32Saturating(r) != 0;
}

// Each pass orders t[lo], t[m] and t[up], partitions around the middle value and leaves the pivot
// in its final place i. Parts of two or three items are finished by those first swaps alone: 3, 1,
// 2 becomes 2, 1, 3 and then 1, 2, 3.
ErrorCode ListSorter::Sort(int32_t lo, int32_t up) {
    while (lo < up) {
        Get(lo);
        Get(up);
        if (Less(Top(), Top() - 1)) SetSwapped(lo, up);
        else Pop(2);
        if (up - lo == 1) break;
        int32_t m = int32_t((int64_t(lo) + up) / 2);
        Get(m);
        Get(lo);
        if (Less(Top() - 1, Top())) {
            SetSwapped(m, lo);
        } else {
            Pop(1);
            Get(up);
            if (Less(Top(), Top() - 1)) SetSwapped(m, up);
            else Pop(2);
        }
        if (up - lo == 2) break;
        // The pivot P stays on the stack; t[m] and t[up - 1] change places.
        Get(m);
        const int pivot = Top();
        Get(up - 1);
        Set(m);
        PushCopy(L_, pivot);
        Set(up - 1);
        // t[lo] is not above P and t[up - 1] is P itself, so with a consistent order both scans
        // stop inside the range. An index that runs past up or lo therefore shows a contradictory
        // comparison and ends the sort with ERR_SORTFUNC.
        int32_t i = lo, j = up - 1;
        for (;;) {
            for (;;) {
                Get(++i);
                if (!Less(Top(), pivot)) break;
                if (i > up) {
                    Pop(2);
                    return ERR_SORTFUNC;
                }
                Pop(1);
            }
            for (;;) {
                Get(--j);
                if (!Less(pivot, Top())) break;
                if (j < lo) {
                    Pop(3);
                    return ERR_SORTFUNC;
                }
                Pop(1);
            }
            // The scans have crossed: the items below i are not above P and t[i] is not below it,
            // so P, parked at up - 1, can change places with t[i].
            if (j < i) {
                Pop(2);
                break;
            }
            SetSwapped(i, j);
        }
        Get(up - 1);
        Get(i);
        SetSwapped(up - 1, i);
        Pop(1);  // the pivot
        int32_t smallLo, smallUp;
        // With lo 0, up 9 and i 3 the parts hold 3 and 6 items, so 0 .. 2 is recursed and 4 .. 9
        // looped.
        if (i - lo < up - i) {
            smallLo = lo, smallUp = i - 1;
            lo = i + 1;
        } else {
            smallLo = i + 1, smallUp = up;
            up = i - 1;
        }
        if (ErrorCode err = Sort(smallLo, smallUp)) return err;
    }
    return ERR_NONE;
}

// src and dst must be absolute, since the loop pushes. The key is doubled under the value because
// RawSetKey takes both off the stack, while Next still needs the first key to go on.
void CopyPairs(ScriptState* L, int src, int dst) {
    PushNil(L);
    while (Next(L, src)) {
        PushCopy(L, -2);
        InsertSlot(L, -2);
        RawSetKey(L, dst);
    }
}

}  // namespace

int32_t ListLength(ScriptState* L, int idx) { return RawListLength(L, idx, kLastKey); }

// idx may be relative, as each item is popped before the next read. The items "a", "", "b" give 1.
int32_t ListLengthToEmptyString(ScriptState* L, int idx) {
    int32_t length = 0;
    while (length < kLastKey) {
        RawGetIndex(L, idx, length);
        const int type = GetValueType(L, -1);
        const bool end = type == TYPE_NIL || (type == TYPE_STRING && StringLength(L, -1) == 0);
        SetStackTop(L, -2);
        if (end) break;
        ++length;
    }
    return length;
}

void ListInsert(ScriptState* L, int tableIdx, int valueIdx, int32_t position) {
    tableIdx = Absolute(L, tableIdx);
    valueIdx = Absolute(L, valueIdx);
    const int32_t n = ListLength(L, tableIdx);
    if (position < 0 || position > n) position = n;
    // Moved from the end down so that no item is overwritten before it is read: inserting at 1 in
    // a, b, c moves c to 3 and b to 2, then key 1 is free. An append moves nothing.
    for (int32_t i = n - 1; i >= position; --i) {
        RawGetIndex(L, tableIdx, i);
        RawSetIndex(L, tableIdx, i + 1);
    }
    PushCopy(L, valueIdx);
    RawSetIndex(L, tableIdx, position);
}

bool ListRemove(ScriptState* L, int tableIdx, int32_t position) {
    tableIdx = Absolute(L, tableIdx);
    const int32_t n = ListLength(L, tableIdx);
    if (n == 0) return false;
    if (position < 0 || position > n - 1) position = n - 1;
    RawGetIndex(L, tableIdx, position);  // the result
    // Here the move goes upwards: removing 0 from a, b, c puts b at 0 and c at 1. Key 2 still
    // holds c then, so it is set to nil to end the list there.
    for (int32_t i = position; i < n - 1; ++i) {
        RawGetIndex(L, tableIdx, i + 1);
        RawSetIndex(L, tableIdx, i);
    }
    PushNil(L);
    RawSetIndex(L, tableIdx, n - 1);
    return true;
}

int32_t PushListItems(ScriptState* L, int idx, int32_t most) {
    idx = Absolute(L, idx);
    const int32_t n = ListLength(L, idx);
    // The stack room is secured before the first push, so a refusal leaves the stack untouched.
    if (n > most || !EnsureStackRoom(L, n)) return -1;
    for (int32_t i = 0; i < n; ++i) RawGetIndex(L, idx, i);
    return n;
}

bool ReadTextList(ScriptState* L, int idx, std::vector<std::string>* out) {
    idx = Absolute(L, idx);
    const int32_t count = ListLength(L, idx);
    for (int32_t i = 0; i < count; ++i) {
        RawGetIndex(L, idx, i);
        const int type = GetValueType(L, -1);
        const bool text = type == TYPE_STRING || type == TYPE_NUMBER;
        // After a refused item *out keeps the texts read before it.
        if (text) out->emplace_back(GetStringAt(L, -1), StringLength(L, -1));
        SetStackTop(L, -2);
        if (!text) return false;
    }
    return true;
}

ErrorCode PushListConcat(ScriptState* L, int tableIdx, const ListConcatRequest& r) {
    tableIdx = Absolute(L, tableIdx);
    // An empty list gives last -1: with first 0 neither loop runs and an empty string is pushed. A
    // last of 0 cannot name the first item alone, as it stands for the end of the list.
    const int64_t last = r.last == 0 ? int64_t(ListLength(L, tableIdx)) - 1 : r.last;
    // The items' text is measured first (a number's as its text), then
    // copied once into a string of the whole length.
    size_t total = 0;
    for (int64_t i = r.first; i <= last; ++i) {
        RawGetIndex(L, tableIdx, int(i));
        const int type = GetValueType(L, -1);
        if (type != TYPE_STRING && type != TYPE_NUMBER) {
            // The result string does not exist yet, so at this return the stack is as high as on
            // entry.
            SetStackTop(L, -2);
            return ERR_STRINGEXPECTED;
        }
        total += StringLength(L, -1);
        SetStackTop(L, -2);
        // The separator counts only between items: "a" and "bc" joined by ", " need 1 + 2 + 2 = 5
        // bytes.
        if (i != last) total += r.separatorLength;
    }
    char* const out = PushBytesToFill(L, total);
    const int result = GetStackTop(L);
    size_t at = 0;
    auto put = [&](const char* bytes, size_t n) {
        // Nothing between the two passes changes the items (raw reads and
        // number texts only), so every piece fits; the bound is kept anyway.
        n = std::min(n, total - at);
        std::memcpy(out + at, bytes, n);
        at += n;
    };
    for (int64_t i = r.first; i <= last; ++i) {
        RawGetIndex(L, tableIdx, int(i));
        const char* text = GetStringAt(L, -1);
        put(text, StringLength(L, -1));
        SetStackTop(L, -2);
        if (i != last) put(r.separator, r.separatorLength);
    }
    SetStackTop(L, result);
    return ERR_NONE;
}

ErrorCode SortList(ScriptState* L, int tableIdx, int32_t length, int funcIdx) {
    // A funcIdx of 0 must stay 0, as Less takes it as the sign to use the machine's ordering. With
    // length 0 or 1 nothing is compared.
    ListSorter sorter(L, Absolute(L, tableIdx), funcIdx == 0 ? 0 : Absolute(L, funcIdx));
    return sorter.Sort(0, length - 1);
}

// The deep copy looks up each table value in copies, and only one not met before gets a new table
// and a place in the queue. Tables used as keys are not copied but shared with the source.
void PushTableCopy(ScriptState* L, int idx, bool deep) {
    idx = Absolute(L, idx);
    if (!deep) {
        NewTable(L);
        CopyPairs(L, idx, GetStackTop(L));
        return;
    }
    const int result = GetStackTop(L) + 1;
    NewTable(L);                    // result: the copy of the source
    const int copies = result + 1;  // source table -> its copy
    NewTable(L);
    const int queue = result + 2;  // queue[1 .. tail]: sources whose copies are still empty
    NewTable(L);
    // The source is entered in copies before its contents are read; a table that contains itself
    // then finds result there instead of being copied again.
    PushCopy(L, idx);
    PushCopy(L, result);
    RawSetKey(L, copies);
    PushCopy(L, idx);
    RawSetIndex(L, queue, 1);
    int64_t head = 1, tail = 1;
    while (head <= tail) {
        RawGetIndex(L, queue, int(head));
        const int src = queue + 1;
        PushNil(L);
        RawSetIndex(L, queue, int(head));
        ++head;
        PushCopy(L, src);
        // Not nil, as a source is entered in copies before it is queued.
        RawGetKey(L, copies);
        const int dst = src + 1;
        PushNil(L);
        while (Next(L, src)) {  // key, value on the top
            if (GetValueType(L, -1) == TYPE_TABLE) {
                PushCopy(L, -1);
                RawGetKey(L, copies);
                if (GetValueType(L, -1) == TYPE_NIL) {
                    SetStackTop(L, -2);
                    NewTable(L);
                    PushCopy(L, -2);  // the source value
                    PushCopy(L, -2);  // its new copy
                    RawSetKey(L, copies);
                    PushCopy(L, -2);
                    RawSetIndex(L, queue, int(++tail));
                }
                ReplaceSlot(L, -2);  // the copy takes the value's place
            }
            PushCopy(L, -2);
            InsertSlot(L, -2);
            RawSetKey(L, dst);
        }
        SetStackTop(L, -3);  // src and dst
    }
    SetStackTop(L, result);
}

uint32_t VisitTable(ScriptState* L, const TableVisit& v) {
    const int t = Absolute(L, v.tableIdx);
    const int f = Absolute(L, v.funcIdx);
    if (v.listOnly) {
        for (int32_t i = 0; i < kLastKey; ++i) {
            RawGetIndex(L, t, i);
            if (GetValueType(L, -1) == TYPE_NIL) {
                SetStackTop(L, -2);
                break;
            }
            PushNumber(L, i);
            InsertSlot(L, -2);
            if (uint32_t status = v.call(L, f)) return status;
            if (GetValueType(L, -1) != TYPE_NIL) return 1;
            SetStackTop(L, -2);
        }
        return 0;
    }
    PushNil(L);
    while (Next(L, t)) {
        PushCopy(L, -2);
        PushCopy(L, -2);
        if (uint32_t status = v.call(L, f)) return status;
        // The key and value of the traversal stay on the stack under the result here, so a caller
        // has to take the result from the top.
        if (GetValueType(L, -1) != TYPE_NIL) return 1;
        SetStackTop(L, -3);  // result and value; the key stays for Next
    }
    return 0;
}

int PushNextListItem(ScriptState* L, int tableIdx, int32_t i) {
    // i + 1 would overflow here. Passing -1 as i gives item 0 first.
    if (i == INT32_MAX) return 0;
    RawGetIndex(L, tableIdx, i + 1);
    if (GetValueType(L, -1) == TYPE_NIL) {
        SetStackTop(L, -2);
        return 0;
    }
    PushNumber(L, i + 1);
    InsertSlot(L, -2);
    return 2;
}

// Only the wanted key is folded, not those in the table: "NAME" finds an entry "name" but not one
// stored as "Name". The folding is done on a copy of the string.
bool HasFoldedKey(ScriptState* L, int tableIdx, int keyIdx) {
    tableIdx = Absolute(L, tableIdx);
    if (GetValueType(L, keyIdx) == TYPE_STRING) {
        const size_t length = StringLength(L, keyIdx);
        const char* key = GetStringAt(L, keyIdx);
        std::vector<char> lower(key, key + length);
        const unsigned char* table = tb::Latin1LowerTable();
        for (char& c : lower) c = char(table[static_cast<unsigned char>(c)]);
        PushBytes(L, lower.data(), lower.size());
    } else {
        PushCopy(L, keyIdx);
    }
    RawGetKey(L, tableIdx);
    const bool found = GetValueType(L, -1) != TYPE_NIL;
    SetStackTop(L, -2);
    return found;
}

void PushVisibleMetatable(ScriptState* L, int idx) {
    if (!GetValueMetatable(L, idx)) {
        PushNil(L);
        return;
    }
    PushString(L, "__metatable");
    RawGetKey(L, -2);
    if (GetValueType(L, -1) == TYPE_NIL) SetStackTop(L, -2);
    else RemoveSlot(L, -2);
}

ErrorCode SetOpenMetatable(ScriptState* L, int tableIdx, int mtIdx) {
    tableIdx = Absolute(L, tableIdx);
    mtIdx = Absolute(L, mtIdx);
    // Any non-nil field protects, even false. The field and the metatable are both popped before
    // the test, so a refusal leaves the stack unchanged.
    if (GetValueMetatable(L, tableIdx)) {
        PushString(L, "__metatable");
        RawGetKey(L, -2);
        const bool isProtected = GetValueType(L, -1) != TYPE_NIL;
        SetStackTop(L, -3);
        if (isProtected) return ERR_PROTMETATABLE;
    }
    PushCopy(L, mtIdx);
    SetValueMetatable(L, tableIdx);
    return ERR_NONE;
}

int32_t ScriptTypeNumber(int type) {
    switch (type) {
    case TYPE_NIL: return 0;
    case TYPE_NUMBER: return 2;
    case TYPE_STRING: return 3;
    case TYPE_TABLE: return 4;
    case TYPE_FUNCTION: return 5;
    case TYPE_USERDATA: return 8;
    case TYPE_LIGHTUSERDATA: return 9;
    case TYPE_THREAD: return 10;
    default: return -1;
    }
}

}  // namespace tb::vm
