/*
 * Tests a JSON-file settings store, UserDefaults, opened by suite name in a folder. Each suite
 * lives in "<name>.json", with a ".defaults.lock" file in the same folder that flock guards across
 * processes. The tests check that typed values round-trip exactly and that members it does not
 * understand are rewritten untouched. They also check that instances and processes see each
 * other's changes. Refused writes (full disk, read-only folder, failing lock) keep changes unsaved
 * in memory until a later write or save succeeds, and repeated lock failures are logged only once.
 * Write and lock functions can be injected to fake those failures.
 */
#include "platform/AtomicFileSpaceLimit.hpp"
#include "platform/UserDefaults.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ReadOnlyFolder.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace brindleaf;
using brindleaf::testing::CapturedLog;
using brindleaf::testing::TempDir;

namespace {

// Returns 0 when stat fails, so callers assert a nonzero inode before comparing. A replaced file
// (written elsewhere and renamed over) gets a new inode, while a file left alone keeps its own.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // Copies any old value into a std::string before setenv, because a later setenv may invalidate
    // the pointer that getenv returned. A null `value` unsets the variable.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the state seen at construction. An unset old_ means the variable did not exist, so
    // it is unset again rather than set to an empty string.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty optional means "was not set", which is distinct from a variable set to "".
    std::optional<std::string> old_;
};

} // namespace

// Writes with one instance and reads with a second, so every value must pass through the file
// rather than an in-memory cache.
TEST(UserDefaults, EveryValueTypeSurvivesTheFileUnchanged) {
    TempDir dir;
    auto writer = UserDefaults::open("suite.one", dir.path());
    ASSERT_TRUE(writer);
    // Six bytes including a NUL, a quote and a newline. Building it with an explicit length keeps
    // the embedded NUL from cutting the string short.
    const std::string binary("\x00\x01\xff\xfe\"\n", 6);
    DefaultsValue::Dictionary nested{{"list", DefaultsValue::strings({"a", "b"})}, {"n", DefaultsValue(7)}};
    // Dictionaries that look like the file's own type tags must come back as dictionaries.
    DefaultsValue::Dictionary lookalike{{"$data", DefaultsValue("not bytes")}};
    // An empty dictionary under the "$dict" key must also survive, not be read back as some other
    // tagged type.
    DefaultsValue::Dictionary lookalikeDict{{"$dict", DefaultsValue(DefaultsValue::Dictionary{})}};

    ASSERT_TRUE(writer->set("bool", true));
    // The magnitude of this value is past 2^53, so a round trip through a double would change its
    // last digit. Equality below proves integers are stored as integers.
    ASSERT_TRUE(writer->set("int", DefaultsValue(std::int64_t{-9007199254740993})));
    // 2.0 is whole but was stored as a double, so it must come back as a float and not as the
    // integer 2.
    ASSERT_TRUE(writer->set("wholeDouble", 2.0));
    ASSERT_TRUE(writer->set("double", 2.9));
    ASSERT_TRUE(writer->set("infinity", std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(writer->set("text", "grüße\ttab"));
    ASSERT_TRUE(writer->set("mixed", DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue("x")})));
    ASSERT_TRUE(writer->set("nested", DefaultsValue(nested)));
    ASSERT_TRUE(writer->set("data", DefaultsValue::data(binary)));
    ASSERT_TRUE(writer->set("emptyData", DefaultsValue::data("")));
    ASSERT_TRUE(writer->set("lookalike", DefaultsValue(lookalike)));
    ASSERT_TRUE(writer->set("lookalikeDict", DefaultsValue(lookalikeDict)));

    auto reader = UserDefaults::open("suite.one", dir.path());
    ASSERT_TRUE(reader);
    // Each typed getter returns an empty optional when the stored type differs, which the
    // EXPECT_FALSE checks below rely on.
    EXPECT_EQ(reader->boolValue("bool"), true);
    EXPECT_EQ(reader->integer("int"), -9007199254740993);
    EXPECT_EQ(reader->doubleValue("wholeDouble"), 2.0);
    EXPECT_FALSE(reader->integer("wholeDouble")) << "a float must not come back as an integer";
    EXPECT_FALSE(reader->doubleValue("int")) << "an integer must not come back as a float";
    EXPECT_EQ(reader->doubleValue("double"), 2.9);
    EXPECT_EQ(reader->doubleValue("infinity"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(reader->string("text"), "grüße\ttab");
    EXPECT_EQ(reader->object("mixed"), DefaultsValue(DefaultsValue::Array{DefaultsValue(1), DefaultsValue("x")}));
    EXPECT_FALSE(reader->stringArray("mixed")) << "an array with a number is not a text array";
    EXPECT_EQ(reader->dictionary("nested"), nested);
    EXPECT_EQ(reader->data("data"), binary);
    EXPECT_FALSE(reader->string("data"));
    EXPECT_EQ(reader->data("emptyData"), "");
    EXPECT_EQ(reader->dictionary("lookalike"), lookalike);
    EXPECT_EQ(reader->dictionary("lookalikeDict"), lookalikeDict);
    EXPECT_FALSE(reader->object("missing"));
    // A suite named "suite.one" maps to "suite.one.json": the name is used as-is, dots included.
    EXPECT_EQ(reader->filePath(), dir.path() / "suite.one.json");
}

TEST(UserDefaults, HandWrittenFilesReadWithTheirJSONTypes) {
    TempDir dir;
    // The big number is one past the signed 64-bit range. "nothing" is JSON null, and "bad"
    // carries a "$data" value that is not valid base64.
    dir.write("hand.json", R"({"big": 18446744073709551615, "small": 42, "f": 1.5, "nothing": null,
                               "flag": false, "raw": {"$data": "aGVsbG8="}, "bad": {"$data": "!!"}})");
    auto suite = UserDefaults::open("hand", dir.path());
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->integer("small"), 42);
    // Numbers that fit a signed 64-bit integer read as integers, and larger ones fall back to
    // doubles.
    EXPECT_FALSE(suite->integer("big")) << "beyond the 64-bit range a number is a float";
    EXPECT_EQ(suite->doubleValue("big"), 18446744073709551615.0);
    EXPECT_EQ(suite->boolValue("flag"), false);
    EXPECT_EQ(suite->data("raw"), "hello");
    EXPECT_FALSE(suite->object("nothing"));
    // A "$data" member whose payload does not decode is not readable as any value, but opening
    // still succeeds.
    EXPECT_FALSE(suite->object("bad"));

    dir.write("broken.json", "{ not json");
    auto broken = UserDefaults::open("broken", dir.path());
    ASSERT_TRUE(broken);
    // An unparsable file opens as an empty suite rather than failing. A later set replaces the
    // file with valid JSON holding just that key.
    EXPECT_TRUE(broken->dictionaryRepresentation().empty());
    EXPECT_TRUE(broken->set("k", 1));
    EXPECT_EQ(UserDefaults::open("broken", dir.path())->integer("k"), 1);
}

TEST(UserDefaults, InstancesSeeAndKeepEachOthersChanges) {
    TempDir dir;
    auto first = UserDefaults::open("shared", dir.path());
    auto second = UserDefaults::open("shared", dir.path());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->set("a", 1));
    // A second instance sees the first's change without reopening, so reads check the file rather
    // than only a snapshot taken at open.
    EXPECT_EQ(second->integer("a"), 1);
    ASSERT_TRUE(second->set("b", 2));
    // first set "a" before second wrote "b". If first rewrote from its stale view, "b" would be
    // lost. The fresh instance below proves each write merges with the file's current contents.
    ASSERT_TRUE(first->set("c", 3));
    auto fresh = UserDefaults::open("shared", dir.path());
    EXPECT_EQ(fresh->integer("a"), 1);
    EXPECT_EQ(fresh->integer("b"), 2);
    EXPECT_EQ(fresh->integer("c"), 3);

    // The revision a reader keeps stays while nothing changed, and moves with
    // every change it would read, its own, another instance's or a hand edit.
    auto revision = first->revision();
    EXPECT_EQ(first->revision(), revision);
    ASSERT_TRUE(second->remove("a"));
    // The removal came from another instance, yet first's revision moves on its next call, so
    // revision() consults the file.
    EXPECT_NE(first->revision(), revision);
    EXPECT_FALSE(first->object("a"));
    EXPECT_EQ(first->integer("b"), 2);
    revision = first->revision();
    ASSERT_TRUE(first->set("d", 4));
    EXPECT_NE(first->revision(), revision);

    // Another process's hand edit is picked up by the next read.
    revision = first->revision();
    // Written directly, bypassing UserDefaults and its lock, as a hand edit would be. The next
    // read must pick it up, and "c" vanishes because the hand-written file no longer has it.
    brindleaf::testing::writeFile(dir / "shared.json", R"({"b": 20})");
    EXPECT_NE(first->revision(), revision);
    EXPECT_EQ(first->integer("b"), 20);
    EXPECT_FALSE(first->object("c"));
}

TEST(UserDefaults, WritersInSeparateProcessesLoseNoChange) {
    TempDir dir;
    ASSERT_TRUE(UserDefaults::open("race", dir.path()));
    // 4 processes × 25 keys gives the 100 distinct keys expected below. Any write lost to a race
    // shows up as a missing key.
    constexpr int processes = 4;
    constexpr int keysEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto suite = UserDefaults::open("race", dir.path());
            // _exit skips atexit handlers and static destructors, so the forked child does not run
            // the parent's test framework teardown.
            if (!suite) ::_exit(1);
            // A change that finds the lock busy longer than the calling
            // thread waits is written by the background retry; the child
            // ends as the program does, writing what is left.
            for (int k = 0; k < keysEach; ++k) suite->set("p" + std::to_string(p) + "k" + std::to_string(k), k);
            ::_exit(suite->saveUnsavedChangesBeforeExit() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh instance reads only what reached the file, so each child's final
    // saveUnsavedChangesBeforeExit must have written everything.
    auto values = UserDefaults::open("race", dir.path())->dictionaryRepresentation();
    EXPECT_EQ(values.size(), static_cast<std::size_t>(processes * keysEach));
    for (int p = 0; p < processes; ++p) {
        for (int k = 0; k < keysEach; ++k) {
            auto it = values.find("p" + std::to_string(p) + "k" + std::to_string(k));
            ASSERT_NE(it, values.end());
            EXPECT_EQ(it->second, DefaultsValue(k));
        }
    }
    // No temporary file is left behind.
    std::vector<std::string> names;
    // Listing exactly two names shows that no temporary file of any writer survives and that the
    // lock file stays in place.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".defaults.lock", "race.json"}));
}

TEST(UserDefaults, StoringAnEqualValueLeavesTheFileAlone) {
    TempDir dir;
    auto suite = UserDefaults::open("quiet", dir.path());
    ASSERT_TRUE(suite->set("list", DefaultsValue::strings({"claude", "codex"})));
    // Taken after the first real write, so the file exists. The equal set below must not replace
    // it, and the changed set must.
    const auto inode = inodeOf(suite->filePath());
    ASSERT_NE(inode, 0u);
    ASSERT_TRUE(suite->set("list", DefaultsValue::strings({"claude", "codex"})));
    EXPECT_EQ(inodeOf(suite->filePath()), inode);
    ASSERT_TRUE(suite->set("list", DefaultsValue::strings({"codex"})));
    EXPECT_NE(inodeOf(suite->filePath()), inode);
}

TEST(UserDefaults, RemovingThePersistentDomainDeletesTheFile) {
    TempDir dir;
    auto suite = UserDefaults::open("gone", dir.path());
    ASSERT_TRUE(suite->set("k", "v"));
    ASSERT_TRUE(std::filesystem::exists(suite->filePath()));
    // Removal deletes the file and clears the in-memory values, so object("k") below finds
    // nothing.
    ASSERT_TRUE(suite->removePersistentDomain());
    EXPECT_FALSE(std::filesystem::exists(suite->filePath()));
    EXPECT_FALSE(suite->object("k"));
    // A second removal with no file present still returns true.
    EXPECT_TRUE(suite->removePersistentDomain()) << "removing an absent domain is not a failure";
    ASSERT_TRUE(suite->set("again", true));
    EXPECT_EQ(UserDefaults::open("gone", dir.path())->boolValue("again"), true);
}

TEST(UserDefaults, OpeningFailsForUnusableNamesAndFolders) {
    TempDir dir;
    auto file = dir.write("plain-file", "x");
    // Both a path under a regular file and a regular file itself are rejected as folders.
    EXPECT_FALSE(UserDefaults::open("suite", file / "sub"));
    EXPECT_FALSE(UserDefaults::open("suite", file));
    // Empty, dot, dot-dot, slash-containing and dot-leading names are rejected. Each would yield a
    // file name that escapes the folder or hides among the store's own dot files.
    for (const char* name : {"", ".", "..", "a/b", ".hidden"}) {
        EXPECT_FALSE(UserDefaults::open(name, dir.path())) << name;
    }
    // Missing intermediate folders are created by open.
    auto created = UserDefaults::open("ok", dir / "deep/er/folder");
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/er/folder"));

    // An in-memory suite stores values but has no backing file, shown by its empty filePath.
    auto memory = UserDefaults::inMemory("volatile");
    EXPECT_TRUE(memory->set("k", 1));
    EXPECT_EQ(memory->integer("k"), 1);
    EXPECT_TRUE(memory->filePath().empty());
}

TEST(UserDefaults, DefaultFolderFollowsXDGConfigHome) {
    TempDir dir;
    {
        ScopedEnvironment config("XDG_CONFIG_HOME", dir.path().c_str());
        // An absolute XDG_CONFIG_HOME is used directly, with "brindleaf" appended.
        EXPECT_EQ(UserDefaults::defaultFolder(), dir.path() / "brindleaf");
        auto suite = UserDefaults::open("named");
        ASSERT_TRUE(suite);
        EXPECT_EQ(suite->filePath(), dir.path() / "brindleaf" / "named.json");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to
        // HOME/.config/brindleaf.
        ScopedEnvironment config("XDG_CONFIG_HOME", "relative/path");
        ScopedEnvironment home("HOME", dir.path().c_str());
        EXPECT_EQ(UserDefaults::defaultFolder(), dir.path() / ".config" / "brindleaf");
    }
    {
        // A null value unsets the variable entirely, checking the same fallback when it is absent.
        ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
        ScopedEnvironment home("HOME", "/somewhere");
        EXPECT_EQ(UserDefaults::defaultFolder(), std::filesystem::path("/somewhere/.config/brindleaf"));
    }
}

TEST(UserDefaults, ChangesKeepEveryValueNotUnderstoodExactlyAsItWas) {
    TempDir dir;
    // 3000 nested arrays. The test expects the reader to accept it as a whole member while keeping
    // it verbatim.
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    // Each member is something the store will not read as a typed value, or is oddly spaced. All
    // must come back byte-for-byte in the rewritten file, except "spaced", which the test changes.
    const std::vector<std::string> kept{
        R"("nothing": null)",          R"("bad": {"$data": "!!"})",
        R"("odd": {"$double":  "x"})", R"("huge": 1e400)",
        R"("lone": "\ud800")",         R"("list": ["codex",  null])",
        R"("spaced": { "a" : 1 })",    "\"deep\": {\"a\":" + deep + "}",
    };
    std::string file = "{";
    // Joins the members with ",\n" and closes the object after the last one, found by address,
    // giving a valid JSON object.
    for (const auto& member : kept) file += member + (&member == &kept.back() ? "}" : ",\n");
    dir.write("keep.json", file);

    auto suite = UserDefaults::open("keep", dir.path());
    ASSERT_TRUE(suite);
    EXPECT_FALSE(suite->object("nothing"));
    EXPECT_FALSE(suite->object("bad"));
    EXPECT_FALSE(suite->doubleValue("huge"));
    EXPECT_FALSE(suite->stringArray("list")) << "a foreign element makes it no text array";
    EXPECT_EQ(suite->dictionary("spaced"), (DefaultsValue::Dictionary{{"a", DefaultsValue(1)}}));
    // Members read as nothing are also left out of dictionaryRepresentation.
    EXPECT_EQ(suite->dictionaryRepresentation().count("nothing"), 0u);

    ASSERT_TRUE(suite->set("new", 1));
    ASSERT_TRUE(suite->set("spaced", DefaultsValue(DefaultsValue::Dictionary{{"a", DefaultsValue(2)}})));
    // Setting then removing "new" forces two rewrites while the net content is unchanged apart
    // from "spaced".
    ASSERT_TRUE(suite->remove("new"));
    const std::string written = brindleaf::testing::readFile(suite->filePath());
    for (const auto& member : kept) {
        // "spaced" was changed to {"a": 2}, so its old text need not survive.
        if (member.rfind("\"spaced\"", 0) == 0) continue;
        // Searches only for the text after the first colon, the member's value, so the test does
        // not depend on how keys are re-emitted.
        EXPECT_NE(written.find(member.substr(member.find(':') + 1)), std::string::npos) << member;
    }
    // The 64-byte allowance covers the changed "spaced" value and separators. Re-escaping or
    // reformatting the kept members would exceed it.
    EXPECT_LE(written.size(), file.size() + 64) << "a rewrite never inflates what it keeps";
    auto reread = UserDefaults::open("keep", dir.path());
    EXPECT_EQ(reread->dictionary("spaced"), (DefaultsValue::Dictionary{{"a", DefaultsValue(2)}}));
    EXPECT_FALSE(reread->object("nothing"));
    EXPECT_TRUE(reread->object("deep"));
}

TEST(UserDefaults, NoWriteLeavesAFileTheReaderRefuses) {
    TempDir dir;
    auto suite = UserDefaults::open("bounded", dir.path());
    ASSERT_TRUE(suite->set("k", 1));
    const std::string before = brindleaf::testing::readFile(suite->filePath());

    // 17u << 20 is 17,825,792 bytes of 'x', refused before any write.
    EXPECT_FALSE(suite->set("big", std::string(17u << 20, 'x'))) << "larger than the reader's cap";
    // A value the file can never hold is dropped rather than kept unsaved, unlike values refused
    // for lack of disk space or lock.
    EXPECT_FALSE(suite->hasUnsavedChanges()) << "a value the file can never hold is not kept for later";
    DefaultsValue tooDeep(1);
    // Wraps the scalar in maximumNestingDepth arrays, one more level than the next lines accept.
    for (std::size_t level = 0; level < DefaultsJSON::maximumNestingDepth; ++level)
        tooDeep = DefaultsValue(DefaultsValue::Array{tooDeep});
    EXPECT_FALSE(suite->set("deep", tooDeep));
    EXPECT_EQ(brindleaf::testing::readFile(suite->filePath()), before);

    // One array level fewer than tooDeep. Its acceptance places the limit exactly between the two
    // depths.
    DefaultsValue deepest = tooDeep.asArray()->front();
    ASSERT_TRUE(suite->set("deep", deepest));
    EXPECT_EQ(UserDefaults::open("bounded", dir.path())->object("deep"), deepest);
}

TEST(UserDefaults, AFileThatIsNoJSONObjectIsKeptAsideBeforeTheFirstChange) {
    TempDir dir;
    // Truncated JSON: reads as empty, and on the first change the raw bytes are moved to
    // "damaged.json.unreadable" before the new file is written.
    dir.write("damaged.json", "{ \"k\": 1, oops");
    auto suite = UserDefaults::open("damaged", dir.path());
    EXPECT_TRUE(suite->dictionaryRepresentation().empty());
    ASSERT_TRUE(suite->set("k", 2));
    EXPECT_EQ(brindleaf::testing::readFile(dir / "damaged.json.unreadable"), "{ \"k\": 1, oops");
    EXPECT_EQ(UserDefaults::open("damaged", dir.path())->integer("k"), 2);
    ASSERT_TRUE(suite->set("k", 3));
    // The second change finds valid JSON, so the set-aside copy is not overwritten.
    EXPECT_EQ(brindleaf::testing::readFile(dir / "damaged.json.unreadable"), "{ \"k\": 1, oops");
}

TEST(UserDefaults, ChangesAFullDiskRefusedHoldThroughRereadsAndAreWrittenWithTheNextWrite) {
    TempDir dir;
    // Caps the folder at 1,048,576 bytes. Its write function, passed to open, is what fillUp makes
    // fail.
    AtomicFileSpaceLimit disk(dir.path(), 1 << 20);
    auto suite = UserDefaults::open("full", dir.path(), disk.writeFunction());
    ASSERT_TRUE(suite->set("statusIconStyle.v1", "pulse"));
    ASSERT_TRUE(suite->set("cloudSyncEnabled", true));
    ASSERT_TRUE(suite->set("gone", 1));
    const std::string before = brindleaf::testing::readFile(suite->filePath());
    disk.fillUp();

    // Each refused change returns false but stays in memory as unsaved. The file keeps its earlier
    // bytes, as checked below.
    EXPECT_FALSE(suite->set("statusIconStyle.v1", "cloud"));
    EXPECT_FALSE(suite->set("cloudSyncEnabled", false));
    EXPECT_FALSE(suite->remove("gone"));
    EXPECT_TRUE(suite->hasUnsavedChanges());
    EXPECT_EQ(brindleaf::testing::readFile(suite->filePath()), before);
    // Another writer changes the file: reading it again keeps what is unsaved
    // here. Its change tries the lock once, and this suite's background retry
    // may hold it just then: the change is written by its own retry after.
    {
        // A separate instance without the space limit. Its write succeeds, possibly only through
        // its own background retry if the first suite's retry holds the lock at that moment.
        auto other = UserDefaults::open("full", dir.path());
        other->set("other", 7);
        ASSERT_TRUE(brindleaf::testing::eventually([&] { return !other->hasUnsavedChanges(); }))
            << "the other writer's change never reached the file";
    }
    // The reread merges the other writer's "other" with the unsaved "cloud", false and removed
    // "gone" that were held here.
    EXPECT_EQ(suite->integer("other"), 7);
    EXPECT_EQ(suite->string("statusIconStyle.v1"), "cloud");
    EXPECT_EQ(suite->boolValue("cloudSyncEnabled"), false);
    EXPECT_FALSE(suite->object("gone"));
    EXPECT_EQ(suite->dictionaryRepresentation().count("gone"), 0u);
    EXPECT_FALSE(suite->saveUnsavedChanges()) << "the disk is still full";

    // Room again: the next write takes every unsaved change along.
    disk.setCapacity(1 << 20);
    // After capacity returns, one successful set writes every pending change along with "later",
    // leaving nothing unsaved.
    ASSERT_TRUE(suite->set("later", 1));
    EXPECT_FALSE(suite->hasUnsavedChanges());
    auto reread = UserDefaults::open("full", dir.path());
    EXPECT_EQ(reread->string("statusIconStyle.v1"), "cloud");
    EXPECT_EQ(reread->boolValue("cloudSyncEnabled"), false);
    EXPECT_FALSE(reread->object("gone"));
    EXPECT_EQ(reread->integer("other"), 7);
    EXPECT_EQ(reread->integer("later"), 1);
}

TEST(UserDefaults, OpeningRemovesTheSuitesAbandonedTemporaryFiles) {
    TempDir dir;
    // Whole seconds since the epoch minus 3600, so the file times set below are an hour old.
    const double hourAgo =
        double(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count()) -
        3600;
    // Temporary names of suite "kept", one for its main file and one for its set-aside copy, both
    // an hour old. Opening must delete them.
    const std::vector<std::string> abandoned{".kept.json.tmp-a1B2c3", ".kept.json.unreadable.tmp-Zz9yX8"};
    // Kept: a temporary file of another suite even though it is old, a temporary of this suite
    // with a current time, and the suite's real file.
    const std::vector<std::string> others{".other.json.tmp-a1B2c3", ".kept.json.tmp-fresh1", "kept.json"};
    for (const auto& name : abandoned) brindleaf::testing::setFileTime(dir.write(name, "{}"), hourAgo);
    for (const auto& name : others) dir.write(name, "{}");
    brindleaf::testing::setFileTime(dir / ".other.json.tmp-a1B2c3", hourAgo);

    ASSERT_TRUE(UserDefaults::open("kept", dir.path()));
    for (const auto& name : abandoned) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

// A read-only settings folder without a lock file: the suite still reads its
// file, and changes are kept unsaved (as on a full disk) until the folder takes
// the lock file and the suite's file again. The folder is made read-only by
// its mode, and for a root test run also by dropping the thread's capability
// to override file permissions.
TEST(UserDefaults, AReadOnlyFolderWithoutLockFileIsReadAndItsChangesKeptUnsaved) {
    CapturedLog log;
    TempDir dir;
    // Two keys already stored, so the test can show reads work while every write is refused.
    const std::string stored = "{\"cloudSyncEnabled\":false,\"enabledProviderIDs\":[\"claude\",\"hermes\"]}\n";
    dir.write("locked.json", stored);
    // Held in an optional so that reset() below restores the folder's write permission partway
    // through the test.
    std::optional<brindleaf::testing::ReadOnlyFolder> readOnly(std::in_place, dir.path());
    ASSERT_TRUE(readOnly->holds()) << "the folder could not be made read-only";

    // Opening cannot create the lock file in the read-only folder, yet it still succeeds and reads
    // the file.
    auto suite = UserDefaults::open("locked", dir.path());
    ASSERT_TRUE(suite) << "a readable file is read without the lock";
    EXPECT_EQ(suite->boolValue("cloudSyncEnabled"), false);
    EXPECT_EQ(suite->stringArray("enabledProviderIDs"), (std::vector<std::string>{"claude", "hermes"}));
    EXPECT_FALSE(suite->set("statusIconStyle.v1", "cloud"));
    EXPECT_TRUE(suite->hasUnsavedChanges());
    EXPECT_EQ(suite->string("statusIconStyle.v1"), "cloud");
    // Exactly two log lines are expected: one for opening without the lock, one for the first
    // failed write naming the unsaved key. The retry that fails the same way adds none.
    EXPECT_FALSE(suite->saveUnsavedChanges());
    EXPECT_EQ(log->messages(),
              (std::vector<std::string>{
                  "defaults.lock.failed suite=locked error=Permission denied mode=read-only",
                  "defaults.write.failed suite=locked error=Permission denied unsaved=statusIconStyle.v1",
              }))
        << "a retry that fails the same way is not logged again";
    EXPECT_EQ(brindleaf::testing::readFile(dir / "locked.json"), stored);
    // The read-only folder also kept the suite from creating the lock file.
    EXPECT_FALSE(std::filesystem::exists(dir / ".defaults.lock"));

    readOnly.reset();
    // With write permission back, the lock file can be created and the pending change saved.
    EXPECT_TRUE(suite->saveUnsavedChanges()) << "the folder takes the lock file again";
    auto reread = UserDefaults::open("locked", dir.path());
    EXPECT_EQ(reread->string("statusIconStyle.v1"), "cloud");
    EXPECT_EQ(reread->boolValue("cloudSyncEnabled"), false);
}

namespace {

// Whether another process takes the folder's lock, trying without blocking
// for five seconds: nothing in this process holds it any more.
bool anotherProcessTakesTheLock(const std::filesystem::path& folder) {
    // Opened read-only in the child: flock needs no write access, and the lock file here is
    // read-only.
    const std::string path = (folder / ".defaults.lock").string();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) ::_exit(2);
        // 10 ms between attempts: 500 attempts give five seconds for the suite to release any lock
        // it holds.
        const struct timespec pause { 0, 10'000'000 };
        for (int attempt = 0; attempt < 500; ++attempt) {
            // Exit 0 means the lock was taken, 1 means it stayed busy for all attempts, and 2
            // means the lock file could not be opened. The parent counts only 0 as success.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(0);
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// A lock file that opens for reading only (its mode, and for a root test run
// the thread's capability to override it dropped) still takes the lock; a
// change that succeeds or fails and the suite's removal leave it to other
// processes, whether the suite opened that lock file when it was opened or
// only now (it was opened in a read-only folder without one).
TEST(UserDefaults, ALockFileReadableOnlyLocksAndIsLeftToOtherProcessesOnEveryPath) {
    // change sets a key; changeOverAnUnreadableFile swaps the suite file for a FIFO so the write
    // fails after locking; removal deletes the domain.
    enum class Step { change, changeOverAnUnreadableFile, removal };
    struct Case {
        const char* name;
        // When true, the suite is opened while the folder is read-only and has no lock file, so
        // its first lock is taken only in the step below.
        bool openedWithoutLockFile;
        Step step;
        bool succeeds;
    } cases[] = {
        {"a change", false, Step::change, true},
        {"a change whose file cannot be read again", false, Step::changeOverAnUnreadableFile, false},
        {"the removal", false, Step::removal, true},
        {"a change, first lock", true, Step::change, true},
        {"a change whose file cannot be read again, first lock", true, Step::changeOverAnUnreadableFile, false},
        {"the removal, first lock", true, Step::removal, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("shared.json", "{\"k\": 1}");
        std::shared_ptr<UserDefaults> suite;
        // The ReadOnlyFolder is scoped to this block, so the folder is writable again before the
        // lock file is written below.
        if (c.openedWithoutLockFile) {
            brindleaf::testing::ReadOnlyFolder readOnlyFolder(dir.path());
            ASSERT_TRUE(readOnlyFolder.holds()) << "the folder could not be made read-only";
            suite = UserDefaults::open("shared", dir.path());
        }
        // Another writer made the lock file; here it opens for reading only.
        dir.write(".defaults.lock", "");
        brindleaf::testing::ReadOnlyFile readOnly(dir / ".defaults.lock");
        ASSERT_TRUE(readOnly.holds()) << "the lock file could not be made read-only";
        if (!suite) suite = UserDefaults::open("shared", dir.path());
        ASSERT_TRUE(suite);
        // Checks that merely opening leaves the lock free for other processes.
        ASSERT_TRUE(anotherProcessTakesTheLock(dir.path())) << "after opening";

        bool done = false;
        switch (c.step) {
        case Step::change:
            done = suite->set("k", 2);
            break;
        case Step::changeOverAnUnreadableFile:
            std::filesystem::remove(suite->filePath());
            // A FIFO with no writer. The step expects set to fail here, and the lock must still be
            // released on that failing path.
            ASSERT_EQ(::mkfifo(suite->filePath().c_str(), 0600), 0);
            done = suite->set("k", 2);
            std::filesystem::remove(suite->filePath());
            break;
        case Step::removal:
            done = suite->removePersistentDomain();
            break;
        }
        EXPECT_EQ(done, c.succeeds);
        // On every path, success or failure, the lock is released again afterwards.
        EXPECT_TRUE(anotherProcessTakesTheLock(dir.path()));
        if (c.step == Step::removal) {
            EXPECT_FALSE(std::filesystem::exists(suite->filePath()));
        }
        if (c.step == Step::change) {
            EXPECT_EQ(UserDefaults::open("shared", dir.path())->integer("k"), 2);
        }
    }
}

// flock refused, as on a network home without lock support: the failure is
// logged once over every retry and change, again only when it fails otherwise
// or once the lock was taken in between.
TEST(UserDefaults, ALockThatKeepsFailingIsLoggedOnceUntilItChanges) {
    CapturedLog log;
    // Shared with the lock lambda so the test can change its outcome between calls. Nonzero is the
    // errno to fail with, and 0 passes through to the real flock.
    auto refusal = std::make_shared<std::atomic<int>>(ENOLCK);
    // Fails like flock, returning -1 with errno set, for as long as refusal holds an error.
    const UserDefaults::LockFunction lock = [refusal](int fd, int operation) {
        if (const int error = refusal->load()) {
            errno = error;
            return -1;
        }
        return ::flock(fd, operation);
    };
    TempDir dir;
    // The empty braces leave the write function at its default while injecting the lock.
    auto suite = UserDefaults::open("nolock", dir.path(), {}, lock);
    ASSERT_TRUE(suite);
    EXPECT_FALSE(suite->set("a", 1));
    // Fifty failed retries with the same ENOLCK must add no log lines beyond the first.
    for (int retry = 0; retry < 50; ++retry) EXPECT_FALSE(suite->saveUnsavedChanges());
    EXPECT_FALSE(suite->set("b", 2));
    // A different error is logged once more. Setting 0 afterwards lets the next save succeed,
    // writing both "a" and "b".
    refusal->store(EIO);
    for (int retry = 0; retry < 5; ++retry) EXPECT_FALSE(suite->saveUnsavedChanges());
    refusal->store(0);
    EXPECT_TRUE(suite->saveUnsavedChanges());
    // After a successful lock, ENOLCK counts as new and is logged again, just once over the set,
    // retries and failed removal.
    refusal->store(ENOLCK);
    EXPECT_FALSE(suite->set("c", 3));
    for (int retry = 0; retry < 5; ++retry) EXPECT_FALSE(suite->saveUnsavedChanges());
    EXPECT_FALSE(suite->removePersistentDomain());

    EXPECT_EQ(log->messages(), (std::vector<std::string>{
                                   "defaults.lock.failed suite=nolock error=No locks available mode=read-only",
                                   "defaults.lock.failed suite=nolock error=Input/output error",
                                   "defaults.lock.failed suite=nolock error=No locks available",
                               }));
    auto reread = UserDefaults::open("nolock", dir.path());
    EXPECT_EQ(reread->integer("a"), 1);
    EXPECT_EQ(reread->integer("b"), 2);
    // "c" was set only after the last successful save, so it never reached the file.
    EXPECT_FALSE(reread->object("c"));
}
