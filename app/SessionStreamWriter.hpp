#pragma once

#include "core/AgentStatusSnapshot.hpp"
#include "providers/remote/SessionStreamRecord.hpp"

#include <string>
#include <vector>

namespace brindleaf {

// What `brindleaf --watch=sessions` says of one committed snapshot: this
// machine's own sessions only (a far machine's are never passed on), with
// the card's activity phrase and the engine's process.
namespace SessionStreamWriter {

SessionStreamRecord recordOf(const AgentStatusSnapshot& snapshot, const std::string& host,
                             std::vector<std::string> reasons);

// The machine's host name ("" when it has none).
std::string hostName();

} // namespace SessionStreamWriter

} // namespace brindleaf
