// Commands confirmed with the second password: the engine refuses every
// command that is not exempt unless the owner issued a confirmation for it.
#include "core/errors.h"
#include "engine_station.h"
#include "runtime/commands/action_intent.h"
#include "runtime/history/historian.h"
#include "runtime/sources/live_sources.h"

#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;
using korvela::test::failureOf;

namespace {

// The refusal expected whenever an action that needs confirmation arrives without a valid, unspent
// confirmation issued for it.
constexpr const char* kNotConfirmed = "Команда не подтверждена вторым паролем";

// Declares an operator action that sends "test.echo" with the fixed value {"message":"ping"}.
// "requiresConfirmation" is written only when an argument is given, so a call without one
// exercises the default. Passing false marks the action exempt.
json::object echoAction(std::optional<bool> requiresConfirmation = std::nullopt)
{
    json::object action{{"capability", "command"}, {"action", "test.echo"}, {"ttlSeconds", 5},
                        {"permission", "operator"}, {"retained", false},       {"ackRequired", true},
                        {"resultRequired", true},   {"value", json::object{{"message", "ping"}}}};
    if (requiresConfirmation)
        action["requiresConfirmation"] = *requiresConfirmation;
    return action;
}

// The sources fixture with a second action the scenario exempts.
json::object scenarioWithExemptAction()
{
    // Starts from the shared sources fixture and adds "ping", a copy of echo marked exempt. The
    // server role's "sim" driver gets an actions list naming both ids, so both actions have a
    // driver to run them.
    json::object scenario = decodeJson(test::readFixture("sources/scenario.json")).as_object();
    scenario["actions"].as_object()["ping"] = echoAction(false);
    json::object& sim = scenario["roles"].as_object()["server"].as_object()["drivers"].as_object()["sim"].as_object();
    sim["actions"] = json::array{"echo", "ping"};
    return scenario;
}

// A station set to the server role, logged in, with the exempt-action scenario applied. The order
// matters: the role preference is read when the engine opens, and apply is refused before a login.
struct CommandStation : test::EngineStation {
    std::unique_ptr<Engine> engine;

    CommandStation()
    {
        preferences->set("engine.role", "server");
        engine = open();
        logIn(*engine);
        await(engine->apply(test::openedPackage(scenarioWithExemptAction())));
    }

    // Returns the confirmation token that runWith later presents for the same action. It defaults
    // to the station's second password.
    std::string confirm(const std::string& actionId, const std::string& password = kSecondPassword)
    {
        return await(engine->confirmCommand(actionId, password));
    }
    // Folds both outcomes into one string: the result status ("ok") on success, or the error
    // message on refusal. This lets success and each refusal be checked with the same EXPECT_EQ.
    std::string runWith(const std::string& actionId, const std::string& confirmation)
    {
        try {
            const json::object answer = await(engine->executeConfirmed(actionId, confirmation));
            return std::string(answer.at("result").at("status").as_string());
        } catch (const Error& error) {
            return error.message();
        }
    }
};

} // namespace

TEST(EngineCommands, ACommandRunsOnlyWithAConfirmationIssuedForIt)
{
    CommandStation station;
    Engine& engine = *station.engine;
    ASSERT_TRUE(engine.canExecute("echo"));

    // Plain execute carries no confirmation, so it is refused exactly like an empty one.
    EXPECT_EQ(failureOf(engine.execute("echo")), kNotConfirmed);
    EXPECT_EQ(station.runWith("echo", ""), kNotConfirmed);
    EXPECT_EQ(station.runWith("ping", ""), "ok") << "declared as needing no confirmation";
    // A well-formed token of 32 hex digits that the engine never issued is refused. Only issued
    // tokens count.
    EXPECT_EQ(station.runWith("echo", "0123456789abcdef0123456789abcdef"), kNotConfirmed) << "a guessed confirmation";
    EXPECT_EQ(failureOf(engine.confirmCommand("echo", "first-password")), "Неверный второй пароль");
    EXPECT_EQ(failureOf(engine.confirmCommand("missing", station.kSecondPassword)), "Доступ к команде не подтверждён");

    // A correct second password yields a token that runs echo once. The second use of the same
    // token is refused, so each token is single-use.
    const std::string confirmation = station.confirm("echo");
    EXPECT_EQ(station.runWith("echo", confirmation), "ok");
    EXPECT_EQ(station.runWith("echo", confirmation), kNotConfirmed) << "spent";

    // A confirmation holds for its own action only, and is spent by the try.
    const std::string forEcho = station.confirm("echo");
    EXPECT_EQ(station.runWith("ping", forEcho), "ok") << "ping is exempt anyway";
    EXPECT_EQ(station.runWith("echo", forEcho), "ok") << "an exempt action spends nothing";
}

// Each token is issued just before one lapse: two minutes of clock time, reapplying the scenario,
// or a logout followed by a new login. Any one of these voids an unspent token.
TEST(EngineCommands, AConfirmationLapsesWithItsTimeTheLoginAndTheScenario)
{
    CommandStation station;
    Engine& engine = *station.engine;

    const std::string late = station.confirm("echo");
    // 120'000 ms later the token no longer works, so its life is shorter than two minutes.
    station.clock.advance(120'000);
    EXPECT_EQ(station.runWith("echo", late), kNotConfirmed);

    const std::string beforeApply = station.confirm("echo");
    // Reapplying the very same scenario is enough to void the token.
    await(engine.apply(test::openedPackage(scenarioWithExemptAction())));
    EXPECT_EQ(station.runWith("echo", beforeApply), kNotConfirmed);

    const std::string beforeLogout = station.confirm("echo");
    engine.boundAccess()->logout();
    test::EngineStation::logIn(engine);
    EXPECT_EQ(station.runWith("echo", beforeLogout), kNotConfirmed);
}

// Five wrong second passwords block confirmations, so the sixth attempt is refused even with the
// right password. The first login stays authenticated, so the block touches confirmations only. It
// lifts after 60'000 ms.
TEST(EngineCommands, TooManyWrongSecondPasswordsBlockConfirmations)
{
    CommandStation station;
    Engine& engine = *station.engine;
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(failureOf(engine.confirmCommand("echo", "wrong-password")), "Неверный второй пароль");
    EXPECT_EQ(failureOf(engine.confirmCommand("echo", station.kSecondPassword)),
              "Слишком много попыток. Повторите через минуту.");
    EXPECT_TRUE(engine.authenticated());
    station.clock.advance(60'000);
    EXPECT_EQ(station.runWith("echo", station.confirm("echo")), "ok");
}

// The station preference is counted in minutes. A spent confirmation then opens a window of
// minutes × 60'000 ms, e.g. "5" gives 300'000. Values outside what the cases accept leave no
// window at all.
TEST(EngineCommands, TheStationSettingLetsOneConfirmationCoverTheNextMinutes)
{
    struct Case {
        const char* setting;
        int64_t coveredMs;
    };
    const Case cases[] = {
        {nullptr, 0}, {"0", 0}, {"5", 300'000}, {"15", 900'000},
        // A damaged setting never waives a confirmation.
        {"16", 0}, {"-1", 0}, {"5 ", 0}, {"2.5", 0}, {"five", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        CommandStation station;
        Engine& engine = *station.engine;
        if (c.setting)
            station.preferences->set(kCommandConfirmationMinutesKey, c.setting);
        // Before any confirmation is spent, the preview asks for one whatever the setting.
        EXPECT_TRUE(engine.commandPreview("echo").confirmationRequired);
        EXPECT_EQ(station.runWith("echo", station.confirm("echo")), "ok");
        if (c.coveredMs == 0) {
            EXPECT_TRUE(engine.commandPreview("echo").confirmationRequired);
            EXPECT_EQ(failureOf(engine.execute("echo")), kNotConfirmed);
            continue;
        }
        // One millisecond short of the window, empty confirmations run twice in a row, so the
        // window is not used up per run. One more millisecond closes it. For "5": open at 299'999
        // ms, closed at 300'000.
        station.clock.advance(c.coveredMs - 1);
        EXPECT_FALSE(engine.commandPreview("echo").confirmationRequired);
        EXPECT_EQ(station.runWith("echo", ""), "ok");
        EXPECT_EQ(station.runWith("echo", ""), "ok");
        station.clock.advance(1);
        EXPECT_TRUE(engine.commandPreview("echo").confirmationRequired);
        EXPECT_EQ(station.runWith("echo", ""), kNotConfirmed);
        // A logout closes the window too.
        EXPECT_EQ(station.runWith("echo", station.confirm("echo")), "ok");
        engine.boundAccess()->logout();
        test::EngineStation::logIn(engine);
        EXPECT_EQ(station.runWith("echo", ""), kNotConfirmed);
    }
}

// The preview tells the owner which wire command, value and driver an action uses, and whether it
// needs the second password. The sim driver has no destination, so that field is empty.
TEST(EngineCommands, ThePreviewSaysWhatGoesWhereAndWhetherItNeedsThePassword)
{
    CommandStation station;
    const CommandPreview echo = station.engine->commandPreview("echo");
    EXPECT_EQ(echo.actionId, "echo");
    EXPECT_EQ(echo.command, "test.echo");
    EXPECT_EQ(echo.value, (json::object{{"message", "ping"}}));
    EXPECT_EQ(echo.driverId, "sim");
    EXPECT_EQ(echo.driverKind, "simulator");
    EXPECT_EQ(echo.destination, "");
    EXPECT_TRUE(echo.confirmationRequired);
    EXPECT_FALSE(station.engine->commandPreview("ping").confirmationRequired);

    // What a view receives is what the owner previewed.
    const CommandPreview copy = CommandPreview::fromMap(echo.toMap());
    EXPECT_EQ(copy.toMap(), echo.toMap());
    // Only a literal false waives the confirmation.
    EXPECT_TRUE(CommandPreview::fromMap(json::object{{"confirmationRequired", "false"}}).confirmationRequired);

    // After switching to the client role, the preview for echo names no driver.
    await(station.engine->chooseRole(NodeRole::client));
    const CommandPreview unconnected = station.engine->commandPreview("echo");
    EXPECT_EQ(unconnected.driverId, "");
}

// A "value.write" action on tag "level" whose value the operator chooses at run time, bounded to
// 10 … 90 in steps of 0.5.
TEST(EngineCommands, AnOperatorsValueLeavesOnlyWithinTheDeclaredBoundsAndReachesThePlant)
{
    test::EngineStation station;
    station.preferences->set("engine.role", "server");
    json::object scenario = decodeJson(test::readFixture("sources/scenario.json")).as_object();
    json::object setpoint = echoAction();
    // Removing the fixed value lets each run supply its own.
    setpoint.erase("value");
    setpoint["action"] = "value.write";
    setpoint["target"] = "level";
    setpoint["min"] = 10;
    setpoint["max"] = 90;
    setpoint["step"] = 0.5;
    scenario["actions"].as_object()["setpoint"] = setpoint;
    scenario["roles"].as_object()["server"].as_object()["drivers"].as_object()["sim"].as_object()["actions"]
        = json::array{"echo", "setpoint"};
    std::unique_ptr<Engine> engine = station.open();
    test::EngineStation::logIn(*engine);
    await(engine->apply(test::openedPackage(scenario)));
    ASSERT_TRUE(engine->canExecute("setpoint"));

    // Each run asks for a fresh token, since every attempt spends one, refused or not.
    const auto run = [&](json::value chosen) -> std::string {
        const std::string confirmation = await(engine->confirmCommand("setpoint", station.kSecondPassword));
        try {
            const json::object answer = await(engine->executeConfirmed("setpoint", confirmation, std::move(chosen)));
            return std::string(answer.at("result").at("status").as_string());
        } catch (const Error& error) {
            return error.message();
        }
    };
    // Refused before anything is sent: nothing reaches the plant.
    EXPECT_EQ(run(95), "Значение 95.0 вне пределов 10.0 … 90.0");
    // 33.3 / 0.5 = 66.6, not a whole number of steps. 95 is over the maximum of 90, and null is
    // not a number.
    EXPECT_EQ(run(33.3), "Значение 33.3 не кратно шагу 0.5");
    EXPECT_EQ(run(nullptr), "Значение команды должно быть числом");
    // The refused 95 never reached the simulator's level tag.
    EXPECT_NE(engine->tags().sample("level")->value, json::value(95));

    // 42.5 is inside 10 … 90 and is 85 steps of 0.5, so it runs and the simulated plant's level
    // tag then holds it.
    EXPECT_EQ(run(42.5), "ok");
    EXPECT_EQ(engine->tags().sample("level")->value, json::value(42.5)) << "the simulated plant holds it";
}
