#pragma once

#include "runtime/engine/data_source.h"
#include "runtime/history/historian.h"

namespace korvela::test {

// A page's data source that answers archive and journal queries from a real
// historian and carries no actions.
class HistorianSource final : public ScenarioDataSource {
public:
    explicit HistorianSource(Historian& historian) : historian_(historian) {}
    bool canExecute(const std::string&) const override { return false; }
    QCoro::Task<json::object> execute(std::string, std::shared_ptr<ActionIntent>) override
    {
        co_return json::object();
    }
    QCoro::Task<json::object> query(json::object request) override { return historian_.query(std::move(request)); }

private:
    Historian& historian_;
};

} // namespace korvela::test
