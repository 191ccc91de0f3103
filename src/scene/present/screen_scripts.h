// What the screen paths need of the script machine. A full-screen display's
// backfill is made by the script's own commands, each in a protected call,
// and a display adapter is handed the script's handle with every window it
// opens. The display library fills it when it opens (SetScreenScripts) and
// takes it away when it closes. While none is installed, commands are
// missing (ERR_UNIMPLCMD) and adapters get a null handle.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error_codes.h"
#include "scene/records/display.h"

namespace tb::display {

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

class ScreenScripts {
public:
    virtual ~ScreenScripts() = default;
    // Runs the script's global command `name` (its name in lower case) with
    // the arguments in a protected call: an error it raises comes back as
    // its code. The first result goes to *result when result is not null: a
    // handle or a number, else ERR_WRONGUSAGE. ERR_UNIMPLCMD, with the name
    // as the error's argument, when the script has no such command.
    [[nodiscard]] virtual ErrorCode RunCommand(const char* name, std::span<const CommandArg> args,
                                               ObjectID* result) = 0;
    // The handle display adapters are given with a window they open (their
    // tag 5); opaque here.
    virtual void* AdapterScript() = 0;
};
void SetScreenScripts(ScreenScripts* scripts);
ScreenScripts* InstalledScreenScripts();

}  // namespace tb::display
