/*
 * Changes the stacking order and the placement of the current background picture's layers. Each
 * command first runs the layer output check and passes its error on unchanged. To back, to front
 * and the two-layer swap all end in one position swap, where 1 is the back and the layer count is
 * the front. The z move and the offset move look up the layer themselves and report a missing one.
 */
#include "scene/steps/layer_order_ops.h"

#include "scene/compositor/compositor.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"

namespace tb::layers {

ErrorCode LayerToBack(int32_t position) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    if (position == 1) return ERR_NONE;
    return SwapLayerPositions(position, 1);
}

ErrorCode LayerToFront(int32_t position) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    // The layer count is also the front position: with 4 layers, position 4 is already there and
    // position 2 trades places with 4.
    const int32_t count = CountLayers(CurrentBGPic());
    if (position == count) return ERR_NONE;
    return SwapLayerPositions(position, count);
}

ErrorCode SwapTwoLayers(int32_t a, int32_t b) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    if (a == b) return ERR_WRONGUSAGE;
    return SwapLayerPositions(a, b);
}

ErrorCode SetLayerZ(int32_t source, int32_t target) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    if (source == target || target < 0) return ERR_WRONGUSAGE;
    image::BGPicNode* bg = CurrentBGPic();
    tbLayer* layer = GetLayerByIndex(bg, source);
    if (!layer) return ERR_LAYERRANGE;
    // When the list move returns false the command still succeeds, but the picture is not marked
    // as changed and nothing is refreshed.
    if (!MoveLayerInList(layer, target)) return ERR_NONE;
    bg->layersChanged = 1;
    RefreshLayer(layer, false);
    return ERR_NONE;
}

ErrorCode TranslateLayerBy(int32_t position, int32_t dx, int32_t dy) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    tbLayer* layer = GetLayerByIndex(CurrentBGPic(), position);
    if (!layer) return ERR_LAYERRANGE;
    PlaceLayer(layer, nullptr, dx, dy, 0, PLACE_RELATIVEX | PLACE_RELATIVEY, nullptr);
    return ERR_NONE;
}

}  // namespace tb::layers
