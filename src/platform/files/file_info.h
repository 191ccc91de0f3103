// The operating system's file and directory calls live with the stream layer
// that uses them (kernel/files/file_info.h).
#pragma once

#include "kernel/files/file_info.h"
