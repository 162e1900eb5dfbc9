/*
 * Cancellation exception carrying its fixed message.
 */
#include "tessarel_core.hpp"

namespace tessarel_core {

Cancelled::Cancelled() : std::runtime_error("Opération annulée.") {}

}  // namespace tessarel_core
