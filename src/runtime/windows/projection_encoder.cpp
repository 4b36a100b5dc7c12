/*
 * Builds the JSON projection text for the view windows by appending separately encoded parts to
 * the encoded projection head. Between calls it keeps caches, so parts that have not changed are
 * reused as text. encode drives each pass. appendTags keeps a vector of per-tag encoded entries,
 * lined up by position with the store's sample list. tableText keeps one cache per tag table, and
 * the scenario text is cached against the engine's scenario revision. The caches live in the
 * encoder, so only successive passes through the same encoder reuse them.
 */
#include "runtime/windows/projection_encoder.h"

#include "runtime/engine/engine.h"
#include "runtime/tags/timeline.h"
#include "scenario/package.h"

namespace korvela {
namespace {

// Any difference in timestamp, value kind, value, quality or origin makes the tag's cached text
// count as stale, and it is encoded again.
bool sameSample(const TagSample& a, const TagSample& b)
{
    // Kinds first: 1 and 1.0 encode differently.
    return a.observedAt == b.observedAt && a.value.kind() == b.value.kind() && a.value == b.value
           && a.quality == b.quality && a.origin == b.origin;
}

// Yields one "name":{...} member of the tags object. The name goes through encodeJson as a JSON
// string, so its quoting and escaping match the rest of the output.
std::string tagText(const std::string& name, const TagSample& sample)
{
    json::object form;
    form["value"] = sample.value;
    form["observedAt"] = sample.observedAt;
    form["quality"] = sample.quality;
    form["origin"] = sample.origin;
    return encodeJson(json::value(json::string(name))) + ':' + encodeJson(form);
}

} // namespace

// The whole table is compared with the copy kept from the last encoding, and it is re-encoded only
// on a mismatch or on first use. The returned reference points into the cache, so it stays valid
// only until the next call with that cache.
const std::string& ProjectionEncoder::tableText(TableText& cache, const json::object& table)
{
    if (!cache.valid || cache.table != table) {
        cache.table = table;
        cache.text = encodeJson(table);
        cache.valid = true;
    }
    return cache.text;
}

// Cache entries are matched by index, not by name, so a tag that moves position is re-encoded. The
// cache is trimmed first, so entries past the store's end are never emitted.
void ProjectionEncoder::appendTags(const TagStore& tags, std::string& out)
{
    const std::vector<TagStore::Entry>& samples = tags.samples();
    if (tags_.size() > samples.size())
        tags_.resize(samples.size());
    out += '{';
    for (size_t i = 0; i < samples.size(); ++i) {
        const TagStore::Entry& entry = samples[i];
        // Positions are filled in order, so after growth i equals the cache size exactly, and
        // push_back lands at index i.
        if (i == tags_.size())
            tags_.push_back({entry.name, entry.sample, tagText(entry.name, entry.sample)});
        else if (tags_[i].name != entry.name || !sameSample(tags_[i].sample, entry.sample))
            tags_[i] = {entry.name, entry.sample, tagText(entry.name, entry.sample)};
        if (i > 0)
            out += ',';
        out += tags_[i].text;
    }
    out += '}';
}

std::shared_ptr<const std::string> ProjectionEncoder::encode(Engine& engine, bool includeScenario)
{
    const bool signedIn = engine.authenticated();
    auto out = std::make_shared<std::string>();
    out->reserve(lastSize_);
    *out = encodeJson(engine.projectionHead());
    // The head is encoded as a complete object. Dropping its last character, the closing brace,
    // lets the remaining members be appended, and the final '}' closes the object again.
    out->pop_back(); // the head's closing brace; the rest follows
    if (includeScenario) {
        // The scenario is re-encoded only when the engine's revision differs from the cached one.
        // scenarioRevision_ starts at -1, which forces encoding on the first pass that includes
        // the scenario. A missing package encodes as null.
        if (scenarioRevision_ != engine.scenarioRevision()) {
            const ScenarioPackage* package = engine.package();
            scenarioText_ = package ? encodeJson(package->scenario()) : std::string("null");
            scenarioRevision_ = engine.scenarioRevision();
        }
        *out += ",\"scenario\":";
        *out += scenarioText_;
    }
    *out += ",\"timelines\":";
    *out += signedIn ? encodeJson(engine.timelines().snapshot()) : std::string("{}");
    *out += ",\"tags\":";
    // Without a signed-in user, timelines, tags and source facts go out as empty objects. The
    // freshness and type tables are sent either way, and alarms come from
    // alarmProjectionFor(signedIn).
    if (signedIn)
        appendTags(engine.tags(), *out);
    else
        *out += "{}";
    *out += ",\"freshnessMs\":";
    *out += tableText(freshness_, engine.tags().freshnessMs());
    *out += ",\"tagTypes\":";
    *out += tableText(types_, engine.tags().tagTypes());
    *out += ",\"sourceFacts\":";
    *out += signedIn ? encodeJson(engine.tags().sourceFacts()) : std::string("{}");
    *out += ",\"alarms\":";
    *out += encodeJson(engine.alarmProjectionFor(signedIn));
    *out += '}';
    // The size is kept as the reserve hint for the next pass. The result is shared and const, so
    // one text can be handed to several receivers.
    lastSize_ = out->size();
    return out;
}

} // namespace korvela
