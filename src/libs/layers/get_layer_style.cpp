// GetLayerStyle: everything SetLayerStyle can set, as one table.
#include "common/error_codes.h"
#include "drawn/layer_style_report.h"
#include "kernel/args.h"
#include "libs/layers/layers_bindings.h"
#include "libs/support/layer_args.h"
#include "libs/support/value_table.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdGetLayerStyle(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    image::BGPicNode* bg = nullptr;
    // The owning picture is fetched first because the layer argument is resolved against it.
    if (ErrorCode err = drawn::LayerStyleOwner(&bg)) return err;
    const int32_t position = CheckLayerArg(L, 1, bg);
    drawn::LayerStyleReport report;
    // The report is filled completely before a table is built, so a failure returns its error with
    // nothing pushed by this command.
    if (ErrorCode err = drawn::ReportLayerStyle({bg, position}, &report)) return err;
    PushValueTable(L, drawn::LayerStyleTable(report));
    return 1;
}

}  // namespace tb::libs
