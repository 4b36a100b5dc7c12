#include "runtime/sources/source_sink.h"

namespace korvela {

void SourceSink::write(std::vector<TagWrite>& batch)
{
    bool written = false;
    for (TagWrite& write : batch) {
        if (!tags_.freshnessMs().contains(write.tag))
            continue;
        tags_.setSample(write.tag, std::move(write.sample));
        written = true;
    }
    batch.clear();
    if (written)
        tags_.notifyListeners();
}

void SourceSink::markBad(const std::vector<std::string>& tags)
{
    bool changed = false;
    for (const std::string& tag : tags) {
        const TagSample* current = tags_.sample(tag);
        if (!tags_.freshnessMs().contains(tag) || (current && current->quality == "bad"))
            continue;
        TagSample bad = current ? *current : TagSample{nullptr, clock().nowMs(), "", ""};
        bad.quality = "bad";
        tags_.setSample(tag, std::move(bad));
        changed = true;
    }
    if (changed)
        tags_.notifyListeners();
}

void SourceSink::setFacts(const std::string& driverId, std::string_view state, std::string_view error)
{
    json::object& facts = tags_.sourceFacts();
    const std::string stateKey = driverId + ".state";
    const std::string errorKey = driverId + ".error";
    const json::value* oldState = facts.if_contains(stateKey);
    const json::value* oldError = facts.if_contains(errorKey);
    if (oldState && oldState->is_string() && oldState->get_string() == state && oldError && oldError->is_string() &&
        oldError->get_string() == error)
        return;
    facts[stateKey] = state;
    facts[errorKey] = error;
    tags_.notifyListeners();
}

} // namespace korvela
