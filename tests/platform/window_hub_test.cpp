/*
 * Tests WindowHub, which creates window records, reports them to a creation callback and the
 * windowsChanged signal, shows and hides attached widgets, and routes method calls to a per-window
 * handler. It also tests MethodChannel, which carries calls both ways: invokeHost goes to the host
 * handler and invokeApp to the app handler, with JSON values encoded on the way. failureCode turns
 * an awaited call into either "code: message" or "replied", so failures compare as one string. The
 * cases check that a missing handler fails with a kNotImplementedCode prefix, that an unencodable
 * value fails in the codec, and which exception types cross as which codes.
 */
#include "core/errors.h"
#include "platform/window_hub.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// Awaits the call and returns the ChannelFailure's code and message joined by ": ", or "replied"
// if the call returned. Other exception types pass through unchanged.
std::string failureCode(QCoro::Task<json::value>&& call)
{
    try {
        await(std::move(call));
    } catch (const ChannelFailure& failure) {
        return failure.code() + ": " + failure.what();
    }
    return "replied";
}

} // namespace

TEST(WindowHub, CreatesWindowsHiddenAndTellsTheHostAndTheListeners)
{
    WindowHub hub;
    std::vector<std::string> created;
    QWidget window;
    // The callback attaches the widget while the window is being created, so later show and hide
    // calls act on it.
    hub.setWindowCreatedCallback([&](const WindowController& controller) {
        created.push_back(controller.launchArgument);
        hub.attach(controller.windowId, &window);
    });
    QSignalSpy changes(&hub, &WindowHub::windowsChanged);

    const std::string id = hub.createWindow(R"({"kind":"scenario-view"})");
    EXPECT_EQ(created, std::vector<std::string>{R"({"kind":"scenario-view"})"});
    // The hub creates windows hidden; only show makes the attached widget visible.
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(hub.controller(id).launchArgument, R"({"kind":"scenario-view"})");
    hub.show(id);
    EXPECT_TRUE(window.isVisible());
    hub.hide(id);
    EXPECT_FALSE(window.isVisible());

    // An empty launch argument is accepted. windows() lists records in creation order.
    const std::string second = hub.createWindow("");
    ASSERT_EQ(hub.windows().size(), 2u);
    EXPECT_EQ(hub.windows()[1].windowId, second);
    hub.close(id);
    EXPECT_EQ(hub.windows().size(), 1u);
    // Three changes: two creations and one close. Show and hide do not emit the signal.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_THROW(hub.controller(id), ChannelFailure);
}

TEST(WindowHub, CallsBetweenWindowsReplyOrFailWithCodeAndMessage)
{
    WindowHub hub;
    const std::string target = hub.createWindow("");
    // The handler throws for "bounds" and echoes anything else back with its method name.
    hub.setMethodHandler(target, [](std::string method, json::value arguments) -> QCoro::Task<json::value> {
        if (method == "bounds")
            throw ChannelFailure("bounds", "Invalid window bounds");
        co_return json::object{{"echo", arguments}, {"method", method}};
    });

    const json::value reply = await(hub.invokeMethod(target, "state", json::object{{"x", 1.0}, {"n", 2}}));
    // The encoding keeps insertion order and writes the double 1.0 as "1.0", apart from the
    // integer 2.
    EXPECT_EQ(encodeJson(reply), R"({"echo":{"x":1.0,"n":2},"method":"state"})");
    EXPECT_EQ(failureCode(hub.invokeMethod(target, "bounds", nullptr)), "bounds: Invalid window bounds");
    // An unknown window id fails with code "window".
    EXPECT_EQ(failureCode(hub.invokeMethod("missing", "state", nullptr)), "window: Window not ready");

    const std::string silent = hub.createWindow("");
    // rfind(prefix, 0) == 0 tests for a prefix: a window without a handler fails with the
    // not-implemented code.
    EXPECT_EQ(failureCode(hub.invokeMethod(silent, "state", nullptr)).rfind(kNotImplementedCode, 0), 0u);
}

TEST(MethodChannel, MessagesCrossEncodedAndOnlyPlainValuesTravel)
{
    MethodChannel channel("korvela/window");
    json::value received;
    channel.setHostHandler([&](std::string, json::value arguments) -> QCoro::Task<json::value> {
        received = arguments;
        // The handler changes its own copy, and the check on sent below shows the caller's value
        // stays as it was.
        arguments.as_object()["changed"] = true; // the caller's value must not change
        co_return arguments;
    });
    json::value sent = json::object{{"list", json::array{1, 2.5, "x", nullptr, false}}};
    const json::value reply = await(channel.invokeHost("configure", sent));
    EXPECT_EQ(encodeJson(sent), R"({"list":[1,2.5,"x",null,false]})");
    EXPECT_EQ(encodeJson(reply), R"({"list":[1,2.5,"x",null,false],"changed":true})");
    EXPECT_EQ(encodeJson(received), encodeJson(sent));

    // NaN cannot be encoded as JSON, so the call fails before reaching the handler, with code
    // "codec".
    EXPECT_EQ(failureCode(channel.invokeHost("configure", json::value(std::nan("")))), "codec: Unsupported value");
    // A channel with no host handler set.
    MethodChannel unanswered("korvela/client-vault");
    EXPECT_EQ(failureCode(unanswered.invokeHost("get", nullptr)).rfind(kNotImplementedCode, 0), 0u);
}

TEST(MethodChannel, TheHostCallsTheAppOnTheSameChannel)
{
    MethodChannel channel("korvela/window");
    // Before an app handler is set, calls in the app direction fail with the not-implemented code.
    EXPECT_EQ(failureCode(channel.invokeApp("displaysChanged", nullptr)).rfind(kNotImplementedCode, 0), 0u);
    int told = 0;
    channel.setAppHandler([&](std::string method, json::value) -> QCoro::Task<json::value> {
        // Adding the comparison's bool counts only displaysChanged calls.
        told += method == "displaysChanged";
        co_return json::value();
    });
    channel.setHostHandler([](std::string, json::value) -> QCoro::Task<json::value> { co_return "host"; });
    await(channel.invokeApp("displaysChanged", nullptr));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(await(channel.invokeHost("bounds", nullptr)), json::value("host"));
}

TEST(MethodChannel, AHandlersExceptionCrossesAsCodeAndMessage)
{
    struct Case {
        std::function<void()> raise;
        std::string expected;
    };
    // StateError crosses with code "state", TimeoutError with "timeout", and any other exception
    // with "error". A ChannelFailure keeps its own code.
    const Case cases[] = {
        {[] { throw ChannelFailure("window", "Window not ready"); }, "window: Window not ready"},
        {[] { throw StateError("Сценарий или доступ изменился. Обновите окно."); },
         "state: Сценарий или доступ изменился. Обновите окно."},
        {[] { throw TimeoutError("Timed out"); }, "timeout: Timed out"},
        {[] { throw std::logic_error("broken"); }, "error: broken"},
    };
    for (const Case& c : cases) {
        // A fresh hub per case, so one case's handler never answers another.
        WindowHub hub;
        const std::string target = hub.createWindow("");
        hub.setMethodHandler(target, [&c](std::string, json::value) -> QCoro::Task<json::value> {
            c.raise();
            co_return json::value();
        });
        try {
            await(hub.invokeMethod(target, "state", nullptr));
            // Reached only if the call returned, which fails the case with the expected text.
            ADD_FAILURE() << c.expected;
        } catch (const ChannelFailure& failure) {
            // Only the plain failure type crosses, never the receiver's own exception object.
            EXPECT_EQ(typeid(failure), typeid(ChannelFailure));
            EXPECT_EQ(failure.code() + ": " + failure.what(), c.expected);
            // windowGone holds exactly when the code is "window".
            EXPECT_EQ(windowGone(failure), c.expected.rfind("window:", 0) == 0);
        }
    }
}
