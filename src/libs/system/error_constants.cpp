// The ERR_ constants of the system library: every built-in error code by
// its name, in code order, made from the one list of error codes.
#include "libs/system/error_constants.h"

namespace tb::libs {

const vm::ConstantEntry kErrorCodeConstants[] = {
    {"ERR_NONE", nullptr, 0},
#define TB_ERROR(name, code, message) {#name, nullptr, code},
#include "common/error_list.inc"
#undef TB_ERROR
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs
