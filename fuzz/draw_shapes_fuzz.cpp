// Shape geometry from arbitrary numbers: polygons, strokes and lines of the
// coverage rasteriser (any coordinates, any widths), and whole shapes of the
// renderer with any style, matrix, angles and corners (sizes kept small so
// that the images stay small).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/outline.h"
#include "draw/raster.h"
#include "draw/renderer.h"

using namespace tb::draw;

namespace {

// Takes values off the front of the input, with memcpy because the bytes may be unaligned for T.
// When fewer than sizeof(T) bytes remain, Get returns zero and consumes nothing, so with 3 bytes
// left an int32_t reads as 0 and a following uint8_t still gets a real byte.
struct Reader {
    const uint8_t* p;
    size_t n;
    template <typename T>
    T Get() {
        T v{};
        if (n >= sizeof v) {
            std::memcpy(&v, p, sizeof v);
            p += sizeof v;
            n -= sizeof v;
        }
        return v;
    }
};

double Finite(double v, double lim) { return v == v && v > -lim && v < lim ? v : 0.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t mode = r.Get<uint8_t>();
    // Even modes drive the rasteriser directly, odd ones the whole renderer. Empty input reads as
    // mode 0 and ends up here with a 1x1 mask.
    if (mode % 2 == 0) {
        const int32_t w = r.Get<uint8_t>() + 1, h = r.Get<uint8_t>() + 1;
        CoverageMask* m = CreateCoverageMask(w, h, nullptr, nullptr);
        if (!m) return 0;
        const int32_t count = r.Get<uint8_t>() % 40;
        std::vector<RasterPoint> pts(static_cast<size_t>(count));
        for (auto& q : pts) q = {r.Get<int32_t>(), r.Get<int32_t>()};
        const int32_t aa = r.Get<uint8_t>() & 1, width = r.Get<int16_t>();
        RasterizePolygon(m, pts.data(), count, aa, width);
        RasterizeLine(m, r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), r.Get<int32_t>(), aa, width);
        FreeCoverageMask(m);
        return 0;
    }
    const uint32_t types[] = {SHAPE_BOX, SHAPE_CIRCLE, SHAPE_ELLIPSE, SHAPE_POLYGON, SHAPE_ARC};
    ShapeJob j;
    j.desc.type = types[r.Get<uint8_t>() % 5];
    j.desc.width = r.Get<uint8_t>() + 1;
    j.desc.height = r.Get<uint8_t>() + 1;
    // Sizes run from 1 to 256, so the halved radius can be 0, for a width of 1.
    j.desc.radiusX = j.desc.width / 2;
    j.desc.radiusY = j.desc.height / 2;
    j.desc.startAngle = r.Get<int16_t>();
    j.desc.endAngle = r.Get<int16_t>();
    j.desc.clockwise = r.Get<uint8_t>() & 1;
    for (int32_t& c : j.desc.corners) c = r.Get<uint8_t>() % 101;
    std::vector<DPoint> pts;
    const int n = r.Get<uint8_t>() % 30;
    for (int i = 0; i < n; ++i) pts.push_back({double(r.Get<uint8_t>()), double(r.Get<uint8_t>())});
    // Repeating the first point closes the outline. One point therefore becomes two, and the size
    // check below rejects a polygon only when n was 0.
    if (!pts.empty()) pts.push_back(pts.front());
    // The job borrows this storage, so pts must not grow from here on and must outlive the render.
    j.desc.points = pts.data();
    j.desc.pointCount = int32_t(pts.size());
    if (j.desc.type == SHAPE_POLYGON && pts.size() < 2) return 0;
    j.lineBased = r.Get<uint8_t>() & 1;
    j.colour = r.Get<uint32_t>();
    j.style.fillStyle = r.Get<uint8_t>() % 3;
    j.style.formFlags = r.Get<uint8_t>() & (FORM_ANTIALIAS | FORM_SHADOW | FORM_EDGE);
    j.style.edgeSize = r.Get<uint8_t>() % 70;
    j.style.shadowSize = r.Get<uint8_t>() % 70;
    j.style.shadowDirection = r.Get<uint8_t>();
    j.style.lineWidth = r.Get<uint8_t>() % 40;
    j.style.edgeColor = r.Get<uint32_t>();
    j.style.shadowColor = r.Get<uint32_t>();
    // Has to follow the last style field read, or raw input values would bypass the clamp.
    ClampDrawStyle(&j.style);
    j.matrix = {Finite(r.Get<double>(), 4), Finite(r.Get<double>(), 4), Finite(r.Get<double>(), 4),
                Finite(r.Get<double>(), 4)};
    j.anchorX = Finite(r.Get<double>(), 2);
    j.anchorY = Finite(r.Get<double>(), 2);
    ShapeImage img;
    if (RenderShapeImage(j, nullptr, &img) == 0) img.Free();
    return 0;
}
