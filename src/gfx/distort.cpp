/*
 * Warps a picture by working backwards: an output pixel is mapped to a point in the source, and
 * the colour is sampled there. SetupDistortion has to run first; it stores the mapping's
 * coefficients and the output rectangle in the job, so the caller can create the output before
 * calling DistortImage. What a coefficient means depends on the method, so a setup function and
 * its case in MapPoint must change together. MapPoint also yields derivatives, which Ellipse turns
 * into the source area to average and Resampler sums up. DistortImage empties the coefficients on
 * return, so another run needs another setup.
 */
#include "gfx/distort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "gfx/pixel.h"

namespace tb::gfx {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Tolerance below which a length, an angle difference or a denominator counts as zero.
constexpr double kEps = 1e-6;

// Halves away from zero.
double Round(double t) { return t >= 0 ? std::floor(t + 0.5) : std::ceil(t - 0.5); }

// Running box around the mapped points. It starts inside out, so the first Add sets all four
// sides.
struct Bounds {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    void Add(double x, double y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// The output rectangle with half a pixel to spare; false when it is not
// finite or larger than the engine makes.
bool SetOutputRect(DistortJob* j, const Bounds& b) {
    // The size is measured from the floored origin, so it covers the fraction lost there. Bounds
    // of -50 to 50 give x0 = floor(-50.5) = -51 and w = ceil(50 + 51 + 0.5) = 102.
    const double x0 = std::floor(b.minX - 0.5), y0 = std::floor(b.minY - 0.5);
    const double w = std::ceil(b.maxX - x0 + 0.5), h = std::ceil(b.maxY - y0 + 0.5);
    // The checks run on doubles because converting an infinite or oversized double to int32_t is
    // undefined. The 1e9 limit on the origin also leaves room to add pixel offsets without
    // overflow.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(w) || !std::isfinite(h)) return false;
    if (w < 1 || h < 1 || w > kMaxDistortSize || h > kMaxDistortSize) return false;
    if (std::fabs(x0) > 1e9 || std::fabs(y0) > 1e9) return false;
    j->outX = static_cast<int32_t>(x0);
    j->outY = static_cast<int32_t>(y0);
    j->outWidth = static_cast<int32_t>(w);
    j->outHeight = static_cast<int32_t>(h);
    return true;
}

// Fits the map from output position (x, y) to source position (u, v). The numbers come in groups
// of four: u, v, x, y. The fit already runs in the direction MapPoint needs, and its inverse
// serves only to place the source corners in the output.
ErrorCode SetupPerspective(DistortJob* j) {
    const int n = j->count;
    // A control point gives two equations and there are eight unknowns, so four points are the
    // least that can fix the map. More points are fitted by least squares.
    if (n < 16 || n % 4 != 0) return ERR_WRONGUSAGE;
    DoubleMatrix m(8, std::vector<double>(8, 0.0)), v(1, std::vector<double>(8, 0.0));
    for (int p = 0; p < n; p += 4) {
        const double u = j->numbers[p], vv = j->numbers[p + 1], x = j->numbers[p + 2], y = j->numbers[p + 3];
        // Multiplying out u = (c0 x + c1 y + c2) / (c6 x + c7 y + 1) gives c0 x + c1 y + c2 - c6 x
        // u - c7 y u = u, which is linear in the coefficients. t1 holds that row for u, and t2 the
        // same row for v.
        const double t1[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        const double t2[8] = {0, 0, 0, x, y, 1, -x * vv, -y * vv};
        AddNormalEquations(m, v, t1, &u, 8, 1);
        AddNormalEquations(m, v, t2, &vv, 8, 1);
    }
    if (!SolveGaussJordan(m, v, 8, 1)) return ERR_WRONGUSAGE;
    std::vector<double>& c = j->coefficients;
    c.assign(v[0].begin(), v[0].end());
    for (double x : c)
        if (!std::isfinite(x)) return ERR_WRONGUSAGE;
    const double x0 = j->numbers[2], y0 = j->numbers[3];
    // The ninth coefficient is the sign of the denominator at the first control point's output
    // position. MapPoint uses it to tell the side of the horizon that holds the picture from the
    // side behind it.
    c.push_back(c[6] * x0 + c[7] * y0 + 1 < 0 ? -1.0 : 1.0);
    double inv[8];
    if (!InvertProjectiveMap(c.data(), inv)) return ERR_WRONGUSAGE;
    const double W = j->source.width, H = j->source.height;
    Bounds b;
    const double corners[4][2] = {{0, 0}, {W, 0}, {0, H}, {W, H}};
    for (const auto& k : corners) {
        double q = inv[6] * k[0] + inv[7] * k[1] + 1;
        // A corner on the horizon has no finite image; dividing by 1 instead keeps the bounds
        // usable.
        if (std::fabs(q) <= kEps) q = 1;
        b.Add((inv[0] * k[0] + inv[1] * k[1] + inv[2]) / q, (inv[3] * k[0] + inv[4] * k[1] + inv[5]) / q);
    }
    return SetOutputRect(j, b) ? ERR_NONE : ERR_WRONGUSAGE;
}

// Bends the source rows into concentric arcs around the origin, with the top row outermost. The
// optional numbers are the arc angle, a rotation, the outer radius and the inner radius, with
// angles in degrees. During setup c[1] holds the arc angle and c[3] the radial depth; both are
// turned into scale factors only after the bounds are taken.
ErrorCode SetupArc(DistortJob* j) {
    const int n = j->count;
    const double* a = j->numbers;
    if (n > 4) return ERR_WRONGUSAGE;
    if (n >= 1 && a[0] < kEps) return ERR_WRONGUSAGE;
    if (n >= 3 && a[2] < kEps) return ERR_WRONGUSAGE;
    const double W = j->source.width, H = j->source.height;
    std::vector<double>& c = j->coefficients;
    c.assign(5, 0.0);
    c[1] = n >= 1 ? a[0] * kPi / 180 : kPi / 2;
    double start = -kPi / 2;
    if (n >= 2) start += a[1] * kPi / 180;
    // Brings the middle angle into half a turn either side of zero. Without a rotation it is -90
    // degrees, which points up because y grows downwards.
    c[0] = (start / (2 * kPi) - Round(start / (2 * kPi))) * 2 * kPi;
    c[3] = H - 1;
    // Chosen so that an arc at half depth is as long as the source is wide. For 100 x 50 pixels
    // and 90 degrees the depth is 49 and the outer radius 100 / 1.5708 + 24.5 = 88.16.
    c[2] = W / c[1] + c[3] / 2;
    // With only an outer radius given, the depth shrinks or grows in the same proportion. This
    // must come before c[2] is overwritten, since it needs the natural radius.
    if (n == 3) c[3] = c[3] * (a[2] / c[2]);
    if (n == 4) c[3] = a[2] - a[3];
    if (n >= 3) c[2] = a[2];
    c[4] = (W - 1) / 2;
    // A ring of no radial extent cannot be mapped back into rows.
    if (std::fabs(c[3]) < kEps || !std::isfinite(c[2]) || !std::isfinite(c[3])) return ERR_WRONGUSAGE;
    Bounds b;
    for (const double e : {c[0] - c[1] / 2, c[0] + c[1] / 2}) {
        b.Add(c[2] * std::cos(e), c[2] * std::sin(e));
        b.Add((c[2] - c[3]) * std::cos(e), (c[2] - c[3]) * std::sin(e));
    }
    // The quarter-turn points inside the arc; positions repeat after a full turn.
    double q = std::ceil((c[0] - c[1] / 2) / (kPi / 2)) * (kPi / 2);
    // An arc can reach further out between its ends than at them. The default arc runs from -135
    // to -45 degrees, and q = -90 adds its highest point, (0, -radius).
    for (int k = 0; k < 8 && q < c[0] + c[1] / 2; k++, q += kPi / 2) b.Add(c[2] * std::cos(q), c[2] * std::sin(q));
    // From here c[1] is source columns per full turn and c[3] source rows per unit of radius. In
    // the 100 x 50 example they become 400 and 50 / 49, so the arc's quarter turn covers exactly
    // 100 columns.
    c[1] = 2 * kPi * W / c[1];
    c[3] = H / c[3];
    return SetOutputRect(j, b) ? ERR_NONE : ERR_WRONGUSAGE;
}

// Wraps the source around a centre, with columns becoming angle and rows becoming radius. The
// optional numbers are the outer radius, the inner radius, the centre as a pair, and the start and
// end angle in degrees. Three numbers are refused because they would give half a centre.
ErrorCode SetupPolar(DistortJob* j) {
    const int n = j->count;
    const double* a = j->numbers;
    if (n == 3 || n > 6) return ERR_WRONGUSAGE;
    const double W = j->source.width, H = j->source.height;
    std::vector<double>& c = j->coefficients;
    c.assign(8, 0.0);
    c[0] = n >= 1 ? a[0] : 0;
    c[1] = n >= 2 ? a[1] : 0;
    c[2] = n >= 4 ? a[2] : W / 2;
    c[3] = n >= 4 ? a[3] : H / 2;
    c[4] = n >= 5 ? a[4] * kPi / 180 : -kPi;
    c[5] = n >= 6 ? a[5] * kPi / 180 : c[4];
    // Equal start and end angles mean a full circle. This also keeps the division for c[6] away
    // from zero.
    if (std::fabs(c[4] - c[5]) < kEps) c[5] += 2 * kPi;
    if (c[0] < kEps) {
        if (std::fabs(c[0]) < kEps) {
            // A radius of 0 stands for the distance from the centre to the nearest edge line. For
            // 200 x 100 pixels with the default centre (100, 50) that is 50.
            c[0] = std::min({std::fabs(c[2]), std::fabs(c[3]), std::fabs(c[2] - W), std::fabs(c[3] - H)});
        } else if (std::fabs(c[0] + 1) < kEps) {
            // A radius of -1 stands for the distance to the farthest corner. Other negative radii
            // stay as they are and fail the check below.
            double far = 0;
            const double corners[4][2] = {{0, 0}, {0, H}, {W, H}, {W, 0}};
            for (const auto& k : corners) far = std::max(far, (c[2] - k[0]) * (c[2] - k[0]) + (c[3] - k[1]) * (c[3] - k[1]));
            c[0] = std::sqrt(far);
        }
    }
    // The ring needs a positive outer radius, an inner radius that is not negative, and some depth
    // between them, since c[7] divides by that depth.
    if (c[0] < kEps || c[1] < -kEps || c[0] - c[1] < kEps) return ERR_WRONGUSAGE;
    c[6] = W / (c[5] - c[4]);
    c[7] = H / (c[0] - c[1]);
    // This comes after the radius is worked out, because the radius depends on the real centre.
    // With fewer than two numbers the output is then centred on the origin.
    if (n < 2) c[2] = c[3] = 0;
    Bounds b;
    b.Add(c[2] - c[0], c[3] - c[0]);
    b.Add(c[2] + c[0], c[3] + c[0]);
    return SetOutputRect(j, b) ? ERR_NONE : ERR_WRONGUSAGE;
}

// Scales the distance from a centre by a cubic polynomial in that distance, separately for x and
// y. Four numbers serve both axes and eight give each axis its own; 6 and 10 are the same two
// forms followed by a centre. The output keeps the size of the source.
ErrorCode SetupBarrel(DistortJob* j) {
    const int n = j->count;
    const double* a = j->numbers;
    if (n != 4 && n != 6 && n != 8 && n != 10) return ERR_WRONGUSAGE;
    const double W = j->source.width, H = j->source.height;
    if (W < 1 || H < 1) return ERR_WRONGUSAGE;
    // The numbers are given for a radius of 1 at half the shorter side, while MapPoint works in
    // pixels, so each power of the radius takes one factor s. For 640 x 480, s = 1/240, and a
    // third number of 0.1 contributes 0.1 at 240 pixels.
    const double s = 2 / std::min(W, H);
    std::vector<double>& c = j->coefficients;
    c.assign(10, 0.0);
    c[0] = a[0] * s * s * s;
    c[1] = a[1] * s * s;
    c[2] = a[2] * s;
    c[3] = a[3];
    if (n >= 8) {
        c[4] = a[4] * s * s * s;
        c[5] = a[5] * s * s;
        c[6] = a[6] * s;
        c[7] = a[7];
    } else {
        std::copy(c.begin(), c.begin() + 4, c.begin() + 4);
    }
    c[8] = (W - 1) / 2;
    c[9] = (H - 1) / 2;
    if (n == 6) c[8] = a[4], c[9] = a[5];
    if (n == 10) c[8] = a[8], c[9] = a[9];
    j->outX = j->outY = 0;
    j->outWidth = j->source.width;
    j->outHeight = j->source.height;
    return ERR_NONE;
}

}  // namespace

// Adds one equation to the sums of a least-squares fit: the matrix collects terms times terms and
// the vectors terms times results. Both must start at zero, and solving the sums gives the
// coefficients with the smallest squared error.
void AddNormalEquations(DoubleMatrix& matrix, DoubleMatrix& vectors, const double* terms, const double* results,
                        int rank, int vectorCount) {
    for (int j = 0; j < rank; j++) {
        for (int i = 0; i < rank; i++) matrix[i][j] += terms[i] * terms[j];
        for (int k = 0; k < vectorCount; k++) vectors[k][j] += results[k] * terms[j];
    }
}

// Solves the system in place by elimination with full pivoting. On success the vectors hold the
// solutions and the matrix its own inverse; after a failure both are left half worked.
bool SolveGaussJordan(DoubleMatrix& a, DoubleMatrix& vectors, int n, int vectorCount) {
    std::vector<int> indxc(n), indxr(n), ipiv(n, 0);
    for (int i = 0; i < n; i++) {
        double big = 0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; j++) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; k++)
                if (ipiv[k] == 0 && std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
        }
        if (icol < 0 || ++ipiv[icol] > 1) return false;
        if (irow != icol) {
            std::swap(a[irow], a[icol]);
            for (int k = 0; k < vectorCount; k++) std::swap(vectors[k][irow], vectors[k][icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0) return false;
        const double pivinv = 1.0 / a[icol][icol];
        // Writing 1 before scaling leaves the reciprocal of the pivot here, which is how the
        // inverse grows in the matrix's own storage.
        a[icol][icol] = 1.0;
        for (int l = 0; l < n; l++) a[icol][l] *= pivinv;
        for (int k = 0; k < vectorCount; k++) vectors[k][icol] *= pivinv;
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol) continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0;
            for (int l = 0; l < n; l++) a[ll][l] -= a[icol][l] * dum;
            for (int k = 0; k < vectorCount; k++) vectors[k][ll] -= vectors[k][icol] * dum;
        }
    }
    // The row swaps made for pivoting left the inverse with its columns out of order. Undoing them
    // in reverse order puts them back; the solution vectors need no such step.
    for (int l = n - 1; l >= 0; l--)
        if (indxr[l] != indxc[l])
            for (int k = 0; k < n; k++) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    return true;
}

// Reads the eight numbers as a 3 x 3 matrix whose last element is 1 and builds the inverse from
// cofactors. Dividing by the last cofactor, here called det, makes the inverse's last element 1
// too, so it fits in eight numbers again. The map is refused when that cofactor is almost zero.
bool InvertProjectiveMap(const double c[8], double i[8]) {
    const double det = c[0] * c[4] - c[3] * c[1];
    if (std::fabs(det) < 1e-12 || !std::isfinite(det)) return false;
    const double k = 1.0 / det;
    i[0] = (c[4] - c[7] * c[5]) * k;
    i[1] = (c[7] * c[2] - c[1]) * k;
    i[2] = (c[1] * c[5] - c[4] * c[2]) * k;
    i[3] = (c[6] * c[5] - c[3]) * k;
    i[4] = (c[0] - c[6] * c[2]) * k;
    i[5] = (c[3] * c[2] - c[0] * c[5]) * k;
    i[6] = (c[3] * c[7] - c[6] * c[4]) * k;
    i[7] = (c[6] * c[1] - c[0] * c[7]) * k;
    return true;
}

void SetupDistortion(DistortJob* j) {
    j->error = ERR_NONE;
    j->coefficients.clear();
    // A null number array is fine with a count of 0, because arc and polar have defaults for all
    // their numbers.
    if (j->count < 0 || (j->count > 0 && !j->numbers) || j->source.width < 0 || j->source.height < 0) {
        j->error = ERR_WRONGUSAGE;
        return;
    }
    try {
        switch (j->method) {
        case kDistortPerspective: j->error = SetupPerspective(j); break;
        case kDistortArc: j->error = SetupArc(j); break;
        case kDistortPolar: j->error = SetupPolar(j); break;
        case kDistortBarrel: j->error = SetupBarrel(j); break;
        default: j->error = ERR_WRONGUSAGE; break;
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an error in the job, so the caller has just one place to
        // look.
        j->error = ERR_MEM;
    }
    if (j->error) j->coefficients.clear();
}

// ------------------------------------------------------------ resampling

namespace {

// The area of the source that one output pixel covers, as a quadratic form in the distance (du,
// dv) from the sample point. Setup refills it for each pixel, while the weight table is computed
// once.
struct Ellipse {
    bool interpolate = false, limit = false;
    double area = 0;
    double qa = 0, qb = 0, qc = 0;
    double vLimit = 0, uLimit = 0, uWidth = 0, slope = 0;
    double weight[1024];

    Ellipse(double sourceArea) : area(sourceArea) {
        // Weights fall off as 2^(-4k/1024): 1 at k = 0, a half at 256, a quarter at 512. The index
        // is the scaled squared distance, so the curve is a Gaussian over the ellipse.
        for (int k = 0; k < 1024; k++) weight[k] = std::exp(-4 * std::log(2.0) * k / 1024);
        Setup(1, 0, 0, 1);
    }

    void Setup(double dux, double duy, double dvx, double dvy) {
        // The added 1 keeps the ellipse from becoming thinner than about a pixel when the picture
        // is enlarged. The sums do not change if the output axes are rotated, so MapPoint may give
        // derivatives along any perpendicular pair of directions.
        qa = dvx * dvx + dvy * dvy + 1;
        qb = -2 * (dux * dvx + duy * dvy);
        qc = dux * dux + duy * duy + 1;
        const double f = qa * qc - qb * qb / 4;
        interpolate = limit = false;
        // At a scale of 1 both qa and qc are 2 and f is 4, so an unscaled or enlarged picture
        // takes the cheaper bilinear path.
        if (!(f > 4)) {  // also a NaN footprint
            interpolate = true;
            return;
        }
        if (f > 1e6) {
            limit = true;
            return;
        }
        vLimit = std::sqrt(qa) + 1;
        uLimit = std::sqrt(qc) + 1;
        uWidth = std::sqrt(f / qa) + 1;
        slope = -qb / (2 * qa);
        // Gives up on ellipses whose bounding box is far larger than the whole source, which
        // bounds the work for a single output pixel.
        if (4 * uWidth * vLimit > 20 * area) {
            limit = true;
            return;
        }
        // Scales the form so that the edge of the ellipse lies at 1024, the length of the weight
        // table. At a third of full size qa goes from 10 to 102.4, and the edge falls at a radius
        // of sqrt(10) = 3.16 source pixels.
        qa *= 1024 / f;
        qb *= 1024 / f;
        qc *= 1024 / f;
    }
};

struct Sample {
    double r, g, b, a;
};

// Reads and filters source pixels for one job. It keeps a pointer to the job, so the job must
// outlive it.
class Resampler {
public:
    explicit Resampler(const DistortJob* j) : j_(j), bpp_(j->bytesPerPixel), format_(j->format) {}

    bool Inside(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < j_->source.width && y < j_->source.height;
    }
    // Does no range check; callers must have made sure that the position lies inside the source.
    const uint8_t* Pixel(int64_t x, int64_t y) const {
        return j_->source.pixels + (static_cast<size_t>(y) * j_->source.modulo + static_cast<size_t>(x)) * bpp_;
    }
    bool MaskedOut(int64_t x, int64_t y) const {
        // An alpha channel takes precedence, and the mask counts only when there is none.
        if (!j_->sourceMask || j_->sourceAlpha) return false;
        return !MaskBit(j_->sourceMask + static_cast<size_t>(y) * j_->sourceMaskBytesPerRow, static_cast<uint32_t>(x));
    }
    Sample Read(int64_t x, int64_t y) const {
        // Outside and masked-out pixels read as black with alpha 0. They still take their share of
        // the weight, which is what makes edges fade out.
        if (!Inside(x, y) || MaskedOut(x, y)) return {0, 0, 0, 0};
        const uint8_t* p = Pixel(x, y);
        uint32_t r, g, b;
        if (bpp_ == 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v = DecodePixel32(format_, v);
            r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        } else if (bpp_ == 2) {
            uint16_t v16;
            std::memcpy(&v16, p, 2);
            const uint32_t v = DecodePixel16(format_, v16);
            // The 5 and 6 bit fields move to the top of a byte and the low bits stay zero, so
            // white reads as 248, 252, 248.
            r = (v & 0xF800) >> 8, g = (v & 0x7E0) >> 3, b = (v & 0x1F) << 3;
        } else if (format_ == RGB24) {
            r = p[0], g = p[1], b = p[2];
        } else {
            r = p[2], g = p[1], b = p[0];
        }
        const double a = j_->sourceAlpha ? j_->sourceAlpha[static_cast<size_t>(y) * j_->sourceAlphaBytesPerRow + x] : 255;
        return {double(r), double(g), double(b), a};
    }
    Sample Bilinear(double sx, double sy) const {
        const double fx0 = std::floor(sx), fy0 = std::floor(sy);
        // The range check comes before the conversion to int64_t, which would be undefined for
        // huge or non-finite values.
        if (!std::isfinite(fx0) || !std::isfinite(fy0) || std::fabs(fx0) > 1e9 || std::fabs(fy0) > 1e9)
            return {0, 0, 0, 0};
        const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
        const double fx = sx - fx0, fy = sy - fy0;
        const Sample p00 = Read(x0, y0), p10 = Read(x0 + 1, y0), p01 = Read(x0, y0 + 1), p11 = Read(x0 + 1, y0 + 1);
        auto mix = [&](double a, double b, double c, double d) {
            return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d);
        };
        return {mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b),
                mix(p00.a, p10.a, p01.a, p11.a)};
    }
    // The elliptical weighted average; false when too few samples were hit.
    bool Average(const Ellipse& e, double sx, double sy, Sample* out) const {
        double sr = 0, sg = 0, sb = 0, sa = 0, sw = 0;
        int hits = 0;
        const int64_t v0 = static_cast<int64_t>(sy - e.vLimit), v1 = static_cast<int64_t>(sy + e.vLimit + 1);
        const int64_t columns = static_cast<int64_t>(2 * e.uWidth) + 1;
        for (int64_t v = v0; v <= v1; v++) {
            // On a slanted ellipse the middle of each row shifts by slope per row, so the scan
            // starts uWidth to the left of that middle rather than of sx.
            const int64_t u0 = static_cast<int64_t>(sx + (static_cast<double>(v) - sy) * e.slope - e.uWidth);
            const double du = static_cast<double>(u0) - sx, dv = static_cast<double>(v) - sy;
            double q = dv * dv * e.qc + du * (dv * e.qb + du * e.qa);
            // The quadratic is stepped along the row by differences instead of being evaluated
            // anew. With qa = 102.4 on the middle row, q runs 0, 102.4, 409.6 as dq grows by 204.8
            // each step.
            double dq = dv * e.qb + (2 * du + 1) * e.qa;
            const double ddq = 2 * e.qa;
            for (int64_t c = 0; c < columns; c++) {
                if (q < 1024) {
                    const double w = e.weight[q > 0 ? static_cast<int>(q) : 0];
                    const Sample s = Read(u0 + c, v);
                    sr += w * s.r;
                    sg += w * s.g;
                    sb += w * s.b;
                    sa += w * s.a;
                    sw += w;
                    hits++;
                }
                q += dq;
                dq += ddq;
            }
        }
        // Too few samples would give a noisy average, so the caller then uses Bilinear.
        if (hits <= 3 || sw < 1) return false;
        auto fin = [&](double v) {
            v /= sw;
            if (v <= 0) return 0.0;
            if (v >= 255) return 255.0;
            return std::floor(v + 0.5);
        };
        *out = {fin(sr), fin(sg), fin(sb), fin(sa)};
        return true;
    }

private:
    const DistortJob* j_;
    uint32_t bpp_;
    uint32_t format_;
};

// The source point and derivatives of one destination point.
struct Mapped {
    double sx, sy;
    double dux, duy, dvx, dvy;
    bool valid;
};

Mapped MapPoint(const DistortJob* j, double x, double y) {
    const std::vector<double>& c = j->coefficients;
    const double W = j->source.width, H = j->source.height;
    Mapped m{0, 0, 0, 0, 0, 0, true};
    switch (j->method) {
    case kDistortPerspective: {
        const double w = c[6] * x + c[7] * y + 1;
        double validity = w * c[8] < 0 ? 0 : 1;
        // Within half a pixel of the horizon, along the axis where the denominator changes faster,
        // validity lies between 0 and 1. Such points are kept on both sides, and the edge does not
        // break up.
        if (std::fabs(c[6]) > std::fabs(c[7]) && 2 * std::fabs(w) < std::fabs(c[6]))
            validity = 0.5 - w * c[8] / c[6];
        else if (std::fabs(c[6]) <= std::fabs(c[7]) && 2 * std::fabs(w) < std::fabs(c[7]))
            validity = 0.5 - w * c[8] / c[7];
        // on the horizon itself there is no source point to divide out
        m.valid = validity > 0 && std::fabs(w) > 1e-12;
        if (!m.valid) break;
        const double p = c[0] * x + c[1] * y + c[2], q = c[3] * x + c[4] * y + c[5];
        m.sx = p / w;
        m.sy = q / w;
        // The derivatives follow from the quotient rule, with p and q as numerators and w as the
        // shared denominator.
        const double w2 = w * w;
        m.dux = (c[0] * w - p * c[6]) / w2;
        m.duy = (c[1] * w - p * c[7]) / w2;
        m.dvx = (c[3] * w - q * c[6]) / w2;
        m.dvy = (c[4] * w - q * c[7]) / w2;
        break;
    }
    case kDistortArc: {
        const double a = std::atan2(y, x);
        const double t = (a - c[0]) / (2 * kPi);
        // Removing whole turns leaves f between -0.5 and 0.5, so an arc that crosses the jump of
        // atan2 still maps without a break.
        const double f = t - Round(t);
        const double r = std::hypot(x, y);
        m.sx = c[4] + f * c[1] + 0.5;
        m.sy = (c[2] - r) * c[3];
        // The derivatives here run along and across the arc, not along x and y. At the centre,
        // where the first would divide by zero, a very wide footprint stands in for it.
        m.dux = r <= kEps ? 2.0 * j->outWidth : c[1] / (2 * kPi * r);
        m.dvy = c[3];
        break;
    }
    case kDistortPolar: {
        const double dx = x - c[2], dy = y - c[3];
        // The arguments are dx, dy rather than the usual order, so angle 0 points down and angles
        // grow towards the right. The middle of the angle range lands on source column W / 2.
        const double a = std::atan2(dx, dy) - (c[4] + c[5]) / 2;
        const double t = a / (2 * kPi);
        const double f = (t - Round(t)) * 2 * kPi;
        const double r = std::hypot(dx, dy);
        m.sx = W / 2 + f * c[6];
        m.sy = (r - c[1]) * c[7];
        m.dux = r <= kEps ? 2.0 * j->outWidth : c[6] / (2 * kPi * r);
        m.dvy = c[7];
        break;
    }
    default: {  // barrel
        const double dx = x - c[8], dy = y - c[9];
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r > kEps) {
            const double fx = ((c[0] * r + c[1]) * r + c[2]) * r + c[3];
            const double fy = ((c[4] * r + c[5]) * r + c[6]) * r + c[7];
            // gx and gy are the slopes of the two polynomials divided by r, as the chain rule
            // needs for the derivatives below. The division is why the exact centre has a branch
            // of its own.
            const double gx = ((3 * c[0] * r + 2 * c[1]) * r + c[2]) / r;
            const double gy = ((3 * c[4] * r + 2 * c[5]) * r + c[6]) / r;
            m.sx = c[8] + fx * dx;
            m.sy = c[9] + fy * dy;
            m.dux = fx + gx * dx * dx;
            m.duy = gx * dx * dy;
            m.dvx = gy * dx * dy;
            m.dvy = fy + gy * dy * dy;
        } else {
            m.sx = c[8];
            m.sy = c[9];
            m.dux = c[3];
            m.dvy = c[7];
        }
        (void)H;
        break;
    }
    }
    if (m.valid && (!std::isfinite(m.sx) || !std::isfinite(m.sy))) m.valid = false;
    return m;
}

}  // namespace

void DistortImage(DistortJob* j) {
    struct Release {  // the coefficient array ends with this call, whatever happens
        DistortJob* j;
        ~Release() { j->coefficients.clear(); }
    } release{j};
    // The number of coefficients MapPoint reads for the method. A failed or skipped setup leaves
    // fewer, and the call then returns without drawing.
    const size_t needed = j->method == kDistortPerspective ? 9
                          : j->method == kDistortArc       ? 5
                          : j->method == kDistortPolar     ? 8
                                                           : 10;
    const uint32_t bpp = j->bytesPerPixel;
    if (j->error || j->coefficients.size() < needed || !j->output.pixels || !j->source.pixels || bpp < 2 || bpp > 4)
        return;
    std::unique_ptr<Ellipse> ellipse;
    if (j->smooth) {
        // The weight table makes this object large, so it lives on the heap and is made once per
        // call, only when smoothing is on.
        ellipse.reset(new (std::nothrow) Ellipse(double(j->source.width) * j->source.height));
        if (!ellipse) {
            j->error = ERR_MEM;
            return;
        }
    }
    const Resampler rs(j);
    const int32_t ow = std::min(j->outWidth, j->output.width), oh = std::min(j->outHeight, j->output.height);
    for (int32_t yy = 0; yy < oh; yy++) {
        uint8_t* row = j->output.pixels + static_cast<size_t>(yy) * j->output.modulo * bpp;
        uint8_t* alphaRow = j->outputAlpha ? j->outputAlpha + static_cast<size_t>(yy) * j->outputAlphaBytesPerRow : nullptr;
        uint8_t* maskRow = j->outputMask ? j->outputMask + static_cast<size_t>(yy) * j->outputMaskBytesPerRow : nullptr;
        for (int32_t xx = 0; xx < ow; xx++) {
            uint8_t* dst = row + static_cast<size_t>(xx) * bpp;
            // Mapping works on pixel centres, hence the added 0.5. It is taken off again below to
            // get back to pixel indices.
            const Mapped m = MapPoint(j, j->outX + xx + 0.5, j->outY + yy + 0.5);
            // Clears only the colour. Alpha and mask keep what they held, and mask bits are only
            // ever set here, so both buffers must arrive zeroed for such pixels to be transparent.
            auto invalid = [&] { std::memset(dst, 0, bpp); };
            if (!m.valid) {
                invalid();
                continue;
            }
            const double sx = m.sx - 0.5, sy = m.sy - 0.5;
            if (!j->smooth) {
                // Truncation goes towards zero, so -0.4 still picks column 0 while -1.2 is
                // rejected. The test is made on doubles, before the conversion to integers.
                const double tx = std::trunc(sx), ty = std::trunc(sy);
                if (tx < 0 || ty < 0 || tx >= j->source.width || ty >= j->source.height) {
                    invalid();
                    continue;
                }
                const int64_t px = static_cast<int64_t>(tx), py = static_cast<int64_t>(ty);
                std::memcpy(dst, rs.Pixel(px, py), bpp);
                const uint8_t a = j->sourceAlpha ? j->sourceAlpha[static_cast<size_t>(py) * j->sourceAlphaBytesPerRow + px] : 255;
                if (alphaRow) alphaRow[xx] = a;
                if (maskRow) {
                    const bool set = !j->sourceMask ||
                                     MaskBit(j->sourceMask + static_cast<size_t>(py) * j->sourceMaskBytesPerRow,
                                             static_cast<uint32_t>(px));
                    // The leftmost pixel is the highest bit: column 10 sets 0x20 in byte 1.
                    if (set) maskRow[xx >> 3] |= static_cast<uint8_t>(0x80 >> (xx & 7));
                }
                continue;
            }
            Ellipse& e = *ellipse;
            e.Setup(m.dux, m.duy, m.dvx, m.dvy);
            Sample s;
            if (e.interpolate || e.limit) {
                s = rs.Bilinear(sx, sy);
            } else {
                const double W = j->source.width, H = j->source.height;
                // Skips ellipses that miss the source entirely. It also keeps the positions that
                // Average converts to integers within range.
                if (sx + e.uLimit < 0 || sx - e.uLimit > W || sy + e.vLimit < 0 || sy - e.vLimit > H) {
                    invalid();
                    continue;
                }
                if (!rs.Average(e, sx, sy, &s)) s = rs.Bilinear(sx, sy);
            }
            // Average has already rounded its result, whereas bilinear values lose their fraction
            // here.
            const uint32_t r = static_cast<uint32_t>(std::clamp(s.r, 0.0, 255.0));
            const uint32_t g = static_cast<uint32_t>(std::clamp(s.g, 0.0, 255.0));
            const uint32_t b = static_cast<uint32_t>(std::clamp(s.b, 0.0, 255.0));
            const uint32_t a = static_cast<uint32_t>(std::clamp(s.a, 0.0, 255.0));
            if (bpp == 4) {
                const uint32_t v = EncodePixel32(j->format, r << 16 | g << 8 | b);
                std::memcpy(dst, &v, 4);
            } else if (bpp == 2) {
                const uint16_t v = static_cast<uint16_t>(EncodePixel16(j->format, PackRGB16(r, g, b)));
                std::memcpy(dst, &v, 2);
            } else if (j->format == RGB24) {
                dst[0] = static_cast<uint8_t>(r), dst[1] = static_cast<uint8_t>(g), dst[2] = static_cast<uint8_t>(b);
            } else {
                dst[0] = static_cast<uint8_t>(b), dst[1] = static_cast<uint8_t>(g), dst[2] = static_cast<uint8_t>(r);
            }
            if (alphaRow) alphaRow[xx] = static_cast<uint8_t>(a);
            // A mask has one bit, so a pixel with even a little coverage counts as opaque.
            if (maskRow && a != 0) maskRow[xx >> 3] |= static_cast<uint8_t>(0x80 >> (xx & 7));
        }
    }
}

}  // namespace tb::gfx
