/*
 * Decides which tag samples become history rows and which driver-state changes become journal
 * events. configure builds one TagState per declared tag. scan maps store positions to those
 * states through index, passes the replaced samples not yet taken and then the current samples to
 * consider, and finally releases held changes. consider drops exact repeats, applies the deadband
 * against the last recorded value, and holds a change that arrives before minIntervalMs has
 * passed. releaseDue records a held change once its interval is over.
 */
#include "runtime/history/archive_recorder.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"

#include <cmath>

namespace korvela {

namespace {

std::optional<double> finite(const json::value& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.to_number<double>();
    // NaN and infinity become none, so the deadband never applies to them and they go on to the
    // interval check.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Whether less than `interval` has passed from `earlier` to `later`. Times
// come from outside (a driver, a peer), so the difference may not fit.
bool withinInterval(int64_t later, int64_t earlier, int64_t interval)
{
    int64_t elapsed;
    // On overflow the true difference is huge, with the sign of later minus earlier. A later time
    // far below the earlier one counts as within the interval; one far above counts as past it.
    if (__builtin_sub_overflow(later, earlier, &elapsed))
        return later < earlier;
    return elapsed < interval;
}

} // namespace

ArchiveRule ArchiveRule::fromDeclaration(const std::string& tag, const json::object& declaration)
{
    ArchiveRule rule;
    const json::value* archive = declaration.if_contains("archive");
    if (!archive || archive->is_null())
        return rule;
    const auto invalid = [&](const char* key) {
        return FormatError("Invalid archive rule of tag " + tag + ": " + key);
    };
    if (!archive->is_object())
        throw invalid("archive");
    const json::object& settings = archive->get_object();
    if (const json::value* interval = settings.if_contains("minIntervalMs")) {
        const std::optional<double> ms = finite(*interval);
        // The allowed range is 0 to 86,400,000 ms. The cast truncates a fraction, so 1.9 becomes
        // 1.
        if (!ms || *ms < 0 || *ms > 86'400'000)
            throw invalid("minIntervalMs");
        rule.minIntervalMs = static_cast<int64_t>(*ms);
    }
    if (const json::value* deadband = settings.if_contains("deadband")) {
        const std::optional<double> band = finite(*deadband);
        if (!band || *band < 0)
            throw invalid("deadband");
        rule.deadband = *band;
    }
    return rule;
}

void ArchiveRecorder::configure(const json::object& declarations)
{
    states_.clear();
    byPosition_.clear();
    positionNames_.clear();
    for (const auto& [name, declaration] : declarations) {
        TagState state;
        // A declaration that is not an object gets the default rule (no interval, no deadband) but
        // is still tracked.
        if (const json::object* object = declaration.if_object())
            state.rule = ArchiveRule::fromDeclaration(std::string(name), *object);
        states_.emplace(std::string(name), std::move(state));
    }
}

void ArchiveRecorder::index(const TagStore& tags)
{
    const auto& samples = tags.samples();
    // Comparing the names in order keeps an unchanged store to one string comparison per tag. Any
    // rename, reorder or size change rebuilds the map.
    bool same = samples.size() == positionNames_.size();
    for (size_t i = 0; same && i < samples.size(); ++i)
        same = samples[i].name == positionNames_[i];
    if (same)
        return;
    byPosition_.assign(samples.size(), nullptr);
    positionNames_.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        positionNames_[i] = samples[i].name;
        const auto it = states_.find(samples[i].name);
        // configure clears positionNames_, so the next index rebuilds these pointers into the new
        // states_.
        byPosition_[i] = it == states_.end() ? nullptr : &it->second;
    }
}

void ArchiveRecorder::scan(const TagStore& tags, int64_t nowMs, std::vector<HistoryRow>& out)
{
    index(tags);
    const auto& samples = tags.samples();
    // Samples a burst replaced before this scan come first, in their order;
    // a second scan before the store notifies again takes only the new ones.
    const auto& replaced = tags.replacedSamples();
    // While the store's notification count is unchanged, the replaced samples already taken are
    // skipped. A new count starts again from the first one.
    size_t next = tags.notifications() == replacedBatch_ ? replacedTaken_ : 0;
    for (; next < replaced.size(); ++next) {
        if (TagState* state = byPosition_[replaced[next].position])
            consider(samples[replaced[next].position].name, *state, replaced[next].sample, out);
    }
    replacedBatch_ = tags.notifications();
    replacedTaken_ = replaced.size();
    for (size_t i = 0; i < samples.size(); ++i) {
        if (TagState* state = byPosition_[i])
            consider(samples[i].name, *state, samples[i].sample, out);
    }
    releaseDue(nowMs, out);
}

void ArchiveRecorder::consider(const std::string& name, TagState& state, const TagSample& sample,
                               std::vector<HistoryRow>& out)
{
    // Only an exact repeat of value and quality is ignored; anything else updates the seen pair
    // before the rules apply.
    if (state.seen && sample.quality == state.seenQuality && sample.value == state.seenValue)
        return;
    state.seen = true;
    state.seenValue = sample.value;
    state.seenQuality = sample.quality;

    // The first sample of a tag, or a quality change, bypasses both the deadband and the interval.
    const bool qualityChanged = !state.recorded || sample.quality != state.recordedQuality;
    if (!qualityChanged && state.rule.deadband > 0) {
        const std::optional<double> now = finite(sample.value);
        const std::optional<double> before = finite(state.recordedValue);
        // With deadband 0.5 and 10.0 last recorded, 10.4 is dropped and any held change is
        // cleared, while 10.6 goes on.
        if (now && before && std::abs(*now - *before) <= state.rule.deadband) {
            // Back within the band: a change held for later no longer stands.
            state.held.reset();
            state.heldValue.reset();
            return;
        }
    }
    // With minIntervalMs 1000 and the last record at 5000, a sample at 5400 is held and replaces
    // any earlier held one. It is released at a now of 6000 or later.
    if (!qualityChanged && withinInterval(sample.observedAt, state.recordedAtMs, state.rule.minIntervalMs)) {
        state.held = HistoryRow{name, sample.observedAt, sample.quality, encodeJson(sample.value)};
        state.heldValue = sample.value;
        return;
    }
    record(name, state, sample.value, sample.quality, sample.observedAt, out);
}

void ArchiveRecorder::record(const std::string& name, TagState& state, const json::value& value,
                             const std::string& quality, int64_t observedMs, std::vector<HistoryRow>& out)
{
    out.push_back(HistoryRow{name, observedMs, quality, encodeJson(value)});
    state.recorded = true;
    state.recordedValue = value;
    state.recordedQuality = quality;
    state.recordedAtMs = observedMs;
    state.held.reset();
    state.heldValue.reset();
}

void ArchiveRecorder::releaseDue(int64_t nowMs, std::vector<HistoryRow>& out)
{
    for (auto& [name, state] : states_) {
        if (!state.held || withinInterval(nowMs, state.recordedAtMs, state.rule.minIntervalMs))
            continue;
        // The held sample's own time and quality are recorded, not nowMs, so recordedAtMs becomes
        // that sample's time.
        HistoryRow row = std::move(*state.held);
        const json::value value = std::move(*state.heldValue);
        record(name, state, value, row.quality, row.observedMs, out);
    }
}

void ArchiveRecorder::scanSourceStates(const json::object& facts, int64_t nowMs, std::vector<JournalEvent>& out)
{
    static constexpr std::string_view kSuffix = ".state";
    for (const auto& [key, value] : facts) {
        const std::string_view name = key;
        // The key must end in ".state" with a non-empty driver name before it, and the value must
        // be a string.
        if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix || !value.is_string())
            continue;
        const std::string driver(name.substr(0, name.size() - kSuffix.size()));
        const std::string state(value.get_string());
        const json::value* errorFact = facts.if_contains(driver + ".error");
        const bool failing = errorFact && errorFact->is_string() && !errorFact->get_string().empty();
        // A connected driver that starts or stops failing to read is news
        // too; a problem that only changes its text (a growing count) is not.
        SourceRecord& last = sourceStates_[driver];
        // A driver seen for the first time starts from an empty state, so its first event has
        // "from" set to "".
        if (last.state == state && last.failing == failing)
            continue;
        json::object detail{{"from", last.state}, {"to", state}};
        if (errorFact && errorFact->is_string())
            detail["error"] = *errorFact;
        last = {state, failing};
        // "offline", or "connected" while the error fact is non-empty, gives a warning. Every
        // other change gives info.
        const std::string severity = state == "offline" || (state == "connected" && failing) ? "warning" : "info";
        out.push_back(JournalEvent{nowMs, "source.state", driver, severity, "", std::move(detail)});
    }
}

} // namespace korvela
