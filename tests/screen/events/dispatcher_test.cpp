// The dispatcher, the callback runner and the handler commands, driven
// through the machine with events put into the kernel's queue.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "events_fixture.h"
#include "kernel/args.h"
#include "events/event_queue.h"

namespace tb::display::test {
namespace {


// Puts one event into the kernel's queue; the tests then take events singly with CheckEvent or
// empty the queue with DrainEvents, and look at the transcript of handler calls. The display may
// be null for custom events, which belong to none. A failed ASSERT leaves only this helper, so the
// calling test goes on.
void Post(DisplayRecord* d, uint32_t type, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
          void* payload = nullptr) {
    ASSERT_EQ(display::PostEvent(d, type, a, b, c, payload), 1);
}

TEST_F(EventsTest, CheckEventWithNothingPending) {
    // A step without an event still succeeds and leaves a full result table, so a script can read
    // its fields without checking for nil.
    ASSERT_EQ(CheckEvent(), 0u);
    EXPECT_EQ(Describe(L, vm::GetStackTop(L)), "action=\"\" id=0 nresults=0 triggered=0");
}

TEST_F(EventsTest, TranscriptOfQueuedInputInOrder) {
    ASSERT_EQ(Install({"onkeydown", "onkeyup", "onmousedown", "onmouseup", "onrightmousedown",
                       "onwheelup", "onwheeldown", "closewindow", "movewindow", "sizewindow"}),
              0u);
    // The move event is posted without numbers; the x and y in its message come from the window
    // position set here.
    display->win.x = 5;
    display->win.y = 6;
    // For type 3 the first number is the pressed flag and the third the key code. Types 1 and 2,
    // the left and right button, carry x, y and then the pressed flag.
    Post(display, 3, 1, 0, 272);  // Tab
    Post(display, 3, 0, 0, 272);
    Post(display, 3, 1, 0, 274);  // Return
    Post(display, 3, 1, 0, 273);  // keypad Enter
    Post(display, 3, 1, 0, 276);  // Space
    Post(display, 3, 1, 0, 275);  // Escape
    Post(display, 3, 1, 0, 'q');
    Post(display, 1, 10, 20, 1);
    Post(display, 1, 11, 21, 0);
    Post(display, 2, 3, 4, 1);
    Post(display, 2, 3, 4, 0);    // no onrightmouseup: nothing
    Post(display, 11, 1, 2, 0);
    Post(display, 12, 1, 2, 0);
    Post(display, 4);
    Post(display, 5);
    Post(display, 7);
    // Sixteen events are posted and fifteen call a handler, as the right button's release has
    // none.
    EXPECT_EQ(DrainEvents(), 15);
    const std::vector<std::string> expected = {
        "action=\"OnKeyDown\" id=1 key=\"        \"",
        "action=\"OnKeyUp\" id=1 key=\"        \"",
        "action=\"OnKeyDown\" id=1 key=\"\n\"",
        "action=\"OnKeyDown\" id=1 key=\"\n\"",
        "action=\"OnKeyDown\" id=1 key=\" \"",
        "action=\"OnKeyDown\" id=1 key=\"ESC\"",
        "action=\"OnKeyDown\" id=1 key=\"q\"",
        "action=\"OnMouseDown\" id=1",
        "action=\"OnMouseUp\" id=1",
        "action=\"OnRightMouseDown\" id=1",
        "action=\"OnWheelUp\" id=1",
        "action=\"OnWheelDown\" id=1",
        "action=\"MoveWindow\" id=1 x=5 y=6",
        "action=\"SizeWindow\" height=480 id=1 width=640",
        "action=\"CloseWindow\" id=1",
    };
    EXPECT_EQ(transcript, expected);
    // The event without a handler must be gone from the queue too, not left waiting.
    EXPECT_EQ(display::GlobalEventQueue().Size(), 0u);
}

TEST_F(EventsTest, ResultTableOfACallbackReturningTwoValues) {
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    // The returned number says how many of the topmost values are results, as for a script
    // function.
    inHandler = [](vm::ScriptState* L) {
        vm::PushNumber(L, 7);
        vm::PushString(L, "two");
        return 2;
    };
    Post(display, 3, 1, 0, 'x');
    ASSERT_EQ(CheckEvent(), 0u);
    EXPECT_EQ(Field("action"), "OnKeyDown");
    EXPECT_EQ(Field("triggered"), "1");
    EXPECT_EQ(Field("nresults"), "2");
    EXPECT_EQ(Field("id"), "1");
    // Results are numbered from 0, so nresults = 2 goes with the keys 0 and 1.
    EXPECT_EQ(Field("results"), "0=7 1=\"two\"");
    // Just the result table is left: the handler's own two values must not stay on the stack.
    EXPECT_EQ(vm::GetStackTop(L), 1);
}

TEST_F(EventsTest, WaitingInsideACallbackIsWrongUsage) {
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    std::vector<uint32_t> codes;
    // CallHere runs a command from within the handler and returns its error code, so the refusals
    // are collected without making the handler itself fail.
    inHandler = [&](vm::ScriptState*) {
        codes.push_back(CallHere("waitevent", [] { return 0; }, 0));
        codes.push_back(CallHere("checkevent", [] { return 0; }, 0));
        return 0;
    };
    Post(display, 3, 1, 0, 'x');
    ASSERT_EQ(CheckEvent(), 0u);
    EXPECT_EQ(codes, (std::vector<uint32_t>{ERR_WRONGUSAGE, ERR_WRONGUSAGE}));
    // The depth has to be back at 0, otherwise later waits outside a callback would count as
    // nested.
    EXPECT_EQ(kernel::Runtime().callbackDepth, 0);
}

TEST_F(EventsTest, DisplayAndButtonStagesOfOneClickInTwoCalls) {
    ASSERT_EQ(Install({"onmousedown"}), 0u);
    Post(display, 1, 1, 1, 1);
    ASSERT_EQ(CheckEvent(), 0u);
    // The display's handler first; the button stage is left for the next call.
    EXPECT_EQ(transcript.size(), 1u);
    // The place to go on from is kept in the dispatcher between the calls, not in the event queue.
    EXPECT_EQ(Dispatcher()->resume, uint32_t(RS_DISPLAYMOUSE));
    ASSERT_EQ(CheckEvent(), 0u);
    // The display shows no button: the second stage ends the walk.
    EXPECT_EQ(transcript.size(), 1u);
    EXPECT_EQ(Dispatcher()->resume, uint32_t(RS_IDLE));
}

TEST_F(EventsTest, UserDataRulesOfInstallEventHandler) {
    const double five = 5;
    ASSERT_EQ(Install({"onmousedown"}, &five), 0u);
    ASSERT_EQ(Install({"onmousedown"}), 0u);  // a new function keeps the user data
    Post(display, 1, 0, 0, 1);
    DrainEvents();
    // The second Install passed no user data, so the 5 in the message comes from the first.
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_EQ(transcript[0], "action=\"OnMouseDown\" id=1 userdata=5");
    // A number removes the handler and its user data.
    ASSERT_EQ(Install({"-onmousedown", "onkeydown"}), 0u);
    // -1 marks an empty reference; both are checked, since a user data reference left behind would
    // be picked up by the next function.
    EXPECT_EQ(display->callbacks.handlers[H_ONMOUSEDOWN].functionRef, -1);
    EXPECT_EQ(display->callbacks.handlers[H_ONMOUSEDOWN].userDataRef, -1);
    // Anything but nil, a number or a function fails the function check.
    EXPECT_NE(Call("installeventhandler", [&] {
        vm::NewTable(L);
        vm::PushString(L, "onkeyup");
        vm::PushString(L, "text");
        vm::SetTable(L, -3);
        return 1;
    }, 0), 0u);
    // The refused value must leave the slot as it was, which is empty.
    EXPECT_EQ(display->callbacks.handlers[H_ONKEYUP].functionRef, -1);
    // The close-handled flag follows closewindow.
    ASSERT_EQ(Install({"closewindow"}), 0u);
    EXPECT_EQ(display->callbacks.closeHandled, 1);
    ASSERT_EQ(Install({"-closewindow"}), 0u);
    EXPECT_EQ(display->callbacks.closeHandled, 0);
}

TEST_F(EventsTest, CloseRequestWithoutHandlerIsDiscarded) {
    Post(display, 7);
    EXPECT_EQ(DrainEvents(), 0);
    EXPECT_EQ(display::GlobalEventQueue().Size(), 0u);
}

TEST_F(EventsTest, FreeingADisplayInsideItsOwnCallback) {
    DisplayRecord* other = AddDisplay(2);
    // Handlers are installed on the current display, so display 2 is made current for that one
    // call. Switching back afterwards also leaves it free to be deleted, as a current display
    // can't be.
    Displays().currentDisplay = other;
    ASSERT_EQ(Install({"onmousedown", "onkeydown"}), 0u);
    Displays().currentDisplay = display;
    inHandler = [&](vm::ScriptState* L) {
        CallHere("freedisplay", [&] {
            vm::PushNumber(L, 2);
            return 1;
        }, 0);
        return 0;
    };
    Post(other, 1, 0, 0, 1);
    Post(other, 3, 1, 0, 'k');
    Post(other, 3, 1, 0, 'l');
    // Three events were queued for display 2, but its first callback frees it, so the two keys
    // must be dropped without touching the freed record.
    EXPECT_EQ(DrainEvents(), 1);
    kernel::ObjectID two{2, nullptr};
    DisplayRecord* found = nullptr;
    EXPECT_EQ(FindDisplay(&two, &found), ERR_FINDDISPLAY);
    // The taken click had no second stage; the keys lost their display.
    EXPECT_EQ(Dispatcher()->resume, uint32_t(RS_IDLE));
    EXPECT_EQ(transcript.size(), 1u);
}

TEST_F(EventsTest, PointerMotionCallsOnMouseMoveOncePerMove) {
    ASSERT_EQ(Install({"onmousemove"}), 0u);
    // Motion is not queued here: the dispatcher reads the last position and the moved flag from
    // the display's input state.
    display->input.lastMouseX = 12;
    display->input.lastMouseY = 34;
    display->input.pointerMoved = 1;
    EXPECT_EQ(DrainEvents(), 1);
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_EQ(transcript[0], "action=\"OnMouseMove\" id=1 x=12 y=34");
    // The flag is cleared when the move is delivered; were it left set, the same move would be
    // reported again.
    EXPECT_EQ(display->input.pointerMoved, 0);
}

// A run-function event: its function runs without the queue lock and its
// payload is released whether it succeeds or fails.
std::atomic<int> gRunCalls{0};
// Atomic because the helper thread in RunFunction writes it and the test thread reads it.
std::atomic<bool> gLockFree{false};
uint32_t RunFunction(vm::ScriptState*, void* arg) {
    ++gRunCalls;
    // The lock is tried from another thread because the calling thread can't find out by itself:
    // try_lock on a mutex it already holds is undefined for a plain mutex and succeeds for a
    // recursive one.
    std::thread other([] {
        auto& mutex = display::GlobalEventQueue().Mutex();
        if (mutex.try_lock()) {
            gLockFree = true;
            mutex.unlock();
        }
    });
    other.join();
    // The argument is the error code to return, so one function serves for success (null) and
    // failure.
    return uint32_t(reinterpret_cast<uintptr_t>(arg));
}

TEST_F(EventsTest, RunFunctionEventsRunUnlockedAndFreeTheirPayload) {
    // The payload is a pair: the function, then the argument it is called with.
    void* ok[2] = {reinterpret_cast<void*>(RunFunction), nullptr};
    void* failing[2] = {reinterpret_cast<void*>(RunFunction), reinterpret_cast<void*>(uintptr_t(ERR_MEM))};
    ASSERT_EQ(PostAdapterEvent(1, ok), 0u);
    ASSERT_EQ(PostAdapterEvent(1, failing), 0u);
    gRunCalls = 0;
    gLockFree = false;
    // Both events run in this one step: the first succeeds and lets the step go on, the second
    // ends it with its error.
    EXPECT_EQ(CheckEvent(), ERR_MEM);
    EXPECT_EQ(gRunCalls, 2);
    EXPECT_TRUE(gLockFree);
    EXPECT_EQ(display::GlobalEventQueue().Size(), 0u);
}

TEST_F(EventsTest, QuitEventStopsTheStep) {
    PostQuitEvent();
    EXPECT_EQ(CheckEvent(), ERR_USERABORT);
    // The request stays set after the step, so later steps can see it as well.
    EXPECT_NE(kernel::Runtime().quitRequest.load(), 0);
}

TEST_F(EventsTest, CustomEventTypes) {
    // Registering answers 0 for a name that is refused and the new event's number otherwise. Names
    // already taken by built-in events are refused, and "SECOND" after "second" shows that case
    // does not count.
    EXPECT_EQ(RegisterCustomEvent("OnKeyDown", 0, nullptr, 0), 0u);
    EXPECT_EQ(RegisterCustomEvent("FILLMUSICBUFFER", 0, nullptr, 0), 0u);
    const std::string longName = "aVeryLongCustomEventNameOfMoreThan31Characters";
    // The plus sign turns the lambda into a plain function pointer, which the cast to a void
    // pointer below needs.
    auto push = +[](vm::ScriptState* L, uint32_t code, void* payload) {
        kernel::SetFieldInt(L, "code", int32_t(code));
        kernel::SetFieldInt(L, "value", *static_cast<int*>(payload));
    };
    const void* kind[1] = {reinterpret_cast<const void*>(push)};
    EXPECT_EQ(RegisterCustomEvent(longName.c_str(), 0, kind, 0), 28u);
    EXPECT_EQ(RegisterCustomEvent("second", 0, kind, 0), 29u);
    EXPECT_EQ(RegisterCustomEvent("SECOND", 0, kind, 0), 0u);
    ASSERT_EQ(Install({longName}), 0u);
    static int value = 99;
    Post(nullptr, 28, 0, 0, 0, &value);
    Post(nullptr, 29, 0, 0, 0, &value);  // no handler: dropped
    EXPECT_EQ(DrainEvents(), 1);
    ASSERT_EQ(transcript.size(), 1u);
    // The action holds just the first 31 characters, although the handler was installed under the
    // full name. There is no id field, because the event has no display.
    EXPECT_EQ(transcript[0], "action=\"" + longName.substr(0, 31) + "\" code=28 value=99");
}

TEST_F(EventsTest, OwnCodeCustomEventsCallThePluginsFunctions) {
    // Static, so that the lambdas can use it without a capture and still become plain function
    // pointers. It keeps its contents between runs, hence the clear.
    static std::vector<std::string> calls;
    calls.clear();
    // Pushes a function and one argument and returns 1: the function itself is not counted.
    auto call = +[](vm::ScriptState* L, uint32_t, void* payload) -> int32_t {
        calls.push_back("call");
        vm::PushCClosure(L, [](vm::ScriptState* L) -> uint32_t {
            calls.push_back("function " + std::to_string(int(vm::GetNumberAt(L, 1))));
            return 0;
        }, 0);
        vm::PushNumber(L, *static_cast<int*>(payload));
        return 1;
    };
    auto after = +[](vm::ScriptState*, uint32_t, void*) { calls.push_back("after"); };
    auto release = +[](vm::ScriptState*, uint32_t, void* payload) {
        calls.push_back("free");
        std::free(payload);
    };
    // The order is fixed for this kind of event: the call, what runs after it, and the release of
    // the payload.
    const void* kind[3] = {reinterpret_cast<const void*>(call), reinterpret_cast<const void*>(after),
                           reinterpret_cast<const void*>(release)};
    ASSERT_EQ(RegisterCustomEvent("ownCode", 1, kind, 0), 28u);
    // Allocated with malloc, because the release function above hands it to std::free.
    int* payload = static_cast<int*>(std::malloc(sizeof(int)));
    *payload = 4;
    Post(nullptr, 28, 0, 0, 0, payload);
    ASSERT_EQ(CheckEvent(), 0u);
    // The plug-in ran its own code: no callback counts for the script.
    EXPECT_EQ(Field("triggered"), "0");
    // The function sees the value 4, and the payload is freed last, after everything that reads
    // it.
    EXPECT_EQ(calls, (std::vector<std::string>{"call", "function 4", "after", "free"}));
}

TEST_F(EventsTest, BreakEventHandlerAbandonsTheTakenEvent) {
    ASSERT_EQ(Install({"onmousedown"}), 0u);
    // A click would otherwise go on to the button stage after this handler; the command drops the
    // rest, so a single callback is seen and the dispatcher ends up idle.
    inHandler = [&](vm::ScriptState*) {
        CallHere("breakeventhandler", [] { return 0; }, 0);
        return 0;
    };
    Post(display, 1, 0, 0, 1);
    DrainEvents();
    EXPECT_EQ(Dispatcher()->resume, uint32_t(RS_IDLE));
    EXPECT_EQ(transcript.size(), 1u);
}

// Display input an adapter posts from another thread is applied by the
// main thread's pump (run under ThreadSanitizer by `make tsan`).
TEST_F(EventsTest, ThreadsAdapterInputFromAnotherThread) {
    static DisplayAdapter adapterTag;
    Displays().displayAdapter = &adapterTag;
    // Only the address matters: it serves as the window's identity, by which the posted input
    // finds its display.
    int windowHandle = 0;
    display->win.window = &windowHandle;
    ASSERT_EQ(Install({"onkeydown", "onmousedown", "onmouseup"}), 0u);
    constexpr int kRounds = 200;
    std::thread poster([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The values are the window, the key code and the pressed flag; the codes run from a
            // to z and start again after 26 rounds.
            uintptr_t key[4] = {reinterpret_cast<uintptr_t>(&windowHandle), uintptr_t('a' + i % 26), 1, 0};
            EXPECT_EQ(PostAdapterEvent(4, key), ERR_NONE);
            // Even rounds press the button and odd rounds release it, so each round causes exactly
            // one mouse callback.
            uintptr_t click[5] = {reinterpret_cast<uintptr_t>(&windowHandle), 3, 4, 1, uintptr_t(i % 2 == 0)};
            EXPECT_EQ(PostAdapterEvent(3, click), ERR_NONE);
        }
    });
    size_t seen = 0;
    // The loop ends after 20 seconds at the latest, so a lost event fails the count below and does
    // not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < 2u * kRounds && std::chrono::steady_clock::now() < deadline) {
        ErrorCode error = ERR_NONE;
        (void)libs::CheckEvents(L, 2, &error);
        DrainEvents(1000);
        seen = transcript.size();
    }
    poster.join();
    EXPECT_EQ(transcript.size(), 2u * kRounds);
    EXPECT_EQ(transcript[0], "action=\"OnKeyDown\" id=1 key=\"a\"");
    EXPECT_EQ(transcript[1], "action=\"OnMouseDown\" id=1");
    EXPECT_EQ(transcript[3], "action=\"OnMouseUp\" id=1");
    // No key release is ever posted, so the key still counts as held.
    EXPECT_EQ(display->input.keyStates[int('a')], 1);
    display->win.window = nullptr;
}

TEST_F(EventsTest, AdapterEventsForUnknownWindows) {
    static DisplayAdapter adapterTag;
    Displays().displayAdapter = &adapterTag;
    int nowhere = 0;
    uintptr_t click[5] = {reinterpret_cast<uintptr_t>(&nowhere), 1, 1, 1, 1};
    // For a window no display has, a click is refused at once, while a key is accepted and later
    // calls no handler.
    EXPECT_EQ(PostAdapterEvent(3, click), ERR_FINDDISPLAY);
    uintptr_t key[4] = {reinterpret_cast<uintptr_t>(&nowhere), 'a', 1, 0};
    EXPECT_EQ(PostAdapterEvent(4, key), 0u);
    // Key codes of 300 and more are posted but not stored.
    int windowHandle = 0;
    display->win.window = &windowHandle;
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    uintptr_t big[4] = {reinterpret_cast<uintptr_t>(&windowHandle), 5000, 1, 0};
    EXPECT_EQ(PostAdapterEvent(4, big), 0u);
    // The one callback belongs to key 5000: a code too large for the key state table still reaches
    // the handler.
    EXPECT_EQ(DrainEvents(), 1);
    // The handle is a local variable, so the display must let go of its address before the test
    // returns.
    display->win.window = nullptr;
}

}  // namespace
}  // namespace tb::display::test
