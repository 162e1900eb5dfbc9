// Sleep prevention on the POSIX systems that have no way of their own to ask
// for it: nothing is done. Linux has its own file.
#include "tessarel_core.hpp"

#ifndef __linux__

namespace tessarel_core {

bool keep_awake(bool) { return false; }

}  // namespace tessarel_core

#endif
