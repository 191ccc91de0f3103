// Vector engines: what computes the geometry of a path (its extents, its
// coverage, its translation, its current point) and the vector form of
// text. Engines implement VectorEngine and are registered under a module
// name; one is current at a time. The built-in engine is always registered
// (name "default"); plug-in engines join through RegisterVectorEngine.
//
// Placement: an engine adds (offsetX, offsetY) to every absolute coordinate
// of the stream, applies the 2x2 matrix (x' = m0 x + m2 y, y' = m1 x + m3 y)
// and, when drawing, adds (placeX, placeY) afterwards, so that plane pixel
// (i, j) covers [i, i + 1) x [j, j + 1) of the result.
//
// Extended engines (the built-in one) are placed to the pixel: the image
// covers floor(smallest) to ceil(largest) of the extents, a matrix turns
// the path about its anchor point, and the engine draws the outline with
// its box moved exactly to the plane's origin (placeX and placeY are not
// used). Other engines are placed as the older
// engine interface does: the image is |largest - smallest| + 0.5 pixels
// (truncated), offsetX and offsetY move the extents to start at (0, 0),
// and under a matrix placeX and placeY are minus the smallest corner of the
// extents' rectangle turned about the origin, in an image 32 pixels larger
// than the rectangle's turned bounds. A bridge to a plug-in engine hands
// them on as the first offset (-placeX, -placeY) and the second offset
// (-offsetX, -offsetY).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tb::draw::vector {

enum LineJoin : int32_t { JOINMITER = 0, JOINROUND = 1, JOINBEVEL = 2 };
enum LineCap : int32_t { CAPBUTT = 0, CAPROUND = 1, CAPSQUARE = 2 };
enum FillRule : int32_t { FILLRULEWINDING = 0, FILLRULEEVENODD = 1 };

// The vector settings of a drawing.
struct VectorStyle {
    int32_t join = JOINMITER;
    int32_t cap = CAPBUTT;
    int32_t fillRule = FILLRULEWINDING;
    int32_t antiAlias = 0;
    double dashOffset = 0.0;
    const double* dashes = nullptr;
    int32_t dashCount = 0;
};

inline constexpr double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};

struct PathExtentsRequest {
    const uint8_t* stream = nullptr;
    size_t size = 0;  // bytes readable from stream
    const VectorStyle* style = nullptr;
    int32_t filled = 1;     // the area, else the stroke
    int32_t lineWidth = 1;  // pixels, strokes only
    double offsetX = 0.0, offsetY = 0.0;
    const double* matrix = nullptr;  // null: the identity
    // Results: the smallest and largest x and y (left as they were when the
    // path has no outline).
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};

struct DrawPathRequest {
    const uint8_t* stream = nullptr;
    size_t size = 0;
    const VectorStyle* style = nullptr;
    int32_t filled = 1;
    int32_t lineWidth = 1;
    uint8_t* plane = nullptr;  // 8-bit coverage, 0 outside, 255 inside
    int32_t bytesPerRow = 0;
    int32_t width = 0, height = 0;
    double offsetX = 0.0, offsetY = 0.0;
    double placeX = 0.0, placeY = 0.0;
    const double* matrix = nullptr;
};

struct TranslatePathRequest {
    uint8_t* stream = nullptr;
    size_t size = 0;
    double dx = 0.0, dy = 0.0;
};

class VectorEngine {
public:
    virtual ~VectorEngine() = default;
    // False for an engine that must never be entered (a plug-in of the
    // foreign interface): its extents stay 0, drawing fails, text cannot be
    // set up.
    virtual bool Callable() const { return true; }
    // True for an engine placed to the pixel (see the top of this file).
    virtual bool Extended() const { return false; }
    virtual void GetPathExtents(PathExtentsRequest* request) = 0;
    // Writes coverage into the plane; false on failure.
    virtual bool DrawPath(const DrawPathRequest& request) = 0;
    // Adds (dx, dy) to every absolute coordinate of the stream in place.
    virtual void TranslatePath(const TranslatePathRequest& request) = 0;
    // The current point after the whole stream; x and y stay as they were
    // for an empty stream.
    virtual void GetCurrentPoint(const uint8_t* stream, size_t size, const VectorStyle* style, double* x,
                                 double* y) = 0;
    // A handle for Text records of a font given as a FreeType face; null on
    // failure.
    virtual void* CreateVectorFont(FT_Face face) = 0;
    virtual void FreeVectorFont(void* handle) = 0;
    // Fonts from an image in memory (for plug-in use; the player never
    // calls these).
    virtual void* OpenFont(const void* image, size_t size) = 0;
    virtual void CloseFont(void* handle) = 0;
};

// The registry. Ids are small positive numbers (the built-in engine's is
// 1); a removed id is never reused.
VectorEngine* BuiltinVectorEngine();
bool IsBuiltinVectorEngine(const VectorEngine* engine);
// Registers an engine under its module name (for example "myengine.tbp");
// the registry does not own it. Returns its id, 0 when out of memory.
int RegisterVectorEngine(const std::string& moduleName, VectorEngine* engine);
// Removes an engine; a current one is replaced by the built-in engine.
void UnregisterVectorEngine(int id);
// "default" (any letter case) gives the built-in engine; otherwise ".tbp"
// is appended unless the name already ends in it (any case) and the
// registered engines are searched in order by module name (any case).
// Names of 256 or more characters match no module. Null when not found.
VectorEngine* FindVectorEngine(const std::string& name);
int VectorEngineId(const VectorEngine* engine);  // 0 when not registered
// "default" for the built-in engine, the module name a plug-in engine was
// registered under, "" for an engine that is not registered.
std::string VectorEngineName(const VectorEngine* engine);
VectorEngine* VectorEngineById(int id);

VectorEngine* CurrentVectorEngine();
void SetCurrentVectorEngine(VectorEngine* engine);  // null: the built-in one

// Calls that respect Callable(): an engine that must not be entered leaves
// the results as they were and fails to draw.
void EngineGetPathExtents(VectorEngine* engine, PathExtentsRequest* request);
bool EngineDrawPath(VectorEngine* engine, const DrawPathRequest& request);
void EngineTranslatePath(VectorEngine* engine, const TranslatePathRequest& request);
void EngineGetCurrentPoint(VectorEngine* engine, const uint8_t* stream, size_t size, const VectorStyle* style,
                           double* x, double* y);
void* EngineCreateVectorFont(VectorEngine* engine, FT_Face face);

}  // namespace tb::draw::vector
