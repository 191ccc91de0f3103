// Reading option-table keys for an engine that checks them later: a read
// that would raise is run protected and its error kept, with the error
// arguments it set, in the key's value (layers::TagField).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_arg.h"
#include "scene/layers/display_tags.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::libs {

// Runs read(); an error it raises comes back instead of ending the command.
template <class Read>
layers::TagReadError ReadProtected(vm::ScriptState* L, Read&& read) {
    const int top = vm::GetStackTop(L);
    auto body = [](vm::ScriptState*, void* data) { (*static_cast<Read*>(data))(); };
    const uint32_t code = vm::RunProtected(L, body, &read, vm::SaveStack(L, L->top), 0);
    layers::TagReadError e;
    if (code) {
        vm::SetStackTop(L, top);
        e = {.code = static_cast<ErrorCode>(code), .arg = GetErrorArg(), .numArg = GetErrorNumArg(), .raised = true};
    }
    return e;
}

// What a command returns once the engine gave err: when err is an error
// that reading an argument raised, it is raised now, as the reading would
// have.
inline uint32_t RaiseIfRead(vm::ScriptState* L, ErrorCode err, const layers::TagReadError& readError) {
    if (err && readError.raised && readError.code == err) vm::RaiseError(L, err);
    return err;
}

// A reported (not raised) error with the error arguments as they are now.
inline layers::TagReadError ReportedError(ErrorCode code) {
    return {.code = code, .arg = GetErrorArg(), .numArg = GetErrorNumArg(), .raised = false};
}

// A key read by an option-table reader that returns 1 when present.
template <class T, class Reader>
void ReadKey(vm::ScriptState* L, layers::TagField<T>* field, Reader&& reader) {
    field->error = ReadProtected(L, [&] { field->present = reader(&field->value) != 0; });
    if (field->error.code) field->present = false;
}

}  // namespace tb::libs
