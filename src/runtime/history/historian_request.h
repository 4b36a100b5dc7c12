#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvela {

// Where the previous page ended: rows come newest first by (time, row id),
// so the next page starts strictly below this pair and rows arriving
// meanwhile neither repeat nor push rows out. The period's total travels
// along, so later pages do not count the period again.
struct HistorianCursor {
    int64_t ms = 0;
    int64_t id = 0;
    int64_t total = 0;

    std::string text() const;
    static std::optional<HistorianCursor> parse(std::string_view text);
};

// A page of "history" (one tag) or "journal" records.
struct RecordQuery {
    bool journal = false;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    int limit = 100;
    std::optional<HistorianCursor> before;
    // Another station's rows, by its node identifier; none: this station's.
    std::optional<std::string> station;
    std::string tag;
    std::string topic;
    std::string severity;
    std::string eventKind;
    std::string direction;
};

// The next part of one long record.
struct DetailQuery {
    bool journal = false;
    int64_t id = 0;
    int64_t offset = 0;
};

// One tag's samples over a period for a trend ("trend"). With `columns`
// the period is cut into that many buckets of whole milliseconds, a pixel
// column each, and a period holding more than two samples per bucket comes
// back as each bucket's minimum and maximum; one holding fewer, and every
// `raw` query, comes back sample by sample (a raw query at most `limit`
// samples, oldest first).
struct KORVELA_EXPORT TrendQuery {
    int64_t fromMs = 0;
    int64_t toMs = 0;
    int columns = 0;
    bool raw = false;
    int64_t limit = 0;
    std::optional<std::string> station;
    std::string tag;

    static constexpr int kColumnLimit = 16'384;
    static constexpr int64_t kRawLimit = 2'000'000;

    // The width of a bucket: the period spread over the columns, rounded up.
    int64_t bucketMs() const;
};

using HistorianRequest = std::variant<RecordQuery, DetailQuery, TrendQuery>;

// Reads a viewer's request ("kind" "history", "journal", "detail" or "trend"). Every
// value is checked here; a malformed one fails with an ArgumentError that
// names the key.
KORVELA_EXPORT HistorianRequest parseHistorianRequest(const json::object& request);

// The "detailRef" of a record whose text is longer than a row shows.
json::object detailReference(bool journal, int64_t id);

} // namespace korvela
