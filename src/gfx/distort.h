// The distortion engine: perspective (4), arc (9), polar (10) and barrel
// (12) mappings. SetupDistortion turns a method's numbers into coefficients
// and the output rectangle; DistortImage maps every output pixel back into
// the source and samples it (nearest, or an elliptical weighted average
// with bilinear fall-back), producing colour with an alpha channel or mask.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::gfx {

enum DistortMethod : int32_t {
    kDistortPerspective = 4,
    kDistortArc = 9,
    kDistortPolar = 10,
    kDistortBarrel = 12,
};

// Outputs wider or taller than this are refused: a near-degenerate mapping
// must not turn into an unbounded allocation.
constexpr int32_t kMaxDistortSize = 16384;

struct DistortView {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    uint32_t modulo = 0;  // row length in pixels
};

struct DistortJob {
    int32_t method = 0;
    int32_t count = 0;
    const double* numbers = nullptr;
    DistortView source;
    DistortView output;                 // filled by the caller once the output exists
    std::vector<double> coefficients;   // made by SetupDistortion, released by DistortImage
    int32_t outWidth = 0, outHeight = 0;
    int32_t outX = 0, outY = 0;
    int32_t smooth = 0;
    ErrorCode error = ERR_NONE;         // or ERR_MEM, ERR_WRONGUSAGE
    const uint8_t* sourceMask = nullptr;
    uint8_t* outputMask = nullptr;
    const uint8_t* sourceAlpha = nullptr;
    uint8_t* outputAlpha = nullptr;
    uint32_t sourceMaskBytesPerRow = 0, outputMaskBytesPerRow = 0;
    uint32_t sourceAlphaBytesPerRow = 0, outputAlphaBytesPerRow = 0;
    uint32_t bytesPerPixel = 4;
    uint32_t format = 10;
};

void SetupDistortion(DistortJob* job);
void DistortImage(DistortJob* job);

// Least-squares helpers of the perspective fit.
using DoubleMatrix = std::vector<std::vector<double>>;
void AddNormalEquations(DoubleMatrix& matrix, DoubleMatrix& vectors, const double* terms, const double* results,
                        int rank, int vectorCount);
bool SolveGaussJordan(DoubleMatrix& matrix, DoubleMatrix& vectors, int rank, int vectorCount);
// false when the map cannot be inverted.
bool InvertProjectiveMap(const double c[8], double out[8]);

}  // namespace tb::gfx
