/*
 * WindowHub keeps each window's entry in a map keyed by a decimal identifier, plus a list of
 * identifiers in creation order for listing. createWindow registers the entry and hands its
 * controller to the host's callback, which is expected to attach the real widget. show, hide and
 * close reach the widget through a QPointer, so a widget already destroyed is skipped. Method
 * calls go to the handler registered for the window; the timed variants run the call detached and
 * wait on a shared CallOutcome's done signal up to the limit. Any lookup of an unknown identifier
 * throws ChannelFailure.
 */
#include "platform/window_hub.h"

#include "core/detached_task.h"
#include "core/errors.h"

#include <QCoroSignal>
#include <QWidget>
#include <algorithm>

namespace korvela {

std::string WindowHub::createWindow(std::string launchArgument)
{
    // The counter only grows, so a forgotten window's identifier is not handed out again by this
    // hub; the first window is "0".
    const std::string id = std::to_string(nextId_++);
    Window& window = windows_[id];
    window.controller = {id, std::move(launchArgument)};
    order_.push_back(id);
    // The entry already exists here, so the callback can call attach with this identifier.
    if (windowCreated_)
        windowCreated_(window.controller);
    emit windowsChanged();
    return id;
}

WindowHub::Window& WindowHub::find(const std::string& windowId)
{
    const auto it = windows_.find(windowId);
    if (it == windows_.end())
        throw ChannelFailure("window", "Window not ready");
    return it->second;
}

const WindowHub::Window& WindowHub::find(const std::string& windowId) const
{
    // The const overload reuses the non-const lookup, which changes nothing.
    return const_cast<WindowHub*>(this)->find(windowId);
}

void WindowHub::attach(const std::string& windowId, QWidget* widget)
{
    find(windowId).widget = widget;
}

void WindowHub::show(const std::string& windowId)
{
    if (QWidget* w = find(windowId).widget)
        w->show();
}

void WindowHub::hide(const std::string& windowId)
{
    if (QWidget* w = find(windowId).widget)
        w->hide();
}

void WindowHub::close(const std::string& windowId)
{
    // The widget is taken before forget erases the entry that holds it; closing afterwards means a
    // forget triggered by the close finds nothing and returns quietly.
    QPointer<QWidget> w = find(windowId).widget;
    forget(windowId);
    if (w)
        w->close();
}

void WindowHub::forget(const std::string& windowId)
{
    // An unknown or already forgotten identifier returns without emitting windowsChanged a second
    // time.
    if (windows_.erase(windowId) == 0)
        return;
    std::erase(order_, windowId);
    emit windowsChanged();
}

std::vector<WindowController> WindowHub::windows() const
{
    std::vector<WindowController> list;
    // order_ and windows_ hold the same identifiers, so at() finds each one.
    for (const auto& id : order_)
        list.push_back(windows_.at(id).controller);
    return list;
}

WindowController WindowHub::controller(const std::string& windowId) const
{
    return find(windowId).controller;
}

QWidget* WindowHub::widget(const std::string& windowId) const
{
    return find(windowId).widget;
}

void WindowHub::setMethodHandler(const std::string& windowId, MethodHandler handler)
{
    find(windowId).handler = std::move(handler);
}

QCoro::Task<json::value> WindowHub::invokeMethod(std::string windowId, std::string method, json::value arguments)
{
    // The handler is copied, so the call keeps it even if the window is forgotten meanwhile.
    MethodHandler handler = find(windowId).handler;
    co_return co_await deliverCall(std::move(handler), std::move(method), std::move(arguments));
}

namespace {

QCoro::Task<void> settle(QCoro::Task<json::value> call, std::shared_ptr<CallOutcome> outcome)
{
    try {
        outcome->reply = co_await std::move(call);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    // settled is set before done is emitted, so a waiter that wakes sees it true.
    outcome->settled = true;
    emit outcome->done();
}

} // namespace

namespace {

QCoro::Task<json::value> awaitWithin(QCoro::Task<json::value> call, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<CallOutcome>();
    runDetached(settle(std::move(call), outcome), "WindowHub::settle");
    // When the call settled before the wait began, done was already emitted with no listener, so
    // waiting is skipped.
    if (!outcome->settled) {
        // A timeout yields an empty result; the shared outcome keeps CallOutcome alive for settle,
        // and a reply that arrives later is stored there and never read.
        const auto waited = co_await qCoro(outcome.get(), &CallOutcome::done, limit);
        if (!waited && !outcome->settled)
            throw TimeoutError("Window did not answer in time");
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    json::value reply = std::move(*outcome->reply);
    co_return reply;
}

} // namespace

QCoro::Task<json::value> WindowHub::invokeMethodWithin(std::string windowId, std::string method, json::value arguments,
                                                       std::chrono::milliseconds limit)
{
    QCoro::Task<json::value> call = invokeMethod(std::move(windowId), std::move(method), std::move(arguments));
    co_return co_await awaitWithin(std::move(call), limit);
}

QCoro::Task<json::value> WindowHub::invokeMethodWithin(std::string windowId, std::string method,
                                                       std::shared_ptr<const std::string> encodedArguments,
                                                       std::chrono::milliseconds limit)
{
    MethodHandler handler = find(windowId).handler;
    QCoro::Task<json::value> call = deliverEncodedCall(std::move(handler), std::move(method), std::move(encodedArguments));
    co_return co_await awaitWithin(std::move(call), limit);
}

MethodChannel& WindowHub::channel(const std::string& windowId, const std::string& name)
{
    // Channels are created on first request per name; the unique_ptr keeps the returned reference
    // valid until the window is forgotten.
    auto& slot = find(windowId).channels[name];
    if (!slot)
        slot = std::make_unique<MethodChannel>(name);
    return *slot;
}

} // namespace korvela
