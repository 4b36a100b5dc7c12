#pragma once

#include "core/crypto.h"
#include "platform/preferences.h"
#include "runtime/engine/engine.h"
#include "runtime/history/historian.h"
#include "runtime/access/password_record.h"
#include "scenario/package.h"
#include "scenario/publishing.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela::test {

// A package of `scenario` signed through the publishing helpers with the
// development root, for company "acme".
inline std::string signedPackage(const json::object& scenario)
{
    const std::string companySeed = sha256("engine test company");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, 4'000'000'000, std::nullopt}, developmentRootSeed());
    return packageBytes(certificate, encodeJson(scenario), companySeed);
}

inline std::shared_ptr<const ScenarioPackage> openedPackage(const json::object& scenario)
{
    return std::make_shared<const ScenarioPackage>(ScenarioPackage::openNow(signedPackage(scenario)));
}

// One station on disk: memory preferences, a manual clock, a throwaway
// support directory and a cheap password derivation.
struct EngineStation {
    QTemporaryDir directory;
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    ManualClock clock{1'700'000'000'000};

    std::unique_ptr<Engine> open(std::shared_ptr<Historian> historian = nullptr)
    {
        EngineEnvironment environment;
        environment.preferences = preferences;
        environment.clock = &clock;
        environment.supportDirectory = directory.path().toStdString();
        environment.passwordDerivation = cheapDerivation;
        environment.historian = std::move(historian);
        return await(Engine::open(environment));
    }

    // A SQLite historian in the station's directory, on its clock.
    std::shared_ptr<Historian> sqliteHistorian()
    {
        HistorianSettings settings;
        settings.sqlitePath = directory.filePath("history/history.sqlite").toStdString();
        return std::make_shared<Historian>(settings, clock);
    }

    static constexpr const char* kSecondPassword = "second-password";

    static void logIn(Engine& engine)
    {
        auto access = await(engine.access());
        if (!access->ready())
            await(access->setup("first-password", kSecondPassword));
        await(access->login("first-password"));
        ASSERT_TRUE(engine.authenticated());
    }

    // Runs the action as an operator does: confirmed with the second password.
    static json::object confirmedExecute(Engine& engine, const std::string& actionId)
    {
        const std::string confirmation = await(engine.confirmCommand(actionId, kSecondPassword));
        return await(engine.executeConfirmed(actionId, confirmation));
    }
};

} // namespace korvela::test
