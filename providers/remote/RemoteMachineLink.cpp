/*
 * Runs one far machine's stream child and turns its output and its end into a status. The
 * constructor starts a StreamingChild. Its output bytes go through the splitter into onLine(), and
 * its end goes into lost(). onLine(), setState() and lost() change status_ under mutex_, then
 * release the lock before they wake answered_, log and call changed_. The readers status(),
 * linkStatus() and waitForFirstAnswer() take the same mutex. A refused machine has no child, so
 * requestEnd() and end() do nothing for it.
 */
#include "providers/remote/RemoteMachineLink.hpp"

#include "platform/Logger.hpp"
#include "providers/remote/SessionStreamFormat.hpp"

#include <ctime>
#include <variant>

namespace brindleaf {

namespace {

// A function-local static, built on its first use and shared by every link.
const Logger& logger() {
    static const Logger instance("Remote");
    return instance;
}

// Formats the date as local hours and minutes, such as "14:02"; the five characters fit in the
// 16-byte buffer, and strftime returns their count.
std::string clockTime(Date date) {
    const std::time_t seconds = static_cast<std::time_t>(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[16];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%H:%M", &local));
}

} // namespace

// Starts refused with no child, and with no changed_ callback, so nothing is ever announced for
// this link.
RemoteMachineLink::RemoteMachineLink(RemoteMachine machine, std::string refusal)
    : machine_(std::move(machine)), now_(&currentDate), splitter_(SessionStreamFormat::maximumLineBytes) {
    status_.state = State::refused;
    status_.reason = std::move(refusal);
    logger().notice("remote.refused machine=" + SessionStreamFormat::plainText(machine_.name) +
                    " reason=" + status_.reason);
}

RemoteMachineLink::RemoteMachineLink(RemoteMachine machine, StreamingChild::Timing timing, Now now, Changed changed)
    : machine_(std::move(machine)),
      now_(now),
      changed_(std::move(changed)),
      splitter_(SessionStreamFormat::maximumLineBytes) {
    // Returns before child_ is made, so a machine that refuses itself never runs a child.
    if (auto refusal = machine_.refusal()) {
        status_.state = State::refused;
        status_.reason = *refusal;
        logger().notice("remote.refused machine=" + SessionStreamFormat::plainText(machine_.name) +
                        " reason=" + *refusal);
        return;
    }
    StreamingChild::Events events;
    // Runs on the child's thread; the splitter cuts the bytes into lines, and a line longer than
    // the limit makes the link unreadable, stated in MiB by shifting the byte count by 20.
    events.output = [this](std::string_view bytes) {
        splitter_.feed(
            bytes, [this](std::string_view line) { onLine(line); },
            [this] {
                setState(State::unreadable, "a line is longer than " +
                                                std::to_string(SessionStreamFormat::maximumLineBytes >> 20) + " MiB");
            });
    };
    events.ended = [this](const std::string& why, const std::string& lastErrorLine) { lost(why, lastErrorLine); };
    // The child is made last, once the events that capture this are complete.
    child_ = std::make_unique<StreamingChild>(machine_.streamCommand(), std::move(events), timing);
}

// Releases the child before any other member, so that its callbacks, which use this object's
// members, still find them in place.
RemoteMachineLink::~RemoteMachineLink() { child_.reset(); }

void RemoteMachineLink::requestEnd() {
    if (child_) child_->requestStop();
}

void RemoteMachineLink::end() {
    if (child_) child_->stop();
}

MachineLinkStatus RemoteMachineLink::linkStatus() const {
    std::lock_guard lock(mutex_);
    return MachineLinkStatus{status_.state, status_.since, status_.reason, status_.connection};
}

RemoteMachineLink::Status RemoteMachineLink::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void RemoteMachineLink::waitForFirstAnswer(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups; any state other than connecting ends the
    // wait, so a refused link returns at once.
    answered_.wait_for(lock, bound, [this] { return status_.state != State::connecting; });
}

void RemoteMachineLink::onLine(std::string_view line) {
    auto parsed = SessionStreamFormat::parse(line);
    // A line the format rejects makes the link unreadable, which also drops the kept snapshot.
    if (auto* refusal = std::get_if<SessionStreamFormat::Refusal>(&parsed)) {
        setState(State::unreadable, refusal->reason);
        return;
    }
    auto& record = std::get<SessionStreamRecord>(parsed);
    std::unique_lock lock(mutex_);
    // Any other keep-alive goes on, but it is dropped further down while no snapshot is kept.
    if (record.kind == SessionStreamRecord::Kind::keepAlive) {
        // Says the link lives; what it shows stays as the last snapshot said.
        if (status_.state == State::connected || status_.state == State::unreadable) return;
    }
    // Sessions are stamped with the machine before the comparison, because the kept snapshot was
    // stamped the same way.
    for (auto& entry : record.sessions) entry.session.machine = machine_.name;
    // changed marks the first counted line after being in any state other than connected; shown
    // decides whether changed_ is called.
    const bool changed = status_.state != State::connected;
    bool shown = changed;
    if (record.kind == SessionStreamRecord::Kind::snapshot) {
        // An identical snapshot while connected keeps the old shared pointer, so changed and shown
        // both stay false and no callback follows.
        const bool same = status_.record && status_.record->sessions == record.sessions &&
                          status_.record->state == record.state && status_.record->reasons == record.reasons;
        shown = shown || !same;
        if (!same) status_.record = std::make_shared<const SessionStreamRecord>(std::move(record));
    }
    if (!status_.record) return; // a keep-alive before the first snapshot
    if (changed) {
        status_.state = State::connected;
        status_.since = now_();
        status_.reason.clear();
        // Each move into connected counts one more connection and restarts since.
        ++status_.connection;
    }
    // Unlocked first because std::mutex is not recursive: a changed_ that calls status() on this
    // thread would otherwise deadlock.
    lock.unlock();
    if (changed) {
        logger().notice("remote.connected machine=" + SessionStreamFormat::plainText(machine_.name));
        answered_.notify_all();
    }
    if (shown && changed_) changed_();
}

void RemoteMachineLink::setState(State state, std::string reason) {
    {
        std::lock_guard lock(mutex_);
        // Repeating the same state and reason is ignored, so nothing is logged or announced twice.
        if (status_.state == state && status_.reason == reason) return;
        status_.state = state;
        status_.reason = reason;
        status_.since = now_();
        status_.record.reset();
    }
    answered_.notify_all();
    logger().notice("remote." + std::string(toString(state)) +
                    " machine=" + SessionStreamFormat::plainText(machine_.name) + " reason=" + reason);
    if (changed_) changed_();
}

void RemoteMachineLink::lost(const std::string& why, const std::string& lastErrorLine) {
    std::string reason;
    const std::string said = SessionStreamFormat::plainText(lastErrorLine.substr(0, 400));
    // Status 127 is a POSIX shell's "command not found". Otherwise the last error line, cut to 400
    // bytes, is searched. If it is empty, the reason falls back to the end itself, for example
    // "the link exited with status 1".
    if (why == "exited with status 127" ||
        (said.find("not found") != std::string::npos && said.find(machine_.program) != std::string::npos))
        reason =
            machine_.program +
            ": not found (install it there, or set its path: a non-interactive ssh does not read your shell's PATH)";
    else if (said.find("unknown format") != std::string::npos || said.find("unknown option") != std::string::npos)
        reason = "the Brindleaf there is too old for the sessions stream (update it there)";
    else if (!said.empty())
        reason = said;
    else
        reason = "the link " + why;
    {
        std::lock_guard lock(mutex_);
        // An unreadable far side stays unreadable; a lost link keeps the time it was first lost.
        if (status_.state == State::unreadable) return;
        // The same loss again changes nothing and is not announced.
        if (status_.state == State::notReachable && status_.reason == reason) return;
        const bool wasLost = status_.state == State::notReachable;
        status_.state = State::notReachable;
        status_.reason = reason;
        // A repeated loss with a new reason updates the reason but keeps the first time.
        if (!wasLost) status_.since = now_();
        status_.record.reset();
    }
    answered_.notify_all();
    logger().notice("remote.lost machine=" + SessionStreamFormat::plainText(machine_.name) + " reason=" + reason);
    if (changed_) changed_();
}

std::string RemoteMachineLink::describe(const std::string& name, const Status& status) {
    const std::string label = SessionStreamFormat::plainText(name) + ": ";
    switch (status.state) {
    case State::connecting:
        return label + "connecting";
    case State::connected:
        // A missing time shows as the clock time of 0.
        return label + "connected since " + clockTime(status.since.value_or(0));
    case State::notReachable:
        return label + "not reachable since " + clockTime(status.since.value_or(0)) + " \u2014 " + status.reason;
    case State::unreadable:
        return label + "unreadable \u2014 " + status.reason;
    case State::refused:
        return label + "refused \u2014 " + status.reason;
    }
    return label;
}

} // namespace brindleaf
