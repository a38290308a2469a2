// The texts the program shows or prints name only what this build uses: this
// computer and its own status record store, never another platform's computer
// or cloud service, and keys by the names this keyboard gives them.
#include "app/FarSessionJumper.hpp"
#include "app/HeadlessCloudModes.hpp"
#include "app/shell/SessionNotifier.hpp"
#include "platform/CloudRecordStoreError.hpp"
#include "presentation/DashboardLayout.hpp"
#include "presentation/SampleStatusSnapshot.hpp"
#include "presentation/SessionMachineGroups.hpp"
#include "presentation/SessionNotificationRules.hpp"
#include "presentation/StatusWording.hpp"
#include "services/HotkeyShortcut.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "sync/CloudKitStatusErrorPresenter.hpp"
#include "sync/CloudKitStatusRuntimeSupport.hpp"
#include "sync/CloudKitStatusStoreError.hpp"
#include "sync/StatusPayload.hpp"
#include "sync/StatusPayloadBuilder.hpp"
#include "sync/StatusPayloadCodec.hpp"
#include "windows/AboutPaneContent.hpp"
#include "windows/AgentsPaneContent.hpp"
#include "windows/CloudSyncPaneContent.hpp"
#include "windows/DiagnosticsPaneContent.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/MachinesPaneContent.hpp"
#include "windows/SettingsWindowContent.hpp"
#include "windows/ShortcutRecorderModel.hpp"
#include "windows/WelcomeContent.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {
namespace {

// The words of another platform a text holds as words of their own (any
// case), in the order of this list; empty when none.
std::string otherPlatformWords(const std::string& text) {
    // The order of this list sets the order of the result. "macs" and "macos" need entries of
    // their own, because the boundary check rejects "mac" inside a longer word: in "macOS" the
    // letter after "mac" is alphanumeric.
    static const char* const words[] = {"mac",
                                        "macs",
                                        "macos",
                                        "os x",
                                        "icloud",
                                        "cloudkit",
                                        "iphone",
                                        "ipad",
                                        "apple watch",
                                        "apple",
                                        "finder",
                                        "menu bar",
                                        "provisioning profile"};
    auto lower = [](std::string value) {
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    };
    // Under the C locale only ASCII letters and digits count. Punctuation, spaces and the bytes of
    // multibyte characters all end a word.
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const std::string lowered = lower(text);
    std::string found;
    for (const char* word : words) {
        const std::string_view w(word);
        // After a rejected hit the search resumes one byte further on, so a later whole-word
        // occurrence is still found. In "macros and a mac", the first "mac" fails the end check
        // and the second one matches.
        for (auto at = lowered.find(w); at != std::string::npos; at = lowered.find(w, at + 1)) {
            const bool starts = at == 0 || !isWordChar(lowered[at - 1]);
            const bool ends = at + w.size() == lowered.size() || !isWordChar(lowered[at + w.size()]);
            // A hit counts only if both of its edges fall on a boundary. "mac" in "macros" fails
            // at its end, and "apple" inside a longer word would fail at its start.
            if (!starts || !ends) continue;
            // The match is taken from the original text at the same offset, so it keeps the text's
            // own case. That is why the test expects "Mac" and "macOS" rather than the lowered
            // forms.
            found += (found.empty() ? "" : ", ") + text.substr(at, w.size());
            // Each word is reported at most once, at its first whole-word occurrence.
            break;
        }
    }
    return found;
}

// Each expectation shows one rule. The curly apostrophe after "Mac" is made of non-alphanumeric
// bytes, so it ends the word. Results come in list order, not text order. The dot in the
// bundle-style name starts a word. "machine's" and "macros" contain "mac" but never as a whole
// word.
TEST(UserVisibleText, TheMatcherFindsThePlatformWordsAndOnlyThem) {
    EXPECT_EQ(otherPlatformWords("Your Mac\u2019s status"), "Mac");
    EXPECT_EQ(otherPlatformWords("Sign in to iCloud. Create a macOS provisioning profile"),
              "macOS, iCloud, provisioning profile");
    EXPECT_EQ(otherPlatformWords("for com.quorvale.Brindleaf.mac"), "mac");
    EXPECT_EQ(otherPlatformWords("This machine's macros, the tray panel"), "");
}

// The key symbols of another platform's keyboard a text holds, in the order
// of this list; empty when none.
std::string otherPlatformKeySymbols(const std::string& text) {
    // The symbols are multibyte UTF-8 strings found as plain byte substrings. Each is added at
    // most once, in list order, however often it occurs.
    static const char* const symbols[] = {"⌘", "⌥", "⌃", "⇧", "⎋", "⌫", "⌦", "↩", "⇥", "⇞", "⇟", "↖", "↘"};
    std::string found;
    for (const char* symbol : symbols) {
        if (text.find(symbol) != std::string::npos) found += symbol;
    }
    return found;
}

// Every text a shortcut is shown in: the shortcut itself with each modifier
// mask and each key of a PC keyboard, the recorder's button, help and
// messages, and the dashboard's floating-window button.
std::vector<std::string> shortcutTexts() {
    std::vector<std::string> texts;
    // This gives 128 key codes times 16 masks, 2048 display strings. Each of the four mask bits
    // adds one modifier, so every combination is covered, including no modifier at all.
    for (std::uint32_t keyCode = 0; keyCode < 128; ++keyCode) {
        for (std::uint32_t mask = 0; mask < 16; ++mask) {
            std::uint32_t modifiers = 0;
            if (mask & 1) modifiers |= HotkeyShortcut::controlModifier;
            if (mask & 2) modifiers |= HotkeyShortcut::optionModifier;
            if (mask & 4) modifiers |= HotkeyShortcut::shiftModifier;
            if (mask & 8) modifiers |= HotkeyShortcut::commandModifier;
            texts.push_back(HotkeyShortcut{keyCode, modifiers}.displayString());
        }
    }
    texts.emplace_back(ShortcutRecorderModel::needsModifierMessage);
    texts.emplace_back(ShortcutRecorderModel::recordingTitle);
    texts.emplace_back(ShortcutRecorderModel::accessibilityHint);
    const HotkeyShortcut panel{1, 6400};
    const HotkeyShortcut window{0, 6400};
    // Each failure status, including the bare 2, gets a failed-registration message. A missing
    // message becomes an empty string, which matches nothing.
    for (int status :
         {KeyGrabResult::badAccess, KeyGrabResult::noServer, KeyGrabResult::noSuchKey, KeyGrabResult::noPortal, 2}) {
        texts.push_back(ShortcutRecorderModel::registrationMessage({HotkeyRegistration::State::failed, panel, status})
                            .value_or(""));
    }
    // Covers both an empty desktop trigger and one given in the desktop's own key naming.
    for (const char* trigger : {"", "Meta+Ctrl+Alt+A"}) {
        texts.push_back(ShortcutRecorderModel::desktopTriggerMessage(trigger, panel).value_or(""));
    }
    ShortcutRecorderModel recorder(
        {49, HotkeyShortcut::commandModifier}, panel,
        [&](const HotkeyShortcut& pressed) {
            return pressed == window ? ShortcutChangeResult::duplicate : ShortcutChangeResult::accepted;
        },
        [] {});
    texts.push_back(recorder.buttonTitle());
    texts.push_back(recorder.buttonAccessibilityLabel());
    texts.push_back(recorder.resetHelp());
    recorder.pressRecordButton();
    recorder.keyDown(window.keyCode, window.carbonModifiers);
    texts.push_back(recorder.message().value_or(""));
    // Checks two things at once: that the duplicate branch was reached, and that the message names
    // the modifiers in PC keyboard words.
    EXPECT_NE(texts.back().find("already uses Ctrl+Alt+Super+"), std::string::npos) << texts.back();
    texts.push_back(DashboardLayout::floatingWindowButtonTitle(window));
    return texts;
}

TEST(UserVisibleText, TheSymbolMatcherFindsOtherKeyboardsSymbols) {
    // The result follows the list order, ⌘⌥⌃⇧↩, not the order in which the symbols appear in the
    // text.
    EXPECT_EQ(otherPlatformKeySymbols("Press ⌃⌥⌘S or ⇧↩"), "⌘⌥⌃⇧↩");
    // Spelled-out key names and an arrow that is not in the list give an empty result.
    EXPECT_EQ(otherPlatformKeySymbols("Ctrl+Alt+Super+S, Shift+Return, Left →"), "");
}

TEST(UserVisibleText, NoShortcutTextCarriesAnotherKeyboardsSymbols) {
    // Streams each text into the failure message, so a failing string shows itself.
    for (const std::string& text : shortcutTexts()) EXPECT_EQ(otherPlatformKeySymbols(text), "") << text;
}

TEST(UserVisibleText, NoTextNamesAnotherPlatformsComputerOrCloud) {
    std::vector<std::string> texts = shortcutTexts();
    // A fixed time in seconds makes the sample data and the summaries below independent of the
    // real clock.
    const Date now = 1.8e9;

    // Every sentence the cloud operations' errors are shown as, in the
    // settings pane and by the command-line modes.
    for (int code = 0; code <= 30; ++code) {
        // Adds the presenter's sentence for each error code from 0 through 30.
        texts.push_back(
            CloudKitStatusErrorPresenter::message(CloudRecordStoreError(static_cast<CloudErrorCode>(code))));
    }
    for (auto kind :
         {CloudKitStatusStoreError::Kind::missingPayloadData, CloudKitStatusStoreError::Kind::stalePayload}) {
        texts.push_back(CloudKitStatusErrorPresenter::message(CloudKitStatusStoreError(kind)));
    }
    // A null exception pointer yields the presenter's wording for when no error object is at hand.
    texts.push_back(CloudKitStatusErrorPresenter::message(std::exception_ptr()));
    texts.push_back(CloudKitStatusRuntimeSupport::unavailableMessage());
    texts.push_back(HeadlessCloudModes::missingEntitlementMessage);

    // The sample data, as the dashboard and the payload carry it.
    texts.push_back(StatusPayloadCodec::encode(StatusPayload::sample()));
    // Each sample session is turned into its payload and dumped as JSON, so both its keys and its
    // values are scanned.
    for (const auto& session : makeSampleStatusSnapshot(now).activeSessions)
        texts.push_back(StatusPayloadCodec::toJSON(makeSessionStatusPayload(session)).dump());
    for (const auto& provider : makeSampleStatusSnapshot(now).providerSnapshots)
        texts.push_back(provider.providerName + " " + provider.statusEvidence.value_or(""));

    // The status wording of every mood.
    for (auto mood : {StatusWording::Mood::working, StatusWording::Mood::waiting, StatusWording::Mood::idle,
                      StatusWording::Mood::unavailable, StatusWording::Mood::notUpdated}) {
        texts.push_back(StatusWording::title(mood));
        // Two argument sets per mood: counts 2 and 1 with a time 600 seconds before now, and zero
        // counts with no time.
        texts.push_back(StatusWording::summary(mood, 2, 1, now - 600, now));
        texts.push_back(StatusWording::summary(mood, 0, 0, std::nullopt, now));
    }
    texts.push_back(StatusWording::staleSessionsHelp());
    // The desktop notifications.
    texts.push_back(SessionNotificationRules::needsYouSummary("Claude Code"));
    texts.push_back(SessionNotificationRules::finishedSummary("Codex"));
    texts.push_back(SessionNotificationRules::groupSummary(3));

    // The settings window's tabs and panes, the welcome window, the login item.
    for (SettingsPane pane : allSettingsPanes) texts.emplace_back(SettingsWindowContent::tabLabel(pane));
    // The loop variable is a string_view, so every element of the braced list must share one type.
    // This is why a few labels are wrapped explicitly.
    for (std::string_view text : {CloudSyncPaneContent::toggleTitle,
                                  CloudSyncPaneContent::unavailableText,
                                  CloudSyncPaneContent::lastSyncedTitle,
                                  CloudSyncPaneContent::notYetText,
                                  CloudSyncPaneContent::footer,
                                  GeneralPaneContent::openAtLoginTitle,
                                  GeneralPaneContent::trayIconHeader,
                                  GeneralPaneContent::shortcutsHeader,
                                  GeneralPaneContent::shortcutsFooter,
                                  GeneralPaneContent::panelShortcutTitle,
                                  GeneralPaneContent::windowShortcutTitle,
                                  GeneralPaneContent::notificationsHeader,
                                  GeneralPaneContent::notifyWhenWaitingTitle,
                                  GeneralPaneContent::notifyWhenFinishedTitle,
                                  GeneralPaneContent::notificationSoundTitle,
                                  std::string_view(SessionNotifier::showAllLabel),
                                  std::string_view(SessionNotifier::goToSessionLabel),
                                  AgentsPaneContent::header,
                                  AgentsPaneContent::readOnlyFooter,
                                  AgentsPaneContent::lastAgentFooter,
                                  DiagnosticsPaneContent::staleFooter,
                                  DiagnosticsPaneContent::errorsFooter,
                                  DiagnosticsPaneContent::sampleDataFooter,
                                  AboutPaneContent::tagline,
                                  AboutPaneContent::nonAffiliationLine,
                                  WelcomeContent::tagline,
                                  WelcomeContent::accessText,
                                  WelcomeContent::openAtLoginTitle,
                                  WelcomeContent::syncNote,
                                  LaunchAtLoginController::addFailedMessage,
                                  LaunchAtLoginController::removeFailedMessage,
                                  MachinesPaneContent::intro,
                                  MachinesPaneContent::pathNote,
                                  MachinesPaneContent::emptyText,
                                  SessionMachineGroups::localHeading,
                                  std::string_view(FarSessionJumper::noLink)}) {
        texts.emplace_back(text);
    }

    for (const std::string& text : texts) {
        EXPECT_EQ(otherPlatformWords(text), "") << text;
        EXPECT_EQ(otherPlatformKeySymbols(text), "") << text;
    }
}

} // namespace
} // namespace brindleaf
