// The event machinery: the pump that reads window-system input into the
// event queue (PumpEvents, AwaitEvents, the line hook's clock), the
// dispatcher that turns pending events into at most one script callback per
// call, the callback runner with its message tables, event handlers, custom
// event types of plug-ins and the events a display adapter posts. The
// script machine is reached only through EventScripts and the pump's sink;
// the entries that take a script state are the event library's
// (libs/support/event_loop.h).
//
// Main thread only, except PostAdapterEvent, which any thread may call.
#pragma once

#include <cstdint>

#include "platform/display_link.h"
#include "platform/window_backend.h"
#include "scene/window/adapter_events.h"
#include "scene/records/display.h"
#include "scene/records/display_handlers.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "kernel/object_registry.h"
#include "kernel/value_table.h"

namespace tb::display {

struct EventMessage;

// The running script as plug-in functions are handed it (custom event types,
// a display adapter's event entries, a timer adapter). Never defined: the
// event engine passes it on and never looks inside.
struct ScriptHandle;

// ------------------------------------------------------------ script side

using CustomPushFn = void (*)(ScriptHandle* script, uint32_t code, void* payload);

// The message table a handler gets: a plug-in's own fields first (custom
// events of the push form; null: none), then `fields` in their order.
struct MessageTable {
    CustomPushFn pluginFields = nullptr;
    uint32_t code = 0;        // what pluginFields is given
    void* payload = nullptr;
    kernel::ValueTable fields;
};

// What the event engine needs of the script machine. The event library fills
// it when it opens (SetEventScripts) and takes it away when it closes; while
// none is installed no callback runs and references are not released.
// References name script values the script machine keeps; -1 is none.
class EventScripts {
public:
    virtual ~EventScripts() = default;
    // The top of the script stack, and cutting the stack back to a top.
    virtual int32_t StackTop() = 0;
    virtual void SetStackTop(int32_t top) = 0;
    // Calls in protected mode the function pushed with `args` arguments above
    // it; its results are dropped. The error the call raised, or ERR_NONE.
    [[nodiscard]] virtual ErrorCode CallPushed(int32_t args) = 0;
    // Pushes the handler of m (functionRef) and a new table holding `table`
    // and, when m has user data, "userdata", and calls it in protected mode.
    // keep 0: a copy of the table is left just above m.savedTop and the
    // handler's results above it; keep 1: the results are dropped. After an
    // error the stack is cut back to m.savedTop (and the copy, with keep 0).
    [[nodiscard]] virtual ErrorCode CallHandler(const EventMessage& m, const MessageTable& table, int keep) = 0;
    virtual void Release(int32_t ref) = 0;
    // Releases the data scripts attached to an object.
    virtual void FreeObjectData(kernel::ObjectDataItem* list) = 0;
    // Makes the running command go on at a label of the script; false when
    // the script has no such label.
    virtual bool JumpToLabel(const char* label) = 0;
    // The handle plug-in functions are given.
    virtual ScriptHandle* PluginHandle() = 0;
};
void SetEventScripts(EventScripts* scripts);
EventScripts* Scripts();
// Releases a reference through the installed scripts (none: nothing).
void ReleaseScriptRef(int32_t ref);

// ------------------------------------------------------------ handlers

extern const char* const kDisplayHandlerNames[kHandlerSlots];

// The global slots, in this order.
enum GlobalHandler : int {
    G_ONSAMPLELOOP, G_ONSAMPLEEND, G_ONMUSICEND, G_ONAREXX, G_ONCONNECT, G_ONDISCONNECT,
    G_ONRECEIVEDATA, G_ONRECEIVEUDPDATA, G_ONVIDEOEND, G_ONUSERMESSAGE, G_FILLMUSICBUFFER,
    kGlobalHandlerSlots
};
extern const char* const kGlobalHandlerNames[kGlobalHandlerSlots];
HandlerSlot* GlobalHandlers();

// A named event type of a plug-in.
using CustomCallFn = int32_t (*)(ScriptHandle* script, uint32_t code, void* payload);
using CustomAfterFn = void (*)(ScriptHandle* script, uint32_t code, void* payload);
using CustomFreeFn = void (*)(ScriptHandle* script, uint32_t code, void* payload);

struct CustomEventType {
    CustomEventType* next = nullptr;
    const char* name = nullptr;  // points into text
    uint32_t code = 0;           // 28 for the first, then one more each
    uint32_t mode = 0;           // 0 push form, 1 own-code form
    HandlerSlot handler;
    CustomPushFn push = nullptr;
    CustomCallFn call = nullptr;
    CustomAfterFn afterCall = nullptr;
    CustomFreeFn free = nullptr;
    uint32_t foreign = 0;        // second binary interface: never called
    char text[1];                // the name; the node is allocated longer
};
inline constexpr uint32_t kFirstCustomEventCode = 28;
CustomEventType* CustomEventTypes();
CustomEventType* FindCustomEventType(uint32_t code);

// Returns the new code, or 0 when the name is taken (built-in handler names
// and registered names, compared without regard to case) or memory ran out.
// Mode 0 takes one function (push) from kindData, mode 1 three (call,
// after-call, free).
uint32_t RegisterCustomEvent(const char* name, uint32_t mode, const void* const* kindData,
                             uint32_t foreign);
void FreeCustomEventTypes();

// True while a network handler (connect, disconnect, data) is installed.
bool AnyNetworkHandler();

// The host-table entry of display adapters (any thread). Types 3 to 9 take
// words whose first one is the display's window handle.
ErrorCode PostAdapterEvent(uint32_t type, const void* data);
void PostQuitEvent();
// Display input posted by other threads is applied on the main thread:
// MarkEventThread names that thread, ApplyAdapterInbox (called by the pump)
// applies what waits; 0 or ERR_ADDSYSEVENT.
void MarkEventThread();
// Whether the caller runs on the thread MarkEventThread named.
bool OnEventThread();
ErrorCode ApplyAdapterInbox();

// Releases a queued event's payload by type (also installed as the kernel
// queue's payload freer).
void FreeEventPayload(uint32_t type, void* payload);

// ------------------------------------------------------------ messages

enum MessageKind : uint32_t {
    MSG_NONE = 0, MSG_BUTTON = 1, MSG_KEY = 2, MSG_DISPLAY = 3, MSG_SIZE = 4, MSG_MOVE = 5,
    MSG_INTERVAL = 6, MSG_TIMEOUT = 7, MSG_MOUSEMOVE = 8, MSG_SOUND = 9, MSG_LABELJUMP = 11,
    MSG_MODESWITCH = 12, MSG_DROPFILE = 13, MSG_CONNECT = 14, MSG_DISCONNECT = 15,
    MSG_RECEIVEDATA = 16, MSG_RECEIVEUDP = 17, MSG_USERMESSAGE = 18, MSG_ORIENTATION = 19,
    MSG_FILLMUSIC = 20, MSG_CUSTOM = 21, MSG_TOUCH = 22, MSG_APPMESSAGE = 23, MSG_MENUSELECT = 24,
};

inline constexpr size_t kActionSize = 32;  // 31 characters and the end

struct EventMessage {
    DisplayRecord* display = nullptr;
    uint32_t kind = MSG_NONE;
    void* bgpic = nullptr;
    void* button = nullptr;
    int32_t functionRef = -1;
    int32_t userDataRef = -1;
    const kernel::ObjectID* object = nullptr;
    uint32_t modifiers = 0;
    int32_t x = 0, y = 0;
    int32_t value = 0;
    char action[kActionSize] = {};
    char key[kActionSize] = {};
    double time = 0;
    int32_t starts = 0;
    const char* command = nullptr;   // port messages: the whole text
    const char* payloadText = nullptr;
    int32_t savedTop = 0;
    kernel::ObjectID server, connection, udp;
    int32_t samples = 0, count = 0;
    uint32_t idSet = 0;
    kernel::ObjectID id;
    CustomEventType* custom = nullptr;
    void* customPayload = nullptr;
};

// Copies the action name, cut to 31 characters.
void SetMessageAction(EventMessage* m, const char* action);

// Runs the handler of the message in protected mode with one message table.
// keep 0: a copy of the table is left just above the saved stack top and
// the handler's results above it; keep 1: the results are dropped.
// A custom event's table holds the plug-in's fields and "action"; one of the
// own-code form runs no handler: the plug-in pushes a function and its
// arguments and returns their count (-1: nothing to call, below -1: the
// error code negated), and its after-call function runs once the stack is
// back at the saved top. ERR_USERABORT after a callback that succeeded
// while quitting is asked for.
// No scripts installed: nothing runs (the kind becomes MSG_NONE).
ErrorCode RunEventCallback(EventMessage* m, int keep);
ErrorCode DeliverFillMusicBuffer(EventMessage* m, const kernel::ObjectID* music, int32_t samples, int32_t count,
                                 int keep);

// Set while a fillmusicbuffer callback runs.
bool MusicRefillActive();

// The text of the "key" field of OnKeyDown and OnKeyUp for a key code.
void KeyText(uint32_t code, char out[kActionSize]);

// ------------------------------------------------------------ dispatcher

enum ResumeState : uint32_t {
    RS_IDLE = 0, RS_TIMER = 1, RS_SOUND = 2, RS_MOUSEMOVE = 3, RS_DISPLAYMOUSE = 5,
    RS_EVENTDONE = 6, RS_HOVER = 7, RS_UDP = 9, RS_CONNECT = 10, RS_RECEIVE = 11,
    RS_DISCONNECT = 12, RS_MUSIC = 13, RS_USERMESSAGE = 14,
};

struct DispatcherState {
    uint32_t resume = RS_IDLE;
    void* timerCursor = nullptr;
    display::EventOut taken;           // the queued event being handled
    DisplayRecord* displayCursor = nullptr;
    DisplayRecord* takenDisplay = nullptr;  // cleared when that display is freed
    void* serverCursor = nullptr;
    void* connectionCursor = nullptr;
    void* udpCursor = nullptr;
};
DispatcherState* Dispatcher();

// ERR_NONE or an error code; the message kind tells whether a callback ran
// or (MSG_LABELJUMP) a label jump was prepared.
ErrorCode DispatchNextEvent(uint32_t noHover, EventMessage* m);

// The dispatcher's own sources, in this engine: each starts at most one
// callback through RunEventCallback and reports it by the message kind.
// Fired timers, walked from *cursor (intervals.cpp).
ErrorCode DeliverFiredTimers(void** cursor, EventMessage* m);
// Button hit test of a mouse event (types 1, 2, 16) and hover changes
// (buttons.cpp).
ErrorCode PressButtonAt(DisplayRecord* d, const EventOut* e, EventMessage* m);
ErrorCode HoverButtonsAt(DisplayRecord* d, int32_t x, int32_t y, EventMessage* m);
// Legacy label registrations: scan the locked queue (step 8) or the pointer
// (step 10); true when a jump was prepared (label_events.cpp).
bool LabelScan(EventMessage* m);
bool LabelHover(EventMessage* m);

// The event sources of the engines above this one, which it cannot call.
// Each registers itself once, into a slot of its own, so the order in which
// the engines open changes nothing; an empty registration (all entries
// null) means the source is absent.
//
// The sound engine's (sound/sound_events.cpp, filled when the sound library
// opens, emptied when it closes): step 1 of the dispatcher asks for music
// refills, step 3 delivers audio events, and every round of the pump first
// lets the audio engine service its channels.
struct SoundEventSources {
    ErrorCode (*music)(EventMessage* m) = nullptr;
    ErrorCode (*sound)(EventMessage* m) = nullptr;
    void (*serviceChannels)() = nullptr;
};
void RegisterSoundEventSources(const SoundEventSources& sources);
const SoundEventSources& RegisteredSoundSources();
// The network engine's (net/network_events.cpp, filled when the network
// library opens, emptied when it closes): the dispatcher's network step,
// walking the servers, connections and UDP objects from the cursors of s.
using NetworkEventSource = ErrorCode (*)(DispatcherState* s, EventMessage* m);
void RegisterNetworkEventSource(NetworkEventSource source);
NetworkEventSource RegisteredNetworkSource();

// ------------------------------------------------------------ pump


// What one round of the pump delivers, kept in the display records (the
// only copy of keys, buttons and pointer motion) and carried out on them:
// redraws, resizes, mode switches and moves the user asked for, and the
// video frames video threads left. What a round does for the running script
// (the line hooks, the handle display adapters are given) is added by the
// event library's sink; here there is none.
class DisplayWindowEvents : public ScriptWindowEvents {
public:
    void KeyChanged(platform::PlatformDisplay* p, int32_t code, bool down) override;
    void ButtonChanged(platform::PlatformDisplay* p, platform::PointerButton button, bool down) override;
    void KeysReleased(platform::PlatformDisplay* p) override;
    void PointerMoved(platform::PlatformDisplay* p, uint32_t seconds, uint32_t microseconds) override;
    bool LeftButtonHeld(const platform::PlatformDisplay* p) override;
    void Refresh(platform::PlatformDisplay* p, uint32_t flags) override;
    ErrorCode SwitchMode(platform::PlatformDisplay* p, int how) override;
    ErrorCode Resize(platform::PlatformDisplay* p, int32_t width, int32_t height) override;
    void Moved(platform::PlatformDisplay* p, int32_t x, int32_t y) override;
    void FlushVideoFrames() override;
    // The hooks of a line-hook round (pump flags bit 1), run before the
    // window system is read: an error stops the script.
    [[nodiscard]] virtual ErrorCode RunLineHooks() { return ERR_NONE; }
    // Drops what the callback of a loop pass left for its caller (its
    // message table and results), when the caller does not want them.
    virtual void DropPassResults(const EventMessage& m) { (void)m; }
};

// One round of the pump into events: the sound engine's channel service,
// the input other threads posted for displays, the line hooks (flags bit
// 1), then the window back-end's pump. true = stop (*error holds the code,
// ERR_NONE for a user quit), false = go on.
bool PumpEvents(DisplayWindowEvents& events, uint32_t flags, ErrorCode* error);
// How to block until there may be something to pump.
struct AwaitRequest {
    uint32_t mode = 0;         // 1 from the wait loops, 0 from a blocking loop pass
    uint32_t passThrough = 0;  // *result when the back-end reports nothing
    int64_t deadlineNs = platform::kNoDeadline;  // return by then at the latest (platform::MonotonicNowNs)
};
// Blocks in the back-end's wait. *result (may be null) gets what a back-end
// reports of its waking, else passThrough.
ErrorCode AwaitEvents(DisplayWindowEvents& events, const AwaitRequest& request, uint32_t* result);
ErrorCode AwaitEvents(DisplayWindowEvents& events, uint32_t mode, uint32_t passThrough, uint32_t* result);
// Whether the line hook pumps now: it is enabled (EnableLineHook,
// DisableLineHook) and the interval passed since its last pump, which then
// counts as done. One coarse clock read.
bool LineHookDue();
// How often the line hook pumps at most (milliseconds); 0 pumps at every
// call. The default keeps input latency far below a frame.
void SetLineHookInterval(uint32_t ms);

// How a pass of the event loop ended, besides its error.
struct LoopPass {
    EventMessage message;    // the callback that ran; kind MSG_NONE for none
    bool labelJump = false;  // a label jump was prepared
    bool stopped = false;    // the pump asked to stop without an error
};
// One pass of the event loop: the dispatcher delivers at most one callback
// (pass->message); with block it waits and pumps through events until
// one ran. A custom event of the own-code form counts as none.
// ERR_WRONGUSAGE inside a callback or before the dispatcher is open.
ErrorCode RunLoopPass(DisplayWindowEvents& events, bool block, LoopPass* pass);

// What the caller of one step of the event loop wants.
struct LoopStepRequest {
    bool block = false;      // wait until a callback ran
    bool noResults = false;  // no result table: what the callback left is dropped
    bool pumpFirst = false;  // a round of the pump (flags 4) first, on back-ends that pump on a check
};
// How a step ended.
struct LoopStep {
    LoopPass pass;
    bool ran = false;  // a callback ran (pass.message)
    // Ended without an error, a stop or a label jump, and the results were
    // not dropped: the caller builds its result table.
    bool wantsTable = false;
};
// One step: the pass, then what its callback left is dropped (noResults) or
// kept for the caller's table. A stop of the first pump ends the step with
// its error (none for a user quit).
ErrorCode RunLoopStep(DisplayWindowEvents& events, const LoopStepRequest& request, LoopStep* step);

// While the main chunk runs the platform's requester waits pump into sink
// (platform::SetInstalledWindowEvents, platform::SetMainChunkRunning); null
// when it ended. Its one caller is the event library
// (libs/support/event_loop.cpp), around the main chunk's run.
void PublishMainChunkSink(DisplayWindowEvents* sink);

// The pointer position of a display in window pixels (margins included),
// and in picture pixels as MouseX and MouseY give it.
void PointerPosition(DisplayRecord* d, int32_t* x, int32_t* y);
void PointerInImage(DisplayRecord* d, int32_t* x, int32_t* y);
bool QuitRequested();

// The key of the last legacy key-down label (WhileKeyDown), -1 for none.
void SetLastLabelKey(int32_t code);
int32_t LastLabelKey();

// ------------------------------------------------------------ input state

// A key name: one printable Latin-1 character gives its code, else a key
// name (codes 256 to 290) or, with modifiers, a modifier name giving its
// qualifier mask (bit 31 set); case is ignored. 0 when unknown.
uint32_t KeyCodeFromName(const char* name, bool modifiers);
// The name a key code has for label events: a key-table name, one printable
// Latin-1 character, or empty.
void KeyNameOf(uint32_t code, char out[16]);
// Window pixels of a display to its picture pixels (margins and scale
// factors, truncated toward zero).
void WindowToImage(const DisplayRecord* d, int32_t wx, int32_t wy, int32_t* x, int32_t* y);

// ------------------------------------------------------------ legacy labels

// Registration types of the label events.
enum LegacyEventType : uint32_t {
    ONBUTTONOVER = 1, ONBUTTONCLICK = 2, ONKEYDOWN = 3, ONBUTTONRIGHTCLICK = 5, MOVEWINDOW = 6,
    SIZEWINDOW = 7, INACTIVEWINDOW = 8, ACTIVEWINDOW = 9, CLOSEWINDOW = 10, ONBUTTONCLICKALL = 11,
    ONBUTTONRIGHTCLICKALL = 12, ONBUTTONOVERALL = 13, ONKEYDOWNALL = 14,
};

struct LegacyEvent {
    LegacyEvent* next = nullptr;
    uint32_t type = 0;
    int32_t id = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // picture pixels, bounds included
    char* key = nullptr;                    // owned copy, or none
    uint32_t enabled = 1;
};

struct LegacyEventState {
    LegacyEvent* list = nullptr;
    uint32_t allSwitch[4] = {};        // types 11 to 14
    int32_t eventCode = 0;             // id behind the last ALL label
    LegacyEvent* underPointer = nullptr;
};
LegacyEventState& LegacyEvents();

// The first registration of that type and id, or null.
LegacyEvent* FindLegacyEvent(uint32_t type, int32_t id);
// Whether a picture point lies in the registration's rectangle (bounds
// included).
bool LegacyEventContains(const LegacyEvent* e, int32_t x, int32_t y);
// Sets the close-handled flag of the current display and passes it on to a
// back-end that takes it.
void SetCurrentCloseHandled(int32_t on);

// 0 or ERR_MEM. The key text is copied.
ErrorCode AddLegacyEvent(uint32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         const char* key);
// Act on the first registration of that type and id; none: nothing happens.
// A key text (when given) replaces the old copy.
void ModifyLegacyEvent(uint32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const char* key);
void RemoveLegacyEvent(uint32_t type, int32_t id);
void FreeLegacyEvents();
// Installs the label-event sources; the registry starts empty.
void OpenLegacyEvents();

// The library's state before its table is registered: handler slots,
// dispatcher, interval, label-event and button sources. 0 or an error code.
ErrorCode StartEventLibrary();
// The services installed once the table is registered: the scripts, payload
// freer, wake pipe and the event thread; the line hook's clock starts anew.
void FinishEventLibrary(EventScripts* scripts);
// Releases every handler, timer, button source and queued payload; the
// scripts are taken away last.
void CloseEventLibrary();

}  // namespace tb::display
