// Text objects from scripts.
#include <string>

#include "libs/support/display_tags.h"
#include "scene/records/display.h"
#include "scene/layers/display_tags.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/arg_readers.h"
#include "libs/support/attribute_table.h"
#include "scene/redirect/redirect.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/support/text_constants.h"
#include "libs/text/text_bindings.h"
#include "drawn/text_attributes.h"
#include "drawn/text_command_steps.h"
#include "drawn/text_output.h"
#include "drawn/text_object_display.h"
#include "drawn/text_out_tags.h"
#include "drawn/text_object_records.h"
#include "scene/layers/text_objects.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using text::TextObject;

// The layer comes untyped through the hook set in InstallTextLayers, so the cast relies on the
// caller passing a layers::tbLayer. The error code and the filled answer go on together to
// PushAttributeAnswer.
ErrorCode LayerTextAttribute(vm::ScriptState* L, const void* layer, int32_t attribute, uint32_t* results) {
    display::AttributeAnswer answer;
    return PushAttributeAnswer(
        L, drawn::TextLayerAttribute(static_cast<const layers::tbLayer*>(layer), attribute, &answer), answer,
        results);
}

}  // namespace

void InstallTextLayers() {
    drawn::InstallTextLayerRenderers();
    // Attribute queries reach text objects and text layers by two routes: the handler registered
    // for OBJ_TEXTOBJECT and the hook set on the next line.
    RegisterAttributeHandler(kernel::OBJ_TEXTOBJECT, QueryRow<drawn::TextObjectAttribute>, 0);
    SetLayerTextAttribute(LayerTextAttribute);
}

uint32_t CmdCreateTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    drawn::TextObjectKeysRequest r;
    size_t n = 0;
    const char* s = vm::CheckString(L, 2, &n);
    // Copied with its length, so a zero byte inside the text does not cut it short.
    r.frame.text.assign(s, n);
    // The options come either by name in a table at 3 or by position in 3, 4 and 5. Unlike in
    // CmdTextOut, the encoding can be given by position.
    if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        int32_t v = 0;
        uint32_t colour = 0;
        if (kernel::GetFieldNum(L, 3, "align", &v, nullptr)) r.frame.align = v;
        if (kernel::GetFieldNum(L, 3, "wordwrap", &v, nullptr)) r.frame.wrapWidth = v;
        if (kernel::GetFieldNum(L, 3, "encoding", &v, nullptr)) r.frame.encoding = v;
        if (kernel::GetFieldInteger(L, 3, "color", &colour, nullptr)) r.frame.colour = colour;
    } else {
        if (vm::GetValueType(L, 3) != vm::TYPE_NONE) r.frame.align = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE) r.frame.wrapWidth = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        if (vm::GetValueType(L, 5) != vm::TYPE_NONE) r.frame.encoding = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
    }
    const text::ConstantLookup constants = ScriptConstants(L);
    r.constants = &constants;
    r.number = oid.id;
    r.automatic = oid.wasNil != 0;
    TextObject* obj = nullptr;
    if (const ErrorCode err = drawn::MakeTextObjectFromKeys(r, &obj)) return err;
    // An ID chosen by the script returns nothing; a nil ID means an automatic one, and the new
    // object's handle is the one result, by which the script can reach it.
    if (!oid.wasNil) return 0;
    vm::PushPointer(L, obj->header.handle);
    return 1;
}

uint32_t CmdFreeTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    return drawn::FreeTextObject(oid, true);
}

uint32_t CmdCopyTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID src = IdArg(L, 1);
    kernel::OptionalID target;
    kernel::GetOptionalIDArg(&target, L, 2);
    TextObject* copy = nullptr;
    // The target follows the same rule as in CmdCreateTextObject: a nil target makes an automatic
    // object and returns its handle, a given ID returns no result.
    if (ErrorCode err = drawn::CopyTextObjectTo(src, target.id, target.wasNil != 0, &copy)) return err;
    if (!target.wasNil) return 0;
    vm::PushPointer(L, copy->header.handle);
    return 1;
}

uint32_t CmdScaleTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    TextObject* o = nullptr;
    if (const ErrorCode err = drawn::FindTextObjectToEdit(oid, kernel::LOOKUP_MODIFY, &o)) return err;
    // The object is looked up first because a percentage is taken of its base size: with baseWidth
    // 200, 50% asks for a width of 100.
    const int32_t w = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, o->baseWidth, 1, nullptr));
    const int32_t h = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, o->baseHeight, 1, nullptr));
    return drawn::ScaleTextObjectTo(ScriptConstants(L), o, w, h);
}

uint32_t CmdRotateTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid = IdArg(L, 1);
    TextObject* o = nullptr;
    if (const ErrorCode err = drawn::FindTextObjectToEdit(oid, kernel::LOOKUP_MODIFY, &o)) return err;
    // The number is passed on without truncation, unlike the sizes in CmdScaleTextObject, so a
    // fractional rotation is kept.
    return drawn::RotateTextObjectTo(ScriptConstants(L), o, vm::CheckNumber(L, 2));
}

uint32_t CmdDisplayTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    drawn::ShowTextObjectRequest r;
    kernel::GetObjectIDArg(&r.id, L, 1);
    r.x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    r.y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    layers::DisplayTags tags;
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) ReadDisplayTags(L, 4, &tags);
    // Set even when no table was given, in which case the tags hold their defaults. The request
    // keeps a pointer, so tags must stay alive until ShowTextObject returns.
    r.tags = &tags;
    return FinishDisplayTags(L, tags, drawn::ShowTextObject(r));
}

}  // namespace tb::libs
