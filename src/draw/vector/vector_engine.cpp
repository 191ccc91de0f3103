/*
 * Keeps the list of plug-in engines and the choice of the current one, and forwards path calls to
 * an engine. The built-in engine is not in the list: it is a static object that each lookup tests
 * for before it searches the entries. Registry state sits in one object behind Reg(), unlocked.
 * The Engine... wrappers work on the engine they are given, not on the current one.
 */
#include "draw/vector/vector_engine.h"

#include <strings.h>

#include <vector>

#include "draw/vector/builtin_engine.h"

namespace tb::draw::vector {

namespace {

struct Entry {
    int id = 0;
    std::string module;
    VectorEngine* engine = nullptr;
};

struct Registry {
    std::vector<Entry> entries;
    // Starts at 2 because 1 is the built-in engine's id and 0 means failure or not registered.
    int nextId = 2;
    VectorEngine* current = nullptr;
};

Registry& Reg() {
    static Registry r;
    return r;
}

bool EndsWithTbp(const std::string& s) {
    return s.size() >= 4 && strcasecmp(s.c_str() + s.size() - 4, ".tbp") == 0;
}

}  // namespace

VectorEngine* BuiltinVectorEngine() {
    // Built on the first call and kept at one address, which is what IsBuiltinVectorEngine
    // compares against.
    static BuiltinEngine engine;
    return &engine;
}

bool IsBuiltinVectorEngine(const VectorEngine* engine) { return engine == BuiltinVectorEngine(); }

int RegisterVectorEngine(const std::string& moduleName, VectorEngine* engine) {
    if (!engine) return 0;
    Registry& r = Reg();
    try {
        // The id is advanced only after the entry is stored, so a failed push_back uses up no id.
        r.entries.push_back({r.nextId, moduleName, engine});
    } catch (...) {
        return 0;
    }
    return r.nextId++;
}

void UnregisterVectorEngine(int id) {
    Registry& r = Reg();
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        if (it->id != id) continue;
        // Cleared before the entry goes; a null current makes CurrentVectorEngine fall back to the
        // built-in engine.
        if (r.current == it->engine) r.current = nullptr;
        r.entries.erase(it);
        return;
    }
}

VectorEngine* FindVectorEngine(const std::string& name) {
    // strcasecmp stops at the first NUL, so the find keeps a name such as "default", NUL, "x" from
    // matching.
    if (strcasecmp(name.c_str(), "default") == 0 && name.find('\0') == std::string::npos)
        return BuiltinVectorEngine();
    std::string full = name;
    if (!EndsWithTbp(full)) full += ".tbp";
    // Measured with the suffix: a bare name of 251 characters becomes 255 and is searched, one of
    // 252 becomes 256 and is refused.
    if (full.size() >= 256) return nullptr;
    for (const Entry& e : Reg().entries)
        if (e.module.size() == full.size() && strcasecmp(e.module.c_str(), full.c_str()) == 0) return e.engine;
    return nullptr;
}

int VectorEngineId(const VectorEngine* engine) {
    if (IsBuiltinVectorEngine(engine)) return 1;
    for (const Entry& e : Reg().entries)
        if (e.engine == engine) return e.id;
    return 0;
}

std::string VectorEngineName(const VectorEngine* engine) {
    if (IsBuiltinVectorEngine(engine)) return "default";
    for (const Entry& e : Reg().entries)
        if (e.engine == engine) return e.module;
    return std::string();
}

VectorEngine* VectorEngineById(int id) {
    if (id == 1) return BuiltinVectorEngine();
    for (const Entry& e : Reg().entries)
        if (e.id == id) return e.engine;
    return nullptr;
}

VectorEngine* CurrentVectorEngine() {
    VectorEngine* e = Reg().current;
    return e ? e : BuiltinVectorEngine();
}

void SetCurrentVectorEngine(VectorEngine* engine) { Reg().current = engine; }

void EngineGetPathExtents(VectorEngine* engine, PathExtentsRequest* request) {
    if (engine && engine->Callable()) engine->GetPathExtents(request);
}

bool EngineDrawPath(VectorEngine* engine, const DrawPathRequest& request) {
    // Short-circuits to false for a null or non-callable engine, so DrawPath is not entered.
    return engine && engine->Callable() && engine->DrawPath(request);
}

void EngineTranslatePath(VectorEngine* engine, const TranslatePathRequest& request) {
    if (engine && engine->Callable()) engine->TranslatePath(request);
}

void EngineGetCurrentPoint(VectorEngine* engine, const uint8_t* stream, size_t size, const VectorStyle* style,
                           double* x, double* y) {
    if (engine && engine->Callable()) engine->GetCurrentPoint(stream, size, style, x, y);
}

void* EngineCreateVectorFont(VectorEngine* engine, FT_Face face) {
    return engine && engine->Callable() ? engine->CreateVectorFont(face) : nullptr;
}

}  // namespace tb::draw::vector
