// The owner's broadcast of one tag change to 16 open scenario-view windows:
// one projection built and encoded once per pass, then a "state" call to every
// view, each of which decodes it and applies it to its own tag store. All 17
// App instances share this process's UI thread here, so the pass time is the
// owner's and the views' work together; the reference is building and
// encoding the projection alone, in the same run.
//
// Also: the projection encoded again after one of 256 tags changed, against
// building and encoding it whole; and tag changes reaching an owner with no
// view open (where no projection may be built), against the same changes
// written into a bare tag store.
#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/window_hub.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "runtime/windows/projection_encoder.h"
#include "runtime/tags/tag_store.h"
#include "runtime/windows/window_session.h"
#include "scenario/publishing.h"
#include "support/ratio_main.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>

using namespace korvela;

namespace {

// Matches the 16 pages and the windows w0 to w15 declared by scenario().
constexpr int kViews = 16;
constexpr int kTags = 256;

// Drives a coroutine to completion in a nested event loop. If the task finishes synchronously,
// `result` is already set and the loop is never entered; otherwise quit() would precede exec() and
// exec() would not return. `running` keeps the coroutine alive until then.
template <typename T>
T awaitTask(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    QEventLoop loop;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        result.emplace(co_await std::move(inner));
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!result)
        loop.exec();
    return std::move(*result);
}

// The same as awaitTask for tasks without a result, with a flag in place of the optional.
void awaitVoid(QCoro::Task<void>&& task)
{
    bool done = false;
    QEventLoop loop;
    auto runner = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
        co_await std::move(inner);
        done = true;
        loop.quit();
    };
    auto running = runner(std::move(task));
    if (!done)
        loop.exec();
}

// There are 256 number tags, and 16 pages each holding a single label. Each window w<i> shows
// page<i> on the primary display target.
json::object scenario()
{
    json::object tags;
    json::array pageIds;
    json::object pages;
    json::object windows;
    for (int i = 0; i < kTags; ++i)
        tags["tag" + std::to_string(i)] = json::object{{"type", "number"}};
    for (int i = 0; i < kViews; ++i) {
        const std::string id = "page" + std::to_string(i);
        pageIds.emplace_back(id);
        pages[id] = json::object{{"root", json::object{{"id", id}, {"type", "label"}, {"props", json::object{{"text", id}}}}}};
        windows["w" + std::to_string(i)] = json::object{{"pageId", id}, {"displayTarget", "primary"}};
    }
    return {{"schemaVersion", "1.0"},
            {"manifest", json::object{{"companyId", "acme"}, {"scenarioId", "bench"}, {"name", "Bench"}, {"version", "1.0.0"},
                                      {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
            {"pages", pages},
            {"windows", windows},
            {"tags", tags},
            {"roles", json::object{{"client", json::object{{"pageIds", pageIds}, {"drivers", json::object{}}}},
                                   {"server", json::object{{"pageIds", json::array{}}, {"drivers", json::object{}}}}}},
            {"assets", json::object{}}};
}

// Answers the window channel's host queries with fixed values: one 1920 by 1080 primary display,
// multi-window support, 800 by 600 bounds, and no fullscreen. Any other method gets a null value.
QCoro::Task<json::value> fakeHost(std::string method, json::value)
{
    if (method == "displays")
        co_return json::array{json::object{{"id", "1"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"primary", true}}};
    if (method == "capabilities")
        co_return json::object{{"multiWindow", true}, {"canPositionWindows", true}};
    if (method == "bounds")
        co_return json::object{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}};
    if (method == "presentation")
        co_return json::object{{"fullscreen", false}};
    co_return json::value();
}

// The owner and its 16 connected views.
struct Station {
    QTemporaryDir directory;
    WindowHub hub;
    std::string ownerId;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<WindowSession> session;
    std::vector<std::unique_ptr<EngineView>> views;
    // Increases on every write, so each sample carries a value that differs from the last.
    int64_t round = 0;

    explicit Station(int viewCount)
    {
        // Installed before any window exists. Every window gets the fake host. The owner's window
        // has an empty launch argument and stops there; each other window decodes its argument and
        // connects a view in a detached coroutine, which appends the view once connected.
        hub.setWindowCreatedCallback([this](const WindowController& controller) {
            hub.channel(controller.windowId, "korvela/window").setHostHandler(fakeHost);
            if (controller.launchArgument.empty())
                return;
            json::object arguments = decodeJson(controller.launchArgument).as_object();
            [](Station* station, std::string id, json::object arguments) -> QCoro::Task<void> {
                std::unique_ptr<EngineView> view = co_await connectView(station->hub, id, std::move(arguments));
                station->views.push_back(std::move(view));
            }(this, controller.windowId, std::move(arguments));
        });
        ownerId = hub.createWindow("");
        auto preferences = std::make_shared<MemoryPreferences>();
        const std::string seed = sha256("bench company");
        // The expiry is in seconds: one hour from now.
        const json::object certificate = companyCertificate(
            {"acme", ed25519FromSeed(seed).publicKey, SystemClock::instance().nowMs() / 1000 + 3600, std::nullopt},
            developmentRootSeed());
        // The signed package is placed in in-memory preferences before the engine opens.
        preferences->set("engine.scenario", base64Encode(packageBytes(certificate, encodeJson(scenario()), seed)));
        // One SHA-256 of password and salt keeps setup and login quick.
        const PasswordDerivation cheap = [](std::string_view p, std::string_view s) { return sha256(std::string(p) + std::string(s)); };
        engine = awaitTask(Engine::open({preferences, &SystemClock::instance(), directory.path().toStdString(), cheap}));
        session = awaitTask(WindowSession::open(*engine, hub, ownerId));
        auto access = awaitTask(engine->access());
        // setup must come before login, which uses the first password just set.
        awaitVoid(access->setup("first-password-1", "second-password-2"));
        awaitVoid(access->login("first-password-1"));
        // Opens w0 to w(viewCount-1); their views join through the creation callback above.
        for (int i = 0; i < viewCount; ++i)
            awaitTask(session->openWindow("w" + std::to_string(i)));
        // Gives every tag a sample before any benchmark runs.
        changeOneTag();
    }

    void changeOneTag()
    {
        ++round;
        TagStore& tags = engine->tags();
        // Writes all 256 tags with i + round. For example, on round 1, tag5 gets 6.
        for (int i = 0; i < kTags; ++i)
            tags.setSample("tag" + std::to_string(i),
                           {json::value(double(i + round)), SystemClock::instance().nowMs(), "good", "bench"});
    }
};

// Built on first use and then shared by every benchmark that needs 16 views.
Station& station()
{
    static Station instance(kViews);
    return instance;
}

Station& stationWithoutViews()
{
    static Station instance(0);
    return instance;
}

// Names are built up front, so the timed loops create no strings.
std::vector<std::string> tagNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i)
        names.push_back("tag" + std::to_string(i));
    return names;
}

void BM_BroadcastToViews(benchmark::State& state)
{
    Station& s = station();
    for (auto _ : state) {
        s.engine->tags().setSample("tag0", {json::value(double(++s.round)), SystemClock::instance().nowMs(), "good", "bench"});
        QEventLoop loop;
        // Connected before notifyListeners(), so a broadcastIdle emitted during the pass is not
        // missed; exec() then returns when the pass is idle.
        QObject::connect(s.session.get(), &WindowSession::broadcastIdle, &loop, &QEventLoop::quit);
        s.engine->tags().notifyListeners();
        loop.exec();
    }
    // Reports how many views were actually connected.
    state.counters["views"] = double(s.session->openViews().size());
}
BENCHMARK(BM_BroadcastToViews)->Unit(benchmark::kMillisecond);

void BM_ProjectionBuiltAndEncoded(benchmark::State& state)
{
    Station& s = station();
    for (auto _ : state) {
        const json::value projection = s.engine->projection(false);
        benchmark::DoNotOptimize(encodeJson(projection));
    }
}
BENCHMARK(BM_ProjectionBuiltAndEncoded)->Unit(benchmark::kMillisecond);

void BM_ProjectionEncodedIncrementally(benchmark::State& state)
{
    Station& s = station();
    // Primed with one full encode outside the loop, so each timed encode follows exactly one tag
    // change.
    ProjectionEncoder encoder;
    encoder.encode(*s.engine, false);
    for (auto _ : state) {
        s.engine->tags().setSample("tag0", {json::value(double(++s.round)), SystemClock::instance().nowMs(), "good", "bench"});
        benchmark::DoNotOptimize(encoder.encode(*s.engine, false));
    }
}
BENCHMARK(BM_ProjectionEncodedIncrementally)->Unit(benchmark::kMicrosecond);

void BM_ProjectionBuiltAndEncodedWhole(benchmark::State& state)
{
    Station& s = station();
    for (auto _ : state) {
        // The same single change as above, but the projection is built and encoded whole.
        s.engine->tags().setSample("tag0", {json::value(double(++s.round)), SystemClock::instance().nowMs(), "good", "bench"});
        benchmark::DoNotOptimize(encodeJson(s.engine->projection(false)));
    }
}
BENCHMARK(BM_ProjectionBuiltAndEncodedWhole)->Unit(benchmark::kMicrosecond);

// 1,000 changes, one notification each, as an MQTT source delivers them.
constexpr int kChanges = 1000;

// The "projections" counter reports the broadcast passes the session has counted, which shows
// whether this owner with no view built any projection.
void BM_TagChangesWithoutViews(benchmark::State& state)
{
    Station& s = stationWithoutViews();
    const std::vector<std::string> names = tagNames();
    TagStore& tags = s.engine->tags();
    for (auto _ : state)
        for (int i = 0; i < kChanges; ++i) {
            tags.setSample(names[size_t(i % kTags)], {json::value(double(++s.round)), SystemClock::instance().nowMs(), "good", "bench"});
            tags.notifyListeners();
        }
    state.counters["projections"] = double(s.session->broadcastPasses());
}
BENCHMARK(BM_TagChangesWithoutViews)->Unit(benchmark::kMicrosecond);

void BM_TagStoreIngest(benchmark::State& state)
{
    // A bare store with nothing listening, the reference for the engine's own ingest.
    TagStore tags;
    const std::vector<std::string> names = tagNames();
    int64_t round = 0;
    for (auto _ : state)
        for (int i = 0; i < kChanges; ++i) {
            tags.setSample(names[size_t(i % kTags)], {json::value(double(++round)), SystemClock::instance().nowMs(), "good", "bench"});
            tags.notifyListeners();
        }
}
BENCHMARK(BM_TagStoreIngest)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless a platform is chosen, as in runOffscreen, but the ratio reporter is used
    // here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return korvela::bench::runWithRatios(argc, argv,
                                         {{"BM_BroadcastToViews", "BM_ProjectionBuiltAndEncoded"},
                                          {"BM_ProjectionEncodedIncrementally", "BM_ProjectionBuiltAndEncodedWhole"},
                                          {"BM_TagChangesWithoutViews", "BM_TagStoreIngest"}});
}
