/*
 * Works out the positions of a move step by step and shows the object at each one. InitMovePath
 * turns two end points and a resolved speed into integer steps; StepMovePath hands each step to
 * the travel, overshoot, sine or curve stepper, with phase recording how far an effect has got.
 * MoveStep passes the new position to the record's target, and RunMoveLoop repeats that until the
 * path ends, an error occurs or the host stops it. SnapshotMoveTarget needs a successful Begin
 * before Show, which draws with the buffers allocated there.
 */
#include "scene/moves/move.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/safe_blt.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::layers {

namespace {

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Per-axis sign of travel: +1, -1 or 0 (axis not moving).
int32_t SignX(int32_t dir) { return (dir >= 1 && dir <= 3) ? 1 : (dir >= 5 && dir <= 7) ? -1 : 0; }
int32_t SignY(int32_t dir) { return (dir >= 3 && dir <= 5) ? 1 : (dir == 7 || dir == 0 || dir == 1) ? -1 : 0; }

// Moves pos toward target by step, stopping on it; true when there.
bool Approach(int32_t* pos, int32_t target, int32_t step) {
    // The sum is taken in 64 bits and limited to the target, so pos neither wraps nor passes it:
    // from 95 towards 100 by 10 gives 100. A step of 0 would never arrive.
    if (*pos < target)
        *pos = Clamp32(std::min<int64_t>(int64_t{*pos} + step, target));
    else if (*pos > target)
        *pos = Clamp32(std::max<int64_t>(int64_t{*pos} - step, target));
    return *pos == target;
}

// The overshoot target of a bounce phase, as a multiple of the base step
// beyond (+) or before (-) the end in the direction of travel.
int32_t PhaseFactor(int32_t phase) {
    // Phases 1 to 6 belong to a bounce, 7 and 8 to a damped move. With a base step of 10 a bounce
    // goes 160 pixels past the end, 80 short of it, 40 past, 20 short, 10 past and then back; a
    // damped move goes 80 past and back.
    switch (phase) {
        case 1: return 16;
        case 2: return -8;
        case 3: return 4;
        case 4: return -2;
        case 5: return 1;
        case 7: return 8;
        default: return 0;  // 6 and 8: back to the end
    }
}

// Halves rounding up, so 5 becomes 3, then 2, then stays at 1. A step of 0 would keep
// StepOvershoot waiting for ever.
void HalveSteps(MovePath* p) {
    p->stepX = std::max(1, p->stepX - p->stepX / 2);
    p->stepY = std::max(1, p->stepY - p->stepY / 2);
}

bool StepTravel(MovePath* p) {
    const int32_t sx = SignX(p->direction), sy = SignY(p->direction);
    if (sx) {
        // Slows down once less than six original steps remain. At speed 10 that is under 60
        // pixels, and each step is then 1 pixel shorter than the last, down to 1 so that the end
        // is still reached.
        if (p->fx == MOVEFX_SMOOTHOUT && std::abs(int64_t{p->endX} - p->x) < p->smoothDistX)
            p->stepX = std::max(1, p->stepX - p->smoothDecX);
        int64_t add = p->stepX;
        // The division in InitMovePath leaves a remainder on the minor axis; it is spent one pixel
        // at a time over the first steps, so both axes arrive together.
        if (p->minorAxis == 0 && p->remainderCount < p->remainder) {
            ++add;
            ++p->remainderCount;
        }
        int64_t nx = int64_t{p->x} + sx * add;
        // Stops on the end, and also holds an axis that got there first while the other one
        // catches up.
        if ((sx > 0 && nx > p->endX) || (sx < 0 && nx < p->endX)) nx = p->endX;
        p->x = Clamp32(nx);
    }
    if (sy) {
        if (p->fx == MOVEFX_SMOOTHOUT && std::abs(int64_t{p->endY} - p->y) < p->smoothDistY)
            p->stepY = std::max(1, p->stepY - p->smoothDecY);
        int64_t add = p->stepY;
        if (p->minorAxis == 1 && p->remainderCount < p->remainder) {
            ++add;
            ++p->remainderCount;
        }
        int64_t ny = int64_t{p->y} + sy * add;
        if ((sy > 0 && ny > p->endY) || (sy < 0 && ny < p->endY)) ny = p->endY;
        p->y = Clamp32(ny);
    }
    if (p->x != p->endX || p->y != p->endY) return false;
    // The end point itself is shown before the overshoot starts. The minor axis of a flat diagonal
    // may have a step of 0 and have travelled on its remainder alone, so both steps are raised to
    // at least 1 for Approach.
    if (p->fx == MOVEFX_BOUNCE) {
        p->phase = 1;
        p->stepX = std::max(1, p->stepX);
        p->stepY = std::max(1, p->stepY);
        return false;
    }
    // The overshoot runs at about three quarters of the travel speed: a step of 10 becomes 8 here
    // and 4 on the way back.
    if (p->fx == MOVEFX_DAMPED) {
        p->stepX = std::max(1, p->stepX - p->stepX / 4);
        p->stepY = std::max(1, p->stepY - p->stepY / 4);
        p->phase = 7;
        return false;
    }
    return true;
}

bool StepOvershoot(MovePath* p) {
    const int32_t sx = SignX(p->direction), sy = SignY(p->direction);
    // Both axes use the same base step, so a diagonal overshoots equally far in x and y whatever
    // its slope. The phase changes only when every moving axis has reached its target.
    const int64_t off = int64_t{PhaseFactor(p->phase)} * p->baseStep;
    bool there = true;
    if (sx) there &= Approach(&p->x, Clamp32(int64_t{p->endX} + sx * off), p->stepX);
    if (sy) there &= Approach(&p->y, Clamp32(int64_t{p->endY} + sy * off), p->stepY);
    if (!there) return false;
    switch (p->phase) {
        case 5:
            p->phase = 6;
            p->stepX = p->stepY = 1;
            return false;
        case 6:
        case 8:
            p->x = p->endX;
            p->y = p->endY;
            return true;
        default:
            // Reached by phases 1 to 4 and by 7, which leads to 8. Phase 5 is handled above
            // because the last return runs at one pixel per step.
            HalveSteps(p);
            ++p->phase;
            return false;
    }
}

bool StepSine(MovePath* p) {
    // The step that reached endX still showed a height from the wave; this extra one puts the
    // object on the end height and finishes.
    if (p->phase == 9) {
        p->y = p->endY;
        return true;
    }
    p->y = int32_t(std::clamp(p->wave[p->sineIndex], double(INT32_MIN), double(INT32_MAX)));
    p->sineIndex += p->sineIncrement;
    while (p->sineIndex > kWaveSize - 1) p->sineIndex -= kWaveSize;
    const int32_t sx = SignX(p->direction);
    int64_t nx = int64_t{p->x} + int64_t{sx} * p->stepX;
    if ((sx > 0 && nx > p->endX) || (sx < 0 && nx < p->endX)) nx = p->endX;
    p->x = Clamp32(nx);
    if (p->x == p->endX) p->phase = 9;
    return false;
}

// Follows half a sine arch of up to 150 pixels over the whole distance. For 300 pixels at speed
// 10, the 15th step has progress 150 and sin(151 * pi / 300) * 150 is cut to 149. Larger y is
// lower on the picture, so LOWERCURVE adds the bend.
bool StepCurve(MovePath* p) {
    const int32_t sx = SignX(p->direction);
    p->progress = Clamp32(int64_t{p->progress} + p->stepX);
    const int64_t nx = int64_t{p->x} + int64_t{sx} * p->stepX;
    if ((sx > 0 && nx >= p->endX) || (sx < 0 && nx <= p->endX)) {
        p->x = p->endX;
        p->y = p->endY;
        return true;
    }
    p->x = Clamp32(nx);
    const int64_t bend = int64_t(std::trunc(std::sin((p->progress + 1) * p->curveFactor) * 150.0));
    p->y = Clamp32(p->fx == MOVEFX_LOWERCURVE ? p->endY + bend : p->endY - bend);
    return false;
}

}  // namespace

ErrorCode ResolveMoveSpeed(int32_t speed, int32_t* pixels) {
    switch (speed) {
        case kNormalSpeed: *pixels = 10; return ERR_NONE;
        case kFastSpeed: *pixels = 15; return ERR_NONE;
        case kSlowSpeed: *pixels = 5; return ERR_NONE;
        default: break;
    }
    // DEFAULTSPEED has no case above and ends here too, since a move has no delays of its own to
    // fall back on. On an error *pixels is left alone.
    if (speed < 1) return ERR_WRONGUSAGE;
    *pixels = std::min(speed, kMaxMoveSpeed);
    return ERR_NONE;
}

int32_t ResolveAnimSpeed(int32_t animSpeed) {
    switch (animSpeed) {
        case kNormalSpeed: return 60;
        case kFastSpeed: return 0;
        case kSlowSpeed: return 160;
        case kDefaultSpeed: return -1;
        default: break;
    }
    // Unnamed negative values count as no delay. Others are multiplied in 64 bits: 3 gives 60 ms,
    // and huge values stop at INT32_MAX.
    if (animSpeed < 0) return 0;
    return int32_t(std::min<int64_t>(int64_t{animSpeed} * 20, INT32_MAX));
}

bool InitMovePath(MovePath* p, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t fx,
                  int32_t objectWidth, int32_t objectHeight, int32_t pictureHeight) {
    *p = MovePath{};
    // The path has already been reset, so it stands at (0, 0) and not at the start; a caller that
    // gets false must not step it.
    if (x1 == x2 && y1 == y2) return false;
    // The divisions by speed below need at least 1.
    speed = std::clamp(speed, 1, kMaxMoveSpeed);
    p->fx = fx;
    p->x = x1;
    p->y = y1;
    p->endX = x2;
    p->endY = y2;
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    if (dx == 0)
        p->direction = dy < 0 ? 0 : 4;
    else if (dy == 0)
        p->direction = dx > 0 ? 2 : 6;
    else if (dx > 0)
        p->direction = dy < 0 ? 1 : 3;
    else
        p->direction = dy > 0 ? 5 : 7;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    if (dx == 0) {
        p->stepY = speed;
    } else if (dy == 0) {
        p->stepX = speed;
        if (fx == MOVEFX_SINE || fx == MOVEFX_BIGSINE) {
            const double a = fx == MOVEFX_SINE ? 50.0 : double(pictureHeight / 2);
            // 79 samples 0.08 radians apart cover 6.32 radians, just over one full wave, so the
            // index can wrap from the last sample to the first without a visible jump.
            for (int j = 0; j < kWaveSize; ++j) p->wave[j] = y1 + a * std::sin(0.08 * (j + 1));
            p->sineIncrement = std::max(1, speed / 4);
            const int64_t n = (adx + speed - 1) / speed;
            // Starts the index where n steps bring it round to 0, so the wave is close to the line
            // when the move ends. For 200 pixels at speed 10, n is 20 and the increment 2: 40
            // samples are used, the start is 39, and 39 + 40 wraps to 0.
            p->sineIndex = int32_t((kWaveSize - (int64_t{p->sineIncrement} * n) % kWaveSize) % kWaveSize);
        } else if (fx == MOVEFX_LOWERCURVE || fx == MOVEFX_UPPERCURVE) {
            p->curveFactor = 3.14159265358979323846 / double(adx);
        }
    } else if (objectWidth > objectHeight) {
        // A wide object takes full steps in x and a tall or square one in y. From (0, 0) to (100,
        // 37) at speed 10 a wide object needs n = 10 steps: stepY is 3 with remainder 7, so seven
        // steps of 4 and three of 3 make 37.
        const int64_t n = (adx + speed - 1) / speed;
        p->stepX = speed;
        p->stepY = int32_t(ady / n);
        p->remainder = int32_t(ady % n);
        p->minorAxis = 1;
    } else {
        const int64_t n = (ady + speed - 1) / speed;
        p->stepY = speed;
        p->stepX = int32_t(adx / n);
        p->remainder = int32_t(adx % n);
        p->minorAxis = 0;
    }
    // The overshoot unit: the x step, or for a vertical move its own step
    // (the x step is 0 there and would make a bounce stand still).
    p->baseStep = p->stepX ? p->stepX : p->stepY;
    p->smoothDistX = Clamp32(int64_t{p->stepX} * 6);
    p->smoothDistY = Clamp32(int64_t{p->stepY} * 6);
    p->smoothDecX = std::max(1, (p->stepX + 5) / 10);
    p->smoothDecY = std::max(1, (p->stepY + 5) / 10);
    return true;
}

bool StepMovePath(MovePath* p) {
    // The wave and arc exist only for horizontal moves; in other directions these effects fall
    // through to a plain straight line.
    if (p->Horizontal() && (p->fx == MOVEFX_SINE || p->fx == MOVEFX_BIGSINE)) return StepSine(p);
    if (p->Horizontal() && (p->fx == MOVEFX_LOWERCURVE || p->fx == MOVEFX_UPPERCURVE)) return StepCurve(p);
    if (p->phase == 0) return StepTravel(p);
    return StepOvershoot(p);
}

// ---------------------------------------------------------------- snapshot

SnapshotMoveTarget::SnapshotMoveTarget(Setup setup)
    : width_(setup.width),
      height_(setup.height),
      lastX_(setup.startX),
      lastY_(setup.startY),
      picture_(std::move(setup.picture)),
      planes_(std::move(setup.planes)),
      present_(std::move(setup.present)),
      release_(std::move(setup.release)) {}

SnapshotMoveTarget::~SnapshotMoveTarget() {
    FreeBuffers();
    if (release_) release_();
}

// Clearing the pointers keeps a later Begin or the destructor from freeing the buffers twice, and
// makes Show answer ERR_BITMAP.
void SnapshotMoveTarget::FreeBuffers() {
    gfx::FreeColorBitmap(work_);
    gfx::FreeColorBitmap(snapshot_);
    work_ = snapshot_ = nullptr;
}

ErrorCode SnapshotMoveTarget::Begin() {
    FreeBuffers();
    const Picture pic = picture_();
    picW_ = pic.width;
    picH_ = pic.height;
    if (!pic.bitmap || picW_ < 1 || picH_ < 1) return ERR_BITMAP;
    work_ = gfx::AllocColorBitmap(picW_, picH_, 0, nullptr);
    snapshot_ = gfx::AllocColorBitmap(picW_, picH_, 0, nullptr);
    if (!work_ || !snapshot_) {
        FreeBuffers();
        return ERR_BITMAP;
    }
    // Only the snapshot is filled. The work buffer needs no contents yet, because Show copies each
    // area from the snapshot before drawing and presents nothing outside it.
    gfx::BlitBitmap(pic.bitmap, 0, 0, snapshot_, 0, 0, picW_, picH_);
    return ERR_NONE;
}

ErrorCode SnapshotMoveTarget::CheckPictureSize() {
    const Picture pic = picture_();
    if (pic.width == picW_ && pic.height == picH_) return ERR_NONE;
    // New buffers need a new snapshot too, or the move would draw over
    // uninitialised pixels.
    return Begin();
}

ErrorCode SnapshotMoveTarget::Show(int32_t x, int32_t y, int32_t frame) {
    if (!work_ || !snapshot_) return ERR_BITMAP;
    // The right and bottom edges are exclusive. A 50 x 20 object going from x 100 to 110 at y 30
    // gives the area 100..160 by 30..50, which both erases the old place and covers the new one.
    const int64_t ax1 = std::max<int64_t>(0, std::min(lastX_, x));
    const int64_t ay1 = std::max<int64_t>(0, std::min(lastY_, y));
    const int64_t ax2 = std::min<int64_t>(picW_, std::max(int64_t{lastX_} + width_, int64_t{x} + width_));
    const int64_t ay2 = std::min<int64_t>(picH_, std::max(int64_t{lastY_} + height_, int64_t{y} + height_));
    // Stored before the early return, so an object that is off the picture is still erased from
    // the right place later.
    lastX_ = x;
    lastY_ = y;
    if (ax1 >= ax2 || ay1 >= ay2) return ERR_NONE;
    const int32_t rx = int32_t(ax1), ry = int32_t(ay1), rw = int32_t(ax2 - ax1), rh = int32_t(ay2 - ay1);
    gfx::BlitBitmap(snapshot_, rx, ry, work_, rx, ry, rw, rh);
    const Planes pl = planes_(frame);
    // Without a bitmap the restored background is still presented, which removes the object from
    // its last position.
    if (pl.bitmap) {
        // Only the part of the object inside the area.
        const int64_t ox1 = std::max<int64_t>(x, rx), oy1 = std::max<int64_t>(y, ry);
        const int64_t ox2 = std::min<int64_t>(int64_t{x} + width_, ax2), oy2 = std::min<int64_t>(int64_t{y} + height_, ay2);
        // The source offset skips what lies outside the area: at x = -5 drawing starts at column 5
        // of the image and column 0 of the picture.
        if (ox1 < ox2 && oy1 < oy2)
            DrawImageThrough({.src = pl.bitmap, .sx = int32_t(ox1 - x), .sy = int32_t(oy1 - y), .srcW = width_,
                              .srcH = height_, .dst = work_, .dx = int32_t(ox1), .dy = int32_t(oy1), .dstW = picW_,
                              .dstH = picH_, .w = int32_t(ox2 - ox1), .h = int32_t(oy2 - oy1), .mask = pl.mask,
                              .alpha = pl.alpha});
    }
    present_(work_, rx, ry, rw, rh);
    return ERR_NONE;
}

SnapshotMoveTarget::Setup DisplaySnapshotSetup(display::DisplayRecord* d, uint32_t extraFlags) {
    SnapshotMoveTarget::Setup setup;
    // The callbacks keep the plain pointer d, so the display record must outlive the target.
    // Without a background picture the size is 0 and Begin fails with ERR_BITMAP.
    setup.picture = [d]() {
        SnapshotMoveTarget::Picture p;
        p.bitmap = d->screenBitmap;
        p.width = d->bgpic ? d->bgpic->shownWidth : 0;
        p.height = d->bgpic ? d->bgpic->shownHeight : 0;
        return p;
    };
    setup.present = [d, extraFlags](gfx::BitmapHandle* work, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (display::CurrentDisplay() != d || !d->bgpic) return;
        const int32_t W = d->bgpic->shownWidth, H = d->bgpic->shownHeight;
        display::SafeBlt({.src = work, .sx = x, .sy = y, .dst = d->output.outputBitmap, .dx = x, .dy = y, .w = w,
                          .h = h, .srcW = W, .srcH = H, .dstW = W, .dstH = H,
                          .flags = display::SBF_SPRITEPATH | extraFlags});
    };
    return setup;
}

// ---------------------------------------------------------------- records

ErrorCode StartMove(MoveRecord* r, int32_t startX, int32_t startY) {
    r->nextFrame = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, r->DelayOf(r->frame)));
    if (!r->showAtStart) return ERR_NONE;
    if (ErrorCode err = r->target->Show(startX, startY, r->frame)) return err;
    if (r->onStep) r->onStep(startX, startY, r->frame);
    return ERR_NONE;
}

// The path advances before Show, so a failed step is not repeated by calling again, and *done is
// then not written.
ErrorCode MoveStep(MoveRecord* r, int32_t* done) {
    const bool last = StepMovePath(&r->path);
    if (ErrorCode err = r->target->Show(r->path.x, r->path.y, r->frame)) return err;
    if (r->onStep) r->onStep(r->path.x, r->path.y, r->frame);
    if (r->frameCount > 1) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= r->nextFrame) {
            r->frame = r->frame + 1 >= r->frameCount ? 0 : r->frame + 1;
            // Counted from now, not from the missed due time, so a late step advances one frame
            // instead of racing through several to catch up.
            r->nextFrame = now + std::chrono::milliseconds(std::max(0, r->DelayOf(r->frame)));
        }
    }
    if (done) *done = last ? 1 : 0;
    return ERR_NONE;
}

void FinishMove(MoveRecord* r) { r->target.reset(); }

namespace {
// The synchronous moves running now (a move's event pump may start another).
std::vector<MoveRecord*>& RunningMoves() {
    static std::vector<MoveRecord*> running;
    return running;
}
}  // namespace

void NotifyRunningMoves(void* oldLayer, void* freshLayer) {
    // Targets that move no layer return null from Layer(), so a null oldLayer would match them
    // all.
    if (!oldLayer) return;
    for (MoveRecord* r : RunningMoves())
        if (r->target && r->target->Layer() == oldLayer) r->target->LayerReplaced(oldLayer, freshLayer);
}

ErrorCode RunMoveLoop(MoveRecord* r, const MoveLoopHost& host) {
    struct Running {
        MoveRecord* r;
        // Registered for the whole loop and removed on every way out. The record is searched for
        // by pointer, and a nested move started by the pump has its own entry.
        explicit Running(MoveRecord* record) : r(record) { RunningMoves().push_back(r); }
        ~Running() {
            auto& all = RunningMoves();
            all.erase(std::find(all.begin(), all.end(), r));
        }
    } running(r);
    for (;;) {
        if (host.pump) {
            ErrorCode err = ERR_NONE;
            // A quit returns ERR_NONE just as a completed move does, so the result alone does not
            // tell them apart.
            if (host.pump(&err)) return err;
        }
        // Checked after the pump, which may have changed the picture, and before the step draws
        // with buffers of the old size.
        if (ErrorCode err = r->target->CheckPictureSize()) return err;
        int32_t done = 0;
        if (ErrorCode err = MoveStep(r, &done)) return err;
        if (done) return ERR_NONE;
        if (host.waitFrame) host.waitFrame();
    }
}

}  // namespace tb::layers
