// Fuzz target for the module reader and player: any bytes must either be
// refused or load into a player that renders, jumps, restarts and copies
// without reading or writing outside its song, samples or patterns.
// Rendering runs at a low rate so that each input plays several rows.
// Seeds: modules from the tests' writer (TB_MOD_SEED_DIR, see
// tests/sound/module_player_test.cpp).
#include <cstdint>
#include <vector>

#include "sound/module_player.h"

using namespace tb::sound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModulePlayerPtr p;
    if (ModulePlayer::Create(data, size, 4000, &p) != 0) return 0;
    std::vector<int16_t> pcm(2 * 1000);
    for (int i = 0; i < 8; ++i) p->Render(pcm.data(), 1000);
    // A jump from the last byte, wherever it points.
    p->RequestJump(size ? data[size - 1] : 0, size > 1 ? data[size - 2] : 0);
    p->Render(nullptr, 2000);
    ModulePlayerPtr copy = p->Clone();
    if (copy) copy->Render(pcm.data(), 1000);
    p->Restart();
    p->Render(pcm.data(), 500);
    return 0;
}
