/*
 * Sets up on-disk inputs for the Codex provider: a temporary Codex home whose state and log SQLite
 * databases are built and filled from SQL text, rollout files of JSON lines with chosen
 * modification times, and a shell process started through a link named codex. Each add call opens
 * its own SQLiteFile, runs one insert and closes it, so the matching create call must come first
 * to make the tables. Smaller helpers build thread ids from times, candidates, rollout records and
 * filtered process samples.
 */
#include "tests/providers/codex/CodexFixtures.hpp"

#include "core/ProcessResourceSampler.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sqlite3.h>

namespace brindleaf::testing {

SQLiteFile::SQLiteFile(const std::filesystem::path& path) {
    // Throws if the open fails. Turning off synchronous writes skips disk flushes, which this data
    // does not need.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    exec("pragma synchronous = off");
}

SQLiteFile::~SQLiteFile() { sqlite3_close(db_); }

void SQLiteFile::exec(const std::string& sql) {
    char* message = nullptr;
    // sqlite3_exec runs every semicolon-separated statement in sql. On failure, its error text is
    // copied, freed with sqlite3_free, and thrown with the SQL attached.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("sqlite: " + text + " in: " + sql);
    }
}

// Wraps the text in single quotes and doubles each quote inside, so it's becomes 'it''s'. An
// absent value becomes the bare keyword NULL.
std::string sqlLiteral(const std::optional<std::string>& value) {
    if (!value) return "NULL";
    std::string out = "'";
    for (char c : *value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string sqlLiteral(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "NULL"; }

CodexHomeFixture::CodexHomeFixture() = default;

CodexProviderConfig CodexHomeFixture::config() const {
    return CodexProviderConfig::standard(dir.path().string(), std::nullopt);
}

void CodexHomeFixture::createStateDatabase() {
    SQLiteFile db(statePath());
    db.exec("create table threads (id text primary key, rollout_path text, created_at integer, "
            "updated_at integer, updated_at_ms integer, recency_at integer, recency_at_ms integer, source text, "
            "cwd text, title text, first_user_message text, preview text, archived integer not null default 0, "
            "agent_nickname text, agent_role text, thread_source text, model text, reasoning_effort text);"
            "create table thread_spawn_edges (parent_thread_id text not null, child_thread_id text primary key, "
            "status text not null);");
}

void CodexHomeFixture::addThread(const ThreadRow& r) {
    SQLiteFile db(statePath());
    // The id is always quoted and absent optional fields become NULL. Columns not listed here,
    // such as source and created_at, stay NULL.
    db.exec("insert into threads (id, title, first_user_message, preview, cwd, rollout_path, updated_at, "
            "updated_at_ms, archived, agent_nickname, agent_role, thread_source, model, reasoning_effort) values (" +
            sqlLiteral(std::optional<std::string>(r.id)) + ", " + sqlLiteral(r.title) + ", " +
            sqlLiteral(r.firstUserMessage) + ", " + sqlLiteral(r.preview) + ", " + sqlLiteral(r.cwd) + ", " +
            sqlLiteral(r.rolloutPath) + ", " + sqlLiteral(r.updatedAt) + ", " + sqlLiteral(r.updatedAtMs) + ", " +
            std::to_string(r.archived) + ", " + sqlLiteral(r.agentNickname) + ", " + sqlLiteral(r.agentRole) + ", " +
            sqlLiteral(r.threadSource) + ", " + sqlLiteral(r.model) + ", " + sqlLiteral(r.reasoningEffort) + ")");
}

void CodexHomeFixture::addEdge(const std::string& parent, const std::string& child, const std::string& status) {
    SQLiteFile db(statePath());
    db.exec("insert into thread_spawn_edges values (" + sqlLiteral(std::optional<std::string>(parent)) + ", " +
            sqlLiteral(std::optional<std::string>(child)) + ", " + sqlLiteral(std::optional<std::string>(status)) +
            ")");
}

// Without the body column, addLog's exec throws, since its insert always names feedback_log_body.
// Without the index, the table has only its primary key.
void CodexHomeFixture::createLogDatabase(bool withIndex, bool withBody) {
    SQLiteFile db(logPath());
    db.exec(std::string("create table logs (id integer primary key autoincrement, ts integer not null, ts_nanos "
                        "integer not null default 0, level text, target text not null, ") +
            (withBody ? "feedback_log_body text, " : "") + "thread_id text);" +
            (withIndex ? "create index idx_logs_ts on logs(ts desc);" : ""));
}

void CodexHomeFixture::addLog(const std::optional<std::string>& threadID, int64_t ts, const std::string& target,
                              const std::optional<std::string>& body) {
    SQLiteFile db(logPath());
    // The level is always INFO, and ts_nanos takes its default of 0.
    db.exec("insert into logs (ts, level, target, feedback_log_body, thread_id) values (" + std::to_string(ts) +
            ", 'INFO', " + sqlLiteral(std::optional<std::string>(target)) + ", " + sqlLiteral(body) + ", " +
            sqlLiteral(threadID) + ")");
}

std::string CodexHomeFixture::writeRollout(const std::string& name, const std::vector<std::string>& lines,
                                           double modifiedAt) {
    std::string text;
    // Every line, the last included, ends in a newline.
    for (const auto& line : lines) text += line + "\n";
    const auto path = dir.write("sessions/" + name, text);
    setFileTime(path, modifiedAt);
    return path.string();
}

std::string threadIDAt(Date at) {
    // Keeps the low 48 bits of the time in milliseconds and prints them as 8 then 4 hex digits
    // before a fixed tail. For example, at = 1.0 gives 1000 ms, 0x3e8, so the id starts
    // 00000000-03e8.
    const uint64_t ms = static_cast<uint64_t>(at * 1000) & uint64_t{0xffffffffffff};
    char text[48];
    std::snprintf(text, sizeof text, "%08" PRIx64 "-%04" PRIx64 "-7abc-8def-0123456789ab", ms >> 16, ms & 0xffff);
    return text;
}

std::unique_ptr<ChildProcess> startFakeCodex(const std::filesystem::path& bin, const std::filesystem::path& folder,
                                             const std::string& script, const std::vector<std::string>& words) {
    const std::filesystem::path link = bin / "codex";
    std::filesystem::create_directories(bin);
    // The link to /bin/sh is made once and reused by later calls. argv[0] is the link path, and,
    // as sh -c does, the first of words becomes $0 for the script.
    if (!std::filesystem::is_symlink(link)) std::filesystem::create_symlink("/bin/sh", link);
    std::vector<std::string> argv{link.string(), "-c", script};
    argv.insert(argv.end(), words.begin(), words.end());
    auto child = std::make_unique<ChildProcess>(link.string(), std::move(argv), folder);
    // Waits until the child has exec'd through the link, and throws if it never does.
    if (!waitForExec(child->pid(), link.string())) throw std::runtime_error("the Codex stand-in never ran");
    return child;
}

std::vector<ProcessResourceSample> samplesOf(const std::vector<int64_t>& pids) {
    std::vector<ProcessResourceSample> samples = ProcessResourceSampler::sampleAll();
    // Samples every process once, then drops each sample whose pid is not in pids.
    std::erase_if(samples, [&](const ProcessResourceSample& sample) {
        return std::find(pids.begin(), pids.end(), sample.pid) == pids.end();
    });
    return samples;
}

ProcessSnapshotReader noProcesses() {
    return [] { return std::vector<ProcessResourceSample>{}; };
}

CodexCandidate candidate(std::string id, std::set<std::string> sources, std::optional<Date> updatedAt) {
    CodexCandidate c;
    c.id = std::move(id);
    // The title starts out equal to the id.
    c.title = c.id;
    c.sources = std::move(sources);
    c.updatedAt = updatedAt;
    return c;
}

namespace rollout {
std::string turnStarted() { return R"({"type":"event_msg","payload":{"type":"task_started"}})"; }
std::string functionCall(const std::string& callID, const std::string& name) {
    // name and callID are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes.
    return R"({"type":"response_item","payload":{"type":"function_call","name":")" + name +
           R"(","arguments":"{}","call_id":")" + callID + "\"}}";
}
std::string taskComplete() { return R"({"type":"event_msg","payload":{"type":"task_complete"}})"; }
} // namespace rollout

} // namespace brindleaf::testing
