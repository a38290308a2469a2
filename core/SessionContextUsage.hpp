#pragma once

#include <cstdint>
#include <optional>

namespace brindleaf {

// How much of the model's context window a session's last reply used, where
// the agent wrote it. The window is absent for a model whose window is not
// known: the share is then left out, never guessed.
struct SessionContextUsage {
    int64_t usedTokens = 0;
    std::optional<int64_t> windowTokens{};

    // The used share in percent (0...100, may pass 100), absent without a window.
    std::optional<double> usedPercent() const {
        if (!windowTokens || *windowTokens <= 0) return std::nullopt;
        return 100.0 * static_cast<double>(usedTokens) / static_cast<double>(*windowTokens);
    }

    bool operator==(const SessionContextUsage&) const = default;
};

} // namespace brindleaf
