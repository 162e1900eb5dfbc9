// Sleep prevention on Windows: the calling thread's execution state asks the
// system to stay running. The display may still turn off.
#include "tessarel_core.hpp"

#include <windows.h>

namespace tessarel_core {

bool keep_awake(bool active) {
    // ES_CONTINUOUS keeps the state in force until the same thread calls
    // again with ES_CONTINUOUS alone, which is the release.
    const EXECUTION_STATE flags = active ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
    return SetThreadExecutionState(flags) != 0;
}

}  // namespace tessarel_core
