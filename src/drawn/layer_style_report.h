// What GetLayerStyle reports of a layer: every key SetLayerStyle takes,
// read from the layer's records as a list of named values in the order the
// keys are set.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/value_table.h"

namespace tb::image {
struct BGPicNode;
}
namespace tb::layers {
struct tbLayer;
struct FillRecord;
}  // namespace tb::layers

namespace tb::drawn {

// One active filter of the layer.
struct ReportedFilter {
    std::string name;
    int32_t priority = 0;
    std::vector<double> args;
};

// A number, a text (any bytes), an object id, a list of numbers (indices
// from 0) or the list of filters.
using StyleValue = std::variant<double, std::string, kernel::ObjectID, std::vector<double>, std::vector<ReportedFilter>>;

struct StyleKey {
    template <typename T>
    StyleKey(const char* name, T&& v) : key(name), value(std::forward<T>(v)) {}
    const char* key = "";
    StyleValue value;
};

struct LayerStyleReport {
    std::vector<StyleKey> keys;
};

// The background picture whose layers GetLayerStyle reads: the drawing
// display's while a brush, mask or alpha channel is the output, else the
// current one. ERR_NOLAYERS when layers are off or there is no display.
ErrorCode LayerStyleOwner(image::BGPicNode** owner);

struct LayerStyleRequest {
    image::BGPicNode* owner = nullptr;
    int32_t position = 0;  // the layer's index, as checked against the owner
};
// The keys of the layer's content (its type's own keys) and then the keys
// every layer has. ERR_LAYERRANGE when there is no such layer.
ErrorCode ReportLayerStyle(const LayerStyleRequest& request, LayerStyleReport* report);

// The report as the table GetLayerStyle answers: each key in order; a list
// of numbers and the filters as lists from index 0, each filter a table of
// "name", "priority" and "args".
kernel::ValueTable LayerStyleTable(const LayerStyleReport& report);

// The fill keys of a shape or path layer ("formstyle" holds NORMAL only
// when no other bit is set), appended to the report.
void ReportFillKeys(const layers::FillRecord& fill, LayerStyleReport* report);

}  // namespace tb::drawn
