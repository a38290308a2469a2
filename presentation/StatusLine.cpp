/*
 * Builds the status bar's line for a snapshot: make works out the state, the count text, the
 * tooltip and the share working, and printed writes it as bare text or as a Waybar JSON object.
 * Agent and machine text is flattened by oneLine before it joins the tooltip; markup escaping is
 * applied only in the JSON form.
 */
#include "presentation/StatusLine.hpp"

#include "core/UnreadMachines.hpp"
#include "presentation/SessionActivityText.hpp"
#include "presentation/SessionRowContent.hpp"
#include "presentation/StatusFormatting.hpp"
#include "presentation/StatusItemRenderer.hpp"
#include "presentation/StatusWording.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brindleaf {

namespace {

// Agents' text on one line: every control character a space.
std::string oneLine(std::string text) {
    // Only bytes below 0x20 and DEL change; bytes from 0x80 up, read unsigned, stay, so multibyte
    // UTF-8 survives.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    return text;
}

// Only the three markup characters are escaped; JSON quoting is left to the serializer.
std::string markupEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string sessionLine(const AgentSession& session) {
    // Sessions without a machine get no " on …" part.
    const std::string where = session.machine ? " on " + oneLine(*session.machine) : std::string();
    std::string line = oneLine(session.provider) + where + ": " + oneLine(SessionRowContent::titleOf(session)) +
                       " \u2014 " + oneLine(SessionActivityText::of(session));
    if (session.context) line += " \u00B7 " + StatusFormatting::context(*session.context);
    return line;
}

} // namespace

StatusLine StatusLine::make(const AgentStatusSnapshot& snapshot) {
    const auto& sessions = snapshot.activeSessions;
    const auto running =
        std::count_if(sessions.begin(), sessions.end(), [](const AgentSession& s) { return s.isRunning(); });
    // Every session that is not running counts as waiting, stopped ones included.
    const auto waiting = std::int64_t(sessions.size()) - running;

    // Far machines nobody can read now, each with its line ("lab: not
    // reachable since 14:02 — …"); a refused one is named too.
    const UnreadMachines unread = UnreadMachines::of(snapshot);

    StatusLine line;
    switch (StatusWording::mood(snapshot)) {
    case StatusWording::Mood::working:
        line.state = "working";
        break;
    case StatusWording::Mood::waiting:
        line.state = "waiting";
        break;
    case StatusWording::Mood::unavailable:
    case StatusWording::Mood::notUpdated:
        line.state = "unknown";
        break;
    case StatusWording::Mood::idle:
        // An idle mood still reads "unknown" when unreadable far machines leave the state open.
        line.state = UnreadMachines::leaveStateUnknown(snapshot) ? "unknown" : "idle";
        break;
    }

    if (running > 0) line.text.append(std::to_string(running)).append(" working");
    if (running > 0 && waiting > 0) line.text.append(" \u00B7 ");
    if (waiting > 0) line.text.append(std::to_string(waiting)).append(" waiting");
    // With no session counted the text is the state itself, e.g. "idle" or "unknown".
    if (line.text.empty()) line.text = line.state;

    // In a fixed order: the scans may hand the same sessions over in another
    // order, which is no change of what the line shows.
    std::vector<std::string> sessionLines;
    for (const auto& session : sessions) sessionLines.push_back(sessionLine(session));
    // Plain byte-wise string order.
    std::sort(sessionLines.begin(), sessionLines.end());
    for (const auto& text : sessionLines) {
        if (!line.tooltip.empty()) line.tooltip.push_back('\n');
        line.tooltip.append(text);
    }
    // Replaces the empty tooltip; the machine and limit lines below still follow after a newline.
    if (sessions.empty()) line.tooltip = StatusItemRenderer::summary(snapshot);
    for (const auto& machine : unread.machines) line.tooltip.append("\n").append(oneLine(machine.line));
    for (const auto& provider : snapshot.providerSnapshots) {
        if (!provider.limits) continue;
        const std::string limits = StatusFormatting::limitsLine(*provider.limits, snapshot.checkedAt);
        if (limits.empty()) continue;
        // Only agents whose limits give a non-empty line add one.
        line.tooltip.append("\n").append(oneLine(provider.providerName)).append(" \u2014 ").append(limits);
    }

    if (!sessions.empty())
        line.percentage = int((running * 200 + std::int64_t(sessions.size())) / (2 * std::int64_t(sessions.size())));
    return line;
}

std::optional<StatusLine::Format> StatusLine::formatNamed(std::string_view name) {
    if (name == "json") return Format::json;
    if (name == "text") return Format::text;
    return std::nullopt;
}

std::string StatusLine::printed(Format format) const {
    // The text form is unescaped.
    if (format == Format::text) return text;
    nlohmann::ordered_json object;
    object["text"] = markupEscaped(text);
    object["alt"] = state;
    object["tooltip"] = markupEscaped(tooltip);
    object["class"] = state;
    object["percentage"] = percentage;
    // Indent -1 gives one compact line, ensure_ascii false keeps UTF-8 as is, and the replace
    // handler writes invalid UTF-8 as U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace brindleaf
