// The operating system's file and directory calls live with the stream layer
// that uses them (kernel/files/os_dir.h).
#pragma once

#include "kernel/files/os_dir.h"
