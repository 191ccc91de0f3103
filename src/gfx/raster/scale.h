// The scaler (nearest and bilinear) and affine resampling of a picture with
// its mask or alpha channel, plus the grow-only index tables of the bilinear
// path. The kernels neither allocate nor keep state: video threads run them
// concurrently on records of their own.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {

struct ScaleBlock {
    const uint8_t* srcPixels = nullptr;  // the rectangle's first pixel, or null: scale only the mask
    uint8_t* destPixels = nullptr;
    const uint8_t* srcMask = nullptr;    // mask row of the rectangle's first row
    uint8_t* destMask = nullptr;
    const uint8_t* srcAlpha = nullptr;   // alpha byte of the rectangle's first pixel
    uint8_t* destAlpha = nullptr;
    int32_t srcX = 0;                    // bit offset into the source mask rows
    int32_t srcY = 0;                    // not read
    int32_t srcWidth = 0, srcHeight = 0, destWidth = 0, destHeight = 0;
    int32_t srcModulo = 0, destModulo = 0;  // pixels
    int32_t srcMaskBytesPerRow = 0, destMaskBytesPerRow = 0;
    int32_t srcAlphaBytesPerRow = 0, destAlphaBytesPerRow = 0;
    uint32_t smooth = 0;                 // non-zero: bilinear
    uint32_t format = 10;                // shared by source and destination
    uint32_t bytesPerPixel = 4;
    // Bilinear index tables (destination width + 1 and height + 1 entries).
    int32_t* xFractions = nullptr;
    int32_t* yFractions = nullptr;
    int32_t* xSteps = nullptr;
    int32_t* ySteps = nullptr;
};

struct AffineBlock {
    const uint8_t* srcPixels = nullptr;
    uint8_t* destPixels = nullptr;
    const uint8_t* srcMask = nullptr;
    uint8_t* destMask = nullptr;
    const uint8_t* srcAlpha = nullptr;
    uint8_t* destAlpha = nullptr;
    int32_t srcX = 0, srcY = 0;
    int32_t srcWidth = 0, srcHeight = 0, srcModulo = 0;
    int32_t destWidth = 0, destHeight = 0, destModulo = 0;
    int32_t srcMaskBytesPerRow = 0, destMaskBytesPerRow = 0;
    int32_t srcAlphaBytesPerRow = 0, destAlphaBytesPerRow = 0;
    // m0, m1, m2, m3, tx, ty: source (x, y) goes to
    // (m0 x + m2 y + tx, m1 x + m3 y + ty).
    const double* matrix = nullptr;
    uint32_t smooth = 0;
    uint32_t format = 10;
    uint32_t bytesPerPixel = 4;
};

// The scaler's index tables; they only grow.
struct ScaleTables {
    int32_t widthCapacity = 0;
    int32_t heightCapacity = 0;
    int32_t* xSteps = nullptr;
    int32_t* xFractions = nullptr;
    int32_t* ySteps = nullptr;
    int32_t* yFractions = nullptr;
};

// Grows the tables to hold newWidth + 1 and newHeight + 1 entries: 0 or ERR_MEM.
ErrorCode EnsureScaleTables(int32_t newWidth, int32_t newHeight, ScaleTables* tables);
// Frees one set (video objects keep their own).
void FreeScaleTableSet(ScaleTables* tables);
// The process-wide set used by ScaleImage, and its release at shutdown.
ScaleTables* ProcessScaleTables();
void FreeScaleTables();

void ScaleBitmap(const ScaleBlock* block);
void AffineResample(const AffineBlock* block);

// Nearest-neighbour row scalers for the planes, with the scaler's
// single-precision source steps.
void ScaleMaskRows(const ScaleBlock* block, float fx, float fy);
void ScaleAlphaRows(const ScaleBlock* block, float fx, float fy);

// True when a 2x2 matrix (m0, m1, m2, m3) can be inverted; singular or
// non-finite matrices are refused by the resampler.
bool AffineMatrixInvertible(const double* m);

}  // namespace tb::gfx
