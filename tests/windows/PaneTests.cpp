// The Diagnostics, sync and About panes, driven through their widgets.
#include "windows/AboutSettingsPane.hpp"
#include "windows/CloudSyncSettingsPane.hpp"
#include "windows/DiagnosticsPaneContent.hpp"
#include "windows/DiagnosticsSettingsPane.hpp"

#include "core/UnknownAgentValues.hpp"
#include "sync/StatusCloudSyncStore.hpp"
#include "tests/windows/WindowsTestSupport.hpp"
#include "windows/AboutPaneContent.hpp"
#include "windows/CloudSyncPaneContent.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace brindleaf;

namespace {

// Fixture shared by the Diagnostics, sync and About pane tests, built on a PaneFixture.
class PaneTest : public ::testing::Test {
protected:
    void SetUp() override { brindleaf::testing::windowsApplication(); }

    // A refresh's snapshot, checked at the given time.
    void showErrors(std::vector<std::string> codexErrors, std::int64_t codexStale = 0, double checkedAt = 100) {
        // Builds two providers, both checked at checkedAt. Codex gets the given errors and stale
        // count; Claude Code gets one fixed error. The fixture is then drained so the panes
        // update. The errors keep their order and duplicates, which the position-based ids depend
        // on.
        fixture.model->setSnapshot(AgentStatusSnapshot::make(
            {ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {}, codexStale, checkedAt,
                                    std::move(codexErrors)),
             ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {}, 0, checkedAt, {"claude broke"})},
            checkedAt));
        fixture.drain();
    }
    // Sends a left-button press or release at the widget's centre straight to it. This lets a
    // press stay open across a later update. The buttons-held state is LeftButton only on the
    // press, because at release no button is down.
    static void sendMouse(QWidget* widget, QEvent::Type type) {
        const QPointF at = QRectF(widget->rect()).center();
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    // Flattens items into their id, plus " read" when acknowledged, so one vector comparison
    // checks both order and read state. For example, an item codex-1-b that is read becomes
    // "codex-1-b read".
    static std::vector<std::string> ids(const std::vector<DiagnosticsPaneContent::ErrorItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) result.push_back(item.id + (item.isRead ? " read" : ""));
        return result;
    }

    brindleaf::testing::PaneFixture fixture;
};

TEST_F(PaneTest, DiagnosticsListsErrorsByPositionAndMarksThemAllRead) {
    // The first two catalog providers are enabled so that both providers' errors are listed.
    fixture.settings->setProvider(true, ProviderCatalog::all()[0]);
    fixture.settings->setProvider(true, ProviderCatalog::all()[1]);
    DiagnosticsSettingsPane pane(fixture.settings, fixture.model);
    fixture.drain();
    // Before any snapshot, the empty-state label shows and mark-all is hidden.
    EXPECT_FALSE(pane.findChild<QLabel*>("noErrors")->isHidden());
    EXPECT_FALSE(pane.findChild<QPushButton*>("markAllAsRead")->isVisibleTo(&pane)) << "no button without errors";

    // "b" is acknowledged before it appears. Ids carry each error's position, so the repeated "a"
    // becomes codex-0-a and codex-2-a. Only index 1 is read.
    fixture.settings->acknowledgeErrors("Codex", {"b"});
    showErrors({"a", "b", "a"});
    EXPECT_EQ(ids(DiagnosticsPaneContent::errorItems(*fixture.model)),
              (std::vector<std::string>{"codex-0-a", "codex-1-b read", "codex-2-a", "claude-0-claude broke"}));
    EXPECT_EQ(pane.findChild<QWidget*>("codex-0-a")->findChild<QLabel*>("newMark")->text(), "New");
    EXPECT_TRUE(pane.findChild<QWidget*>("codex-1-b")->findChild<QLabel*>("newMark")->isHidden());
    EXPECT_TRUE(pane.findChild<QLabel*>("noErrors")->isHidden());
    // Plain text keeps markup in an agent's message from being rendered.
    EXPECT_EQ(pane.findChild<QWidget*>("codex-0-a")->findChild<QLabel*>("errorMessage")->textFormat(), Qt::PlainText);

    // Once the claude folder reports no access, its error leaves the list, which keeps three.
    fixture.folderQuery->withoutAccess = {"claude"};
    EXPECT_EQ(ids(DiagnosticsPaneContent::errorItems(*fixture.model)).size(), 3u) << "no errors of unreadable folders";

    auto* markAll = pane.findChild<QPushButton*>("markAllAsRead");
    ASSERT_TRUE(markAll->isEnabled());
    // Marking all acknowledges every listed error. Mark-all is then disabled, but stays visible
    // while errors remain.
    markAll->click();
    fixture.drain();
    EXPECT_EQ(ids(DiagnosticsPaneContent::errorItems(*fixture.model)),
              (std::vector<std::string>{"codex-0-a read", "codex-1-b read", "codex-2-a read"}));
    EXPECT_FALSE(pane.findChild<QPushButton*>("markAllAsRead")->isEnabled());
}

TEST_F(PaneTest, DiagnosticsKeepsSelectionFocusAndAPressThroughUnchangedUpdatesAndShowsAChangedError) {
    fixture.settings->setProvider(true, ProviderCatalog::all()[0]);
    fixture.settings->setProvider(false, ProviderCatalog::all()[1]); // Codex's errors alone
    DiagnosticsSettingsPane pane(fixture.settings, fixture.model);
    pane.show();
    // Markup in the message lets selectedText show it is plain text: characters 5 to 7 of "disk
    // <b>full</b>" are "<b>".
    showErrors({"disk <b>full</b>"});
    // QPointer turns null if its widget is deleted, which tells a kept row from a rebuilt one.
    QPointer<QLabel> message = pane.findChild<QWidget*>("codex-0-disk <b>full</b>")->findChild<QLabel*>("errorMessage");
    QPointer<QPushButton> markAll = pane.findChild<QPushButton*>("markAllAsRead");
    message->setSelection(5, 3);
    ASSERT_EQ(message->selectedText(), "<b>");
    markAll->setFocus();
    // The press goes in now and the release only after the next poll, so the click spans an
    // update.
    sendMouse(markAll, QEvent::MouseButtonPress);

    // The same error at a later time. Rows must be reused, so the selection, the focus and the
    // held press all survive.
    showErrors({"disk <b>full</b>"}, 0, 101.5); // the next poll finds the same
    ASSERT_TRUE(message) << "the row is kept";
    EXPECT_EQ(message->selectedText(), "<b>");
    ASSERT_TRUE(markAll);
    EXPECT_EQ(pane.focusWidget(), markAll.data());
    sendMouse(markAll, QEvent::MouseButtonRelease);
    fixture.drain();
    // The release completes the click begun before the poll. The error is acknowledged and its New
    // mark hides.
    EXPECT_TRUE(fixture.settings->isErrorAcknowledged("Codex", "disk <b>full</b>")) << "the click spanned the poll";
    EXPECT_TRUE(message->parentWidget()->findChild<QLabel*>("newMark")->isHidden());

    // A new message at the same position gives a new id. The old row is deleted, so its QPointer
    // goes null, and an unread row appears, enabling mark-all again.
    showErrors({"disk full again"}, 0, 103);
    EXPECT_FALSE(message) << "the old error's row is gone";
    QWidget* changed = pane.findChild<QWidget*>("codex-0-disk full again");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->findChild<QLabel*>("errorMessage")->text(), "disk full again");
    EXPECT_FALSE(changed->findChild<QLabel*>("newMark")->isHidden());
    EXPECT_TRUE(markAll->isEnabled());

    // With no errors, the row goes away, the empty label returns and mark-all hides.
    showErrors({}, 0, 104);
    EXPECT_EQ(pane.findChild<QWidget*>("codex-0-disk full again"), nullptr);
    EXPECT_FALSE(pane.findChild<QLabel*>("noErrors")->isHidden());
    EXPECT_FALSE(markAll->isVisibleTo(&pane));
}

TEST_F(PaneTest, DiagnosticsStaleCountsAndSampleSwitch) {
    fixture.settings->setProvider(true, ProviderCatalog::all()[0]);
    DiagnosticsSettingsPane pane(fixture.settings, fixture.model);
    fixture.drain();
    // Each provider's stale count has its own label. Reset is disabled while the count is 0.
    EXPECT_EQ(pane.findChild<QLabel*>("stale-codex")->text(), "0");
    EXPECT_FALSE(pane.findChild<QPushButton*>("resetCount")->isEnabled());
    showErrors({}, 3);
    EXPECT_EQ(pane.findChild<QLabel*>("stale-codex")->text(), "3");
    // After a stale count of 3, reset brings the label back to 0 once the queue is drained.
    pane.findChild<QPushButton*>("resetCount")->click();
    fixture.drain();
    EXPECT_EQ(pane.findChild<QLabel*>("stale-codex")->text(), "0");

    // The sample-data switch writes straight to the settings.
    pane.findChild<QCheckBox*>("showSampleData")->click();
    EXPECT_TRUE(fixture.settings->isShowingSampleData());
}

// Values the agents wrote that this version does not know: listed as plain
// text (markup in them is not read) while there are any.
TEST_F(PaneTest, DiagnosticsListsTheValuesTheAgentsWroteThatItDoesNotKnow) {
    // The shared list of unknown values lives for the whole process, so this first check only ties
    // visibility to whether entries already exist.
    DiagnosticsSettingsPane pane(fixture.settings, fixture.model);
    fixture.drain();
    auto* values = pane.findChild<QLabel*>("unknownValues");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->isVisibleTo(&pane), !UnknownAgentValues::shared().entries().empty()) << "shown without values";

    // One status with markup and a version, and one daemon flag with an empty version. In the
    // expected text the empty version leaves no gap after the name.
    UnknownAgentValues::shared().note("Claude Code", "2.1.350", UnknownAgentValues::Kind::status, "<b>foo</b>");
    UnknownAgentValues::shared().note("Codex", "", UnknownAgentValues::Kind::daemonFlag, "waitingOnNetwork");
    // A refresh makes the label read the shared entries again.
    showErrors({});
    EXPECT_TRUE(values->isVisibleTo(&pane));
    EXPECT_EQ(values->textFormat(), Qt::PlainText);
    // After whatever other tests of the process noted.
    const std::string shown = values->text().toStdString();
    const std::string expected = "Claude Code 2.1.350 wrote a status Brindleaf does not know: '<b>foo</b>'\n"
                                 "Codex sent a daemon flag Brindleaf does not know: 'waitingOnNetwork'";
    // This compares the ending because lines noted by earlier tests in the process come first.
    EXPECT_TRUE(shown.ends_with(expected)) << shown;
}

// Each override ignores its call, so a controller can be built with a store without anything being
// sent anywhere.
class RecordingStore final : public StatusCloudSyncStore {
public:
    void save(const StatusPayload&) override {}
    void ensureSubscription() override {}
    void deleteStatus() override {}
};

TEST_F(PaneTest, SyncSwitchWritesOnlyOnChangeAndShowsTheHealthWhileOn) {
    // Built on the fixture's sync collaborators. The switch is disabled, the unavailable note
    // shows and the last-synced row stays hidden.
    CloudSyncSettingsPane withoutStore(fixture.settings, fixture.cloudSync, fixture.cloudSyncChanges,
                                       [] { return 0.0; });
    EXPECT_FALSE(withoutStore.findChild<QCheckBox*>("cloudSyncEnabled")->isEnabled());
    EXPECT_FALSE(withoutStore.findChild<QWidget*>("syncUnavailable")->isHidden());
    EXPECT_TRUE(withoutStore.findChild<QLabel*>("lastSynced")->parentWidget()->isHidden());

    // A controller with a store and a fan-out attached to it. shellHeard counts the changes the
    // fan-out passes on to observers other than the pane.
    auto controller = brindleaf::testing::makeSyncController(fixture.queue, std::make_shared<RecordingStore>());
    auto changes = CloudSyncChangeFanOut::attach(*controller);
    int shellHeard = 0;
    changes->addObserver([&] { ++shellHeard; });
    // The clock always returns 0, so the text is fixed. With no sync yet it reads "Not yet".
    CloudSyncSettingsPane pane(fixture.settings, controller, changes, [] { return 0.0; });
    auto* toggle = pane.findChild<QCheckBox*>("cloudSyncEnabled");
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(pane.findChild<QWidget*>("syncUnavailable")->isHidden());
    EXPECT_EQ(pane.findChild<QLabel*>("lastSynced")->text(), "Not yet");

    int writes = 0;
    // Counts only writes of the cloud-sync property.
    fixture.settings->addObserver([&](ProviderSettingsStore::Property property) {
        if (property == ProviderSettingsStore::Property::isCloudSyncEnabled) ++writes;
    });
    // QCheckBox emits no change when set to the state it already has, so the pane has nothing to
    // write.
    toggle->setChecked(true); // already on: nothing changes
    EXPECT_EQ(writes, 0);
    // A user click turns sync off. That is one write, stored as false, and the last-synced row
    // hides while sync is off.
    toggle->click();
    fixture.drain();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(fixture.defaults->boolValue("cloudSyncEnabled"), false);
    EXPECT_TRUE(pane.findChild<QLabel*>("lastSynced")->parentWidget()->isHidden());

    // A change made on the controller directly still reaches the fan-out's other observers.
    controller->setEnabled(false);
    fixture.drain();
    EXPECT_GE(shellHeard, 1) << "the shell hears the controller too";

    StatusCloudSyncHealth failed;
    failed.lastFailureMessage = "<b>Quota</b> exceeded";
    // The failure message passes through unchanged, markup included. With the second flag false
    // there is no failure text; with the first false there is no last-synced text.
    const auto on = CloudSyncPaneContent::shown(true, true, failed, 0);
    EXPECT_EQ(on.lastSynced, "Not yet");
    EXPECT_EQ(on.failure, "<b>Quota</b> exceeded");
    EXPECT_FALSE(CloudSyncPaneContent::shown(true, false, failed, 0).failure);
    EXPECT_FALSE(CloudSyncPaneContent::shown(false, true, failed, 0).lastSynced);
}

// An observer that read automaticallyChecksForUpdates inside its callback would still see the old
// value. The test therefore settles before checking the checkbox.
class FakeUpdater final : public AboutUpdater {
public:
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override {
        if (observer) observer(); // told before it is stored, as the software updater does
        automatic = on;
    }
    // Only one observer is held: a second one replaces the first, and the id is always 1.
    ObserverID addObserver(std::function<void()> o) override {
        observer = std::move(o);
        return 1;
    }
    void removeObserver(ObserverID) override { observer = nullptr; }
    int checks = 0;
    bool automatic = true;
    std::function<void()> observer;
};

TEST_F(PaneTest, AboutShowsTheVersionAndOpensOnlyHttpsLinks) {
    // With no version and no build, the string falls back to 1.0 and build 1.
    EXPECT_EQ(AboutPaneContent::versionString(std::nullopt, std::nullopt), "Version 1.0 (1)");
    EXPECT_EQ(AboutPaneContent::versionString("1.2.0", "7"), "Version 1.2.0 (7)");
    // The product URL is https on the given host. A host with a space or slash gives no policy
    // URL. Only https links that have a host are openable.
    EXPECT_EQ(AboutPaneContent::productURL("quorvale.com"), "https://quorvale.com/en/brindleaf/");
    EXPECT_EQ(AboutPaneContent::privacyPolicyURL("bad host/"), std::nullopt);
    EXPECT_FALSE(AboutPaneContent::isOpenableLink("http://quorvale.com/"));
    EXPECT_FALSE(AboutPaneContent::isOpenableLink("https://"));

    auto updater = std::make_shared<FakeUpdater>();
    std::vector<std::string> opened;
    // The build is empty, so the label shows build (1). The opener records each URL it is asked to
    // open.
    AboutSettingsPane pane(
        {updater, "1.0.0", "", "quorvale.com", [&](const std::string& url) { opened.push_back(url); }});
    EXPECT_EQ(pane.findChild<QLabel*>("version")->text(), "Version 1.0.0 (1)");
    pane.findChild<QPushButton*>("support")->click();
    // Support and privacy open their two https URLs, in the order of the clicks.
    pane.findChild<QPushButton*>("privacyPolicy")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://quorvale.com/en/brindleaf/",
                                                "https://quorvale.com/en/brindleaf-privacy/"}));
    pane.findChild<QPushButton*>("checkForUpdates")->click();
    EXPECT_EQ(updater->checks, 1);
    auto* automatic = pane.findChild<QCheckBox*>("automaticChecks");
    EXPECT_TRUE(automatic->isChecked());
    // Clicking the checkbox turns the updater's automatic checks off.
    automatic->click();
    EXPECT_FALSE(updater->automatic);
    // A change made on the updater's side is shown back in the checkbox once events have run.
    updater->setAutomaticallyChecksForUpdates(true);
    brindleaf::testing::settle();
    EXPECT_TRUE(automatic->isChecked());
}

} // namespace
