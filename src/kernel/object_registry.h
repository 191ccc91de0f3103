// The object registry: every library registers the heads of its object lists
// so that generic code can find, count and enumerate objects of any kind;
// plug-ins register further named kinds with type numbers of their own. Also
// the per-object data items and the registry of command libraries.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
struct CommandEntry;
}

namespace tb::kernel {

// Object type numbers (the values of the script constants of the same names).
enum ObjectType : uint32_t {
    OBJ_BGPIC = 1,
    OBJ_SAMPLE = 2,
    OBJ_BRUSH = 3,
    OBJ_ANIM = 4,
    OBJ_TEXTOBJECT = 8,
    OBJ_DISPLAY = 21,
    OBJ_LAYER = 22,
    OBJ_SPRITE = 32,
    OBJ_MUSIC = 33,
    OBJ_CLIPREGION = 35,
    OBJ_POINTER = 36,
    OBJ_ASYNCDRAW = 37,
    OBJ_MEMORY = 39,
    OBJ_INTERVAL = 41,
    OBJ_TIMEOUT = 42,
    OBJ_FONT = 43,
    OBJ_FILE = 44,
    OBJ_DIRECTORY = 45,
    OBJ_VECTORPATH = 49,
    OBJ_VIDEO = 50,
    OBJ_MOVELIST = 51,
    OBJ_ANIMSTREAM = 52,
    OBJ_TIMER = 53,
    OBJ_CLIENT = 54,
    OBJ_SERVER = 55,
    OBJ_UDPOBJECT = 56,
    OBJ_MENU = 57,
};
inline constexpr uint32_t kFirstPluginObjectType = 58;

// Flags of the per-kind lookups.
enum LookupFlags : uint32_t {
    LOOKUP_MODIFY = 1,        // the caller will modify the object
    LOOKUP_HIDDEN = 2,        // also find hidden objects
    LOOKUP_NOCOPYONWRITE = 4  // skip the copy-on-write of objects layers show
};

// How a script names an object: a number it chose ({n, nullptr}) or the
// automatic handle the runtime returned ({0, address}).
struct ObjectID {
    int32_t id = 0;
    void* handle = nullptr;
};

struct ObjectDataItem;

// The common head of every script object record. Records of one kind form a
// singly linked list owned by their library; new records go to the tail.
struct ObjectHeader {
    uint32_t type = 0;
    int32_t id = 0;          // 0 for an automatically numbered object
    void* handle = nullptr;  // the record's own address when automatic
    ObjectDataItem* data = nullptr;
    ObjectHeader* next = nullptr;
};

// Links an object at the tail of an object list and indexes it: a library
// that links and unlinks its records only through LinkObject and
// UnlinkObject gets lookups (FindObjectInList with the list's address) that
// do not walk the list.
void LinkObject(ObjectHeader** list, ObjectHeader* object);
// Takes an object out of a singly linked object list; an object that is not
// in the list leaves it unchanged.
void UnlinkObject(ObjectHeader** list, ObjectHeader* object);
// Gives a member of an object list a new identity (number 0 makes the
// record's own address its handle), keeping the list's index right.
void RenumberObject(ObjectHeader** list, ObjectHeader* object, int32_t id);
// Forgets the index of a list whose records the owner freed without
// unlinking them one by one.
void ForgetObjectList(ObjectHeader** list);

// Gives an object its identity: a number, or (number 0) its own address as
// the automatic handle.
inline void SetObjectIdentity(ObjectHeader* object, uint32_t type, int32_t id) {
    object->type = type;
    object->id = id;
    object->handle = id == 0 ? object : nullptr;
}

inline bool MatchesObjectID(const ObjectHeader* object, uint32_t type, const ObjectID& oid) {
    return object->type == type && object->id == oid.id && object->handle == oid.handle;
}

// A handler of a plug-in object kind: (context, argument, out) -> error code.
using ObjectTypeHandler = uint32_t (*)(void* context, void* argument, void* out);

struct ObjectTypeEntry {
    ObjectTypeEntry* next = nullptr;
    char* name = nullptr;  // nullptr for a built-in list
    uint32_t typeId = 0;   // 0 for a built-in list
    uint32_t foreign = 0;  // handler of a second-interface plug-in: never called
    ObjectTypeHandler handler = nullptr;
    ObjectHeader** listHead = nullptr;  // the owning library's list-head variable
};

struct ObjectDataItem {
    ObjectDataItem* next = nullptr;
    char* key = nullptr;  // points into the same block
    int32_t ref = -1;     // VM registry reference of the value
};

struct LibraryEntry {
    LibraryEntry* next = nullptr;
    const vm::CommandEntry* table = nullptr;
    char name[64] = {};
};

// Registers a built-in list (no name, type id 0, no handler). ERR_MEM.
ErrorCode RegisterObjectList(ObjectHeader** listHead);
// Appends an entry; with a name, copies it and assigns the next plug-in type
// number (stored into *outId when given). ERR_MEM.
ErrorCode RegisterObjectType(ObjectHeader** listHead, const char* name, ObjectTypeHandler handler,
                             uint32_t* outId, uint32_t foreign);
// The lookup every library does in its own list: a record of that type
// matching the id; records for which isHidden answers true are found only
// with LOOKUP_HIDDEN. Not found: ERR_FINDARRAY for a handle, else the kind's
// own code (notFoundCode) with the number as the numeric error argument.
// The copy-on-write of LOOKUP_MODIFY is the owning library's business.
using HiddenPredicate = bool (*)(const ObjectHeader* object);
ErrorCode FindObjectInList(ObjectHeader* head, uint32_t type, const ObjectID* oid, uint32_t flags,
                           ErrorCode notFoundCode, HiddenPredicate isHidden, ObjectHeader** out);
// The same for a list linked through LinkObject, found through its index.
ErrorCode FindObjectInList(ObjectHeader** list, uint32_t type, const ObjectID* oid, uint32_t flags,
                           ErrorCode notFoundCode, HiddenPredicate isHidden, ObjectHeader** out);

// Searches every registered list, in registration order.
ObjectHeader* FindObject(uint32_t type, const ObjectID* oid);
uint32_t CountObjectsOfType(uint32_t type);
// With a table on the stack top, stores every record of that type into it
// under the keys 0, 1, 2, ... (its handle as light userdata, else its id).
uint32_t ListObjectsOfType(vm::ScriptState* L, uint32_t type);
// The type of the record whose automatic handle this is; -1 for nullptr or an
// unknown handle.
int32_t GetObjectTypeByHandle(const void* handle);
uint32_t CountPluginObjectTypes();
const char* GetObjectTypeName(uint32_t typeId);
// ERR_WRONGUSAGE when no named entry of that type has a handler; 0 without a
// call for a foreign handler.
ErrorCode CallObjectTypeHandler(void* context, uint32_t typeId, void* argument, void* out);

ErrorCode RegisterLibraryName(const vm::CommandEntry* table, const char* name);
const LibraryEntry* FirstLibrary();

// Used by CloseRuntimeState.
void FreeObjectRegistry();
void FreeLibraryRegistry();

// Data items (the key-value store behind the object-data commands). Keys are
// compared case-insensitively (Latin-1).
ObjectDataItem* FindObjectDataItem(ObjectDataItem* list, const char* key);
// Replaces the value of an existing key (in any letter case) with a copy of
// the value at valueIndex, or appends a new item. ERR_MEM.
ErrorCode SetObjectDataItem(vm::ScriptState* L, const char* key, int32_t valueIndex,
                            ObjectDataItem** list);
// Pushes the value of an item.
void PushObjectDataValue(vm::ScriptState* L, const ObjectDataItem* item);
// 1 after unlinking and freeing the first item with that key, 0 when none.
int32_t RemoveObjectDataItem(vm::ScriptState* L, ObjectDataItem** list, const char* key);
// Frees every item and releases its value (object destructors call it).
void FreeObjectDataList(vm::ScriptState* L, ObjectDataItem* head);
// A deep copy in the same order; on ERR_MEM nothing is left allocated.
ErrorCode DupObjectDataList(vm::ScriptState* L, const ObjectDataItem* source, ObjectDataItem** out);

}  // namespace tb::kernel
