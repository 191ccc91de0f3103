// The GetAttribute rows of the graphics library's own kinds (clip regions,
// asynchronous draws, pointer images, fonts) and of the kinds whose library
// keeps no records yet.
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/records/async_draw.h"
#include "scene/records/clip_region.h"
#include "libs/support/attribute_table.h"
#include "scene/put/pointer_image.h"
#include "text/font.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace tb::libs {

using namespace gfx;
using namespace display;
using namespace output;

namespace {

// The lookup of a kind whose library keeps no records yet finds nothing:
// its own not-found error, ERR_FINDARRAY for an automatic handle. The
// library replaces the row with its own when it is built.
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

ErrorCode ClipRegionAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    ClipRegion* region = nullptr;
    if (ErrorCode err = FindClipRegion(&q.id, &region, 0)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return AnswerNumber(L, results, region->width);
    case ATTRHEIGHT: return AnswerNumber(L, results, region->height);
    case ATTRXPOS: return AnswerNumber(L, results, region->x);
    case ATTRYPOS: return AnswerNumber(L, results, region->y);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode AsyncDrawAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    AsyncDraw* node = nullptr;
    if (ErrorCode err = FindAsyncDraw(&q.id, &node)) return err;
    switch (q.attribute) {
    case ATTRTYPE: return AnswerNumber(L, results, node->kind);
    case ATTRNUMFRAMES: return AnswerNumber(L, results, static_cast<double>(QueryAsyncDrawCount(node, ADQ_NUMFRAMES)));
    case ATTRCURFRAME: return AnswerNumber(L, results, static_cast<double>(QueryAsyncDrawCount(node, ADQ_CURFRAME)));
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode PointerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    PointerImage* image = nullptr;
    if (ErrorCode err = FindPointerImage(&q.id, &image)) return err;
    switch (q.attribute) {
    case ATTRWIDTH: return AnswerNumber(L, results, image->width);
    case ATTRHEIGHT: return AnswerNumber(L, results, image->height);
    case ATTRTYPE: return AnswerNumber(L, results, image->type);
    default: return ERR_UNKNOWNATTR;
    }
}

ErrorCode FontAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    text::FontNode* node = nullptr;
    if (ErrorCode err = text::FindFont(q.id, &node)) return err;
    return PushFontAttribute(L, q.attribute, node->font, results);
}

}  // namespace

void RegisterGraphicsAttributeRows() {
    RegisterAttributeHandler(kernel::OBJ_CLIPREGION, ClipRegionAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_ASYNCDRAW, AsyncDrawAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_POINTER, PointerAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_FONT, FontAttribute, 0);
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
