// The transition commands' options taken by the fx engine without a script
// library: a key's read error where the command reaches it, the checks
// between keys, and ClearScreen's blank picture before any option.
#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "fx/transition_keys.h"
#include "layers/engine/engine_fixture.h"
#include "scene/records/display.h"

namespace tb::test {
namespace {

using namespace tb::fx;

// Makes a key look supplied by the caller. The key's error is left alone, so Give and Break can be
// combined on different keys of one case.
void Give(FXKey<int32_t>* key, int32_t value) {
    key->present = true;
    key->value = value;
}
// Plants a raised read error without touching present or value. It comes to light when the command
// gets as far as this key, which is how the cases below reveal the order of reading.
void Break(FXKey<int32_t>* key) { key->error = {.code = ERR_NUMTABLEARG, .arg = "k", .numArg = 0, .raised = true}; }

class TransitionKeysTest : public EngineTest {
protected:
    // Runs one command on a context with id 1 that lives for this call alone. The handle is
    // dropped, so a run is judged by its code and by readError.
    ErrorCode Run(TransitionCommand command, const TransitionKeys& keys, layers::TagReadError* readError,
                  int32_t kind = FXK_BGPIC) {
        FXContext ctx;
        ctx.kind = kind;
        ctx.id = Num(1);
        TransitionRequest r;
        r.command = command;
        r.ctx = &ctx;
        r.keys = &keys;
        void* handle = nullptr;
        return RunTransitionCommand(r, &handle, readError);
    }
};

TEST_F(TransitionKeysTest, KeysAndChecksInTheirOrder) {
    struct Case {
        const char* what;
        TransitionCommand command;
        bool table;
        void (*keys)(TransitionKeys*);
        ErrorCode err;
        bool raised;
    } cases[] = {
        {"a whole-picture run cannot be asynchronous, checked before its position", TransitionCommand::kPicture, true,
         [](TransitionKeys* k) {
             // Both faults are set at once. ERR_WRONGUSAGE with raised false shows that the broken
             // x was not reached.
             Give(&k->async, 1);
             Break(&k->x);
         },
         ERR_WRONGUSAGE, false},
        {"a bad type before the asynchronous check", TransitionCommand::kPicture, true,
         [](TransitionKeys* k) {
             Break(&k->type);
             Give(&k->async, 1);
         },
         ERR_NUMTABLEARG, true},
        {"a clearing run takes no position", TransitionCommand::kClear, true,
         [](TransitionKeys* k) { Break(&k->x); }, ERR_NONE, false},
        {"a part's layers number", TransitionCommand::kBGPicPart, false,
         [](TransitionKeys* k) { Break(&k->numbers[5]); }, ERR_NUMTABLEARG, true},
        {"a part's table has no layers number", TransitionCommand::kBGPicPart, true,
         [](TransitionKeys* k) {
             // The expected result is a raised read error, not the ERR_WRONGUSAGE that async 1
             // brings in the whole-picture case.
             Break(&k->numbers[5]);
             Give(&k->async, 1);
             Break(&k->noBorderFade);
         },
         ERR_NUMTABLEARG, true},
        {"an undo level in the numbers' place", TransitionCommand::kUndo, false,
         [](TransitionKeys* k) { Break(&k->numbers[3]); }, ERR_NUMTABLEARG, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransitionKeys keys;
        keys.table = c.table;
        c.keys(&keys);
        // A fresh record per case, so a raised flag cannot carry over into the next one.
        layers::TagReadError readError;
        EXPECT_EQ(Run(c.command, keys, &readError), c.err);
        EXPECT_EQ(readError.raised, c.raised);
    }
}

TEST_F(TransitionKeysTest, ClearScreenNeedsADisplayBeforeItsOptions) {
    TransitionKeys keys;
    keys.table = true;
    Break(&keys.type);
    // The current display is shared state. It is put back at the end, and the checks in between
    // are EXPECT, which do not leave the test early.
    display::DisplayRecord* saved = display::Displays().currentDisplay;
    display::Displays().currentDisplay = nullptr;
    layers::TagReadError readError;
    EXPECT_EQ(Run(TransitionCommand::kClear, keys, &readError), ERR_FINDDISPLAY);
    EXPECT_FALSE(readError.raised);
    display::Displays().currentDisplay = saved;
}

}  // namespace
}  // namespace tb::test
