// The dashboard in every state: sample data, the typical sessions, empty, no
// folder access, thirteen sessions, errors, no agent readable, the stale row,
// refreshing, far machines (one connected, one not reachable; once more scrolled down to the Agents rows), an update
// pending and screenshot mode; light and dark at 1x and 2x.
#include "presentation/DashboardPanel.hpp"
#include "presentation/PlatformStyle.hpp"
#include "presentation/StatusDashboardView.hpp"
#include "tools/gallery/GalleryRegistry.hpp"
#include "tools/gallery/StatusSurfaceFixtures.hpp"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

namespace brindleaf::gallery {

namespace {

// One gallery picture: its name goes into the file name, the snapshot seeds a fresh fixture, and
// `prepare` adjusts the fixture or view before settling.
struct State {
    const char* name;
    std::function<AgentStatusSnapshot()> snapshot;
    std::function<void(StatusSurfaceFixture&, StatusDashboardView&)> prepare;
    // The list scrolled down to its end.
    bool scrolledToEnd = false;
};

void renderDashboard(GalleryOutput& output) {
    using F = StatusSurfaceFixture;
    // A no-op `prepare` for states whose snapshot alone is the picture.
    auto none = [](F&, StatusDashboardView&) {};
    // Thirteen states, each drawn in two palettes at two ratios, for 52 images.
    const State states[] = {
        {"sessions", [] { return F::snapshot(F::typicalSessions()); }, none},
        {"sample-data", [] { return F::snapshot({}); },
         [](F& f, StatusDashboardView&) { f.settings->setShowingSampleData(true); }},
        {"screenshot-mode", [] { return F::snapshot({}); },
         [](F& f, StatusDashboardView& view) {
             f.settings->setShowingSampleData(true);
             view.setScreenshotMode(true);
         }},
        {"empty", [] { return F::snapshot({}); }, none},
        {"no-access", [] { return F::snapshot({}); },
         [](F& f, StatusDashboardView& view) {
             // Folder access is changed after the view exists, so the view is asked to apply
             // again; the settle after `prepare` runs that work.
             f.access->missing = {"codex"};
             f.access->granted = {"claude", "hermes"};
             view.scheduleApply();
         }},
        {"thirteen-sessions", [] { return F::snapshot(F::manySessions(13)); }, none},
        {"errors",
         [] {
             // One waiting session plus error lines keyed by agent name, one agent with two
             // messages.
             return F::snapshot({F::typicalSessions()[1]},
                                {{"Codex", {"Codex state database is locked", "cannot read <logs_1.sqlite>"}},
                                 {"Hermes", {"Hermes detection timed out; showing the last known state"}}});
         },
         none},
        {"unavailable",
         [] {
             auto snapshot = F::snapshot(
                 {}, {{"Codex", {"Codex detection timed out after 5s; showing last known state."}},
                      {"Claude Code", {"Claude Code detection timed out after 5s; showing last known state."}},
                      {"Hermes", {"Hermes detection timed out after 5s; showing last known state."}}});
             // Every agent timed out, and the overall state is also forced to unknown so the
             // no-agent-readable look is drawn.
             snapshot.state = AgentRunState::unknown;
             return snapshot;
         },
         none},
        {"stale-row", [] { return F::snapshot({F::typicalSessions()[0]}, {}, 2); }, none},
        {"refreshing", [] { return F::snapshot(F::typicalSessions()); },
         [](F& f, StatusDashboardView&) { f.model->beginManualRefresh(); }},
        {"far-machines", [] { return F::farMachinesSnapshot(); }, none},
        {"far-machines-agents", [] { return F::farMachinesSnapshot(); }, none, true},
        {"update-pending", [] { return F::snapshot({F::typicalSessions()[3]}); },
         [](F&, StatusDashboardView& view) { view.setPendingUpdateVersion("1.4.0"); }},
    };
    for (const bool dark : {false, true}) {
        usePalette(dark ? PlatformStyle::darkPalette() : PlatformStyle::lightPalette());
        for (const auto& state : states) {
            // A new fixture and view per picture keeps one state's settings, access or refresh out
            // of the next.
            F fixture(state.snapshot());
            auto* view = new StatusDashboardView(*fixture.model);
            // A fixed clock keeps relative times identical between runs.
            view->setClock([] { return Date(GalleryOutput::fixedNow); });
            view->setHostScreen(nullptr);
            // Screenshot mode is reset before `prepare`, so only the screenshot-mode state turns
            // it on.
            view->setScreenshotMode(false);
            state.prepare(fixture, *view);
            fixture.settle();
            DashboardPanel panel(view);
            // Scrolling needs a laid-out widget. The panel is shown off screen, sized and given a
            // pass of events so the scroll bar has its real maximum. If no scroll area is found,
            // the picture stays unscrolled.
            if (state.scrolledToEnd) {
                panel.setAttribute(Qt::WA_DontShowOnScreen);
                panel.show();
                panel.adjustSize();
                QCoreApplication::processEvents();
                if (auto* scroll = view->findChild<QScrollArea*>("dashboardScroll"))
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            }
            // File names follow the state, palette and ratio, for example
            // `dashboard/errors-dark@2x`.
            for (const int ratio : {1, 2})
                output.savePNG(
                    QStringLiteral("dashboard/%1-%2@%3x").arg(state.name, dark ? "dark" : "light").arg(ratio),
                    renderWidget(panel, ratio));
        }
    }
    // Ends on the light palette, so whatever renders next starts from light.
    usePalette(PlatformStyle::lightPalette());
}

// Registers the page during static initialization; the bool exists only to make that call run.
const bool registered = registerGalleryPage({"dashboard", renderDashboard});

} // namespace

} // namespace brindleaf::gallery
