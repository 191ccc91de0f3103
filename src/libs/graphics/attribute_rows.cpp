// The GetAttribute rows of the graphics library's own kinds (clip regions,
// asynchronous draws, pointer images, fonts), the count-only rows of the
// kinds without attributes, and stand-in rows for the kinds whose own
// library opens after this one.
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/support/attribute_table.h"

namespace tb::libs {

namespace {

// The lookup of a kind whose library has not opened finds nothing: its own
// not-found error, ERR_FINDARRAY for an automatic handle. The library
// replaces the row with its own when it opens; until then (at start-up, or
// where the graphics library is opened alone) it has no records.
template <ErrorCode NotFound>
ErrorCode NoRecordsYet(vm::ScriptState*, const AttributeQuery& q, uint32_t*) {
    if (q.id.handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(q.id.id);
    return NotFound;
}

// Stands in for the row of a library that keeps such records until that
// library registers its own; a row already registered stays, whichever
// library opened first.
void RegisterNoRecordsRow(uint32_t type, AttributeHandler handler) {
    if (!HasAttributeRow(type)) RegisterAttributeHandler(type, handler, 0);
}

}  // namespace

void RegisterGraphicsAttributeRows() {
    RegisterRecordAttributeRows();
    for (uint32_t type : {49u, 51u, 52u, 53u, 54u, 55u, 56u, 57u}) RegisterNoRecordsRow(type, nullptr);
    RegisterNoRecordsRow(kernel::OBJ_SAMPLE, NoRecordsYet<ERR_FINDSAMPLE>);
    RegisterNoRecordsRow(kernel::OBJ_ANIM, NoRecordsYet<ERR_FINDANIM>);
    RegisterNoRecordsRow(kernel::OBJ_TEXTOBJECT, NoRecordsYet<ERR_FINDTEXTOBJECT>);
    RegisterNoRecordsRow(kernel::OBJ_SPRITE, NoRecordsYet<ERR_FINDSPRITE>);
    RegisterNoRecordsRow(kernel::OBJ_MUSIC, NoRecordsYet<ERR_FINDMUSIC>);
    RegisterNoRecordsRow(kernel::OBJ_MEMORY, NoRecordsYet<ERR_FINDMEMBLK>);
    RegisterNoRecordsRow(kernel::OBJ_INTERVAL, NoRecordsYet<ERR_FINDINTERVAL>);
    RegisterNoRecordsRow(kernel::OBJ_TIMEOUT, NoRecordsYet<ERR_FINDTIMEOUT>);
    RegisterNoRecordsRow(kernel::OBJ_FILE, NoRecordsYet<ERR_FINDFILE>);
    RegisterNoRecordsRow(kernel::OBJ_DIRECTORY, NoRecordsYet<ERR_FINDDIR>);
    RegisterNoRecordsRow(kernel::OBJ_VIDEO, NoRecordsYet<ERR_FINDVIDEO>);
}

}  // namespace tb::libs
