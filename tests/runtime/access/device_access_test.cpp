/*
 * Tests for DeviceAccess, a service that sets up a first and a second password for one device and
 * keeps each as a salted derived record in a JSON document written through FileAccessStore. It
 * counts failed attempts per password, blocks after five, and keeps a time-limited login. Every
 * service built by the fixture shares one directory, a ManualClock and a listener counter, so
 * tests can move time and watch notifications. GatedDerivation holds derivations mid-flight so a
 * test can cancel, rewrite the document as another copy, or race a second setup before
 * verification finishes.
 */
#include "runtime/access/device_access.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/access/access_store.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace korvela {
namespace {

using test::await;

using test::failureOf;

using test::cheapDerivation;

// A derivation that waits until the test lets it go, so that the test can
// act while a setup or login is being verified.
class GatedDerivation {
public:
    // The returned lambda captures this, so the gate must outlive every service given it. Each
    // call counts itself in waiting_, then blocks until open() is called.
    PasswordDerivation derivation()
    {
        return [this](std::string_view password, std::string_view salt) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            // The predicate form rechecks open_, so a call arriving after open() passes straight
            // through and a spurious wakeup does not release a call early.
            opened_.wait(lock, [this] { return open_; });
            return cheapDerivation(password, salt);
        };
    }
    // Polls under the mutex while processing events, with qWaitFor's default timeout. It returns
    // false if fewer than count derivations have entered by then.
    bool waitUntilRunning(int count = 1)
    {
        return QTest::qWaitFor([&] {
            std::lock_guard lock(mutex_);
            return waiting_ >= count;
        });
    }
    // Opening is permanent: every later derivation runs without waiting.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Opening on destruction releases derivations a failed test never released, so their threads
    // do not stay blocked.
    ~GatedDerivation() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Counts calls that have entered derivation, including ones already released; it is never
    // decremented.
    int waiting_ = 0;
    bool open_ = false;
};

// Both passwords are 13 UTF-16 units, inside the 10 to 1024 range, and they differ, so setup
// accepts them.
const std::string kFirst = "первый-пароль";
const std::string kSecond = "второй-пароль";

class DeviceAccessTest : public ::testing::Test {
protected:
    // Every service and rewriteDocument use this one path, so they see each other's writes as
    // separate copies would.
    std::string directory() const { return root_.path().toStdString() + "/engine-next/access"; }
    std::string documentPath() const { return directory() + "/access.json"; }

    // Each listener key pairs this fixture with a new serial, so several services can register at
    // once. notifications_ counts callbacks from all of them together.
    std::shared_ptr<DeviceAccess> makeAccess(PasswordDerivation derivation = cheapDerivation,
                                             std::string deviceId = "node-a")
    {
        // The options carry clock_, so all time-based rules in these tests follow the manual clock
        // rather than real time.
        auto access = std::make_shared<DeviceAccess>([] { return std::string("client"); }, std::move(deviceId),
                                                     std::nullopt, [] { return nullptr; },
                                                     std::make_shared<FileAccessStore>(directory(), "access"),
                                                     DeviceAccessOptions{&clock_, std::move(derivation)});
        access->notifier().addListener({this, ++listenerSerial_}, [this] { ++notifications_; });
        return access;
    }

    std::shared_ptr<DeviceAccess> setUpDevice()
    {
        auto access = makeAccess();
        await(access->setup(kFirst, kSecond));
        return access;
    }

    json::object document() const
    {
        std::ifstream in(documentPath(), std::ios::binary);
        return decodeJson(std::string(std::istreambuf_iterator<char>(in), {})).as_object();
    }

    // Writes the document as another copy of the station would.
    void rewriteDocument(const std::function<void(json::object&)>& change)
    {
        // A separate store object stands for the other copy. The put must succeed against the text
        // just read, since nothing else writes between the read and the put.
        FileAccessStore other(directory(), "access");
        const std::optional<std::string> text = await(other.read());
        // With no document yet, the change starts from an empty object.
        json::object next = text ? decodeJson(*text).as_object() : json::object();
        change(next);
        ASSERT_TRUE(await(other.compareAndPut(text, encodeJson(next))));
    }

    json::object firstAttempts() const { return document().at("attempts").at("first").as_object(); }

    QTemporaryDir root_;
    ManualClock clock_;
    int notifications_ = 0;
    int listenerSerial_ = 0;
};

TEST_F(DeviceAccessTest, SetupAcceptsPasswordsOfTenTo1024Characters)
{
    struct Case {
        std::string first;
        const char* failure;
    };
    // Length is counted in UTF-16 units, not bytes. For example, "пароль123" is 15 bytes in UTF-8
    // but only 9 units, so it is refused, while the five emoji take 20 bytes and exactly 10 units.
    const std::vector<Case> cases = {
        {std::string(9, 'a'), "Пароль: от 10 до 1024 символов"},
        {std::string(10, 'a'), nullptr},
        {std::string(1024, 'a'), nullptr},
        {std::string(1025, 'a'), "Пароль: от 10 до 1024 символов"},
        // Counted in UTF-16 code units: five emoji are ten units.
        {"😀😀😀😀😀", nullptr},
        {"пароль123", "Пароль: от 10 до 1024 символов"},
        {kSecond, "Первый и второй пароли должны различаться"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.substr(0, 20));
        // Each case gets a fresh directory, because a document left by a passing case would make
        // the next setup fail as already configured. The swapped-out directory is deleted when
        // fresh goes out of scope.
        QTemporaryDir fresh;
        root_.swap(fresh);
        auto access = makeAccess();
        const std::string failure = failureOf(access->setup(c.first, kSecond));
        EXPECT_EQ(failure, c.failure ? c.failure : "ok");
        EXPECT_EQ(access->ready(), c.failure == nullptr);
        // A refused setup must leave no document behind.
        EXPECT_EQ(std::ifstream(documentPath()).good(), c.failure == nullptr);
    }
}

TEST_F(DeviceAccessTest, SetupWritesTheDocumentInItsOrderAndDoesNotLogIn)
{
    auto access = setUpDevice();
    EXPECT_TRUE(access->ready());
    EXPECT_FALSE(access->authenticated());
    EXPECT_EQ(access->generation(), 0);

    const json::object stored = document();
    std::vector<std::string> keys;
    for (const auto& entry : stored)
        keys.emplace_back(entry.key());
    // The key order is checked as well as the contents, so rewrites must keep keys in place.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "deviceId", "generation", "first", "second", "attempts",
                                              "pending", "consumed"}));
    EXPECT_EQ(stored.at("format"), "korvela-device-access/v1");
    EXPECT_EQ(stored.at("deviceId"), "node-a");
    for (const char* kind : {"first", "second"}) {
        const json::object& record = stored.at(kind).as_object();
        EXPECT_EQ(record.at("algorithm"), "pbkdf2-sha256-600000");
        // Each record decodes to a 32-byte salt and a 32-byte hash, and the two records must not
        // share a salt.
        EXPECT_EQ(base64Decode(record.at("salt").as_string()).size(), 32u);
        EXPECT_EQ(base64Decode(record.at("hash").as_string()).size(), 32u);
    }
    EXPECT_NE(stored.at("first").at("salt"), stored.at("second").at("salt"));

    // A second setup is refused both by the same service and by a new one that only reads the
    // stored document.
    EXPECT_EQ(failureOf(access->setup("другой-пароль-1", "другой-пароль-2")), "Пароли этого устройства уже настроены");
    auto otherCopy = makeAccess();
    EXPECT_EQ(failureOf(otherCopy->setup("другой-пароль-1", "другой-пароль-2")),
              "Пароли этого устройства уже настроены");
}

// This test runs the real derivation once to prove the stored hash is PBKDF2-SHA256 with 600 000
// iterations and a 32-byte output over the stored salt.
TEST_F(DeviceAccessTest, RealRecordsUse600000IterationsEndToEnd)
{
    auto access = makeAccess(standardPasswordDerivation);
    await(access->setup(kFirst, kSecond));
    const json::object stored = document();
    const json::object& record = stored.at("first").as_object();
    const std::string salt = base64Decode(record.at("salt").as_string());
    EXPECT_EQ(base64Decode(record.at("hash").as_string()), pbkdf2Sha256(kFirst, salt, 600'000, 32));

    await(access->login(kFirst));
    EXPECT_TRUE(access->authenticated());
}

TEST_F(DeviceAccessTest, WrongPasswordsAreCountedAndBlockForAMinute)
{
    auto access = setUpDevice();
    const int64_t start = clock_.nowMs();
    // The clock moves 1000 ms after each failure, so the fifth failure happens at start+4000. The
    // block therefore lasts until start+4000+60 000.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(failureOf(access->login("неверный-пароль")), "Неверный первый пароль");
        EXPECT_EQ(firstAttempts().at("count"), attempt);
        clock_.advance(1000);
    }
    EXPECT_EQ(firstAttempts().at("startMs"), start);
    EXPECT_EQ(firstAttempts().at("blockedUntilMs"), start + 4000 + 60'000);
    EXPECT_FALSE(access->authenticated());

    // Blocked: even the right password is refused and nothing is counted.
    EXPECT_EQ(failureOf(access->login(kFirst)), "Слишком много попыток. Повторите через минуту.");
    EXPECT_EQ(firstAttempts().at("count"), 5);

    // At exactly blockedUntilMs the block is over: the wrong password is counted again, and the
    // count restarts at 1 from the current time.
    clock_.set(start + 4000 + 60'000);
    EXPECT_EQ(failureOf(access->login("неверный-пароль")), "Неверный первый пароль");
    EXPECT_EQ(firstAttempts().at("count"), 1);
    EXPECT_EQ(firstAttempts().at("startMs"), clock_.nowMs());
    EXPECT_EQ(firstAttempts().at("blockedUntilMs"), 0);

    await(access->login(kFirst));
    EXPECT_TRUE(access->authenticated());
    // A successful login resets the counter to zero, clears the block and restarts the window at
    // the current time.
    EXPECT_EQ(firstAttempts(), (json::object{{"startMs", clock_.nowMs()}, {"count", 0}, {"blockedUntilMs", 0}}));
}

TEST_F(DeviceAccessTest, TheSecondPasswordConfirmsOnlyForALoggedInOperatorAndIsCountedOnItsOwn)
{
    auto access = setUpDevice();
    // Without the login nothing is checked and nothing is counted.
    EXPECT_EQ(failureOf(access->confirmSecond(kSecond)), "Требуется первый вход на этом устройстве");
    // A refusal caused by a missing login writes no counter for the second password.
    EXPECT_FALSE(document().at("attempts").as_object().contains("second"));

    await(access->login(kFirst));
    const auto secondAttempts = [&] { return document().at("attempts").at("second").as_object(); };
    // The first password is no second password.
    EXPECT_EQ(failureOf(access->confirmSecond(kFirst)), "Неверный второй пароль");
    // start is read at the time of the first wrong confirmation. The loop then adds four failures
    // at start+1000 through start+4000, which makes the fifth failure block until start+64 000.
    const int64_t start = clock_.nowMs();
    for (int attempt = 2; attempt <= 5; ++attempt) {
        clock_.advance(1000);
        EXPECT_EQ(failureOf(access->confirmSecond("неверный-пароль")), "Неверный второй пароль");
        EXPECT_EQ(secondAttempts().at("count"), attempt);
    }
    EXPECT_EQ(secondAttempts().at("blockedUntilMs"), start + 4000 + 60'000);
    EXPECT_FALSE(access->secondConfirmedAtMs());
    // The block is the second password's alone: the login stays and the
    // first password's counter is untouched.
    EXPECT_TRUE(access->authenticated());
    EXPECT_EQ(firstAttempts().at("count"), 0);
    EXPECT_EQ(failureOf(access->confirmSecond(kSecond)), "Слишком много попыток. Повторите через минуту.");
    EXPECT_EQ(secondAttempts().at("count"), 5);

    clock_.set(start + 4000 + 60'000);
    await(access->confirmSecond(kSecond));
    EXPECT_EQ(access->secondConfirmedAtMs(), clock_.nowMs());
    EXPECT_EQ(secondAttempts(), (json::object{{"startMs", clock_.nowMs()}, {"count", 0}, {"blockedUntilMs", 0}}));

    // A logout forgets the confirmation with the login.
    access->logout();
    EXPECT_FALSE(access->secondConfirmedAtMs());
    await(access->login(kFirst));
    EXPECT_FALSE(access->secondConfirmedAtMs());
}

// Four failures at one moment, then a fifth 60 000 ms later. Because it falls outside the window,
// it starts a new count of 1 instead of triggering the block.
TEST_F(DeviceAccessTest, FailuresOutsideTheWindowStartANewCount)
{
    auto access = setUpDevice();
    for (int attempt = 0; attempt < 4; ++attempt)
        EXPECT_EQ(failureOf(access->login("неверный-пароль")), "Неверный первый пароль");
    clock_.advance(60'000);
    EXPECT_EQ(failureOf(access->login("неверный-пароль")), "Неверный первый пароль");
    EXPECT_EQ(firstAttempts().at("count"), 1);
    EXPECT_EQ(firstAttempts().at("blockedUntilMs"), 0);
}

TEST_F(DeviceAccessTest, LoginWithoutPasswordsCountsNothing)
{
    auto access = makeAccess();
    // Without a document the login fails like a wrong password and creates no file.
    EXPECT_EQ(failureOf(access->login(kFirst)), "Неверный первый пароль");
    EXPECT_FALSE(std::ifstream(documentPath()).good());
    EXPECT_EQ(failureOf(access->requireFirst()), "Требуется первый вход на этом устройстве");
}

TEST_F(DeviceAccessTest, ALoginLastsOneHourAndTheRefreshNoticesTheEnd)
{
    auto access = setUpDevice();
    await(access->login(kFirst));
    await(access->requireFirst());
    // The login is still valid one millisecond before kLoginDurationMs has passed, and it ends
    // exactly at that duration.
    clock_.advance(DeviceAccess::kLoginDurationMs - 1);
    EXPECT_TRUE(access->authenticated());

    clock_.advance(1);
    EXPECT_FALSE(access->authenticated());
    const int before = notifications_;
    // No call is made here, so the notification can only come from the service noticing the expiry
    // on its own, within 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifications_ > before; }, 5000));
    // Logged out, not merely expired: the login does not come back.
    clock_.advance(-10);
    EXPECT_FALSE(access->authenticated());
    EXPECT_EQ(failureOf(access->requireFirst()), "Требуется первый вход на этом устройстве");
}

TEST_F(DeviceAccessTest, AGenerationRaisedByAnotherCopyLogsThisOneOut)
{
    auto access = setUpDevice();
    await(access->login(kFirst));
    const int before = notifications_;
    // Only the generation changes; the records stay valid, so a new login succeeds and takes on
    // generation 1.
    rewriteDocument([](json::object& document) { document["generation"] = 1; });

    EXPECT_TRUE(QTest::qWaitFor([&] { return !access->authenticated() && notifications_ > before; }, 5000));
    await(access->login(kFirst));
    EXPECT_EQ(access->generation(), 1);
    EXPECT_TRUE(access->authenticated());
}

TEST_F(DeviceAccessTest, LoadRefusesDocumentsOfAnotherDeviceOrDamaged)
{
    auto access = setUpDevice();
    await(access->login(kFirst));
    const json::object good = document();
    struct Case {
        const char* name;
        std::function<void(json::object&)> damage;
    };
    const std::vector<Case> cases = {
        {"another node", [](json::object& d) { d["deviceId"] = "node-b"; }},
        {"another format", [](json::object& d) { d["format"] = "korvela-device-access/v2"; }},
        {"negative generation", [](json::object& d) { d["generation"] = -1; }},
        {"real generation", [](json::object& d) { d["generation"] = 0.0; }},
        {"missing second record", [](json::object& d) { d.erase("second"); }},
        {"first record not an object", [](json::object& d) { d["first"] = "hash"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewriteDocument([&](json::object& d) {
            d = good;
            c.damage(d);
        });
        // Every damaged case is refused with the same message, and the login is lost.
        EXPECT_EQ(failureOf(access->load()), "Хранилище относится к другому устройству или повреждено");
        EXPECT_FALSE(access->authenticated());
    }

    // Text that is not JSON at all surfaces as the decoder's own error, not as the device message.
    std::ofstream(documentPath(), std::ios::trunc) << "[1, 2";
    EXPECT_EQ(failureOf(access->load()), "Invalid JSON");
}

TEST_F(DeviceAccessTest, RewritingKeepsUnknownKeysInPlaceAndAppendsNewOnes)
{
    auto access = setUpDevice();
    rewriteDocument([](json::object& d) {
        // object::erase moves the last key into the gap, so rebuild instead.
        json::object kept;
        for (const auto& entry : d)
            if (entry.key() != "attempts")
                kept[entry.key()] = entry.value();
        kept["lastReset"] = json::object{{"kind", "first"}};
        d = std::move(kept);
    });
    // The failed login rewrites the document. Keys it knows keep their places, the unknown
    // "lastReset" stays where it was, and "attempts", which had been removed, is added at the end.
    EXPECT_EQ(failureOf(access->login("неверный-пароль")), "Неверный первый пароль");
    std::vector<std::string> keys;
    for (const auto& entry : document())
        keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "deviceId", "generation", "first", "second", "pending",
                                              "consumed", "lastReset", "attempts"}));
}

TEST_F(DeviceAccessTest, CancellingARunningLoginDropsItsResult)
{
    auto access = setUpDevice();
    // The state text taken after setup is the baseline; the cancelled login must leave exactly
    // this behind.
    const std::string before = *access->stateText();
    GatedDerivation gate;
    auto gated = makeAccess(gate.derivation());
    QCoro::Task<void> login = gated->login(kFirst);
    ASSERT_TRUE(gate.waitUntilRunning());
    EXPECT_TRUE(gated->busy());
    // A second login during the running one is refused at once rather than queued.
    EXPECT_EQ(failureOf(gated->login(kFirst)), "Дождитесь завершения проверки доступа");

    // Cancelling happens while the derivation is still held, so its result arrives after the
    // cancel and is dropped.
    gated->cancelPending();
    gate.open();
    EXPECT_EQ(failureOf(std::move(login)), "Проверка доступа отменена");
    EXPECT_FALSE(gated->authenticated());
    EXPECT_FALSE(gated->busy());
    EXPECT_EQ(*gated->stateText(), before);

    await(gated->login(kFirst));
    EXPECT_TRUE(gated->authenticated());
}

TEST_F(DeviceAccessTest, ADocumentChangedDuringALoginEndsIt)
{
    auto access = setUpDevice();
    GatedDerivation gate;
    auto gated = makeAccess(gate.derivation());
    QCoro::Task<void> login = gated->login(kFirst);
    ASSERT_TRUE(gate.waitUntilRunning());
    // The document changes under the held login. When the login resumes, it refuses because the
    // stored state is no longer the one it read.
    rewriteDocument([](json::object& d) { d["pending"] = json::object{{"first", json::object()}}; });
    gate.open();
    EXPECT_EQ(failureOf(std::move(login)), "Доступ изменён. Повторите вход.");
    EXPECT_FALSE(gated->authenticated());
}

TEST_F(DeviceAccessTest, ASetupRacedByAnotherCopyWritesNothing)
{
    GatedDerivation gate;
    auto slow = makeAccess(gate.derivation());
    QCoro::Task<void> setup = slow->setup(kFirst, kSecond);
    // Setup derives both records at the same time, so two calls must be waiting at the gate.
    ASSERT_TRUE(gate.waitUntilRunning(2)) << "both records are derived at once";

    // The fast copy finishes a whole setup while the slow one is held. The slow copy's later put
    // then loses its compare and writes nothing.
    auto fast = setUpDevice();
    const json::object written = document();
    gate.open();
    EXPECT_EQ(failureOf(std::move(setup)), "Доступ изменён другой копией приложения. Повторите действие.");
    EXPECT_EQ(document(), written);
}

TEST_F(DeviceAccessTest, ADisposedServiceRefusesEverything)
{
    auto access = setUpDevice();
    await(access->login(kFirst));
    // After dispose, load reports closure, login reports busy, and the notifier throws StateError
    // on new listeners.
    access->dispose();
    EXPECT_FALSE(access->authenticated());
    EXPECT_EQ(failureOf(access->load()), "Access service closed");
    EXPECT_EQ(failureOf(access->login(kFirst)), "Дождитесь завершения проверки доступа");
    EXPECT_THROW(access->notifier().addListener({this, 99}, [] {}), StateError);
}

TEST_F(DeviceAccessTest, MalformedRecordsNeverMatch)
{
    auto access = makeAccess();
    // A record made by passwordHash matches its own password and no other.
    const json::object record = await(access->passwordHash(kFirst));
    EXPECT_TRUE(await(access->passwordMatches(kFirst, record)));
    EXPECT_FALSE(await(access->passwordMatches(kSecond, record)));

    // 31 bytes is one short of the 32 that salts and hashes must have.
    const std::string shortBytes = base64Encode(std::string(31, 'x'));
    struct Case {
        const char* name;
        std::function<void(json::object&)> change;
    };
    const std::vector<Case> cases = {
        {"31-byte salt", [&](json::object& r) { r["salt"] = shortBytes; }},
        {"31-byte hash", [&](json::object& r) { r["hash"] = shortBytes; }},
        {"hash not text", [](json::object& r) { r["hash"] = 7; }},
        {"salt missing", [](json::object& r) { r.erase("salt"); }},
        {"malformed Base64", [](json::object& r) { r["hash"] = "not base64!"; }},
        {"another algorithm", [](json::object& r) { r["algorithm"] = "pbkdf2-sha256-1"; }},
    };
    for (const Case& c : cases) {
        json::object changed = record;
        c.change(changed);
        EXPECT_FALSE(await(access->passwordMatches(kFirst, changed))) << c.name;
    }
    // A value that is not an object never matches.
    EXPECT_FALSE(await(access->passwordMatches(kFirst, json::value("record"))));

    const std::string longest(1024, 'p');
    const std::string tooLong(1025, 'p');
    EXPECT_TRUE(await(access->passwordMatches(longest, await(access->passwordHash(longest)))));
    // passwordHash still returns a record for a 1025-character password, but passwordMatches
    // refuses it, so the length limit also holds when matching.
    EXPECT_FALSE(await(access->passwordMatches(tooLong, await(access->passwordHash(tooLong)))));
}

} // namespace
} // namespace korvela
