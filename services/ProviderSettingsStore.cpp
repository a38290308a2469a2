/*
 * Holds the user's preferences in memory and writes each change through to a UserDefaults suite.
 * The constructor runs load(), which reads every value with a fallback, migrates the old icon keys
 * and repairs clashing shortcuts. It then writes the enabled list, the known-live list and the
 * acknowledged errors back, so the next load reads them in their cleaned form. Setters announce()
 * a Property before they assign the new value, so observers run while the getters still return the
 * old one. Acknowledged errors are keyed by providerKey() of a display name and compared after
 * trimming.
 */
#include "services/ProviderSettingsStore.hpp"

#include "core/ProviderCatalog.hpp"
#include "platform/Logger.hpp"
#include "services/ProviderKey.hpp"

#include <algorithm>

namespace brindleaf {

namespace {

// Gives every catalog id, or with liveOnly only those whose integrationState is live. A std::set
// makes lookups cheap and keeps the ids sorted and free of duplicates.
std::set<std::string> catalogIDs(bool liveOnly) {
    std::set<std::string> ids;
    for (const auto& provider : ProviderCatalog::all()) {
        if (!liveOnly || provider.integrationState == ProviderDescriptor::IntegrationState::live)
            ids.insert(provider.id);
    }
    return ids;
}

// Trimmed, without empty texts.
std::set<std::string> normalisedErrors(const std::vector<std::string>& errors) {
    // Collecting into a set also merges texts that differ only in surrounding white space, so "
    // quota\n" and "quota" become one entry.
    std::set<std::string> normalised;
    for (const auto& error : errors) {
        std::string trimmed(trimmedWhitespaceAndNewlines(error));
        if (!trimmed.empty()) normalised.insert(std::move(trimmed));
    }
    return normalised;
}

// The set's order makes the stored array sorted, so equal sets always store the same list.
DefaultsValue sortedStrings(const std::set<std::string>& texts) {
    return DefaultsValue::strings(std::vector<std::string>(texts.begin(), texts.end()));
}

} // namespace

// A null suite is replaced with UserDefaults::inMemory, so every later defaults_ call has a
// target.
ProviderSettingsStore::ProviderSettingsStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : UserDefaults::inMemory("ProviderSettingsStore")) {
    load();
}

void ProviderSettingsStore::load() {
    loadEnabledProviders();
    loadIconOptions();
    // An unset or unparsable shade falls back to automatic.
    panelShade_ = statusIconPanelShadeFromString(defaults_->string(panelShadeKey).value_or(""))
                      .value_or(StatusIconPanelShade::automatic);
    loadAcknowledgedErrors();
    loadShortcuts();
    // Missing switches take their defaults: cloud sync and both notification kinds on, debug
    // logging and the sound off.
    isCloudSyncEnabled_ = defaults_->boolValue(cloudSyncKey).value_or(true);
    isDebugLoggingEnabled_ = defaults_->boolValue(debugLoggingKey).value_or(false);
    notifiesWhenWaiting_ = defaults_->boolValue(notifyWhenWaitingKey).value_or(true);
    notifiesWhenFinished_ = defaults_->boolValue(notifyWhenFinishedKey).value_or(true);
    playsNotificationSound_ = defaults_->boolValue(notificationSoundKey).value_or(false);
    // Turned on here, never off: debug logging that BRINDLEAF_DEBUG or an
    // earlier switch turned on stays on.
    if (isDebugLoggingEnabled_) Logger::setDebugEnabled(true);

    // These writes come after every read: the filtered enabled list, the current live ids as
    // "known" (so a newly live provider is switched on only at the first load that sees it) and
    // the acknowledged errors in normalised form.
    persistEnabledProviders();
    defaults_->set(knownLiveKey, sortedStrings(catalogIDs(true)));
    persistAcknowledgedErrors();
}

void ProviderSettingsStore::loadEnabledProviders() {
    const auto allIDs = catalogIDs(false);
    const auto liveIDs = catalogIDs(true);

    // With no stored list at all, every live provider starts enabled.
    auto storedList = defaults_->stringArray(key);
    if (!storedList) {
        enabledProviderIDs_ = liveIDs;
        return;
    }
    std::set<std::string> stored;
    // Ids that left the catalog are dropped here and vanish from the suite at the next
    // persistEnabledProviders.
    for (const auto& id : *storedList) {
        if (allIDs.count(id)) stored.insert(id);
    }
    std::set<std::string> known;
    if (auto knownList = defaults_->stringArray(knownLiveKey)) {
        known.insert(knownList->begin(), knownList->end());
    } else {
        // Without a known list, every live id that is not stored counts as new and is switched on
        // once.
        known = stored;
    }
    // A live provider the stored settings have never seen is switched on once;
    // the known list written after loading remembers it.
    std::set<std::string> enabled = stored;
    // Example: live {a, b}, stored ["a", "gone"], known ["a"] gives stored {a}; b is not known, so
    // enabled becomes {a, b}.
    for (const auto& id : liveIDs) {
        if (!known.count(id)) enabled.insert(id);
    }
    // An empty result, for instance when every stored id has left the catalog, falls back to all
    // live providers.
    enabledProviderIDs_ = enabled.empty() ? liveIDs : std::move(enabled);
}

void ProviderSettingsStore::loadIconOptions() {
    auto style = defaults_->string(iconStyleKey);
    auto legacyRendering = defaults_->string(legacyIconRenderingModeKey);
    // Migration runs only when the new style key is absent and the legacy rendering key is
    // present. Such a user gets the cloud style, the old rendering mode (color if it fails to
    // parse) and the old size (large by default). The three new keys are then written, so the next
    // load takes the normal path.
    if (!style && legacyRendering) {
        iconStyle_ = StatusIconStyle::cloud;
        iconRenderingMode_ = parseStatusIconRenderingMode(*legacyRendering).value_or(StatusIconRenderingMode::color);
        iconSizeOption_ = StatusIconSizeOption::large;
        if (auto legacySize = defaults_->string(legacyIconSizeOptionKey)) {
            iconSizeOption_ = statusIconSizeOptionFromString(*legacySize).value_or(StatusIconSizeOption::large);
        }
        defaults_->set(iconStyleKey, std::string(toString(iconStyle_)));
        defaults_->set(iconRenderingModeKey, std::string(toString(iconRenderingMode_)));
        defaults_->set(iconSizeOptionKey, std::string(toString(iconSizeOption_)));
        return;
    }
    // Any style text other than "cloud", including a missing one, means pulse. Rendering falls
    // back to monochrome and size to medium.
    iconStyle_ = style && *style == "cloud" ? StatusIconStyle::cloud : StatusIconStyle::pulse;
    iconRenderingMode_ = StatusIconRenderingMode::monochrome;
    if (auto rendering = defaults_->string(iconRenderingModeKey)) {
        iconRenderingMode_ = parseStatusIconRenderingMode(*rendering).value_or(StatusIconRenderingMode::monochrome);
    }
    iconSizeOption_ = StatusIconSizeOption::medium;
    if (auto size = defaults_->string(iconSizeOptionKey)) {
        iconSizeOption_ = statusIconSizeOptionFromString(*size).value_or(StatusIconSizeOption::medium);
    }
}

void ProviderSettingsStore::loadAcknowledgedErrors() {
    // Cleared first, and replaced only after every entry has been read, so any failure leaves no
    // acknowledgements at all.
    acknowledged_.clear();
    auto stored = defaults_->dictionary(acknowledgedErrorsKey);
    if (!stored) return;
    AcknowledgedErrors loaded;
    for (const auto& [providerKey, value] : *stored) {
        auto texts = value.asStringArray();
        // One mistyped entry makes the whole stored dictionary unusable.
        if (!texts) return;
        auto normalised = normalisedErrors(*texts);
        // A provider whose texts are all blank is left out, so no entry holds an empty set.
        if (!normalised.empty()) loaded.emplace(providerKey, std::move(normalised));
    }
    acknowledged_ = std::move(loaded);
}

void ProviderSettingsStore::loadShortcuts() {
    // Each slot falls back to its default when its data is missing, fromJSON gives nothing, or the
    // shortcut lacks a required modifier. These repairs are not written back here.
    auto read = [this](const std::string& slotKey, HotkeyShortcut fallback) {
        auto data = defaults_->data(slotKey);
        if (!data) return fallback;
        auto shortcut = HotkeyShortcut::fromJSON(*data);
        if (!shortcut || !shortcut->hasRequiredModifier()) return fallback;
        return *shortcut;
    };
    toggleShortcut_ = read(toggleShortcutKey, defaultToggleShortcut);
    windowShortcut_ = read(windowShortcutKey, defaultWindowShortcut);
    // When the two are equal, the toggle slot keeps its value and the window slot is reset first.
    if (windowShortcut_ == toggleShortcut_) {
        windowShortcut_ = defaultWindowShortcut;
        // When the toggle shortcut is itself the window default, resetting the
        // window alone leaves them equal and one hot key could never register.
        if (windowShortcut_ == toggleShortcut_) toggleShortcut_ = defaultToggleShortcut;
    }
}

// Counts the enabled ids that are live now. A provider that is on may go off only while at least
// two live ones are on. Example: enabled {a, b, x} with only a and b live gives 2, so a may go
// off; after that, b may not.
bool ProviderSettingsStore::canDisable(const ProviderDescriptor& provider) const {
    if (!enabledProviderIDs_.count(provider.id)) return true;
    const auto liveIDs = catalogIDs(true);
    auto enabledLive = std::count_if(enabledProviderIDs_.begin(), enabledProviderIDs_.end(),
                                     [&](const std::string& id) { return liveIDs.count(id) > 0; });
    return enabledLive > 1;
}

// Enabling adds the id as given; loadEnabledProviders drops it again at the next load if the
// catalog lacks it.
void ProviderSettingsStore::setProvider(bool enabled, const ProviderDescriptor& provider) {
    if (enabled) {
        if (enabledProviderIDs_.count(provider.id)) return;
        announce(Property::enabledProviderIDs);
        enabledProviderIDs_.insert(provider.id);
    } else {
        // Disabling a provider that is already off does nothing and announces nothing.
        if (!canDisable(provider) || !enabledProviderIDs_.count(provider.id)) return;
        announce(Property::enabledProviderIDs);
        enabledProviderIDs_.erase(provider.id);
    }
    persistEnabledProviders();
}

void ProviderSettingsStore::persistEnabledProviders() { defaults_->set(key, sortedStrings(enabledProviderIDs_)); }

// Each icon setter stores the enum's toString text, which loadIconOptions parses back.
void ProviderSettingsStore::setIconStyle(StatusIconStyle style) {
    if (style == iconStyle_) return;
    announce(Property::iconStyle);
    iconStyle_ = style;
    defaults_->set(iconStyleKey, std::string(toString(style)));
}

void ProviderSettingsStore::setIconRenderingMode(StatusIconRenderingMode mode) {
    if (mode == iconRenderingMode_) return;
    announce(Property::iconRenderingMode);
    iconRenderingMode_ = mode;
    defaults_->set(iconRenderingModeKey, std::string(toString(mode)));
}

void ProviderSettingsStore::setIconSizeOption(StatusIconSizeOption size) {
    if (size == iconSizeOption_) return;
    announce(Property::iconSizeOption);
    iconSizeOption_ = size;
    defaults_->set(iconSizeOptionKey, std::string(toString(size)));
}

void ProviderSettingsStore::setPanelShade(StatusIconPanelShade shade) {
    if (shade == panelShade_) return;
    announce(Property::panelShade);
    panelShade_ = shade;
    defaults_->set(panelShadeKey, std::string(toString(shade)));
}

ShortcutChangeResult ProviderSettingsStore::updateToggleShortcut(const HotkeyShortcut& shortcut) {
    return updateShortcut(ShortcutSlot::toggle, shortcut);
}

ShortcutChangeResult ProviderSettingsStore::updateWindowShortcut(const HotkeyShortcut& shortcut) {
    return updateShortcut(ShortcutSlot::window, shortcut);
}

ShortcutChangeResult ProviderSettingsStore::updateShortcut(ShortcutSlot slot, const HotkeyShortcut& shortcut) {
    // The modifier check comes first, so a shortcut that both lacks a modifier and duplicates the
    // other slot reports needsModifier.
    if (!shortcut.hasRequiredModifier()) return ShortcutChangeResult::needsModifier;
    const HotkeyShortcut& other = slot == ShortcutSlot::toggle ? windowShortcut_ : toggleShortcut_;
    // Re-entering the slot's own current shortcut passes this check and is an accepted no-op in
    // storeShortcut.
    if (shortcut == other) return ShortcutChangeResult::duplicate;
    storeShortcut(slot, shortcut);
    return ShortcutChangeResult::accepted;
}

// Skips both checks, so it can store a shortcut equal to the other slot's.
void ProviderSettingsStore::setToggleShortcut(const HotkeyShortcut& shortcut) {
    storeShortcut(ShortcutSlot::toggle, shortcut);
}

void ProviderSettingsStore::setWindowShortcut(const HotkeyShortcut& shortcut) {
    storeShortcut(ShortcutSlot::window, shortcut);
}

void ProviderSettingsStore::setShortcuts(const HotkeyShortcut& toggle, const HotkeyShortcut& window) {
    const bool toggleChanges = !(toggleShortcut_ == toggle);
    const bool windowChanges = !(windowShortcut_ == window);
    // Both announcements go out before either field changes. Only a changed slot is announced and
    // written; assigning an unchanged one leaves the same value.
    if (toggleChanges) announce(Property::toggleShortcut);
    if (windowChanges) announce(Property::windowShortcut);
    toggleShortcut_ = toggle;
    windowShortcut_ = window;
    if (toggleChanges) defaults_->set(toggleShortcutKey, DefaultsValue::data(toggle.toJSON()));
    if (windowChanges) defaults_->set(windowShortcutKey, DefaultsValue::data(window.toJSON()));
}

// Serves both slots through a reference to the chosen field. The suite gets toJSON() under the
// slot's key, the form loadShortcuts reads with fromJSON.
void ProviderSettingsStore::storeShortcut(ShortcutSlot slot, const HotkeyShortcut& shortcut) {
    HotkeyShortcut& current = slot == ShortcutSlot::toggle ? toggleShortcut_ : windowShortcut_;
    if (current == shortcut) return;
    announce(slot == ShortcutSlot::toggle ? Property::toggleShortcut : Property::windowShortcut);
    current = shortcut;
    defaults_->set(slot == ShortcutSlot::toggle ? toggleShortcutKey : windowShortcutKey,
                   DefaultsValue::data(shortcut.toJSON()));
}

void ProviderSettingsStore::setCloudSyncEnabled(bool enabled) {
    if (enabled == isCloudSyncEnabled_) return;
    announce(Property::isCloudSyncEnabled);
    isCloudSyncEnabled_ = enabled;
    defaults_->set(cloudSyncKey, enabled);
}

// Shared by the three notification setters. value refers to the member itself, so the comparison,
// the change and the write all act on that one field.
void ProviderSettingsStore::storeSwitch(Property property, bool& value, const std::string& key, bool on) {
    if (on == value) return;
    announce(property);
    value = on;
    defaults_->set(key, on);
}

void ProviderSettingsStore::setNotifiesWhenWaiting(bool on) {
    storeSwitch(Property::notifiesWhenWaiting, notifiesWhenWaiting_, notifyWhenWaitingKey, on);
}

void ProviderSettingsStore::setNotifiesWhenFinished(bool on) {
    storeSwitch(Property::notifiesWhenFinished, notifiesWhenFinished_, notifyWhenFinishedKey, on);
}

void ProviderSettingsStore::setPlaysNotificationSound(bool on) {
    storeSwitch(Property::playsNotificationSound, playsNotificationSound_, notificationSoundKey, on);
}

void ProviderSettingsStore::setDebugLoggingEnabled(bool enabled) {
    if (enabled == isDebugLoggingEnabled_) return;
    announce(Property::isDebugLoggingEnabled);
    isDebugLoggingEnabled_ = enabled;
    // Unlike load(), which only turns debug logging on, this passes false to Logger as well as
    // true.
    Logger::setDebugEnabled(enabled);
    defaults_->set(debugLoggingKey, enabled);
}

// Held in memory only: no key is written, so each new store starts with sample data hidden.
void ProviderSettingsStore::setShowingSampleData(bool showing) {
    if (showing == isShowingSampleData_) return;
    announce(Property::isShowingSampleData);
    isShowingSampleData_ = showing;
}

// Errors are compared trimmed, but the untrimmed originals are returned in their order. Example:
// acknowledged {"quota"} and errors [" quota ", "timeout"] give ["timeout"].
std::vector<std::string> ProviderSettingsStore::unacknowledgedErrors(const std::string& providerName,
                                                                     const std::vector<std::string>& errors) const {
    auto it = acknowledged_.find(providerKey(providerName));
    if (it == acknowledged_.end()) return errors;
    std::vector<std::string> unread;
    for (const auto& error : errors) {
        if (!it->second.count(std::string(trimmedWhitespaceAndNewlines(error)))) unread.push_back(error);
    }
    return unread;
}

bool ProviderSettingsStore::isErrorAcknowledged(const std::string& providerName, const std::string& error) const {
    auto it = acknowledged_.find(providerKey(providerName));
    return it != acknowledged_.end() && it->second.count(std::string(trimmedWhitespaceAndNewlines(error))) > 0;
}

void ProviderSettingsStore::acknowledgeErrors(const std::string& providerName, const std::vector<std::string>& errors) {
    auto normalised = normalisedErrors(errors);
    if (normalised.empty()) return;
    // Works on a copy so that observers, told before the assignment, still see the old
    // acknowledgements. Blank-only input returns earlier without announcing anything.
    AcknowledgedErrors updated = acknowledged_;
    // merge moves only texts the provider's set lacks; one already acknowledged still leads to an
    // announcement and a write.
    updated[providerKey(providerName)].merge(normalised);
    announce(Property::acknowledgedErrorMessagesByProviderKey);
    acknowledged_ = std::move(updated);
    persistAcknowledgedErrors();
}

// Example: acknowledged {k: {A, B}} with k now reporting [B, C] keeps {k: {B}}. A provider absent
// from currentErrors loses all its acknowledgements.
void ProviderSettingsStore::pruneAcknowledgedErrors(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& currentErrors) {
    AcknowledgedErrors current;
    for (const auto& [providerName, errors] : currentErrors) {
        auto normalised = normalisedErrors(errors);
        if (!normalised.empty()) current[providerKey(providerName)] = std::move(normalised);
    }
    AcknowledgedErrors kept;
    for (const auto& [providerKey, texts] : acknowledged_) {
        auto it = current.find(providerKey);
        if (it == current.end()) continue;
        std::set<std::string> stillReported;
        // set_intersection needs sorted ranges, which both std::set ranges are under the same
        // ordering.
        std::set_intersection(texts.begin(), texts.end(), it->second.begin(), it->second.end(),
                              std::inserter(stillReported, stillReported.end()));
        if (!stillReported.empty()) kept.emplace(providerKey, std::move(stillReported));
    }
    // When nothing changed, nothing is announced and nothing new is set; the suite is only asked
    // to write what an earlier write left unsaved.
    if (kept == acknowledged_) {
        defaults_->saveUnsavedChanges(); // nothing to do, and no file touched, when nothing is unsaved
        return;
    }
    announce(Property::acknowledgedErrorMessagesByProviderKey);
    acknowledged_ = std::move(kept);
    persistAcknowledgedErrors();
}

// Rewrites the whole map under one key as a dictionary of sorted string arrays, leaving out
// providers with empty sets.
void ProviderSettingsStore::persistAcknowledgedErrors() {
    DefaultsValue::Dictionary stored;
    for (const auto& [providerKey, texts] : acknowledged_) {
        if (!texts.empty()) stored.emplace(providerKey, sortedStrings(texts));
    }
    defaults_->set(acknowledgedErrorsKey, DefaultsValue(std::move(stored)));
}

// Ids count up from 1, and this counter never hands out a removed one again.
ProviderSettingsStore::ObserverID ProviderSettingsStore::addObserver(Observer observer) {
    ObserverID id = nextObserverID_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void ProviderSettingsStore::removeObserver(ObserverID id) { observers_.erase(id); }

void ProviderSettingsStore::announce(Property property) {
    // A copy, so an observer may add or remove observers while it is told.
    auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        // Empty std::function entries are skipped rather than called.
        if (observer) observer(property);
    }
}

} // namespace brindleaf
