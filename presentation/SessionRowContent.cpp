/*
 * Builds the plain value one session's card shows from an AgentSession: make fills the title, the
 * status flags, the activity line with its relative time, the detail lines in a fixed order and
 * the copy menu, calling titleOf, folderName, parentText and diagnosticBlock for their parts. The
 * functions are static and keep no state between calls; the row view compares the value make
 * returns with the one it holds and redoes nothing when they are equal.
 */
#include "presentation/SessionRowContent.hpp"

#include "presentation/SessionActivityText.hpp"
#include "presentation/StatusFormatting.hpp"
#include "presentation/WorkspacePathDisplay.hpp"

namespace brindleaf {

namespace {

// A title that begins with these words is a review thread's history rather than a name, so titleOf
// shows a fixed label in its place.
constexpr std::string_view reviewPreamble = "The following is the Codex agent history";

} // namespace

// The empty check comes first, so a session without a title reads as its id and is never tested
// against the preamble.
std::string SessionRowContent::titleOf(const AgentSession& session) {
    if (session.title.empty()) return session.id;
    if (session.title.starts_with(reviewPreamble)) return "Codex review session";
    return session.title;
}

// A nickname that is present wins over the title even when it is empty; the result is then absent
// and the title is not tried.
std::optional<std::string> SessionRowContent::parentText(const AgentSession& session) {
    const std::optional<std::string>& name =
        session.parentAgentNickname ? session.parentAgentNickname : session.parentTitle;
    if (!name || name->empty()) return std::nullopt;
    return "\u201C" + *name + "\u201D";
}

// When WorkspacePathDisplay gives no name, the whole path is returned, so a non-empty cwd never
// yields an empty folder line.
std::string SessionRowContent::folderName(const std::string& cwd) {
    std::string name = WorkspacePathDisplay::parts(cwd).name;
    return name.empty() ? cwd : name;
}

// Title, agent, id and evidence always come first, then each optional field that is present, in
// this fixed order.
std::string SessionRowContent::diagnosticBlock(const AgentSession& session) {
    std::string block = "Title: " + titleOf(session);
    // Each line starts with a line break, so the block has no trailing newline.
    auto line = [&block](std::string_view label, const std::string& value) {
        block += '\n';
        block += label;
        block += value;
    };
    line("Agent: ", session.provider);
    line("Session ID: ", session.id);
    line("Evidence: ", session.evidence);
    // A stop with an empty message adds no line.
    if (session.stop && !session.stop->message.empty()) line("Agent's message: ", session.stop->message);
    if (session.machine) line("Machine: ", *session.machine);
    if (session.parentID) line("Parent ID: ", *session.parentID);
    if (session.threadSource) line("Source: ", *session.threadSource);
    if (session.agentNickname) line("Agent name: ", *session.agentNickname);
    if (session.agentRole) line("Agent role: ", *session.agentRole);
    if (!session.cwd.empty()) line("Path: ", session.cwd);
    // The PID line is written for a far machine's session too, unlike processID in make.
    if (session.resourceUsage) line("PID: ", std::to_string(session.resourceUsage->pid));
    return block;
}

// A stop wins over a wait: a stopped session that also needs the user reads "Stopped".
std::string SessionRowContent::statusLabel(bool needsUserAttention, bool stopped) {
    if (stopped) return "Stopped";
    return needsUserAttention ? "Waiting for your choice" : "Working";
}

SessionRowContent SessionRowContent::make(const AgentSession& session, Date now) {
    SessionRowContent content;
    content.id = session.id;
    content.displayTitle = titleOf(session);
    content.provider = session.provider;
    content.needsUserAttention = session.needsUserAttention;
    content.stopped = session.isStopped();
    content.activity = SessionActivityText::of(session);
    // Without a stop the tooltip stays empty.
    if (session.stop) content.activityHelp = session.stop->message;
    if (session.lastActivityAt) {
        const std::string when = StatusFormatting::relativeTime(*session.lastActivityAt, now);
        // The time is joined with a middle dot only when the formatter gives some text.
        if (!when.empty()) content.activity += " \u00B7 " + when;
    }

    // The machine line is the first detail, so a far session's card names its machine above
    // everything else.
    if (session.machine) {
        content.machine = session.machine;
        content.details.push_back(
            {DetailKind::machine, std::string(machineSymbol), *session.machine, "Runs on " + *session.machine, false});
    }

    // Without a runtimeProfile both stay absent, and modelEffort alone decides whether a model
    // line appears.
    std::optional<std::string> model, effort;
    if (session.runtimeProfile) {
        model = session.runtimeProfile->model;
        effort = session.runtimeProfile->reasoningEffort;
    }
    if (auto text = StatusFormatting::modelEffort(model, effort))
        content.details.push_back({DetailKind::model, "cpu", *text, {}, false});
    if (session.context) {
        const auto& context = *session.context;
        // The tooltip reads the used tokens, then " of " and the window size when it is known,
        // then " tokens in use".
        std::string help = StatusFormatting::tokens(context.usedTokens);
        if (context.windowTokens) help += " of " + StatusFormatting::tokens(*context.windowTokens);
        help += " tokens in use";
        content.details.push_back({DetailKind::context, "chart.pie", StatusFormatting::context(context), help, true,
                                   StatusFormatting::isContextNearlyFull(context)});
    }
    if (!session.cwd.empty())
        content.details.push_back({DetailKind::folder, "folder", folderName(session.cwd), session.cwd, false});
    if (auto parent = parentText(session))
        content.details.push_back({DetailKind::parent, "arrow.turn.down.right", "Subagent of " + *parent, {}, false});
    if (session.backgroundTaskSummary && !session.backgroundTaskSummary->empty())
        content.details.push_back(
            {DetailKind::background, "terminal", "Background: " + *session.backgroundTaskSummary, {}, false});
    if (session.resourceUsage) {
        const auto& usage = *session.resourceUsage;
        if (auto line = StatusFormatting::resourceLine(usage.cpuPercent, usage.residentMemoryBytes, usage.processCount))
            content.details.push_back({DetailKind::resources, "gauge.with.dots.needle.33percent", *line, {}, true});
    }

    // Only a local session gets a process id: a far session's pid is not one of this computer's,
    // so going to it goes through its machine.
    if (session.resourceUsage && !session.machine) content.processID = session.resourceUsage->pid;
    content.menu.push_back({"Copy Title", content.displayTitle, false});
    content.menu.push_back({"Copy Session ID", session.id, false});
    if (!session.cwd.empty()) content.menu.push_back({"Copy Project Path", session.cwd, false});
    if (session.resourceUsage)
        content.menu.push_back({"Copy Process ID", std::to_string(session.resourceUsage->pid), false});
    // The diagnostic entry is always last, with a separator before it.
    content.menu.push_back({"Copy Diagnostic Details", diagnosticBlock(session), true});
    return content;
}

} // namespace brindleaf
