/*
 * Tests WindowSession, the owner side of scenario view windows. FakeViews stands in for each view
 * by installing a method handler on every window the hub creates and sending the owner "ready", so
 * the session's calls and broadcasts can be observed. The tests cover which windows a role
 * defines, reading damaged preferences, opening, placing and closing views, broadcast passes and
 * their coalescing, a hung view, reopening at start, display mapping, requests from views and
 * command confirmation. Tests that broadcast wait until the session is idle before the station and
 * fake views go away.
 */
#include "core/errors.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "runtime/tags/tag_store.h"
#include "runtime/windows/window_session.h"
#include "scenario/package.h"
#include "window_station.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;
using korvela::test::failureOf;

namespace {

// A scenario-view window reduced to its conversation with the owner: it
// reports ready (unless told not to), answers window control from a frame of
// its own and records the projections it is sent.
struct FakeViews {
    test::WindowStation& station;
    // When false, equip sends no "ready", so openWindow runs into its ready timeout.
    bool answerReady = true;
    // Window keys whose views never answer "state".
    std::set<std::string> hanging;
    // Runs while the owner places a view, between its "ready" and its first "state".
    std::function<QCoro::Task<void>()> whilePlacing;
    // readyReplies is keyed by scenario window key, while states, frames and fullscreen are keyed
    // by hub window id.
    std::map<std::string, json::object> readyReplies;
    std::map<std::string, std::vector<json::object>> states;
    std::map<std::string, QRect> frames;
    std::map<std::string, bool> fullscreen;

    // The callback equips each window the hub creates, so FakeViews must exist before station.open
    // for the windows reopened at start to answer.
    explicit FakeViews(test::WindowStation& s) : station(s)
    {
        station.hub.setWindowCreatedCallback([this](const WindowController& controller) { equip(controller); });
    }

    void equip(const WindowController& controller)
    {
        const std::string id = controller.windowId;
        const json::value launch = decodeJson(controller.launchArgument);
        const std::string key(launch.at("windowId").as_string());
        WindowHub& hub = station.hub;
        hub.setMethodHandler(id, [this, id, key, &hub](std::string method, json::value arguments) -> QCoro::Task<json::value> {
            if (method == "state") {
                // The sleep outlasts any test; the call returns only when the session gives it up.
                if (hanging.contains(key))
                    co_await QCoro::sleepFor(std::chrono::hours(1));
                states[id].push_back(arguments.as_object());
                co_return json::value();
            }
            if (method == "configure") {
                if (whilePlacing) {
                    // Cleared before running, so the hook runs once, on the first "configure"
                    // after it is set.
                    const auto placing = std::exchange(whilePlacing, {});
                    QCoro::Task<void> running = placing();
                    co_await std::move(running);
                }
                const json::object& map = arguments.as_object();
                // "configure" places the view; the frame and full-screen flag it sets are what
                // "bounds" and "presentation" report back.
                frames[id] = QRect(int(map.at("x").to_number<double>()), int(map.at("y").to_number<double>()),
                                   int(map.at("width").to_number<double>()), int(map.at("height").to_number<double>()));
                fullscreen[id] = map.at("fullscreen").as_bool();
                co_return json::value();
            }
            // Tests overwrite frames directly to pose as a window the operator moved, which
            // saveFrames then reads through this call.
            if (method == "bounds") {
                const QRect r = frames[id];
                co_return json::object{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
            }
            if (method == "presentation")
                co_return json::object{{"fullscreen", fullscreen[id]}};
            if (method == "close") {
                // Forgetting is deferred to the next event loop turn so the "close" call returns
                // before its window is gone.
                QTimer::singleShot(0, &hub, [&hub, id] { hub.forget(id); });
                co_return json::value();
            }
            co_return json::value();
        });
        if (answerReady)
            QTimer::singleShot(0, &hub, [this, &hub, owner = station.ownerId, key] {
                // The values are passed as parameters instead of being captured, because the
                // closure is a temporary destroyed at the end of the statement while parameters
                // are copied into the coroutine frame.
                [](FakeViews* views, WindowHub& hub, std::string owner, std::string key) -> QCoro::Task<void> {
                    const json::value reply = co_await hub.invokeMethod(owner, "ready", json::value(key));
                    views->readyReplies[key] = reply.as_object();
                }(this, hub, owner, key);
            });
    }
};


void waitIdle(WindowSession& session)
{
    // Fails the test if broadcasting does not stop within two seconds; inside a void helper,
    // ASSERT only returns from the helper.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.broadcasting(); }, 2000));
}

// Keys in the registry's order, which the role test compares exactly.
std::vector<std::string> definedKeys(WindowSession& session)
{
    std::vector<std::string> keys;
    for (const ScenarioWindow& window : session.registry().windows())
        keys.push_back(window.key);
    return keys;
}

} // namespace

TEST(WindowSession, DefinesOnlyTheWindowsOfThisRole)
{
    // A station built with false defines no scenario windows for its role.
    test::WindowStation empty(false);
    empty.open();
    EXPECT_TRUE(definedKeys(*empty.session).empty());

    test::WindowStation station;
    station.open();
    EXPECT_EQ(definedKeys(*station.session), (std::vector<std::string>{"trends", "overview"}));
    EXPECT_EQ(station.session->registry().layout().displays().size(), 2u);
}

TEST(WindowSession, SkipsDamagedPreferencesAtStart)
{
    test::WindowStation station;
    // Only "trends" is well formed: "three" has three numbers and "text" holds a string, so both
    // are skipped.
    station.preferences->set(WindowSession::kFramesKey,
                             R"({"trends":[10,20,800,600],"three":[1,2,3],"text":["a",1,2,3]})");
    station.preferences->set(WindowSession::kFullscreenKey, "{not json");
    // The entry whose display name is a number is dropped and the valid one is kept.
    station.preferences->set(WindowSession::kMappingKey, R"({"additional1":"DP-1","additional2":7})");
    station.open();
    const WindowRegistry& registry = station.session->registry();
    EXPECT_EQ(registry.frames().size(), 1u);
    EXPECT_EQ(registry.frames().at("trends"), Frame::fromSize(10, 20, 800, 600));
    EXPECT_TRUE(registry.fullscreen().empty());
    EXPECT_EQ(registry.layout().mapping(), (DisplayLayout::Mapping{{"additional1", "DP-1"}}));
}

TEST(WindowSession, OpensAViewThatReportsReady)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    // A key the scenario does not define is refused before any window is created.
    EXPECT_EQ(failureOf([&] { await(station.session->openWindow("foreign")); }), "Undefined scenario window");

    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");
    const json::value launch = decodeJson(station.hub.controller(id).launchArgument);
    EXPECT_EQ(encodeJson(launch),
              R"({"kind":"scenario-view","owner":")" + station.ownerId + R"(","windowId":"trends","pageId":"trend"})");
    // The trends window targets additional1, whose display starts at x 1920 in this station.
    EXPECT_EQ(views.frames[id], QRect(1920, 0, 1280, 800)) << "placed on the display of additional1";
    EXPECT_NE(station.session->registry().host("trends"), nullptr);

    // Asking again focuses the open view; nothing new is created.
    await(station.session->openWindow("trends"));
    // Two hub windows: the owner's and the one view.
    EXPECT_EQ(station.hub.windows().size(), 2u);

    // A closed view window is forgotten.
    station.hub.forget(id);
    EXPECT_TRUE(station.session->openViews().empty());
    EXPECT_EQ(station.session->registry().host("trends"), nullptr);
}

TEST(WindowSession, DoesNotOpenWhatCannotOpen)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open({.ready = std::chrono::milliseconds(50)});

    // With multiWindow off, openWindow reports false and creates nothing.
    station.capabilities["multiWindow"] = false;
    EXPECT_FALSE(await(station.session->openWindow("trends")));
    EXPECT_EQ(station.hub.windows().size(), 1u);

    // A view that never reports ready is closed and the call fails.
    station.capabilities["multiWindow"] = true;
    views.answerReady = false;
    EXPECT_EQ(failureOf([&] { await(station.session->openWindow("trends")); }), "Окно не сообщило о готовности");
    // The fake's close handler forgets the window on a later turn, so the test waits for the hub
    // to drop it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.hub.windows().size() == 1; }, 1000));
    EXPECT_TRUE(station.session->openViews().empty());
}

TEST(WindowSession, BroadcastsCoalesceIntoOneMorePass)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    waitIdle(*station.session);
    const std::string id = station.session->openViews().at("trends");
    const int64_t before = station.session->broadcastPasses();
    // Drops the states sent while the view was opening, so only the passes below are counted.
    views.states[id].clear();

    TagStore& tags = station.engine->tags();
    // The first change starts a pass; the two that arrive while it runs merge into a single
    // further pass, so 2 passes and not 3.
    for (int i = 0; i < 3; ++i) {
        tags.setSample("level", {json::value(i), station.clock.nowMs(), "good", ""});
        tags.notifyListeners();
    }
    waitIdle(*station.session);
    EXPECT_EQ(station.session->broadcastPasses() - before, 2);
    ASSERT_EQ(views.states[id].size(), 2u);
    // Tag changes never resend the scenario; the last pass carries the last value.
    EXPECT_FALSE(views.states[id][1].contains("scenario"));
    // The merged pass reads the store when it runs, so it carries the last sample, 2.
    EXPECT_EQ(views.states[id][1].at("tags").at("level").at("value"), json::value(2));
    EXPECT_GT(views.states[id][1].at("projectionSerial").as_int64(), views.states[id][0].at("projectionSerial").as_int64());
}

TEST(WindowSession, AHungViewDoesNotStallTheOthers)
{
    // Views are served in the order of their keys: "overview", "trends",
    // "wall". The one in the middle hangs, so one answering view is served
    // before it and one after it in every pass.
    test::WindowStation station;
    json::object scenario = test::windowedScenario();
    // A third window, "wall", makes "trends" the middle key.
    scenario["windows"].as_object()["wall"] = json::object{{"pageId", "main"}, {"displayTarget", "primary"}};
    // The signed package is stored where open loads its scenario from, so the station starts with
    // three windows.
    station.preferences->set("engine.scenario",
                             base64Encode(test::signedPackage(scenario, test::WindowStation::kNowMs)));
    FakeViews views(station);
    // Each "state" call is given up after 30 ms, so the hung view holds a pass only that long.
    station.open({.state = std::chrono::milliseconds(30)});
    for (const char* key : {"overview", "trends", "wall"})
        ASSERT_TRUE(await(station.session->openWindow(key))) << key;
    waitIdle(*station.session);
    const std::string before = station.session->openViews().at("overview");
    const std::string after = station.session->openViews().at("wall");
    views.states[before].clear();
    views.states[after].clear();
    views.hanging.insert("trends");
    const int64_t passesBefore = station.session->broadcastPasses();
    // The second broadcast arrives while the first pass waits on the hung view, so it must run as
    // its own pass.
    station.session->broadcast();
    QTest::qWait(10);
    station.session->broadcast();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.session->broadcastPasses() - passesBefore == 2; }, 1000));
    // The hung calls are given up before the fake views go away with the test.
    waitIdle(*station.session);
    EXPECT_EQ(views.states[before].size(), 2u) << "the view served before the hung one had every pass";
    EXPECT_EQ(views.states[after].size(), 2u) << "the view served after the hung one had every pass";
}

TEST(WindowSession, BuildsNoProjectionWithoutAView)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    TagStore& tags = station.engine->tags();
    // Reads the serial from the engine's projection head.
    const auto serial = [&] { return station.engine->projectionHead().at("projectionSerial").as_int64(); };
    const int64_t before = serial();
    // A hundred changes with no view open must not each build a projection.
    for (int i = 0; i < 100; ++i) {
        tags.setSample("level", {json::value(i), station.clock.nowMs(), "good", ""});
        tags.notifyListeners();
    }
    EXPECT_EQ(station.session->broadcastPasses(), 0);
    // The serial moves by exactly one across all the changes.
    EXPECT_EQ(serial(), before + 1) << "no projection was built in between";
}

TEST(WindowSession, AViewPlacedWhileAScenarioIsAppliedGetsThatScenario)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    ASSERT_TRUE(await(station.session->openWindow("overview")));
    waitIdle(*station.session);
    // The new scenario arrives after the view's "ready" and before it is placed,
    // so the pass that carries the scenario (to the other view) finds it without a host.
    views.whilePlacing = [&]() -> QCoro::Task<void> {
        ScenarioPackage package = await(ScenarioPackage::open(
            test::signedPackage(test::windowedScenario("1.1.0"), station.clock.nowMs()), station.clock));
        auto shared = std::make_shared<const ScenarioPackage>(std::move(package));
        QCoro::Task<void> applying = station.engine->apply(std::move(shared));
        co_await std::move(applying);
        // Placing goes on until that pass is over.
        if (station.session->broadcasting())
            co_await qCoro(station.session.get(), &WindowSession::broadcastIdle);
    };
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    waitIdle(*station.session);
    const std::string id = station.session->openViews().at("trends");

    // The view applies what it was sent, in the order sent.
    EngineView view;
    // The "ready" reply is the first projection the view receives; the states follow in the order
    // sent.
    view.receive(views.readyReplies.at("trends"));
    for (const json::object& state : views.states[id])
        view.receive(state);
    EXPECT_NE(view.scenario(), nullptr);
    // Replaying what the view was sent must leave it on the engine's current revision, with the
    // scenario present.
    EXPECT_EQ(view.appliedRevision(), station.engine->scenarioRevision());

    // Later tag changes do not resend it.
    views.states[id].clear();
    // A tag notification with no change still starts one pass, and that pass carries no scenario.
    station.engine->tags().notifyListeners();
    waitIdle(*station.session);
    ASSERT_EQ(views.states[id].size(), 1u);
    EXPECT_FALSE(views.states[id][0].contains("scenario"));
}

TEST(WindowSession, ViewsOpenAtTheLastStopReopenAtStart)
{
    {
        test::WindowStation station;
        FakeViews views(station);
        station.open();
        ASSERT_TRUE(await(station.session->openWindow("trends")));
        // The open list is stored as soon as the view opens.
        EXPECT_EQ(station.preferences->get(WindowSession::kOpenKey), R"(["trends"])");
        ASSERT_TRUE(await(station.session->openWindow("overview")));
        // Closed by the operator: not reopened.
        station.hub.forget(station.session->openViews().at("overview"));
        // A window the operator closed leaves the list, so it is not reopened.
        EXPECT_EQ(station.preferences->get(WindowSession::kOpenKey), R"(["trends"])");
        // Waits for the last pass before the station goes out of scope.
        waitIdle(*station.session);
    }
    test::WindowStation station;
    // "gone" is no window of this scenario and 7 is no key; only "trends" can be reopened.
    station.preferences->set(WindowSession::kOpenKey, R"(["trends","gone",7])");
    station.preferences->set(WindowSession::kFramesKey, R"({"trends":[2000,40,900,700]})");
    FakeViews views(station);
    station.open();
    // Reopening runs in the background after open, so the test waits for the host to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.session->registry().host("trends") != nullptr; }, 2000));
    EXPECT_EQ(station.session->openViews().size(), 1u);
    const std::string id = station.session->openViews().at("trends");
    EXPECT_EQ(views.frames[id], QRect(2000, 40, 900, 700)) << "where it was";
    // Nobody has logged in: the view is told so and shows no data.
    EXPECT_FALSE(views.readyReplies.at("trends").at("authenticated").as_bool());
    waitIdle(*station.session);

    // A damaged list reopens nothing and does not keep the station from starting.
    test::WindowStation damaged;
    damaged.preferences->set(WindowSession::kOpenKey, "[not json");
    FakeViews none(damaged);
    damaged.open();
    // A short wait gives a reopen that should not happen time to show up.
    QTest::qWait(20);
    EXPECT_TRUE(damaged.session->openViews().empty());
}

TEST(WindowSession, ProjectionsFollowTheLogin)
{
    test::WindowStation station;
    station.open();
    station.engine->tags().setSample("level", {json::value(3), station.clock.nowMs(), "good", ""});
    // Without a login the projection withholds tags, timelines and source facts and has no
    // scenario, while tag types and freshness limits stay.
    const json::object anonymous = station.engine->projection(false);
    EXPECT_EQ(anonymous.at("authenticated"), json::value(false));
    EXPECT_TRUE(anonymous.at("tags").as_object().empty());
    EXPECT_TRUE(anonymous.at("timelines").as_object().empty());
    EXPECT_TRUE(anonymous.at("sourceFacts").as_object().empty());
    EXPECT_EQ(encodeJson(anonymous.at("tagTypes")), R"({"level":"number"})");
    EXPECT_EQ(encodeJson(anonymous.at("freshnessMs")), R"({"level":5000})");
    EXPECT_FALSE(anonymous.contains("scenario"));

    // "ready" answers with a projection that counts and carries the scenario.
    const json::value ready = await(station.hub.invokeMethod(station.ownerId, "ready", json::value("unknown")));
    EXPECT_EQ(ready.at("projectionSerial"), json::value(anonymous.at("projectionSerial").as_int64() + 1));
    EXPECT_TRUE(ready.at("scenario").is_object());

    station.login();
    const json::object signedIn = station.engine->projection();
    EXPECT_EQ(signedIn.at("tags").at("level").at("value"), json::value(3));
    // This station's role is client, as the projection reports it.
    EXPECT_EQ(signedIn.at("role"), json::value("client"));
}

TEST(WindowSession, RefusesRequestsItCannotServe)
{
    test::WindowStation station;
    station.open();
    station.login();
    const json::object current{{"viewId", "trends"},
                               {"scenarioRevision", station.engine->scenarioRevision()},
                               {"accessRevision", station.engine->dataRevision()}};
    // Merges the extra fields over a request stamped with the current revisions and returns the
    // refusal message.
    const auto call = [&](const std::string& method, json::object extra) {
        json::object arguments = current;
        for (const auto& entry : extra)
            arguments[entry.key()] = entry.value();
        return failureOf([&] { await(station.hub.invokeMethod(station.ownerId, method, arguments)); });
    };
    // A stale access revision is refused before the request's own fields are checked, since this
    // call lacks an actionId too.
    EXPECT_EQ(call("executeAction", {{"accessRevision", -1}}), "Сценарий или доступ изменился. Обновите окно.");
    EXPECT_EQ(call("executeAction", {}), "Invalid action request");
    // A well-formed request without a deadline is still refused.
    EXPECT_EQ(call("executeAction", {{"actionId", "start"}}), "Окно запроса закрыто");
    // No archive reader is connected in this station, so data queries are refused.
    EXPECT_EQ(call("dataQuery", {{"request", json::object{}}}), "Чтение архива не подключено");
    EXPECT_EQ(call("shutdown", {}), "Unsupported view request");
    await(station.hub.invokeMethod(station.ownerId, "focusOwner", nullptr));
    // focusOwner is served and counted by the station.
    EXPECT_EQ(station.focused, 1);
}

TEST(WindowSession, MapsADisplayAndKeepsTheChoice)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");

    // Both an unknown logical display and an unknown physical output are refused.
    EXPECT_EQ(failureOf([&] { await(station.session->mapDisplay("additional3", "DP-1")); }), "Display is no longer available");
    EXPECT_EQ(failureOf([&] { await(station.session->mapDisplay("additional1", "gone")); }), "Display is no longer available");

    await(station.session->mapDisplay("additional1", "DP-1"));
    EXPECT_EQ(station.preferences->get(WindowSession::kMappingKey), R"({"additional1":"DP-1"})");
    // Mapping additional1 to DP-1 moves the view onto that output's area, starting at x 640.
    EXPECT_EQ(views.frames[id], QRect(640, 0, 1280, 800));

    // The mapping is stored before the windows move, so a failure while moving keeps it.
    station.hub.setMethodHandler(id, [](std::string, json::value) -> QCoro::Task<json::value> {
        throw StateError("refused");
        co_return json::value();
    });
    EXPECT_EQ(failureOf([&] { await(station.session->mapDisplay("additional1", "HDMI-1")); }), "refused");
    // The new mapping is kept even though moving the window failed.
    EXPECT_EQ(station.preferences->get(WindowSession::kMappingKey), R"({"additional1":"HDMI-1"})");

    test::WindowStation fixed;
    // Where the platform cannot position windows, mapping is refused outright.
    fixed.capabilities["canPositionWindows"] = false;
    fixed.open();
    EXPECT_EQ(failureOf([&] { await(fixed.session->mapDisplay("additional1", "DP-1")); }),
              "Расположение окон управляется операционной системой");
}

TEST(WindowSession, SavesFramesAndFlagsWhenTheyChange)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");
    // Pretends the operator moved the window; saveFrames reads it back through "bounds".
    views.frames[id] = QRect(2000, 50, 900, 700);

    // Two overlapping saves must both finish and leave one consistent result.
    auto first = station.session->saveFrames();
    auto overlapping = station.session->saveFrames();
    await(std::move(first));
    await(std::move(overlapping));
    // Frames are stored as reals in the order x, y, width, height.
    EXPECT_EQ(station.preferences->get(WindowSession::kFramesKey), R"({"trends":[2000.0,50.0,900.0,700.0]})");
    EXPECT_EQ(station.preferences->get(WindowSession::kFullscreenKey), R"({"trends":false})");

    views.fullscreen[id] = true;
    await(station.session->saveFrames());
    EXPECT_EQ(station.preferences->get(WindowSession::kFullscreenKey), R"({"trends":true})");
    EXPECT_EQ(station.preferences->get(WindowSession::kFramesKey), R"({"trends":[2000.0,50.0,900.0,700.0]})")
        << "a full-screen window keeps its normal frame";
}

TEST(WindowSession, AScenarioWithoutTheWindowClosesItsView)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");
    views.frames[id] = QRect(1950, 40, 900, 700);

    json::object document = test::windowedScenario("1.1.0");
    // A scenario with no windows at all.
    document["windows"] = json::object{};
    ScenarioPackage package = await(ScenarioPackage::open(test::signedPackage(document, station.clock.nowMs()), station.clock));
    await(station.engine->apply(std::make_shared<const ScenarioPackage>(std::move(package))));
    // Applying it closes the view, so only the owner window remains.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.hub.windows().size() == 1; }, 2000));
    EXPECT_TRUE(station.session->openViews().empty());
    // The closed view's last frame and flag are kept for a later scenario that defines it again.
    EXPECT_EQ(station.session->registry().frames().at("trends"), Frame::fromSize(1950, 40, 900, 700));
    EXPECT_FALSE(station.session->registry().fullscreen().at("trends"));
}

TEST(WindowSession, ClosingAViewCancelsItsRunningActions)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");

    // Holding the access store's lock keeps the action waiting in the engine's login check.
    const std::string lockPath = station.directory.path().toStdString() + "/engine-next/access/access.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR);
    ASSERT_GE(lock, 0);
    // An exclusive lock keeps the action waiting, so it can be cancelled mid-run.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const json::object request{{"viewId", "trends"},
                               {"scenarioRevision", station.engine->scenarioRevision()},
                               {"accessRevision", station.engine->dataRevision()},
                               {"actionId", "start"},
                               {"deadlineMs", station.clock.nowMs() + 60'000}};
    auto running = station.hub.invokeMethod(station.ownerId, "executeAction", request);
    // The action is counted as pending for "trends" once it reaches the login check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return station.session->pendingIntents("trends") == 1; }, 2000));

    station.hub.forget(id);
    // Forgetting the window cancels its pending actions at once.
    EXPECT_EQ(station.session->pendingIntents("trends"), 0u);
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // After the lock is released, the cancelled call fails with the cancel message.
    EXPECT_EQ(failureOf([&] { await(std::move(running)); }), "Действие отменено или срок подтверждения истёк");
}

TEST(WindowSession, ARemovedDisplayRePlacesItsWindows)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    const std::string id = station.session->openViews().at("trends");
    EXPECT_EQ(views.frames[id], QRect(1920, 0, 1280, 800));

    // Removes the last display, the one additional1 was placed on.
    station.displays.pop_back();
    // The owner learns of the change through the window channel's displaysChanged call.
    await(station.hub.channel(station.ownerId, "korvela/window").invokeApp("displaysChanged", nullptr));
    EXPECT_EQ(station.session->registry().layout().displays().size(), 1u);
    // With its display gone, the window is placed on the remaining display, starting at x 640.
    EXPECT_EQ(views.frames[id], QRect(640, 0, 1280, 800)) << "slid onto the remaining display";
}

// A view carries the password to its owner and the owner's confirmation
// back; the owner alone decides, so a view cannot run a command without it.
TEST(WindowSession, AViewsCommandRunsOnlyWithTheOwnersConfirmation)
{
    test::WindowStation station;
    FakeViews views(station);
    station.open();
    station.login();
    json::object document = test::windowedScenario("1.1.0");
    // "start" becomes a command that needs an acknowledgement and a result, sends 7 and is offered
    // by a simulator driver of the client role.
    document["actions"] = json::object{
        {"start", json::object{{"capability", "command"}, {"action", "test.echo"}, {"ttlSeconds", 5},
                               {"permission", "operator"}, {"retained", false}, {"ackRequired", true},
                               {"resultRequired", true}, {"value", 7}}}};
    document["roles"].as_object()["client"].as_object()["drivers"] = json::object{
        {"sim", json::object{{"kind", "simulator"}, {"actions", json::array{"start"}}}}};
    ScenarioPackage package
        = await(ScenarioPackage::open(test::signedPackage(document, station.clock.nowMs()), station.clock));
    await(station.engine->apply(std::make_shared<const ScenarioPackage>(std::move(package))));
    ASSERT_TRUE(await(station.session->openWindow("trends")));
    ASSERT_TRUE(station.engine->canExecute("start"));

    // Builds a request stamped with the current revisions for "start"; the given fields are added
    // last and replace any stamped ones.
    const auto request = [&](json::object fields) {
        json::object arguments{{"viewId", "trends"},
                               {"scenarioRevision", station.engine->scenarioRevision()},
                               {"accessRevision", station.engine->dataRevision()},
                               {"actionId", "start"}};
        for (const auto& entry : fields)
            arguments[entry.key()] = entry.value();
        return arguments;
    };
    const auto call = [&](const std::string& method, json::object fields) {
        return await(station.hub.invokeMethod(station.ownerId, method, request(std::move(fields))));
    };
    const auto refusal = [&](const std::string& method, json::object fields) {
        return failureOf([&] { call(method, std::move(fields)); });
    };
    // A deadline a minute ahead, well beyond the test's run.
    const json::object execute{{"deadlineMs", station.clock.nowMs() + 60'000}};

    // The preview reports the driver, the value and that a confirmation is required.
    const json::value preview = call("previewCommand", {});
    EXPECT_EQ(preview.at("driverId"), "sim");
    EXPECT_EQ(preview.at("value"), 7);
    EXPECT_EQ(preview.at("confirmationRequired"), true);

    // Executing without a confirmation, or with a made-up one, is refused.
    EXPECT_EQ(refusal("executeAction", execute), "Команда не подтверждена вторым паролем");
    json::object forged = execute;
    forged["confirmation"] = "00000000000000000000000000000000";
    EXPECT_EQ(refusal("executeAction", forged), "Команда не подтверждена вторым паролем");
    // The first password does not confirm, and a request without a password is invalid.
    EXPECT_EQ(refusal("confirmCommand", {{"password", "first-password-1"}}), "Неверный второй пароль");
    EXPECT_EQ(refusal("confirmCommand", {}), "Invalid action request");

    // The owner answers the second password with a confirmation string, which the execute request
    // then carries.
    const json::value confirmation = call("confirmCommand", {{"password", "second-password-2"}});
    ASSERT_TRUE(confirmation.is_string());
    json::object confirmed = execute;
    confirmed["confirmation"] = confirmation;
    const json::value result = call("executeAction", confirmed);
    EXPECT_EQ(result.at("result").at("status"), "ok");
    EXPECT_EQ(result.at("result").at("value"), 7);
    // A confirmation works once; using it again is refused.
    EXPECT_EQ(refusal("executeAction", confirmed), "Команда не подтверждена вторым паролем") << "spent";
}
