// The arguments of a script command that C++ code runs (see
// kernel/script_command.h): typed values, no VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/object_registry.h"

namespace tb::kernel {

struct CommandField;

// An argument of a script command: nil, a number, a string, an object (its
// handle when it has one, else its number) or a table of named values.
// Strings and fields are borrowed for the call.
struct CommandArg {
    enum Kind : uint8_t { kNil, kNumber, kString, kObject, kTable };
    Kind kind = kNil;
    double number = 0;           // kNumber
    const char* text = nullptr;  // kString
    ObjectID object;             // kObject
    const CommandField* fields = nullptr;  // kTable, in the order they are set
    size_t fieldCount = 0;

    static CommandArg Nil() { return {}; }
    static CommandArg Number(double v) {
        CommandArg a;
        a.kind = kNumber;
        a.number = v;
        return a;
    }
    static CommandArg Text(const char* s) {
        CommandArg a;
        a.kind = kString;
        a.text = s;
        return a;
    }
    static CommandArg Object(const ObjectID& id) {
        CommandArg a;
        a.kind = kObject;
        a.object = id;
        return a;
    }
    static CommandArg Table(std::span<const CommandField> fields) {
        CommandArg a;
        a.kind = kTable;
        a.fields = fields.data();
        a.fieldCount = fields.size();
        return a;
    }
};

struct CommandField {
    const char* key = nullptr;
    CommandArg value;
};

}  // namespace tb::kernel
