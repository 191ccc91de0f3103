// The vector fonts that path text opened through the vector engines.
//
// Main thread only.
#pragma once

namespace tb::drawn {

// Frees every vector font through the engine that opened it (an engine no
// longer callable leaves its fonts to itself), and goes back to the
// built-in engine.
void FreeVectorFonts();

}  // namespace tb::drawn
