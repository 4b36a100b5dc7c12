#pragma once

// Shared by the page and button tests: a data source whose answers the test
// sets, and a page over a manual clock and a tag store of its own.
#include "core/errors.h"
#include "runtime/engine/data_source.h"
#include "runtime/tags/tag_store.h"
#include "support/test_support.h"
#include "ui/page/page_canvas.h"
#include "ui/page/scenario_page.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <set>

namespace korvela::test {

class FakeDataSource : public ScenarioDataSource {
public:
    std::set<std::string> runnable;
    std::optional<json::object> outcome;
    std::string refusal = "Доступ к команде не подтверждён";
    int executed = 0;

    bool canExecute(const std::string& actionId) const override { return runnable.contains(actionId); }

    json::object actions;
    const json::object* actionDeclaration(const std::string& actionId) const override
    {
        const json::value* declaration = actions.if_contains(actionId);
        return declaration ? declaration->if_object() : nullptr;
    }

    QCoro::Task<json::object> execute(std::string, std::shared_ptr<ActionIntent>) override
    {
        ++executed;
        // Answers from the event loop, as a real source does.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        if (!outcome)
            throw StateError(refusal);
        co_return *outcome;
    }

    std::vector<json::object> queries;

    QCoro::Task<json::object> query(json::object request) override
    {
        queries.push_back(std::move(request));
        throw StateError("Архив недоступен");
        co_return json::object();
    }

    // With a second password set, every command asks for it.
    std::optional<std::string> secondPassword;
    std::vector<std::string> confirmations;
    std::vector<json::value> chosenValues;

    QCoro::Task<CommandPreview> previewCommand(std::string actionId) override
    {
        CommandPreview preview;
        preview.actionId = std::move(actionId);
        preview.command = "test.echo";
        preview.value = json::object{{"message", "ping"}};
        preview.driverId = "server";
        preview.driverKind = "mqtt";
        preview.destination = "korvela/acme/pumps/commands — 10.0.0.2:8883";
        preview.confirmationRequired = secondPassword.has_value();
        co_return preview;
    }

    QCoro::Task<std::string> confirmCommand(std::string actionId, std::string password) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        if (password != secondPassword)
            throw StateError("Неверный второй пароль");
        co_return "confirmed-" + actionId;
    }

    QCoro::Task<json::object> executeConfirmed(std::string actionId, std::string confirmation,
                                               json::value chosen = nullptr) override
    {
        confirmations.push_back(confirmation);
        chosenValues.push_back(std::move(chosen));
        QCoro::Task<json::object> running = execute(std::move(actionId), nullptr);
        json::object result = co_await std::move(running);
        co_return result;
    }
};

struct PageHarness {
    ManualClock clock{1'700'000'000'000};
    TagStore tags{clock};
    FakeDataSource source;
    json::object variables;
    json::object assets;

    std::unique_ptr<ScenarioPage> page(const json::value& root, QSize size = QSize(800, 600))
    {
        json::object definition{{"title", "Test"}, {"root", root}};
        auto result = std::make_unique<ScenarioPage>(
            ScenarioPageKey{"main", "acme", "plant", "1.0.0", NodeRole::client, 1}, std::move(definition), assets,
            tags, &source, &source, [this](int64_t) { return variables; }, clock);
        result->resize(size);
        result->render();
        return result;
    }

    // Stores good samples observed now.
    void setTags(const json::object& values) { tags.receiveSnapshot(test::goodSamples(values, clock.nowMs())); }
};

// Waits for the page's next render: a change within a frame of the last one
// is rendered when that frame has passed.
inline bool awaitRender(ScenarioPage& page, int timeoutMs = 1000)
{
    QSignalSpy rendered(&page, &ScenarioPage::rendered);
    return rendered.wait(timeoutMs);
}

// The painted item of the node `id` (a metric), or null.
inline const PageItem* pageItem(const QWidget& page, std::string_view id)
{
    for (const PageCanvas* canvas : page.findChildren<PageCanvas*>())
        for (const PageItem* item : canvas->items())
            if (item->id() == id)
                return item;
    return nullptr;
}

inline json::value parse(std::string_view text)
{
    return decodeJson(text);
}

} // namespace korvela::test
