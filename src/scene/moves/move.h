// Moving objects: a brush, anim, text object, layer or sprite travels in a
// straight line, a fixed number of pixels per step and one step per display
// frame, with an optional effect (bounce, smooth stop, damped overshoot,
// sine wave, arc). MovePath is the geometry of a move; MoveRecord joins it
// to a MoveTarget that shows the object at each position and to the frame
// timing of anims and sprites.
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::display {
struct ClipRegion;
struct DisplayRecord;
}

namespace tb::layers {

struct tbLayer;

enum MoveEffect : int32_t {
    MOVEFX_NONE = 0,
    MOVEFX_BOUNCE = 1,
    MOVEFX_SMOOTHOUT = 2,
    MOVEFX_DAMPED = 3,
    MOVEFX_SINE = 4,
    MOVEFX_BIGSINE = 5,
    MOVEFX_LOWERCURVE = 6,
    MOVEFX_UPPERCURVE = 7,
};

// Named speeds of the scripts.
inline constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3, kDefaultSpeed = -4;
// Pixels per step are capped so that every overshoot target stays inside
// 32 bits.
inline constexpr int32_t kMaxMoveSpeed = 1 << 20;

// Pixels per step for a script speed; ERR_WRONGUSAGE for 0 and unnamed
// negative values.
ErrorCode ResolveMoveSpeed(int32_t speed, int32_t* pixels);
// Milliseconds per frame for a script anim speed (units of 20 ms); -1 for
// DEFAULTSPEED (the object's own delays).
int32_t ResolveAnimSpeed(int32_t animSpeed);

inline constexpr int kWaveSize = 79;

struct MovePath {
    int32_t fx = MOVEFX_NONE;
    int32_t direction = 0;  // 0 up, 1 up-right, ... 7 up-left
    int32_t x = 0, y = 0;   // current position
    int32_t endX = 0, endY = 0;
    int32_t stepX = 0, stepY = 0, baseStep = 0;
    int32_t phase = 0;
    int32_t smoothDistX = 0, smoothDistY = 0, smoothDecX = 1, smoothDecY = 1;
    int32_t minorAxis = -1;  // 0 x, 1 y, -1 none
    int32_t remainder = 0, remainderCount = 0;
    int32_t sineIndex = 0, sineIncrement = 1;
    int32_t progress = 0;
    double curveFactor = 0.0;
    double wave[kWaveSize] = {};

    bool Horizontal() const { return direction == 2 || direction == 6; }
};

// Fills a path from (x1, y1) to (x2, y2) at speed pixels per step (already
// resolved). pictureHeight is the shown height used by BIGSINE. Returns
// false when start and end are the same (nothing moves).
bool InitMovePath(MovePath* path, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t fx,
                  int32_t objectWidth, int32_t objectHeight, int32_t pictureHeight);
// Advances the path by one step; true when the move is done (the position
// is then the end point).
bool StepMovePath(MovePath* path);

// What a move shows at each step.
class MoveTarget {
public:
    virtual ~MoveTarget() = default;
    // Shows the object at the position with the frame (0-based).
    virtual ErrorCode Show(int32_t x, int32_t y, int32_t frame) = 0;
    // Called once before the first step of a synchronous move's every loop
    // round; a target that depends on the picture size re-reads it.
    virtual ErrorCode CheckPictureSize() { return ERR_NONE; }
    // The moved layer (asynchronous queries), or null.
    virtual void* Layer() { return nullptr; }
    // A layer is replaced or removed: a target that moves it follows.
    virtual void LayerReplaced(void* /*oldLayer*/, void* /*newLayer*/) {}
};

// Draws a moving image over a snapshot of the picture: each step restores
// the union of the last and the new rectangle from the snapshot into a work
// buffer, draws the planes there and presents that area.
class SnapshotMoveTarget : public MoveTarget {
public:
    struct Picture {
        gfx::BitmapHandle* bitmap = nullptr;  // what the display shows under the object
        int32_t width = 0, height = 0;
    };
    // Planes of the frame (0-based) to draw; may change per frame.
    struct Planes {
        gfx::BitmapHandle* bitmap = nullptr;
        gfx::BitmapHandle* mask = nullptr;
        gfx::BitmapHandle* alpha = nullptr;
    };
    struct Setup {
        int32_t width = 0, height = 0;  // the moved object's size
        int32_t startX = 0, startY = 0;
        std::function<Picture()> picture;
        std::function<Planes(int32_t frame)> planes;
        // Shows a rectangle of the work buffer.
        std::function<void(gfx::BitmapHandle* work, int32_t x, int32_t y, int32_t w, int32_t h)> present;
        std::function<void()> release;  // when the target goes; may be empty
    };
    explicit SnapshotMoveTarget(Setup setup);
    ~SnapshotMoveTarget() override;
    // Allocates the buffers and takes the snapshot. ERR_BITMAP.
    ErrorCode Begin();
    ErrorCode Show(int32_t x, int32_t y, int32_t frame) override;
    ErrorCode CheckPictureSize() override;

private:
    void FreeBuffers();
    int32_t width_, height_;
    int32_t lastX_, lastY_;
    int32_t picW_ = 0, picH_ = 0;
    gfx::BitmapHandle* work_ = nullptr;
    gfx::BitmapHandle* snapshot_ = nullptr;
    std::function<Picture()> picture_;
    std::function<Planes(int32_t)> planes_;
    std::function<void(gfx::BitmapHandle*, int32_t, int32_t, int32_t, int32_t)> present_;
    std::function<void()> release_;
};

// The picture and presentation of an image moving over the display `d`:
// the snapshot comes from the display's background bitmap at the shown
// picture's size, and each step reaches the display's output through the
// safe blit's sprite path (extraFlags added), skipped while another display
// is current. The caller fills the object's size, start, planes and release.
SnapshotMoveTarget::Setup DisplaySnapshotSetup(display::DisplayRecord* d, uint32_t extraFlags);

struct MoveRecord {
    MovePath path;
    std::unique_ptr<MoveTarget> target;
    int32_t frame = 0, frameCount = 1;  // 0-based current frame
    int32_t frameDelayMs = 60;          // -1: frameDelay() per frame
    bool showAtStart = false;           // sprites appear at the start at once
    std::function<int32_t(int32_t frame)> frameDelay;
    std::chrono::steady_clock::time_point nextFrame;
    // Records every position shown (tests and tools); may be empty.
    std::function<void(int32_t x, int32_t y, int32_t frame)> onStep;

    int32_t DelayOf(int32_t f) const { return frameDelayMs >= 0 || !frameDelay ? frameDelayMs : frameDelay(f); }
};

// Starts the frame clock (and shows the start when showAtStart).
ErrorCode StartMove(MoveRecord* record, int32_t startX, int32_t startY);
// One step: position, show, frame advance. *done once the end is shown.
ErrorCode MoveStep(MoveRecord* record, int32_t* done);

// Releases what the move holds (buffers, locks); the record stays with its
// owner.
void FinishMove(MoveRecord* record);

// A synchronous run: pump (true: stop, with *error set, ERR_NONE for a quit)
// before each step, waitFrame after it.
struct MoveLoopHost {
    std::function<bool(ErrorCode* error)> pump;
    std::function<void()> waitFrame;
};
ErrorCode RunMoveLoop(MoveRecord* record, const MoveLoopHost& host);
// A layer was replaced by another record (fresh) or removed (fresh null):
// the targets of the synchronous moves running now follow it, as the
// asynchronous ones do through their query.
void NotifyRunningMoves(void* oldLayer, void* freshLayer);

}  // namespace tb::layers
