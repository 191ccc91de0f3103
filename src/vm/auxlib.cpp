/*
 * Gives native functions checked access to the script stack and the things they commonly keep
 * through it: commands, constants, registry values, named metatables, strings built in pieces and
 * numbered references. The argument checks return a converted value or raise through ArgError and
 * KeyError, which do not come back. The rest pushes, moves and pops slots, so a relative index
 * that is needed again after a push is made absolute first. State outlives a call in the registry,
 * in the table given to Ref, or in the caller's ScriptStringBuffer, whose pieces lie on top of the
 * stack until BufferPush joins them.
 */
#include "vm/auxlib.h"

#include <cstring>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "vm/foreign_commands.h"
#include "vm/interp.h"
#include "common/latin1.h"

namespace tb::vm {

namespace {

[[noreturn]] void ArgError(ScriptState* L, int arg, uint32_t code) {
    // The argument number has to be recorded first, as RaiseError does not return.
    tb::SetErrorNumArg(arg);
    RaiseError(L, code);
}

[[noreturn]] void KeyError(ScriptState* L, const char* key, uint32_t code) {
    tb::SetErrorArg(key);
    RaiseError(L, code);
}

// With 5 slots in use, -1 becomes 5 and keeps naming the same slot after further pushes.
// REGISTRY_INDEX and anything below it name no stack slot and pass through unchanged.
int AbsIndex(ScriptState* L, int idx) {
    return (idx < 0 && idx > REGISTRY_INDEX) ? GetStackTop(L) + idx + 1 : idx;
}

void Pop(ScriptState* L, int n) { SetStackTop(L, -n - 1); }

// Copies name lower-cased into the work area; false when it does not fit.
bool LowerName(const char* name, char (&out)[kNameWorkArea]) {
    size_t len = strnlen(name, kNameWorkArea);
    // A length equal to the area's size means no terminator was found within it. The longest name
    // taken is thus kNameWorkArea - 1 bytes, which leaves room for the terminator copied along.
    if (len >= kNameWorkArea) return false;
    std::memcpy(out, name, len + 1);
    StrToLower(out);
    return true;
}

bool IsStringOrNumber(int type) { return type == TYPE_STRING || type == TYPE_NUMBER; }

// Negative numbers go through the signed conversion so that they keep their bit pattern: -1 gives
// 0xFFFFFFFF, where saturating to unsigned would give 0. Others use the full unsigned range, so
// 3000000000 is not cut to the signed maximum.
uint32_t ToArgInteger(double d) {
    return d < 0 ? uint32_t(ToInt32Saturating(d)) : ToUInt32Saturating(d);
}

}  // namespace

// ---------------------------------------------------------------- argument checks

double CheckNumber(ScriptState* L, int arg) {
    // An explicit nil counts as 0, while an argument that was not passed at all raises.
    int type = GetValueType(L, arg);
    if (type == TYPE_NIL) return 0;
    if (type == TYPE_NONE || !IsNumber(L, arg)) ArgError(L, arg, ERR_NUMEXPECTED);
    return GetNumberAt(L, arg);
}

uint32_t CheckInteger(ScriptState* L, int arg) { return ToArgInteger(CheckNumber(L, arg)); }

// The default stands in for a missing argument only; an explicit nil goes on to CheckNumber and
// gives 0, not def.
double OptNumber(ScriptState* L, int arg, double def) {
    return GetValueType(L, arg) == TYPE_NONE ? def : CheckNumber(L, arg);
}

int32_t OptInteger(ScriptState* L, int arg, int32_t def) {
    // The cast undoes the unsigned form of CheckInteger, so -1 comes back as -1.
    return GetValueType(L, arg) == TYPE_NONE ? def : int32_t(CheckInteger(L, arg));
}

const char* CheckString(ScriptState* L, int arg, size_t* length) {
    int type = GetValueType(L, arg);
    if (!IsStringOrNumber(type) && type != TYPE_NIL) ArgError(L, arg, ERR_STREXPECTED);
    // The text is fetched before its length, since fetching turns a number into a string in place
    // and the length is then that of the string.
    const char* s = GetStringAt(L, arg);
    if (length) *length = StringLength(L, arg);
    return s;
}

const char* OptString(ScriptState* L, int arg, const char* def, size_t* length) {
    if (GetValueType(L, arg) == TYPE_NONE) {
        if (length) *length = def ? std::strlen(def) : 0;
        return def;
    }
    return CheckString(L, arg, length);
}

void CheckTable(ScriptState* L, int arg) {
    if (GetValueType(L, arg) != TYPE_TABLE) ArgError(L, arg, ERR_TABEXPECTED);
}

void CheckFunction(ScriptState* L, int arg) {
    if (GetValueType(L, arg) != TYPE_FUNCTION) ArgError(L, arg, ERR_FUNCEXPECTED);
}

void* CheckPointer(ScriptState* L, int arg) {
    int type = GetValueType(L, arg);
    if (type != TYPE_LIGHTUSERDATA && type != TYPE_USERDATA) ArgError(L, arg, ERR_UDEXPECTED);
    return GetUserdataAt(L, arg);
}

// Compares the exact type, so it is stricter than CheckNumber and CheckString: nil is not taken
// for a number or a string here. The cases need no break because ArgError never returns. Types
// without a case of their own report ERR_UDEXPECTED.
void CheckType(ScriptState* L, int arg, int type) {
    if (GetValueType(L, arg) == type) return;
    switch (type) {
    case TYPE_NUMBER: ArgError(L, arg, ERR_NUMEXPECTED);
    case TYPE_STRING: ArgError(L, arg, ERR_STREXPECTED);
    case TYPE_TABLE: ArgError(L, arg, ERR_TABEXPECTED);
    case TYPE_FUNCTION: ArgError(L, arg, ERR_FUNCEXPECTED);
    default: ArgError(L, arg, ERR_UDEXPECTED);
    }
}

// Checks a table field's value already on the stack at idx; key serves only to name the field in
// the error. Unlike CheckString it refuses nil, so an absent field raises.
const char* CheckTableString(ScriptState* L, int idx, size_t* length, const char* key) {
    if (!IsStringOrNumber(GetValueType(L, idx))) KeyError(L, key, ERR_STRTABLEARG);
    const char* s = GetStringAt(L, idx);
    if (length) *length = StringLength(L, idx);
    return s;
}

double CheckTableNumber(ScriptState* L, int idx, const char* key) {
    int type = GetValueType(L, idx);
    if (type == TYPE_NIL || type == TYPE_NONE || !IsNumber(L, idx)) KeyError(L, key, ERR_NUMTABLEARG);
    return GetNumberAt(L, idx);
}

uint32_t CheckTableInteger(ScriptState* L, int idx, const char* key) {
    return ToArgInteger(CheckTableNumber(L, idx, key));
}

// Reports through *error instead of raising, so the caller can still clean up. error must point to
// an int, as it is written on both paths; length may be null.
const char* ToStringOrError(ScriptState* L, int idx, size_t* length, int* error) {
    if (!IsStringOrNumber(GetValueType(L, idx))) {
        *error = ERR_STRCALLBACK;
        if (length) *length = 0;
        return nullptr;
    }
    *error = 0;
    const char* s = GetStringAt(L, idx);
    if (length) *length = StringLength(L, idx);
    return s;
}

double ToNumberOrError(ScriptState* L, int idx, int* error) {
    int type = GetValueType(L, idx);
    if (type == TYPE_NONE || !IsNumber(L, idx)) {
        *error = ERR_NUMCALLBACK;
        return 0;
    }
    *error = 0;
    // A nil that passed the test above is read as 0, as in CheckNumber.
    return type == TYPE_NIL ? 0 : GetNumberAt(L, idx);
}

// ---------------------------------------------------------------- registration

namespace {

// Expects the n shared upvalues on top of the stack and, without a libName, the target table right
// below them. Once the rows are stored the upvalues are popped and the table is left on top. Rows
// end at a null name; those without a function or with a name too long for the work area are
// skipped.
int RegisterRows(ScriptState* L, const char* libName, const CommandEntry* rows, int n, bool foreign) {
    const CommandEntry* first = rows;
    while (first->name && !first->function) ++first;
    // Checked before the library table is looked up, so a list without any function creates no
    // empty global.
    if (!first->name) return 0;
    if (libName) {
        PushString(L, libName);
        GetTable(L, GLOBALS_INDEX);
        // An existing global of that name is used again, so several lists can add to one library.
        if (GetValueType(L, -1) == TYPE_NIL) {
            Pop(L, 1);
            NewTable(L);
            PushString(L, libName);
            PushCopy(L, -2);
            SetTable(L, GLOBALS_INDEX);
        }
        // Moves the library table below the upvalues, giving the same layout as when the caller
        // supplied the table.
        InsertSlot(L, -(n + 1));
    }
    for (const CommandEntry* row = first; row->name; ++row) {
        char lower[kNameWorkArea];
        if (!row->function || !LowerName(row->name, lower)) continue;
        PushString(L, lower);
        // The index stays the same because each push shifts the stack by one. With n = 2, -3 is
        // first upvalue 1 (below upvalue 2 and the name), then upvalue 2, so the copies keep their
        // order.
        for (int i = 0; i < n; ++i) PushCopy(L, -(n + 1));
        if (foreign) PushForeignCClosure(L, row->function, n);
        else PushCClosure(L, row->function, n);
        // From the top lie the closure, the name and the n upvalues, which puts the table at n + 3
        // from the top.
        SetTable(L, -(n + 3));
    }
    Pop(L, n);
    return 1;
}

}  // namespace

int RegisterCommands(ScriptState* L, const char* libName, const CommandEntry* rows, int n) {
    return RegisterRows(L, libName, rows, n, false);
}

int RegisterForeignCommands(ScriptState* L, const char* libName, const CommandEntry* rows, int n) {
    return RegisterRows(L, libName, rows, n, true);
}

namespace {

// Pushes the registry table of that name, created when missing.
void PushRegistryTable(ScriptState* L, const char* name) {
    PushString(L, name);
    GetTable(L, REGISTRY_INDEX);
    if (GetValueType(L, -1) == TYPE_TABLE) return;
    Pop(L, 1);
    NewTable(L);
    PushString(L, name);
    // SetTable consumes this copy; the original stays on the stack as the result.
    PushCopy(L, -2);
    SetTable(L, REGISTRY_INDEX);
}

// Pushes registry[name][key] and returns its type; TYPE_NONE (nothing
// pushed) when the registry table is missing.
int PushRegistryField(ScriptState* L, const char* tableName, const char* key) {
    PushString(L, tableName);
    GetTable(L, REGISTRY_INDEX);
    if (GetValueType(L, -1) != TYPE_TABLE) {
        Pop(L, 1);
        return TYPE_NONE;
    }
    PushString(L, key);
    GetTable(L, -2);
    // Drops the table from under the value, so one slot is left for the caller to pop, even when
    // the value is nil.
    RemoveSlot(L, -2);
    return GetValueType(L, -1);
}

}  // namespace

void RegisterConstants(ScriptState* L, const ConstantEntry* rows, int user) {
    PushRegistryTable(L, user ? "userconstants" : "constants");
    for (const ConstantEntry* row = rows; row->name; ++row) {
        char lower[kNameWorkArea];
        if (!LowerName(row->name, lower)) continue;
        PushString(L, lower);
        // A row with a string is a string constant; its numberValue is then ignored.
        if (row->stringValue) PushString(L, row->stringValue);
        else PushNumber(L, row->numberValue);
        SetTable(L, -3);
    }
    Pop(L, 1);
}

int FindConstant(ScriptState* L, const char* name, const char** string, double* number) {
    char lower[kNameWorkArea];
    if (!LowerName(name, lower)) return 0;
    // The built-in table is searched first, so a user constant of the same name does not hide a
    // built-in one.
    for (const char* table : {"constants", "userconstants"}) {
        int type = PushRegistryField(L, table, lower);
        if (type == TYPE_NONE) continue;
        if (type == TYPE_NIL) {
            Pop(L, 1);
            continue;
        }
        if (type == TYPE_NUMBER) {
            *string = nullptr;
            *number = GetNumberAt(L, -1);
        } else if (type == TYPE_STRING) {
            // The string stays alive in the constants table.
            *string = GetStringAt(L, -1);
        }
        Pop(L, 1);
        return 1;
    }
    return 0;
}

// Gives -1 when the name is too long, when there is no label table, or when the entry is not a
// number.
int32_t GetLabel(ScriptState* L, const char* name) {
    char lower[kNameWorkArea];
    if (!LowerName(name, lower)) return -1;
    int type = PushRegistryField(L, "labels", lower);
    if (type == TYPE_NONE) return -1;
    int32_t pos = type == TYPE_NUMBER ? ToInt32Saturating(GetNumberAt(L, -1)) : -1;
    Pop(L, 1);
    return pos;
}

// The list ends at a null pointer. The comparison is case-sensitive, and the first match wins.
int FindStringInList(const char* text, const char* const* list) {
    for (int i = 0; list[i]; ++i)
        if (std::strcmp(list[i], text) == 0) return i;
    return -1;
}

namespace {

void PushRegistryValue(ScriptState* L, const char* name) {
    PushString(L, name);
    GetTable(L, REGISTRY_INDEX);
}

void StoreRegistryValue(ScriptState* L, const char* name) {
    PushString(L, name);
    // The value was pushed before its name; SetTable wants the key below the value.
    InsertSlot(L, -2);
    SetTable(L, REGISTRY_INDEX);
}

}  // namespace

void* GetRegistryPointer(ScriptState* L, const char* name) {
    PushRegistryValue(L, name);
    void* p = GetUserdataAt(L, -1);
    Pop(L, 1);
    return p;
}

// The pointer is used after the pop, so it is good only while the registry, or something else,
// still holds that string.
const char* GetRegistryString(ScriptState* L, const char* name) {
    PushRegistryValue(L, name);
    // Only strings: converting a number in place would change the registry.
    const char* s = GetValueType(L, -1) == TYPE_STRING ? GetStringAt(L, -1) : nullptr;
    Pop(L, 1);
    return s;
}

// A missing entry and one of another type both give 0, which the caller cannot tell from a stored
// 0.
double GetRegistryNumber(ScriptState* L, const char* name) {
    PushRegistryValue(L, name);
    double d = GetValueType(L, -1) == TYPE_NUMBER || GetValueType(L, -1) == TYPE_STRING ? GetNumberAt(L, -1) : 0;
    Pop(L, 1);
    return d;
}

void SetRegistryPointer(ScriptState* L, const char* name, void* value) {
    PushPointer(L, value);
    StoreRegistryValue(L, name);
}

void SetRegistryString(ScriptState* L, const char* name, const char* value) {
    PushString(L, value);
    StoreRegistryValue(L, name);
}

void SetRegistryNumber(ScriptState* L, const char* name, double value) {
    PushNumber(L, value);
    StoreRegistryValue(L, name);
}

// ---------------------------------------------------------------- metatables

int GetMetaField(ScriptState* L, int idx, const char* field) {
    idx = AbsIndex(L, idx);
    if (!GetValueMetatable(L, idx)) return 0;
    PushString(L, field);
    RawGetKey(L, -2);
    if (GetValueType(L, -1) == TYPE_NIL) {
        // Removes the nil and the metatable, so a return of 0 leaves the stack as it was.
        Pop(L, 2);
        return 0;
    }
    RemoveSlot(L, -2);
    return 1;
}

int CallMeta(ScriptState* L, int idx, const char* field) {
    // Made absolute here as well, because GetMetaField leaves the method on the stack before idx
    // is used for the copy.
    idx = AbsIndex(L, idx);
    if (!GetMetaField(L, idx, field)) return 0;
    PushCopy(L, idx);
    // Takes the method and its one argument and leaves one result, which the caller must pop when
    // 1 is returned.
    Call(L, 1, 1);
    return 1;
}

// Stores the pair both ways: name to metatable for GetMetatableByName, and metatable to name for
// CheckTypedUserdata. One value is left on the stack in either case: the new table, or with a
// return of 0 whatever the registry already held under the name.
int NewMetatable(ScriptState* L, const char* name) {
    PushString(L, name);
    RawGetKey(L, REGISTRY_INDEX);
    if (GetValueType(L, -1) != TYPE_NIL) return 0;
    Pop(L, 1);
    NewTable(L);
    PushString(L, name);
    PushCopy(L, -2);
    RawSetKey(L, REGISTRY_INDEX);
    PushCopy(L, -1);
    PushString(L, name);
    RawSetKey(L, REGISTRY_INDEX);
    return 1;
}

void GetMetatableByName(ScriptState* L, const char* name) {
    PushString(L, name);
    RawGetKey(L, REGISTRY_INDEX);
}

void* CheckTypedUserdata(ScriptState* L, int idx, const char* name) {
    idx = AbsIndex(L, idx);
    if (GetValueType(L, idx) != TYPE_USERDATA || !GetValueMetatable(L, idx)) return nullptr;
    // Uses the metatable just pushed as the key and replaces it by the name NewMetatable stored,
    // so a single pop cleans up. A mismatch gives null and does not raise.
    RawGetKey(L, REGISTRY_INDEX);
    bool match = GetValueType(L, -1) == TYPE_STRING && StringLength(L, -1) == std::strlen(name) &&
                 std::strcmp(GetStringAt(L, -1), name) == 0;
    Pop(L, 1);
    return match ? GetUserdataAt(L, idx) : nullptr;
}

// ---------------------------------------------------------------- string buffer

namespace {

constexpr int kPieceLimit = 10;

size_t BufferUsed(const ScriptStringBuffer* b) { return size_t(b->p - b->area); }

bool FlushArea(ScriptStringBuffer* b) {
    size_t used = BufferUsed(b);
    // An empty area pushes nothing, so the piece count keeps matching the strings on the stack.
    if (used == 0) return false;
    PushBytes(b->L, b->area, used);
    b->p = b->area;
    ++b->pieces;
    return true;
}

// Merges pieces from the top down while there would otherwise be 10 or more,
// or while the merged top is longer than the piece below it.
void MergePieces(ScriptStringBuffer* b) {
    if (b->pieces <= 1) return;
    ScriptState* L = b->L;
    int take = 1;
    size_t topLength = StringLength(L, -1);
    do {
        size_t below = StringLength(L, -(take + 1));
        // For lengths 100, 50, 60 from the bottom up, 60 > 50 merges to 110, and 110 > 100 takes
        // the last one too, leaving one piece. With ten pieces the first test forces one merge
        // whatever the lengths, so at most nine remain. Joining short pieces first keeps long ones
        // from being copied at every flush.
        if (b->pieces - take + 1 >= kPieceLimit || topLength > below) {
            topLength += below;
            ++take;
        } else {
            break;
        }
    } while (take < b->pieces);
    ConcatValues(L, take);
    b->pieces = b->pieces - take + 1;
}

}  // namespace

void BufferInit(ScriptState* L, ScriptStringBuffer* b) {
    // p points into the buffer's own area, so a buffer in use must not be copied or moved. The
    // caller must also keep its own pushes and pops balanced between calls, as the pieces are
    // found by their distance from the top.
    b->p = b->area;
    b->pieces = 0;
    b->L = L;
}

// Either way the area is empty on return and p is at its start; the caller writes there and
// advances p by what it wrote.
char* BufferPrepare(ScriptStringBuffer* b) {
    if (FlushArea(b)) MergePieces(b);
    return b->area;
}

void BufferAddBytes(ScriptStringBuffer* b, const char* s, size_t n) {
    while (n > 0) {
        // A full area is flushed only when more bytes follow. With 10 bytes of room and 25 to add,
        // 10 are copied, the area is flushed, and copying goes on from its start.
        if (b->p >= b->area + sizeof b->area) BufferPrepare(b);
        size_t room = size_t(b->area + sizeof b->area - b->p);
        size_t m = n < room ? n : room;
        std::memcpy(b->p, s, m);
        b->p += m;
        s += m;
        n -= m;
    }
}

void BufferAddString(ScriptStringBuffer* b, const char* s) { BufferAddBytes(b, s, std::strlen(s)); }

void BufferAddValue(ScriptStringBuffer* b) {
    ScriptState* L = b->L;
    const char* s = GetStringAt(L, -1);
    size_t length = StringLength(L, -1);
    size_t room = sizeof b->area - BufferUsed(b);
    if (s && length <= room) {
        std::memcpy(b->p, s, length);
        b->p += length;
        Pop(L, 1);
    } else {
        // The flushed text came before the value but was pushed above it, so it is moved below to
        // keep the order. The value then counts as a piece itself, without passing through the
        // area.
        if (FlushArea(b)) InsertSlot(L, -2);
        ++b->pieces;
        MergePieces(b);
    }
}

void BufferPush(ScriptStringBuffer* b) {
    FlushArea(b);
    ConcatValues(b->L, b->pieces);
    b->pieces = 1;
}

// ---------------------------------------------------------------- references

namespace {

constexpr int kFreeList = 1;
constexpr int kSizeTableKey = 2;

// Pushes the registry's weak-keyed size table (created on first use).
void PushSizeTable(ScriptState* L) {
    RawGetIndex(L, REGISTRY_INDEX, kSizeTableKey);
    if (GetValueType(L, -1) == TYPE_TABLE) return;
    Pop(L, 1);
    NewTable(L);
    PushCopy(L, -1);
    // The weak keys keep this table from holding alive the tables whose counts it stores.
    SetValueMetatable(L, -2);  // its own metatable
    PushString(L, "__mode");
    PushString(L, "k");
    RawSetKey(L, -3);
    PushCopy(L, -1);
    RawSetIndex(L, REGISTRY_INDEX, kSizeTableKey);
}

// The count lives in the raw field "n" unless "n" holds something that is
// no number; then in the size table.
bool CountInField(ScriptState* L, int t) {
    PushString(L, "n");
    RawGetKey(L, t);
    int type = GetValueType(L, -1);
    bool inField = type == TYPE_NIL || IsNumber(L, -1);
    Pop(L, 1);
    return inField;
}

// t must be absolute here and in SetRefCount, as it is used after pushes. Both choose the place by
// CountInField, so a count is read where it was written.
int GetRefCount(ScriptState* L, int t) {
    if (CountInField(L, t)) {
        PushString(L, "n");
        RawGetKey(L, t);
    } else {
        PushSizeTable(L);
        PushCopy(L, t);
        RawGetKey(L, -2);
        RemoveSlot(L, -2);
    }
    int count = GetValueType(L, -1) == TYPE_NIL ? 0 : ToInt32Saturating(GetNumberAt(L, -1));
    Pop(L, 1);
    return count;
}

void SetRefCount(ScriptState* L, int t, int count) {
    if (CountInField(L, t)) {
        PushString(L, "n");
        PushNumber(L, count);
        RawSetKey(L, t);
    } else {
        PushSizeTable(L);
        PushCopy(L, t);
        PushNumber(L, count);
        RawSetKey(L, -3);
        Pop(L, 1);
    }
}

}  // namespace

int Ref(ScriptState* L, int t) {
    t = AbsIndex(L, t);
    if (GetValueType(L, -1) == TYPE_NIL) {
        // A nil takes no slot; its reference is -1, which Unref ignores.
        Pop(L, 1);
        return -1;
    }
    RawGetIndex(L, t, kFreeList);
    int ref = GetValueType(L, -1) == TYPE_NUMBER ? ToInt32Saturating(GetNumberAt(L, -1)) : 0;
    Pop(L, 1);
    if (ref != 0) {
        // Takes the head off the free list: the freed slot holds the next free reference, or nil
        // at the end, and that becomes the new head.
        RawGetIndex(L, t, ref);
        RawSetIndex(L, t, kFreeList);
    } else {
        int count = GetRefCount(L, t);
        // Slots 1 and 2 are kept for the free list and, in the registry, the size table. A fresh
        // table has count 0 and hands out 3, then 4, and so on.
        ref = count < 2 ? 3 : count + 1;
        SetRefCount(L, t, ref);
    }
    RawSetIndex(L, t, ref);
    return ref;
}

// Puts the slot at the front of the free list. Releasing 3 and then 5 leaves 5 at the head with
// slot 5 holding 3, so Ref hands out 5 first, then 3. A reference must be released once only, as a
// second release would link the slot to itself.
void Unref(ScriptState* L, int t, int ref) {
    if (ref < 0) return;
    t = AbsIndex(L, t);
    RawGetIndex(L, t, kFreeList);
    RawSetIndex(L, t, ref);
    PushNumber(L, ref);
    RawSetIndex(L, t, kFreeList);
}

// Writes just the slots listed; anything else in the table stays as the caller left it.
void FillAuxAPISlots(ScriptAPITable* t) {
    t->CheckString = CheckString;
    t->OptString = OptString;
    t->CheckNumber = CheckNumber;
    t->OptNumber = OptNumber;
    t->CheckInteger = CheckInteger;
    t->OptInteger = OptInteger;
    t->CheckTable = CheckTable;
    t->CheckFunction = CheckFunction;
    t->CheckType = CheckType;
    t->Ref = Ref;
    t->Unref = Unref;
    t->NewMetatable = NewMetatable;
    t->GetMetatableByName = GetMetatableByName;
    t->CheckTypedUserdata = CheckTypedUserdata;
    t->BufferInit = BufferInit;
    t->BufferPrepare = BufferPrepare;
    t->BufferAddBytes = BufferAddBytes;
    t->BufferAddString = BufferAddString;
    t->BufferAddValue = BufferAddValue;
    t->BufferPush = BufferPush;
    t->FindStringInList = FindStringInList;
}

}  // namespace tb::vm
