// The engine's device control session and what the access service takes
// from it.
#include "runtime/engine/engine.h"

#include "core/errors.h"
#include "runtime/control/device_identity.h"
#include "support/registry_packets.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::await;

using test::cheapDerivation;

using test::failureOf;

// Each test gets its own temporary directory, manual clock and in-memory preferences. Calling
// openEngine twice within a test opens a second engine on the same files, like a later window of
// the same station.
class EngineControlTest : public ::testing::Test {
protected:
    std::unique_ptr<Engine> openEngine()
    {
        return await(Engine::open({preferences_, &clock_, directory_.path().toStdString(), cheapDerivation}));
    }

    // Writes "<dir>/engine-next/<name>/private.json", limiting the folder and file to owner
    // permissions, so the engine reads a store planted under those permissions.
    void writeStore(const std::string& name, const std::string& text)
    {
        const QString folder = directory_.path() + "/engine-next/" + QString::fromStdString(name);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(folder + "/private.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QTemporaryDir directory_;
    ManualClock clock_;
    std::shared_ptr<MemoryPreferences> preferences_ = std::make_shared<MemoryPreferences>();
};

TEST_F(EngineControlTest, ConcurrentCallersShareOneSessionAndTheAccessServiceGetsItsKey)
{
    auto engine = openEngine();
    auto first = engine->control();
    auto second = engine->control();
    // Both futures are requested before either is awaited. The equal pointers therefore show that
    // concurrent callers share one session instead of each starting their own.
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    EXPECT_EQ(a, b);
    // The session's identity uses the engine's local node id as its device id.
    EXPECT_EQ(a->identity().deviceId(), engine->localNodeId());
    EXPECT_EQ(a->enrollmentState(), "unconfigured");

    const auto access = await(engine->access());
    EXPECT_EQ(access->devicePublicKey(), a->identity().devicePublicKey());
    // No binding yet: recovery is not configured.
    await(access->setup("first-password", "second-password"));
    EXPECT_THROW(access->recoveryBinding(), UnsupportedError);

    // A later window of the same station finds the same identity.
    auto again = openEngine();
    EXPECT_EQ(await(again->control())->identity().devicePublicKey(), a->identity().devicePublicKey());
}

TEST_F(EngineControlTest, AFailedLoadIsRetriedButABrokenIdentityStays)
{
    auto engine = openEngine();
    // A control state naming another device makes control() fail. Rewriting it with this engine's
    // id makes the next call on the same engine yield "ok", so a failed load is not remembered.
    writeStore("device-control", R"({"format":"korvela-device-control-state/v1","deviceId":"another"})");
    EXPECT_EQ(failureOf(engine->control()), "Состояние реестра относится к другому устройству");
    // The access service is created without a key when the session fails.
    EXPECT_EQ(await(engine->access())->devicePublicKey(), std::nullopt);
    writeStore("device-control", "{\"format\":\"korvela-device-control-state/v1\",\"deviceId\":\""
                                     + engine->localNodeId() + "\"}");
    EXPECT_EQ(failureOf(engine->control()), "ok");

    // On a fresh engine, an identity naming another installation fails. Replacing it with "{}"
    // still gives the same message, so the broken identity result stays once reached.
    auto broken = openEngine();
    writeStore("device-identity", R"({"format":"korvela-device-identity/v1","deviceId":"another"})");
    EXPECT_THAT(failureOf(broken->control()), testing::HasSubstr("Идентичность относится к другой установке"));
    writeStore("device-identity", "{}");
    EXPECT_THAT(failureOf(broken->control()), testing::HasSubstr("Идентичность относится к другой установке"));
}

} // namespace
} // namespace korvela
