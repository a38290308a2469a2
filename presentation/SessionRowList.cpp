/*
 * Keeps a vertical layout's session cards in step with each snapshot. apply reuses the card that
 * held the same key last time, makes cards for new keys, retires those whose key is gone and moves
 * the rest into the snapshot's order. rows_ keeps the cards in that order between calls, and
 * rows() hands them out.
 */
#include "presentation/SessionRowList.hpp"

#include "presentation/SessionMachineGroups.hpp"
#include "presentation/SessionRowView.hpp"

#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace brindleaf {

SessionRowList::SessionRowList(QVBoxLayout* layout, QWidget* parent, const SessionRowActions& actions)
    : layout_(layout), parent_(parent), actions_(std::make_unique<SessionRowActions>(actions)) {}

SessionRowList::~SessionRowList() = default;

// Keys repeat when sessions share a card key; the second and later take a suffix, so three
// sessions with key K give K, K + "\n1" and K + "\n2", each keeping its own card.
void SessionRowList::apply(const std::vector<AgentSession>& sessions, std::size_t limit, Date now) {
    // Sessions past the limit count as gone: their cards are retired below.
    const std::size_t count = std::min(sessions.size(), limit);
    // Each reused card is erased from this copy, so what remains after the loop are the cards with
    // no session left.
    std::map<std::string, SessionRowView*> old;
    for (auto& [key, row] : rows_) old.emplace(key, row);
    std::vector<std::pair<std::string, SessionRowView*>> next;
    next.reserve(count);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const AgentSession& session = sessions[i];
        std::string key = SessionMachineGroups::cardKey(session);
        const int occurrence = seen[key]++;
        if (occurrence) key += '\n' + std::to_string(occurrence);
        const SessionRowContent content = SessionRowContent::make(session, now);
        SessionRowView* row = nullptr;
        if (auto found = old.find(key); found != old.end()) {
            row = found->second;
            old.erase(found);
            // setContent returns at once when the content did not change.
            row->setContent(content);
        } else {
            row = new SessionRowView(content, parent_, *actions_);
        }
        next.emplace_back(std::move(key), row);
    }
    for (auto& [key, row] : old) {
        layout_->removeWidget(row);
        // retire hides the card and deletes it later, or after an open menu closes.
        row->retire();
    }
    // The kept and new cards in the snapshot's order.
    for (std::size_t i = 0; i < next.size(); ++i) {
        SessionRowView* row = next[i].second;
        // Positions are settled from the top down: a card already at its index is left alone, a
        // misplaced one is taken out and put back at i.
        if (layout_->indexOf(row) != int(i)) {
            layout_->removeWidget(row);
            layout_->insertWidget(int(i), row);
        }
        // New cards are shown here, after they have their place.
        if (row->isHidden()) row->show();
    }
    rows_ = std::move(next);
}

std::vector<SessionRowView*> SessionRowList::rows() const {
    std::vector<SessionRowView*> result;
    result.reserve(rows_.size());
    for (const auto& [key, row] : rows_) result.push_back(row);
    return result;
}

} // namespace brindleaf
