/*
 * Derives a session's shown status only from needsUserAttention.
 */
#include "providers/remote/SessionStreamRecord.hpp"

namespace brindleaf {

std::string SessionStreamEntry::status() const {
    return session.needsUserAttention ? "waiting" : "working";
}

} // namespace brindleaf
