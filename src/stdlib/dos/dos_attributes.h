// GetAttribute's answers for files and directories, read from their records
// as typed values; the caller pushes them.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "scene/records/attribute_answer.h"

namespace tb::stdlib::dos {

// The lookup's error, then ERR_UNKNOWNATTR for an attribute the kind does
// not answer. Files answer ATTRADAPTER (the name of the adapter serving the
// file, "inbuilt" for the built-in back-end) and ATTRMODE (the open mode);
// directories ATTRADAPTER.
[[nodiscard]] ErrorCode FileAttribute(const display::RecordAttributeRequest& request,
                                      display::AttributeAnswer* answer);
[[nodiscard]] ErrorCode DirectoryAttribute(const display::RecordAttributeRequest& request,
                                           display::AttributeAnswer* answer);

}  // namespace tb::stdlib::dos
