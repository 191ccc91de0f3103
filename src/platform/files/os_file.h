// The operating system's file and directory calls live with the stream layer
// that uses them (kernel/files/os_file.h).
#pragma once

#include "kernel/files/os_file.h"
