/*
 * Tests the client vault through the same MethodChannel the app uses. The handler from
 * clientVaultHandler serves read, put and compareAndPut on a map of text values kept under the
 * root's vault directory as a 32-byte key file, a sealed content file and a lock file. The Vault
 * fixture connects a channel to a throwaway root. It offers calls that either return a reply or
 * capture a ChannelFailure as "code: message", plus direct reads and overwrites of the files so
 * tests can damage them. Other tests drive ClientVault objects from two forked processes, hold the
 * lock file with flock, and check modes, call order and removal of leftover temporaries.
 */
#include "host/client_vault.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvela;
using korvela::test::await;

namespace {

// The vault as the main window's App reaches it: over its channel, with a
// throwaway application-data directory.
struct Vault {
    QTemporaryDir root;
    MethodChannel channel{host::ClientVault::kChannel};
    std::string directory = host::ClientVault::directoryUnder(root.path().toStdString());

    // The handler is installed at construction, so every call goes through the channel's host side
    // exactly as the app's would.
    Vault() { channel.setHostHandler(host::clientVaultHandler(root.path().toStdString())); }

    // Blocks until the host replies; a refusal surfaces as a thrown ChannelFailure.
    json::value call(const std::string& method, json::value arguments = nullptr)
    {
        return await(channel.invokeHost(method, std::move(arguments)));
    }
    // Returns "replied" on success so that a test expecting a failure compares unequal instead of
    // passing.
    std::string failure(const std::string& method, json::value arguments = nullptr)
    {
        try {
            call(method, std::move(arguments));
        } catch (const ChannelFailure& failure) {
            return failure.code() + ": " + failure.what();
        }
        return "replied";
    }
    // Hidden is included so dot-prefixed temporaries show up in the listing.
    QStringList files() const { return QDir(QString::fromStdString(directory)).entryList(QDir::Files | QDir::Hidden); }
    std::string path(const char* name) const { return directory + "/" + name; }
    std::string bytes(const char* name) const
    {
        QFile file(QString::fromStdString(path(name)));
        // A missing file reads as an empty string, so comparisons against earlier bytes then fail.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    void overwrite(const char* name, const std::string& content) const
    {
        QFile file(QString::fromStdString(path(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.data(), qint64(content.size()));
    }
};

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Keeps only the permission bits. If stat fails, the zero-initialised struct yields 0.
    return status.st_mode & 0777;
}

// Without expected, compareAndPut stores only while the key is absent; with it, only while the
// stored value equals it.
json::object entry(const char* key, const char* value, std::optional<const char*> expected = std::nullopt)
{
    json::object arguments{{"key", key}, {"value", value}};
    if (expected)
        arguments["expected"] = *expected;
    return arguments;
}

// The full text a failure carries for any store that cannot be read or reached, as built by
// failure().
const std::string kUnavailable = "vault: Защищённое хранилище клиента недоступно";

} // namespace

TEST(ClientVault, ANewVaultIsEmptyAndOnlyLocked)
{
    Vault vault;
    // A first read creates only the lock file. No key or content file appears until a write.
    EXPECT_EQ(vault.call("read"), json::value(json::object{}));
    EXPECT_EQ(vault.files(), QStringList{"vault.lock"});
    EXPECT_EQ(modeOf(vault.directory), 0700u);
    EXPECT_EQ(modeOf(vault.path("vault.lock")), 0600u);
}

TEST(ClientVault, PutsAndComparesEntries)
{
    Vault vault;
    EXPECT_EQ(vault.call("compareAndPut", entry("token", "a")), json::value(true));
    EXPECT_EQ(vault.call("compareAndPut", entry("token", "a")), json::value(false)) << "only stored while absent";
    // "a" is stored and matches, so "b" replaces it. The next call then expects "a" against "b"
    // and loses.
    EXPECT_EQ(vault.call("compareAndPut", entry("token", "b", "a")), json::value(true));
    const std::string before = vault.bytes("vault.enc");
    EXPECT_EQ(vault.call("compareAndPut", entry("token", "c", "a")), json::value(false));
    EXPECT_EQ(vault.bytes("vault.enc"), before) << "a lost comparison writes nothing";
    // An "expected" that is not text counts as absent.
    json::object odd = entry("token", "d");
    odd["expected"] = 5;
    // The key exists, so a comparison treated as "absent" loses.
    EXPECT_EQ(vault.call("compareAndPut", odd), json::value(false));

    vault.call("put", entry("user", "операторы"));
    EXPECT_EQ(encodeJson(vault.call("read")), R"({"token":"b","user":"операторы"})");
    EXPECT_EQ(modeOf(vault.path("vault.key")), 0600u);
    EXPECT_EQ(modeOf(vault.path("vault.enc")), 0600u);
    // The key file holds exactly 32 bytes.
    EXPECT_EQ(vault.bytes("vault.key").size(), 32u);
    EXPECT_EQ(vault.bytes("vault.enc").find("операторы"), std::string::npos) << "the content is sealed";
}

TEST(ClientVault, RefusesCallsItDoesNotKnow)
{
    Vault vault;
    struct Case {
        const char* method;
        json::value arguments;
    };
    // Wrong value type, missing value, an extra field, array arguments, missing key, and an
    // unknown method. Each must be refused with the not-implemented code as its prefix.
    const Case cases[] = {
        {"put", json::object{{"key", "k"}, {"value", 5}}},
        {"put", json::object{{"key", "k"}}},
        {"put", json::object{{"key", "k"}, {"value", "v"}, {"note", true}}},
        {"put", json::array{"k", "v"}},
        {"compareAndPut", json::object{{"value", "v"}}},
        {"delete", json::object{{"key", "k"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vault.failure(c.method, c.arguments).rfind(kNotImplementedCode, 0), 0u) << c.method;
}

TEST(ClientVault, DamageMakesItUnavailable)
{
    struct Case {
        const char* name;
        std::function<void(Vault&)> damage;
    };
    const Case cases[] = {
        {"one byte of the content flipped",
         [](Vault& v) {
             std::string box = v.bytes("vault.enc");
             box[box.size() / 2] ^= 0x01;
             v.overwrite("vault.enc", box);
         }},
        {"a key of the wrong length", [](Vault& v) { v.overwrite("vault.key", std::string(31, 'k')); }},
        {"the key removed", [](Vault& v) { ::unlink(v.path("vault.key").c_str()); }},
        {"content cut short", [](Vault& v) { v.overwrite("vault.enc", v.bytes("vault.enc").substr(0, 20)); }},
    };
    // Each case damages a fresh vault, so no damage carries over, and both read and put must then
    // refuse.
    for (const Case& c : cases) {
        Vault vault;
        vault.call("put", entry("k", "v"));
        c.damage(vault);
        EXPECT_EQ(vault.failure("read"), kUnavailable) << c.name;
        EXPECT_EQ(vault.failure("put", entry("k", "w")), kUnavailable) << c.name;
    }
    Vault unreachable;
    // A root that cannot be created is refused the same way as damage.
    unreachable.channel.setHostHandler(host::clientVaultHandler("/proc/no-such-place"));
    EXPECT_EQ(unreachable.failure("read"), kUnavailable);
}

TEST(ClientVault, EveryWriteUsesAFreshNonce)
{
    Vault vault;
    vault.call("put", entry("k", "v"));
    const std::string first = vault.bytes("vault.enc");
    vault.call("put", entry("k", "v"));
    EXPECT_NE(vault.bytes("vault.enc"), first);
    // Equal size with different bytes for identical content shows each write seals under a new
    // nonce without changing the layout.
    EXPECT_EQ(vault.bytes("vault.enc").size(), first.size());
}

TEST(ClientVault, TwoProcessesCountWithoutLosingAStep)
{
    Vault vault;
    const std::string root = vault.root.path().toStdString();
    constexpr int kSteps = 40;
    // Each process adds one to a shared counter by compare-and-put, retrying a lost race.
    const auto count = [&] {
        // Each process opens its own ClientVault on the shared root, so the processes share only
        // the files and the lock.
        const host::ClientVault store(root);
        for (int done = 0; done < kSteps;) {
            const json::value entries = store.call("read", nullptr);
            const json::value* current = entries.as_object().if_contains("count");
            const std::string seen = current ? std::string(current->as_string()) : std::string();
            // Counts are stored as text; an absent key starts at "1", and otherwise the stored
            // number plus one is written.
            json::object arguments{{"key", "count"}, {"value", std::to_string(seen.empty() ? 1 : std::stoi(seen) + 1)}};
            if (current)
                arguments["expected"] = seen;
            // A lost race returns false without counting and the loop reads again, so each process
            // completes exactly 40 increments.
            if (store.call("compareAndPut", arguments).as_bool())
                ++done;
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, skipping the test framework's teardown, and reports any
    // exception as status 1.
    if (child == 0) {
        try {
            count();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    count();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Two processes of 40 steps each must leave "80".
    EXPECT_EQ(vault.call("read").at("count"), json::value(std::to_string(2 * kSteps)));
}

// A value whose sealed content read() would refuse is never written: the
// vault keeps its content and stays usable.
TEST(ClientVault, RefusesContentItCouldNotReadBack)
{
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"17 MiB of text", std::string(17 * 1024 * 1024, 'x')},
        // Six bytes each once escaped in the JSON text.
        {"3 MiB of control characters", std::string(3 * 1024 * 1024, '\x01')},
    };
    // The first value is 17 MiB of text. The second becomes 18 MiB once each character is escaped
    // to six bytes.
    for (const auto& oversized : cases) {
        Vault vault;
        vault.call("put", entry("token", "kept"));
        const std::string before = vault.bytes("vault.enc");
        EXPECT_EQ(vault.failure("put", json::object{{"key", "big"}, {"value", oversized.value}}), kUnavailable)
            << oversized.what;
        EXPECT_EQ(vault.failure("compareAndPut", json::object{{"key", "big"}, {"value", oversized.value}}),
                  kUnavailable)
            << oversized.what;
        // Neither refused call may touch the stored content, and the vault must still compare, put
        // and read normally afterwards.
        EXPECT_EQ(vault.bytes("vault.enc"), before) << oversized.what;
        EXPECT_EQ(vault.call("compareAndPut", entry("token", "next", "kept")), json::value(true)) << oversized.what;
        EXPECT_EQ(encodeJson(vault.call("read")), R"({"token":"next"})") << oversized.what;
        EXPECT_EQ(vault.files(), (QStringList{"vault.enc", "vault.key", "vault.lock"})) << "no temporary left";
    }
}

// Calls made back to back run in the order they were made, and the last
// put is what stays.
TEST(ClientVault, CallsRunInTheOrderTheyWereMade)
{
    Vault vault;
    // Workers in a pool reorder such a burst only now and then: several
    // bursts make a reordering show.
    constexpr int kBursts = 5;
    constexpr int kPuts = 24;
    for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<QCoro::Task<json::value>> calls;
        for (int put = 0; put < kPuts; ++put)
            calls.push_back(vault.channel.invokeHost("put", entry("k", std::to_string(put).c_str())));
        QCoro::Task<json::value> reading = vault.channel.invokeHost("read", nullptr);
        for (auto& call : calls)
            await(std::move(call));
        // The read was issued after every put, so it must see the value of the last put, "23".
        EXPECT_EQ(await(std::move(reading)).at("k"), json::value(std::to_string(kPuts - 1))) << "burst " << burst;
    }
}

// Calls that wait for another process's lock keep to the vault's own
// worker: the window's background work (password derivations) goes on.
TEST(ClientVault, WaitingForTheLockHoldsUpNoOtherWork)
{
    Vault vault;
    vault.call("put", entry("k", "before"));
    // A lock of another open file description: held as another process would.
    const int other = ::open(vault.path("vault.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::vector<QCoro::Task<json::value>> waiting;
    // Twice the global pool's thread count. If vault calls waited on pool threads, every thread
    // would be blocked and the work below could not run.
    for (int call = 0; call < 2 * QThreadPool::globalInstance()->maxThreadCount(); ++call)
        waiting.push_back(vault.channel.invokeHost("put", entry("k", "after")));
    // The channel hands calls over on a later turn of the event loop: the
    // vault's work is queued before the other work.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QFuture<int> otherWork = QtConcurrent::run([] { return 42; });
    // Bounded only so that the old fault fails instead of hanging.
    EXPECT_TRUE(QTest::qWaitFor([&] { return otherWork.isFinished(); }, 30000));
    ::flock(other, LOCK_UN);
    ::close(other);
    for (auto& call : waiting)
        await(std::move(call));
    // Once the lock is released, every queued put completes and the final value is "after".
    EXPECT_EQ(vault.call("read").at("k"), json::value("after"));
}

TEST(ClientVault, MakesTheMissingDirectoriesAboveIt)
{
    QTemporaryDir base;
    const std::string root = base.path().toStdString() + "/home/.local/share/korvela/station";
    MethodChannel channel{host::ClientVault::kChannel};
    channel.setHostHandler(host::clientVaultHandler(root));
    await(channel.invokeHost("put", entry("k", "v")));
    EXPECT_EQ(await(channel.invokeHost("read", nullptr)).at("k"), json::value("v"));
    // Each missing level, including the intermediate "home", must be created with mode 0700.
    for (const std::string& directory : {base.path().toStdString() + "/home", root, host::ClientVault::directoryUnder(root)})
        EXPECT_EQ(modeOf(directory), 0700u) << directory;
}

// A write killed before its rename leaves its temporary file; the next call
// clears such files under the lock, and only such files.
TEST(ClientVault, ClearsTemporariesAKilledWriteLeft)
{
    Vault vault;
    vault.call("put", entry("k", "v"));
    // Leftovers are a dot, the file name, a dash and sixteen lowercase hex digits. The unrelated
    // names break that pattern by suffix, name or letter case, and must survive.
    const char* const leftovers[] = {".vault.enc-0123456789abcdef", ".vault.key-fedcba9876543210"};
    const char* const unrelated[] = {".vault.enc-notatemporary", "vault.enc.bak", ".vault.enc-0123456789ABCDEF"};
    for (const char* name : leftovers)
        vault.overwrite(name, "partial");
    for (const char* name : unrelated)
        vault.overwrite(name, "kept");
    // Any call works as the trigger; a read must both clear the leftovers and still return the
    // stored entry.
    EXPECT_EQ(vault.call("read").at("k"), json::value("v"));
    for (const char* name : leftovers)
        EXPECT_FALSE(QFile::exists(QString::fromStdString(vault.path(name)))) << name;
    for (const char* name : unrelated)
        EXPECT_TRUE(QFile::exists(QString::fromStdString(vault.path(name)))) << name;
}
