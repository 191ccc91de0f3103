// The object registry: every library registers the heads of its object lists
// so that generic code can find, count and enumerate objects of any kind;
// plug-ins register further named kinds with type numbers of their own. Also
// the per-object data item records and the registry of command libraries.
// The script side of object data (values held in the VM) and the listing of
// objects into a script table are in kernel/object_data_script.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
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
struct ObjectHeader;

// What the index of a list (kernel/object_index.h) keeps in each of its
// members, so that linking and unlinking allocate nothing: the member's
// predecessor and place in the list, its neighbours of the same number, and
// the identity it is filed under. Unused in lists without an index.
struct ObjectIndexLinks {
    static constexpr uint8_t kNotFiled = 0, kByNumber = 1, kByHandle = 2;
    ObjectHeader* prev = nullptr;
    ObjectHeader* samePrev = nullptr;  // members of the same number, in list order
    ObjectHeader* sameNext = nullptr;
    const void* filedHandle = nullptr;
    uint64_t order = 0;   // grows along the list
    uint64_t member = 0;  // the index (and generation of it) that holds the record; 0: none
    int32_t filedId = 0;
    uint8_t filed = kNotFiled;
};

// The common head of every script object record. Records of one kind form a
// singly linked list owned by their library; new records go to the tail.
struct ObjectHeader {
    uint32_t type = 0;
    int32_t id = 0;          // 0 for an automatically numbered object
    void* handle = nullptr;  // the record's own address when automatic
    ObjectDataItem* data = nullptr;
    ObjectHeader* next = nullptr;
    ObjectIndexLinks links;  // kept by the list's index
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

}  // namespace tb::kernel
