/*
 * Takes driver batches into the tag store and turns refused samples and driver states into source
 * facts. write keeps only declared tags and turns a sample whose observation time runs too far
 * ahead into a valueless bad one. It stores each sample through TagStore::setSample, updates the
 * driver's refusal report through refuse or accept, and republishes the error fact through
 * publishError when the report changed. Listeners hear at most one notification per write, markBad
 * or setFacts call. refusedCount_ counts refused tags over all drivers, which lets write skip the
 * bookkeeping while nothing is refused.
 */
#include "runtime/sources/source_sink.h"

#include "platform/preferences.h"

#include <QtGlobal>
#include <charconv>
#include <limits>
#include <optional>

namespace korvela {
namespace {

constexpr const char* kFutureSkewKey = "sources.futureSkewMs";

std::string skewText(int64_t milliseconds)
{
    // Whole seconds are shown as seconds, others as milliseconds: 300 000 gives "300 с" and 1500
    // gives "1500 мс".
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " с" : std::to_string(milliseconds) + " мс";
}

} // namespace

int64_t SourceSink::futureSkewSetting(const Preferences& preferences)
{
    const std::optional<std::string> text = preferences.get(kFutureSkewKey);
    if (!text)
        return kDefaultFutureSkewMs;
    int64_t milliseconds = 0;
    // from_chars must consume the whole text and skips no spaces, so " 300" and "300ms" fall back
    // to the default. Negatives, values over a day and overflow, which from_chars reports as an
    // error, fall back too.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), milliseconds);
    if (error != std::errc() || end != text->data() + text->size() || milliseconds < 0 ||
        milliseconds > kLongestFutureSkewMs) {
        qWarning("Setting %s is not a number of milliseconds from 0 to %lld; %lld is used", kFutureSkewKey,
                 static_cast<long long>(kLongestFutureSkewMs), static_cast<long long>(kDefaultFutureSkewMs));
        return kDefaultFutureSkewMs;
    }
    return milliseconds;
}

void SourceSink::write(std::vector<TagWrite>& batch)
{
    const int64_t now = clock().nowMs();
    // Saturates at the int64 maximum instead of overflowing. With now = 1 000 000 and a skew of
    // 300 000, observation times up to 1 300 000 pass.
    const int64_t latestAllowed =
        now > std::numeric_limits<int64_t>::max() - futureSkewMs_ ? std::numeric_limits<int64_t>::max()
                                                                   : now + futureSkewMs_;
    bool written = false;
    for (TagWrite& write : batch) {
        const std::optional<TagStore::TagId> id = declaredTag(write);
        if (!id)
            continue;
        // Set even for refused samples, since they still land in the store as bad.
        written = true;
        Refusal refusal = Refusal::none;
        const int64_t observedAt = write.sample.observedAt;
        // Only times within the store's limit but too far ahead are replaced here, by a null bad
        // sample stamped now that keeps the origin. Times beyond the limit are left for setSample
        // to report as out of range.
        if (observedAt > latestAllowed && observedAt <= TagStore::kObservedAtLimitMs) {
            refusal = Refusal::observedAtAhead;
            write.sample = TagSample{nullptr, now, "bad", std::move(write.sample.origin)};
        }
        const SampleFault fault = tags_.setSample(*id, std::move(write.sample));
        if (fault != SampleFault::none)
            refusal = fault == SampleFault::nonFiniteValue ? Refusal::nonFiniteValue : Refusal::observedAtOutOfRange;
        // Fast path: a good sample needs no bookkeeping while no tag of any driver is refused.
        if (refusal == Refusal::none && refusedCount_ == 0)
            continue;
        const std::string& tag = tags_.nameOf(*id);
        // The origin is read back from the store because write.sample was moved into it.
        const std::string& driverId = tags_.sample(*id)->origin;
        // A refused sample updates the report, and a good one clears an earlier refusal. The error
        // fact is republished only when the report changed.
        if (refusal != Refusal::none ? refuse(tag, driverId, refusal) : accept(tag, driverId))
            publishError(driverId);
    }
    batch.clear();
    if (written)
        tags_.notifyListeners();
}

std::optional<TagStore::TagId> SourceSink::declaredTag(const TagWrite& write)
{
    // A resolved id must still be declared, or the write is dropped.
    if (write.id != TagStore::kUnresolved)
        return tags_.declared(write.id) ? std::optional(write.id) : std::nullopt;
    // Only declared names are resolved, so names from elsewhere do not
    // accumulate in the store.
    if (!tags_.freshnessMs().contains(write.tag))
        return std::nullopt;
    return tags_.resolve(write.tag);
}

bool SourceSink::refuse(const std::string& tag, const std::string& driverId, Refusal refusal)
{
    DriverReport& report = drivers_[driverId];
    std::string text = refusalText(tag, refusal);
    auto [entry, added] = report.refusedTags.try_emplace(tag);
    // The same tag refused again for the same reason while already the latest changes nothing, so
    // no fact is rewritten.
    if (!added && entry->second == text && report.latestRefused == tag)
        return false;
    if (added || entry->second != text) {
        // Indexed by the Refusal value, so the order must match the enum. Index 0 is unused
        // because refuse is called only with a reason.
        static constexpr const char* kLogReasons[] = {"", "not a finite number", "observation time out of range",
                                                      "observation time ahead of the station's clock"};
        qWarning("Sample of tag %s from %s refused: %s", tag.c_str(), driverId.c_str(),
                 kLogReasons[static_cast<int>(refusal)]);
    }
    // Counts distinct refused tags per driver, so a repeated refusal does not add to the count.
    if (added)
        ++refusedCount_;
    entry->second = std::move(text);
    report.latestRefused = tag;
    return true;
}

bool SourceSink::accept(const std::string& tag, const std::string& driverId)
{
    const auto driver = drivers_.find(driverId);
    // Returns false when the tag was not refused, leaving refusedCount_ untouched.
    if (driver == drivers_.end() || driver->second.refusedTags.erase(tag) == 0)
        return false;
    --refusedCount_;
    DriverReport& report = driver->second;
    if (report.latestRefused == tag)
        report.latestRefused = report.refusedTags.empty() ? std::string() : report.refusedTags.begin()->first;
    return true;
}

std::string SourceSink::refusalText(const std::string& tag, Refusal refusal) const
{
    std::string text = "Значение тега «" + tag + "» отклонено: ";
    switch (refusal) {
    case Refusal::none:
        break;
    case Refusal::nonFiniteValue:
        return text + "это не конечное число";
    case Refusal::observedAtOutOfRange:
        return text + "время наблюдения вне допустимого диапазона дат";
    case Refusal::observedAtAhead:
        return text + "время наблюдения опережает часы станции больше чем на " + skewText(futureSkewMs_);
    }
    return text;
}

bool SourceSink::publishError(const std::string& driverId)
{
    const DriverReport& report = drivers_[driverId];
    // The driver's own error takes precedence. Otherwise the latest refusal is shown, with the
    // number of refused tags appended when there is more than one.
    std::string error = report.ownError;
    if (error.empty() && !report.refusedTags.empty()) {
        // latestRefused is a key of refusedTags whenever the map is non-empty, so at finds it.
        error = report.refusedTags.at(report.latestRefused);
        if (report.refusedTags.size() > 1)
            error += " (тегов с отклонёнными значениями: " + std::to_string(report.refusedTags.size()) + ")";
    }
    json::value& fact = tags_.sourceFacts()[driverId + ".error"];
    if (fact.is_string() && fact.get_string() == error)
        return false;
    fact = error;
    return true;
}

void SourceSink::markBad(const std::vector<std::string>& tags)
{
    bool changed = false;
    for (const std::string& tag : tags) {
        const TagSample* current = tags_.sample(tag);
        // Undeclared tags and tags already bad are skipped, so a repeated failure causes no
        // notification.
        if (!tags_.freshnessMs().contains(tag) || (current && current->quality == "bad"))
            continue;
        // A tag with no sample yet gets a null value stamped now, with an empty origin.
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
    // Stored first so that publishError below sees the new error.
    drivers_[driverId].ownError = error;
    json::value& stateFact = tags_.sourceFacts()[driverId + ".state"];
    bool changed = !stateFact.is_string() || stateFact.get_string() != state;
    if (changed)
        stateFact = state;
    // publishError stands left of ||, so it runs even when the state already changed.
    changed = publishError(driverId) || changed;
    if (changed)
        tags_.notifyListeners();
}

} // namespace korvela
