/*
 * Frees vector fonts through a callback that looks up each one's engine by id, and resets the
 * current engine only after that.
 */
#include "drawn/vector_fonts.h"

#include "draw/vector/vector_engine.h"
#include "text/fonts.h"

namespace tb::drawn {

void FreeVectorFonts() {
    text::FreeAllVectorFonts([](int engine, void* handle) {
        if (!handle) return;
        if (draw::vector::VectorEngine* e = draw::vector::VectorEngineById(engine))
            if (e->Callable()) e->FreeVectorFont(handle);
    });
    draw::vector::SetCurrentVectorEngine(nullptr);
}

}  // namespace tb::drawn
