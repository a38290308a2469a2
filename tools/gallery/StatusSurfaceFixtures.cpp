/*
 * Builds made-up sessions and snapshots for the gallery's status-surface pages, all timed against
 * the gallery's fixed clock. It also supplies a dashboard model over a manual queue, and a helper
 * that renders a widget off screen. A fixture owns the queue, an in-memory settings store and a
 * folder-access stub; its model takes all three, and settle runs queued work and Qt events in
 * turn. snapshot files each session under the catalog provider with a matching display name, so a
 * session under any other name is left out. farMachinesSnapshot builds on it and appends machine
 * rows.
 */
#include "tools/gallery/StatusSurfaceFixtures.hpp"

#include "core/ProviderCatalog.hpp"
#include "core/UnreadMachines.hpp"
#include "presentation/SessionRowContent.hpp"
#include "tools/gallery/GalleryRegistry.hpp"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace brindleaf::gallery {

namespace {

// Every time below is an offset from this fixed instant, so images don't change between runs.
constexpr Date now = GalleryOutput::fixedNow;

SessionRuntimeProfile profile(std::string model, std::string effort, SessionRuntimeProfileSource source) {
    return SessionRuntimeProfile(std::move(model), std::move(effort), source);
}

} // namespace

// settings is made in the initialiser list and queue and access by member defaults declared before
// model. All three exist when the body hands them to the model.
StatusSurfaceFixture::StatusSurfaceFixture(AgentStatusSnapshot snapshot)
    : settings(std::make_shared<ProviderSettingsStore>(UserDefaults::inMemory("gallery-status-surfaces"))) {
    model = std::make_unique<StatusDashboardModel>(queue, std::move(snapshot), settings, access,
                                                   ClearedStaleBaselines{}, ProviderCatalog::all());
}

// Three rounds of draining the queue and then Qt events, so work posted by either side in one
// round is handled in a later one.
void StatusSurfaceFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        queue.drain();
        QCoreApplication::processEvents();
    }
}

// Each session's age is its offset from now: 12, 95, 40 and 3 seconds. The third session's
// parentID is the second's id, so changing one id means changing the other.
std::vector<AgentSession> StatusSurfaceFixture::typicalSessions() {
    return {
        AgentSession({.id = "019a7c2e-codex",
                      .provider = "Codex",
                      .title = "Refactor the payload builder",
                      .cwd = "/home/dana/src/brindleaf",
                      .lastActivityAt = now - 12,
                      .evidence = "tool call running: cargo test",
                      .resourceUsage = SessionResourceUsage(48211, 18.4, 212LL * 1024 * 1024, 3),
                      .runtimeProfile = profile("gpt-5-codex", "high", SessionRuntimeProfileSource::codexThreadStore)}),
        AgentSession({.id = "5b1e9f70-claude",
                      .provider = "Claude Code",
                      .title = "Write tests for the run-state ledger",
                      .cwd = "/home/dana/src/ledger/",
                      .lastActivityAt = now - 95,
                      .evidence = "awaiting user authorization for Bash",
                      .needsUserAttention = true,
                      .resourceUsage = SessionResourceUsage(48377, 0.4, 96LL * 1024 * 1024, 1),
                      .runtimeProfile = profile("claude-opus-4", "", SessionRuntimeProfileSource::claudeTranscript)}),
        AgentSession({.id = "a3c0-sub",
                      .provider = "Claude Code",
                      .parentID = "5b1e9f70-claude",
                      .parentAgentNickname = "planner",
                      .title = "Explore the <b>transcript</b> format",
                      .cwd = "/home/dana/src/ledger",
                      .lastActivityAt = now - 40,
                      .evidence = "sub-agent running",
                      .backgroundTaskSummary = "npm test -- --watch"}),
        AgentSession({.id = "hermes-2026-03-14",
                      .provider = "Hermes",
                      .title = "Summarise the nightly logs",
                      .cwd = "/home/dana/src/ml_models-7",
                      .lastActivityAt = now - 3,
                      .evidence = "open turn awaiting assistant response"}),
    };
}

// Session i is 20 * i seconds old, and its provider cycles with i % 3. i % 4 == 3 marks it
// waiting, so with count 8 the waiting ones are session-4 and session-8. A count of zero or less
// gives an empty list.
std::vector<AgentSession> StatusSurfaceFixture::manySessions(int count) {
    const char* providers[] = {"Codex", "Claude Code", "Hermes"};
    std::vector<AgentSession> sessions;
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i + 1);
        std::string id = "session-";
        id.append(number);
        std::string title = "Task number ";
        title.append(number);
        std::string cwd = "/home/dana/src/project-";
        cwd.append(number);
        sessions.push_back(AgentSession({.id = id,
                                         .provider = providers[i % 3],
                                         .title = title,
                                         .cwd = cwd,
                                         .lastActivityAt = now - 20.0 * i,
                                         .evidence = i % 4 == 3 ? "waiting for your choice" : "tool call running",
                                         .needsUserAttention = i % 4 == 3}));
    }
    return sessions;
}

// If errors names a provider twice, the last list wins, because each match overwrites
// providerErrors.
AgentStatusSnapshot StatusSurfaceFixture::snapshot(std::vector<AgentSession> sessions,
                                                   std::vector<std::pair<std::string, std::vector<std::string>>> errors,
                                                   std::int64_t staleClaudeSessions) {
    std::vector<ProviderSnapshot> providers;
    for (const auto& descriptor : ProviderCatalog::all()) {
        std::vector<AgentSession> own;
        for (const auto& session : sessions)
            if (session.provider == descriptor.displayName) own.push_back(session);
        std::vector<std::string> providerErrors;
        for (const auto& [name, list] : errors)
            if (name == descriptor.displayName) providerErrors = list;
        // Only the descriptor whose id is "claude" gets staleClaudeSessions; every other provider
        // gets 0.
        providers.push_back(ProviderSnapshot::make(descriptor.displayName, std::nullopt, std::nullopt, own,
                                                   descriptor.id == "claude" ? staleClaudeSessions : 0, now,
                                                   providerErrors));
    }
    return AgentStatusSnapshot::make(std::move(providers), now);
}

AgentStatusSnapshot StatusSurfaceFixture::farMachinesSnapshot(bool withSessions) {
    const auto local = typicalSessions();
    AgentStatusSnapshot snapshot = StatusSurfaceFixture::snapshot(
        withSessions ? std::vector<AgentSession>{local[0], local[1]} : std::vector<AgentSession>{});
    // On lab a Claude Code subagent and a Codex session: both agents' rows count one here and one there.
    std::vector<AgentSession> far = {local[2], local[3]};
    // Moves the copied fourth session under another agent and gives it an id of its own.
    far[1].provider = "Codex";
    far[1].id = "019a7d01-codex";
    for (auto& session : far) {
        session.machine = "lab";
        // Each far session keeps only the folder name from its local path and moves it under
        // /srv/work.
        session.cwd = "/srv/work/" + SessionRowContent::folderName(session.cwd);
    }
    auto providers = snapshot.providerSnapshots;
    // The two windows are 300 and 10080 minutes long (5 hours and 7 * 1440). They reset 100
    // minutes and 3 days (3 * 86400 seconds) after now.
    for (auto& provider : providers)
        if (provider.providerName == "Codex")
            provider.limits = ProviderLimits{{{"5h", 300, 72, now + 100 * 60}, {"week", 10080, 41, now + 3 * 86400}},
                                             "plus",
                                             std::nullopt,
                                             now - 60};
    // Cleared only after the limits are set, so the variant without sessions keeps the same rows
    // and limits, with lab simply empty.
    if (!withSessions) far.clear();
    auto lab = ProviderSnapshot::make("lab", std::nullopt, std::nullopt, far, 0, now, {});
    lab.machineLink = MachineLinkStatus{MachineLinkStatus::State::connected, now - 47 * 60, {}};
    providers.push_back(lab);
    // devbox has an unknown run state, no sessions and one error, and its link failed 12 minutes
    // before now.
    auto devbox =
        ProviderSnapshot::make("devbox", AgentRunState::unknown, std::nullopt, {}, 0, now, {"devbox: not reachable"});
    devbox.machineLink = MachineLinkStatus{MachineLinkStatus::State::notReachable, now - 12 * 60, "Connection refused"};
    providers.push_back(devbox);
    auto made = AgentStatusSnapshot::make(std::move(providers), now);
    // As the tray leaves it: unknown while nothing works or waits and devbox cannot be read.
    if (UnreadMachines::leaveStateUnknown(made)) made.state = AgentRunState::unknown;
    return made;
}

void usePalette(const QPalette& palette) { QApplication::setPalette(palette); }

// WA_DontShowOnScreen lets show() lay the widget out without mapping a window. The image is size *
// ratio with that ratio set, so painting in logical units fills it: a 200x100 widget at ratio 2
// gives a 400x200 image. It is filled transparent first, since a new QImage's pixels are
// uninitialised.
QImage renderWidget(QWidget& widget, int ratio) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    widget.adjustSize();
    QCoreApplication::processEvents();
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

} // namespace brindleaf::gallery
