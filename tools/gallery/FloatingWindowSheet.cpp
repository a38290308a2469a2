// The floating status window idle, working, waiting, with twenty sessions,
// with the sample sessions (a stop, a context nearly full), with far machines
// (with sessions and without) and with no agent readable, light and dark at 1x and 2x, fitted to its content
// as it would open.
#include "presentation/FloatingStatusContentView.hpp"
#include "presentation/PlatformStyle.hpp"
#include "presentation/SampleStatusSnapshot.hpp"
#include "tools/gallery/GalleryRegistry.hpp"
#include "tools/gallery/StatusSurfaceFixtures.hpp"
#include "windows/FloatingStatusWindow.hpp"
#include "windows/FloatingWindowGeometry.hpp"

#include <cmath>

namespace brindleaf::gallery {

namespace {

void renderFloatingWindow(GalleryOutput& output) {
    using F = StatusSurfaceFixture;
    // `state` only matters when it is unknown, which overrides the snapshot's state. `farSessions`
    // is passed to the far-machines snapshot only when `farMachines` is set.
    struct State {
        const char* name;
        std::vector<AgentSession> sessions;
        AgentRunState state = AgentRunState::complete; // unknown: no agent could be read
        bool farMachines = false;                      // F::farMachinesSnapshot(), with `sessions` empty or not
        bool farSessions = true;
    };
    auto typical = F::typicalSessions();
    // Fields fill in order, so `far-machines-idle` sets far machines on and their sessions off.
    const State states[] = {
        {"idle", {}},
        {"working", typical},
        {"waiting", {typical[1]}},
        {"twenty-sessions", F::manySessions(20)},
        {"sample-data", makeSampleStatusSnapshot(GalleryOutput::fixedNow).activeSessions},
        {"unavailable", {}, AgentRunState::unknown},
        {"far-machines", {}, AgentRunState::complete, true},
        {"far-machines-idle", {}, AgentRunState::complete, true, false},
    };
    for (const bool dark : {false, true}) {
        usePalette(dark ? PlatformStyle::darkPalette() : PlatformStyle::lightPalette());
        // Translucent windows are drawn for every state, while the opaque window is drawn only for
        // `working`.
        for (const bool translucent : {true, false}) {
            for (const auto& state : states) {
                if (!translucent && std::string(state.name) != "working") continue;
                auto snapshot =
                    state.farMachines ? F::farMachinesSnapshot(state.farSessions) : F::snapshot(state.sessions);
                if (state.state == AgentRunState::unknown) snapshot.state = AgentRunState::unknown;
                F fixture(std::move(snapshot));
                double height = 0;
                // The content reports its preferred height through this callback; the value is
                // read after settling, once the content has laid itself out.
                auto* content = new FloatingStatusContentView(*fixture.model, {}, [&height](double h) { height = h; });
                content->setClock([] { return Date(GalleryOutput::fixedNow); });
                content->setScreenshotMode(false);
                fixture.settle();
                FloatingStatusWindow window(content, translucent);
                // The reported height is fitted from a default-sized rectangle. When no fit comes
                // back, the default height is kept. Rounding turns, for example, 312.5 into 313.
                const auto fit = FloatingWindowGeometry::fit(
                    {0, 0, FloatingWindowGeometry::defaultWidth, FloatingWindowGeometry::defaultHeight}, height,
                    std::nullopt);
                const int windowHeight =
                    int(std::lround(fit ? fit->targetHeight : FloatingWindowGeometry::defaultHeight));
                // Only the height follows the content; the width stays the default.
                window.setFixedSize(int(FloatingWindowGeometry::defaultWidth), windowHeight);
                // The opaque variant adds `-no-compositor`, for example
                // `floating-window/working-no-compositor-light@1x`. A translucent one gives
                // `floating-window/idle-dark@2x`.
                for (const int ratio : {1, 2})
                    output.savePNG(QStringLiteral("floating-window/%1%2-%3@%4x")
                                       .arg(state.name, translucent ? "" : "-no-compositor", dark ? "dark" : "light")
                                       .arg(ratio),
                                   renderWidget(window, ratio));
            }
        }
    }
    // Ends on the light palette, so whatever renders next starts from light.
    usePalette(PlatformStyle::lightPalette());
}

// Registers this page under `floating-window` during static initialization.
const bool registered = registerGalleryPage({"floating-window", renderFloatingWindow});

} // namespace

} // namespace brindleaf::gallery
