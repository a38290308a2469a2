/*
 * Turns the dashboard model's displayed snapshot and the settings into the plain values the
 * Diagnostics pane compares and shows, and acknowledges errors on its behalf. shown builds one
 * stale row per visible provider, the error items, the sample-data flag and the unknown-value
 * lines. errorItems and markAllAsRead both go through shownErrors, so the errors marked read are
 * exactly the ones the pane lists.
 */
#include "windows/DiagnosticsPaneContent.hpp"

#include "core/UnknownAgentValues.hpp"
#include "presentation/StatusDashboardModel.hpp"
#include "services/StaleSessionBaselines.hpp"

namespace brindleaf::DiagnosticsPaneContent {

namespace {

// The provider's displayed errors, none while its folders cannot be read or without a snapshot.
std::vector<std::string> shownErrors(const StatusDashboardModel& model, const ProviderDescriptor& provider) {
    // Checked before the snapshot, so a provider whose folders cannot be read lists no errors even
    // when its snapshot holds some.
    if (!model.folderAccess().hasAccess(provider.id)) return {};
    std::optional<ProviderSnapshot> snapshot = model.providerSnapshot(provider);
    if (!snapshot) return {};
    return snapshot->errors;
}

} // namespace

std::string hiddenStaleCountText(const StatusDashboardModel& model, const ProviderDescriptor& provider) {
    std::optional<ProviderSnapshot> snapshot = model.providerSnapshot(provider);
    if (!snapshot) return "0";
    return std::to_string(hiddenStaleCountForProvider(snapshot->providerName, snapshot->ignoredStaleSessions,
                                                      model.clearedStaleBaselines()));
}

std::vector<ErrorItem> errorItems(const StatusDashboardModel& model) {
    std::vector<ErrorItem> items;
    for (const ProviderDescriptor& provider : model.visibleProviders()) {
        const std::vector<std::string> errors = shownErrors(model, provider);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            // The position keeps ids apart when a provider reports one text twice: provider "x"
            // with errors {"a", "a"} gives "x-0-a" and "x-1-a".
            items.push_back({provider.id + "-" + std::to_string(i) + "-" + errors[i], provider.displayName, errors[i],
                             model.settings().isErrorAcknowledged(provider.displayName, errors[i])});
        }
    }
    return items;
}

Shown shown(const StatusDashboardModel& model) {
    Shown result;
    for (const ProviderDescriptor& provider : model.visibleProviders()) {
        result.staleRows.push_back({provider.id, provider.displayName, hiddenStaleCountText(model, provider)});
    }
    // The reset button follows the model's overall count, not the per-row texts.
    result.canResetCount = model.hiddenStaleCount() != 0;
    result.errors = errorItems(model);
    // Ends true as soon as any item is unread; stays false for an empty list.
    for (const ErrorItem& item : result.errors) result.canMarkAllAsRead = result.canMarkAllAsRead || !item.isRead;
    result.isShowingSampleData = model.settings().isShowingSampleData();
    for (const auto& entry : UnknownAgentValues::shared().entries())
        result.unknownValues.push_back(UnknownAgentValues::describe(entry));
    return result;
}

void markAllAsRead(const StatusDashboardModel& model) {
    for (const ProviderDescriptor& provider : model.visibleProviders()) {
        model.settings().acknowledgeErrors(provider.displayName, shownErrors(model, provider));
    }
}

} // namespace brindleaf::DiagnosticsPaneContent
