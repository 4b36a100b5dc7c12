/*
 * Checks how EngineView takes in owner projections and serves a view window. Every test builds
 * projections with the local helper, feeds them to receive and reads the mirrored state back
 * through accessors such as scenario, appliedRevision, authenticated, tags and animationValues.
 * The ordering cases show which parts of a stale or repeated projection still apply. The request
 * tests bind handlers with bind and check that boundRequest stamps each request with the view id
 * and the revisions from the last applied projection.
 */
#include "core/errors.h"
#include "runtime/commands/action_intent.h"
#include "runtime/windows/engine_view.h"
#include "test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;
using korvela::test::failureOf;

namespace {

// The tests only ask whether view.scenario() is null, so a bare document object with a manifest is
// enough.
const json::object kScenario{{"manifest", json::object{{"version", "1"}}}};

// Builds a complete, well-typed projection for the given serial and scenario revision.
// dataRevision is fixed at 4, the role is server, "start" is offered and running is false. The
// scenario member is present only when one is passed, so a json::value holding null still adds the
// member.
json::object projection(int64_t serial, int64_t revision, std::optional<json::value> scenario = std::nullopt,
                        bool authenticated = true)
{
    json::object p{{"projectionSerial", serial}, {"dataRevision", 4},        {"authenticated", authenticated},
                   {"availableActions", json::array{"start"}}, {"scenarioRevision", revision},
                   {"localNodeId", "node"}, {"role", "server"},  {"running", false}};
    if (scenario)
        p["scenario"] = *scenario;
    // Only this timeline's reading is checked: MirrorsTagsTimelinesAndTheLogout expects 0.5 from
    // animationValues at its clock's start.
    p["timelines"] = json::object{{"spin", TimelineState{0.5, 1, 0, 1'700'000'000.0, 1'700'000'100.0}.toMap()}};
    p["tags"] = test::goodSamples(json::object{{"level", 7}}, 1'700'000'000'000);
    // freshnessMs and tagTypes are carried even where tags and timelines are emptied, which the
    // logout check relies on.
    p["freshnessMs"] = json::object{{"level", 5000}};
    p["tagTypes"] = json::object{{"level", "number"}};
    return p;
}


} // namespace

// Each case feeds a sequence of projections to one view and checks the visible state after every
// step, so a case shows how the order of serials and revisions decides what sticks.
TEST(EngineView, AppliesProjectionsInAnyOrder)
{
    struct Step {
        json::object projection;
        bool hasScenario;
        // The expected appliedRevision after the step; -1 means no scenario revision has been
        // applied yet.
        int64_t applied;
        // The expected authenticated flag, which shows whether the step's non-scenario fields were
        // taken.
        bool authenticated;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the second case, serial 2 announces revision 1 without the scenario, then the older
    // serial 1 brings that revision's scenario, which is taken while its authenticated false is
    // not. In the fifth, the repeated serial 3 is applied again, so authenticated turns false
    // while the revision 1 scenario stays. In the sixth, serial 2 moves to revision 2 and drops
    // the scenario, yet appliedRevision stays 1; a null scenario for revision 2 then sets it to 2,
    // with scenario() still null.
    const Case cases[] = {
        {"a first projection without the scenario shows none",
         {{projection(1, 1), false, -1, true}, {projection(2, 1, json::value(kScenario)), true, 1, true}}},
        {"an older projection still delivers the announced scenario",
         {{projection(2, 1), false, -1, true}, {projection(1, 1, json::value(kScenario), false), true, 1, true}}},
        {"a stale projection without the scenario changes nothing",
         {{projection(2, 1, json::value(kScenario)), true, 1, true}, {projection(1, 1, std::nullopt, false), true, 1, true}}},
        {"a stale scenario of an older revision is ignored",
         {{projection(2, 2), false, -1, true}, {projection(1, 1, json::value(kScenario)), false, -1, true}}},
        {"the same serial is accepted again",
         {{projection(3, 1, json::value(kScenario)), true, 1, true}, {projection(3, 1, std::nullopt, false), true, 1, false}}},
        {"a new revision drops the old scenario until its own arrives",
         {{projection(1, 1, json::value(kScenario)), true, 1, true}, {projection(2, 2), false, 1, true},
          {projection(3, 2, json::value(nullptr)), false, 2, true}}},
    };
    for (const Case& c : cases) {
        // A fresh view per case, so no serial or revision leaks from one case into the next.
        EngineView view;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            view.receive(c.steps[i].projection);
            // The case name and step index tag each failure, since one loop runs every step.
            EXPECT_EQ(view.scenario() != nullptr, c.steps[i].hasScenario) << c.name << " step " << i;
            EXPECT_EQ(view.appliedRevision(), c.steps[i].applied) << c.name << " step " << i;
            EXPECT_EQ(view.authenticated(), c.steps[i].authenticated) << c.name << " step " << i;
        }
    }
}

TEST(EngineView, MirrorsTagsTimelinesAndTheLogout)
{
    // The clock is injected so animationValues can be read at a known instant.
    ManualClock clock(1'700'000'000'000);
    EngineView view(clock);
    QSignalSpy changes(&view, &EngineView::changed);
    view.receive(projection(1, 1, json::value(kScenario)));
    EXPECT_EQ(view.role(), NodeRole::server);
    EXPECT_EQ(view.dataRevision(), 4);
    EXPECT_EQ(view.tags().value("level"), json::value(7));
    EXPECT_EQ(view.animationValues(clock.nowMs()).at("spin"), json::value(0.5));
    // A single receive emits changed exactly once.
    EXPECT_EQ(changes.count(), 1);

    // Serial 2 is newer, so this logged-out projection replaces the mirrored state outright.
    json::object loggedOut = projection(2, 1, std::nullopt, false);
    loggedOut["tags"] = json::object{};
    loggedOut["timelines"] = json::object{};
    view.receive(loggedOut);
    EXPECT_TRUE(view.tags().samples().empty());
    EXPECT_TRUE(view.animationValues(clock.nowMs()).empty());
    // Tag types survive the logout because the projection still carries them while its samples are
    // empty.
    EXPECT_EQ(view.tags().tagTypes().size(), 1u);
}

TEST(EngineView, RefusesMalformedProjections)
{
    // Each entry swaps one field of a valid projection for a wrong type or an unknown value; the
    // timeline entry lacks the fields a timeline state needs.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json::value>>{
             {"localNodeId", 5}, {"role", "observer"}, {"timelines", json::object{{"spin", json::object{{"phase", 1}}}}}}) {
        EngineView view;
        json::object p = projection(1, 1);
        p[key] = value;
        // The key is streamed so a failure names the field that was let through.
        EXPECT_THROW(view.receive(p), TypeError) << key;
    }
}

TEST(EngineView, BindsRequestsAndGuardsWhatIsNotConnected)
{
    EngineView view;
    // Before any bind there is no query handler, so the query fails with this message instead of
    // running.
    EXPECT_EQ(failureOf([&] { await(view.query({})); }), "Связь с владельцем архива недоступна");
    json::object seen;
    // The third argument is the data query handler; it records what it is given and answers with
    // an empty row set.
    view.bind("trends", {}, [&](json::object request) -> QCoro::Task<json::object> {
        seen = request;
        co_return json::object{{"rows", json::array{}}};
    }, {});
    // The projection supplies the revisions that boundRequest stamps onto outgoing requests.
    view.receive(projection(1, 1, json::value(kScenario)));
    await(view.query({{"kind", "records"}}));
    // The handler was given the bare query, so wrapping it back under "request" yields
    // {"kind":"records"}. The caller's viewId replaces the bound "trends", and accessRevision is
    // the projection's dataRevision of 4.
    EXPECT_EQ(encodeJson(view.boundRequest({{"request", seen}, {"viewId", "override"}})),
              R"({"viewId":"override","scenarioRevision":1,"accessRevision":4,"request":{"kind":"records"}})");
    // No projection ever says "running", so nothing can execute.
    EXPECT_FALSE(view.canExecute("start"));
    // execute fails with the refusal message rather than reaching a handler, since canExecute is
    // false.
    EXPECT_EQ(failureOf([&] { await(view.execute("start")); }), "Доступ к команде не подтверждён");
}

// A view asks its owner what a command sends, hands the password over and
// carries the owner's confirmation with the command; it decides nothing.
TEST(EngineView, CommandConfirmationsGoThroughTheOwner)
{
    EngineView view;
    std::vector<std::pair<std::string, json::object>> asked;
    std::string carried;
    // The second argument handles the action run itself; the fifth answers owner calls, and each
    // is recorded with its fields as boundRequest stamps them.
    view.bind(
        "trends",
        [&](std::string, std::shared_ptr<ActionIntent> intent) -> QCoro::Task<json::object> {
            carried = intent->confirmation();
            co_return json::object{{"result", json::object{{"status", "ok"}}}};
        },
        {}, {},
        [&](std::string method, json::object fields) -> QCoro::Task<json::value> {
            asked.emplace_back(method, view.boundRequest(fields));
            // Only previewCommand gets a preview; every other owner call, here confirmCommand,
            // answers with the confirmation string.
            if (method == "previewCommand")
                co_return json::object{{"actionId", "start"}, {"driverId", "sim"}, {"confirmationRequired", true}};
            co_return json::value("from-the-owner");
        });
    json::object running = projection(1, 1, json::value(kScenario));
    // running must be true for canExecute to allow "start".
    running["running"] = true;
    view.receive(running);
    ASSERT_TRUE(view.canExecute("start"));

    const CommandPreview preview = await(view.previewCommand("start"));
    EXPECT_EQ(preview.driverId, "sim");
    EXPECT_TRUE(preview.confirmationRequired);
    EXPECT_EQ(await(view.confirmCommand("start", "второй-пароль")), "from-the-owner");
    // executeConfirmed goes to the action handler, not to the owner call, and the intent carries
    // the confirmation it was given.
    await(view.executeConfirmed("start", "from-the-owner"));
    EXPECT_EQ(carried, "from-the-owner");

    // Exactly two owner calls: the preview and the confirmation.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "previewCommand");
    EXPECT_EQ(asked[1].first, "confirmCommand");
    // The password travels as a plain request field, after the view id and the two revisions of
    // the applied projection.
    EXPECT_EQ(encodeJson(asked[1].second),
              R"({"viewId":"trends","scenarioRevision":1,"accessRevision":4,"actionId":"start","password":"второй-пароль"})");
    // Nothing is asked for an action the owner does not offer.
    EXPECT_EQ(failureOf([&] { await(view.confirmCommand("stop", "второй-пароль")); }), "Доступ к команде не подтверждён");
    // "stop" is not in availableActions, so the view refuses before asking the owner and the count
    // stays at 2.
    EXPECT_EQ(asked.size(), 2u);
}
