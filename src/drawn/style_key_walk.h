// The walk over a layer style table's keys (style_keys.h): how a key's
// value or read error is taken, and the content keys of each layer type.
// Internal to the drawn-things engine.
#pragma once

#include <cstdint>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "drawn/style_keys.h"
#include "scene/layering/layer_style.h"
#include "scene/layers/layer.h"

namespace tb::drawn {

class KeyWalk {
public:
    KeyWalk(const LayerStyleKeys& keys, layers::TagReadError* readError) : k(keys), readError_(readError) {}

    // The error a key's reading gave, now that the walk reached it: its
    // error arguments are set again and it is kept for the caller.
    [[nodiscard]] ErrorCode Fail(const layers::TagReadError& e) const { return layers::ReplayReadError(e, readError_); }
    // *given tells whether the key holds a value (then in *out).
    template <class T, class U>
    [[nodiscard]] ErrorCode Get(const KeyValue<T>& key, U* out, bool* given) const {
        *given = false;
        if (key.error.code) return Fail(key.error);
        if (!key.present) return ERR_NONE;
        *out = key.value;
        *given = true;
        return ERR_NONE;
    }
    // The key's read error, if any (its value is looked at by the caller).
    template <class T>
    [[nodiscard]] ErrorCode Check(const KeyValue<T>& key) const {
        return key.error.code ? Fail(key.error) : ERR_NONE;
    }

    const LayerStyleKeys& k;

private:
    layers::TagReadError* readError_;
};

// A row of content keys exists for the type: converting to it changes the
// layer's type. Other types convert nothing.
bool HasContentKeys(uint32_t type);
// The content keys of the edit's (new) type.
[[nodiscard]] ErrorCode ApplyContentKeys(const KeyWalk& w, const text::ConstantLookup& constants,
                                         const layers::tbLayer* layer, layers::LayerStyleEdit* e);

}  // namespace tb::drawn
