#pragma once
// What stands at a path that should hold a regular file, in the words messages use.

#include <sys/types.h>

namespace sys {

// "a folder", "a pipe (FIFO)", "a device" or "a socket" for a file of that type (its st_mode);
// null for a regular file, a symbolic link and any other kind.
const char* fileKind(mode_t mode);

} // namespace sys
