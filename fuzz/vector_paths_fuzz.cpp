// Command streams as plug-in engines and path layers hand them around: any
// bytes must be walked, measured, translated and drawn by the built-in
// engine without reading outside the stream. Text records carry a face
// pointer that only the host writes, so the target clears it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/vector/builtin_engine.h"
#include "draw/vector/path_stream.h"

namespace dv = tb::draw::vector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    dv::VectorStyle style;
    style.join = data[0] % 4;
    style.cap = data[1] % 4;
    style.fillRule = data[2] & 1;
    style.antiAlias = data[3] & 1;
    const int32_t lineWidth = data[4] % 16;
    const bool filled = data[5] & 1;
    std::vector<uint8_t> stream(data + 8, data + size);
    stream.resize((stream.size() + 3) & ~size_t(3), 0);
    {
        dv::PathReader reader(stream.data(), stream.size());
        dv::PathRecord rec;
        while (reader.Next(&rec))
            if (rec.opcode == dv::PATH_TEXT)
                std::memset(const_cast<uint8_t*>(rec.at) + dv::kTextHandleOffset, 0, sizeof(void*));
    }
    dv::BuiltinEngine engine;
    dv::PathExtentsRequest e;
    e.stream = stream.data();
    e.size = stream.size();
    e.style = &style;
    e.filled = filled;
    e.lineWidth = lineWidth;
    engine.GetPathExtents(&e);
    double x = 0, y = 0;
    engine.GetCurrentPoint(stream.data(), stream.size(), &style, &x, &y);
    std::vector<uint8_t> plane(64 * 64);
    dv::DrawPathRequest d;
    d.stream = stream.data();
    d.size = stream.size();
    d.style = &style;
    d.filled = filled;
    d.lineWidth = lineWidth;
    d.plane = plane.data();
    d.bytesPerRow = 64;
    d.width = d.height = 64;
    const double m[4] = {0.7, 0.7, -0.7, 0.7};
    d.matrix = (data[6] & 1) ? m : nullptr;
    engine.DrawPath(d);
    dv::TranslatePathRequest t;
    t.stream = stream.data();
    t.size = stream.size();
    t.dx = 3.5;
    t.dy = -2;
    engine.TranslatePath(t);
    return 0;
}
