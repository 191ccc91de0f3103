// The built-in error codes live in common/error_codes.h (the VM reports them
// too); this header keeps the kernel's include of them.
#pragma once

#include "common/error_codes.h"
