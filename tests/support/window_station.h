/*
 * Supplies a window test station: a scenario with three windows and two roles, a signed package of
 * it kept in memory preferences, and a WindowStation fixture whose owner window's channel answers
 * display, capability and focus calls. A test constructs the fixture, calls open() to start the
 * engine and window session on the manual clock, and login() when it needs a logged-in device.
 * Members are initialised in declaration order, so the hub exists before ownerId asks it for a
 * window.
 */
#pragma once

// A small owner window for tests of the scenario's windows: an engine whose
// saved scenario declares windows, a facility whose owner window answers its
// window channel like a host with two displays, and the window session.

#include "core/crypto.h"
#include "core/encoding.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/window_hub.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/window_session.h"
#include "scenario/publishing.h"
#include "test_support.h"

#include <QTemporaryDir>

namespace korvela::test {

inline json::object windowedScenario(const std::string& version = "1.0.0")
{
    // Each page is a single label whose text is the page id, so the shown text tells which page a
    // window holds.
    const auto page = [](const std::string& id, const std::string& title) {
        return json::object{{"title", title},
                            {"root", json::object{{"id", id + "-root"}, {"type", "label"}, {"props", json::object{{"text", id}}}}}};
    };
    // "foreign" shows server-only, a page listed only by the server role, while the client role
    // lists main and trend; "trends" targets the second display at 1280×800.
    return json::object{
        {"schemaVersion", "1.0"},
        {"manifest", json::object{{"companyId", "acme"}, {"scenarioId", "plant"}, {"name", "Установка"},
                                  {"version", version},
                                  {"engine", json::object{{"min", "2.0"}, {"maxExclusive", "3.0"}}}}},
        {"pages", json::object{{"main", page("main", "Главная")}, {"trend", page("trend", "Тренды")},
                               {"server-only", page("server-only", "Сервер")}}},
        {"windows", json::object{
                        {"trends", json::object{{"pageId", "trend"}, {"displayTarget", "additional1"}, {"size", json::array{1280, 800}}}},
                        {"overview", json::object{{"pageId", "main"}, {"displayTarget", "primary"}}},
                        {"foreign", json::object{{"pageId", "server-only"}, {"displayTarget", "primary"}}},
                    }},
        {"tags", json::object{{"level", json::object{{"type", "number"}}}}},
        {"roles", json::object{{"client", json::object{{"pageIds", json::array{"main", "trend"}}, {"drivers", json::object{}}}},
                               {"server", json::object{{"pageIds", json::array{"server-only"}}, {"drivers", json::object{}}}}}},
        {"assets", json::object{}},
    };
}

inline std::string signedPackage(const json::object& document, int64_t nowMs)
{
    // The company seed is a fixed hash, so each call signs with the same key; the development
    // root's certificate expires 3600 s after nowMs, which is converted from milliseconds to
    // seconds.
    const std::string companySeed = sha256("acme company key");
    const json::object certificate = companyCertificate(
        {"acme", ed25519FromSeed(companySeed).publicKey, nowMs / 1000 + 3600, std::nullopt}, developmentRootSeed());
    return packageBytes(certificate, encodeJson(document), companySeed);
}

// Hashes the password followed by the salt once; open() passes this to the engine as its password
// derivation.
inline std::string cheapDerivation(std::string_view password, std::string_view salt)
{
    return sha256(std::string(password) + std::string(salt));
}

struct WindowStation {
    static constexpr int64_t kNowMs = 1'700'000'000'000;

    QTemporaryDir directory;
    ManualClock clock{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    WindowHub hub;
    std::string ownerId = hub.createWindow("");
    json::object capabilities{{"multiWindow", true}, {"multipleDisplays", true}, {"canPositionWindows", true}};
    // HDMI-1 starts at x = 1920, the right edge of the 1920-wide primary DP-1, so the two displays
    // sit side by side.
    json::array displays{
        json::object{{"id", "DP-1"}, {"name", "Main"}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"primary", true}},
        json::object{{"id", "HDMI-1"}, {"name", "Side"}, {"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 800}, {"primary", false}},
    };
    // Counts "focus" calls on the owner's window channel.
    int focused = 0;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<WindowSession> session;

    explicit WindowStation(bool withScenario = true)
    {
        // Without a scenario no engine.scenario entry is written.
        if (withScenario)
            preferences->set("engine.scenario", base64Encode(signedPackage(windowedScenario(), kNowMs)));
        hub.channel(ownerId, "korvela/window").setHostHandler([this](std::string method, json::value) -> QCoro::Task<json::value> {
            // Copies first: GCC 12 moves from a member named in co_return.
            if (method == "displays") {
                json::array copy = displays;
                co_return copy;
            }
            if (method == "capabilities") {
                json::object copy = capabilities;
                co_return copy;
            }
            // Any other method, focus included, answers with a null value.
            if (method == "focus")
                ++focused;
            co_return json::value();
        });
    }

    void open(WindowSessionLimits limits = {})
    {
        // The session is opened on the engine, so the engine must be open first; a failure of
        // either is rethrown by await.
        engine = await(Engine::open({preferences, &clock, directory.path().toStdString(), cheapDerivation}));
        session = await(WindowSession::open(*engine, hub, ownerId, limits));
    }

    void login()
    {
        const std::shared_ptr<DeviceAccess> access = await(engine->access());
        // Setup runs only on a device that is not ready yet, so login() works on a fresh station
        // and on one already set up, and both end logged in with the first password.
        if (!access->ready())
            await(access->setup("first-password-1", "second-password-2"));
        await(access->login("first-password-1"));
    }
};

} // namespace korvela::test
