/*
 * Turns a viewer's JSON request into one of three query types, and formats cursors and detail
 * references. parseHistorianRequest dispatches on "kind": "detail" builds a DetailQuery, "trend"
 * goes through trendQuery, and "history" or "journal" builds a RecordQuery. Each field is read
 * through small helpers (integer, text, station) that throw an ArgumentError naming the key, so
 * the first bad field stops parsing. HistorianCursor::text writes "ms:id:total" and parse reads
 * that form back, so a page's cursor round-trips through the viewer.
 */
#include "runtime/history/historian_request.h"

#include "core/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvela {

namespace {

// A page never holds more rows than this, however large a limit the request asks for.
constexpr int kPageLimit = 100;

[[noreturn]] void invalid(std::string_view key)
{
    throw ArgumentError("Invalid archive request: " + std::string(key));
}

// Reads a required integer; a missing key, a string or a fractional real fails. A real must be
// whole and below 9e15 in magnitude so the conversion to int64 is exact: 1700000000000.0 becomes
// 1700000000000, while 1.5 fails.
int64_t integer(const json::object& request, std::string_view key)
{
    const json::value* value = request.if_contains(key);
    if (!value)
        invalid(key);
    if (value->is_int64())
        return value->get_int64();
    // Times may arrive as reals from a window channel; whole ones are fine.
    if (value->is_double() && std::isfinite(value->get_double()) && value->get_double() == std::floor(value->get_double())
        && std::abs(value->get_double()) < 9e15)
        return static_cast<int64_t>(value->get_double());
    invalid(key);
}

// Absent and null both read as empty, so callers cannot tell an empty string from a missing key.
// Non-strings and strings over 1024 bytes fail.
std::string text(const json::object& request, std::string_view key)
{
    const json::value* value = request.if_contains(key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string() || value->get_string().size() > 1024)
        invalid(key);
    return std::string(value->get_string());
}

// A missing "table" reads as empty and so also fails as "table".
bool isJournalTable(const json::object& request)
{
    const std::string table = text(request, "table");
    if (table != "history" && table != "journal")
        invalid("table");
    return table == "journal";
}

// Unlike text, this keeps absence apart from an empty name: none selects this station's rows,
// while "" is passed on as a name. Names are limited to 128 bytes.
std::optional<std::string> station(const json::object& request)
{
    const json::value* station = request.if_contains("station");
    if (!station || station->is_null())
        return std::nullopt;
    if (!station->is_string() || station->get_string().size() > 128)
        invalid("station");
    return std::string(station->get_string());
}

TrendQuery trendQuery(const json::object& request)
{
    TrendQuery query;
    query.fromMs = integer(request, "from");
    query.toMs = integer(request, "to");
    // Within the dates a sample may carry, so the period's length fits.
    constexpr int64_t kTimeLimit = 8'640'000'000'000'000;
    if (std::abs(query.fromMs) > kTimeLimit)
        invalid("from");
    if (std::abs(query.toMs) > kTimeLimit || query.toMs < query.fromMs)
        invalid("to");
    query.tag = text(request, "tag");
    if (query.tag.empty())
        invalid("tag");
    query.station = station(request);
    // Any mode other than "raw", including none, takes the bucket path, which needs "columns"; a
    // raw query needs "limit" and never reads "columns".
    query.raw = text(request, "mode") == "raw";
    if (query.raw) {
        query.limit = integer(request, "limit");
        if (query.limit < 1 || query.limit > TrendQuery::kRawLimit)
            invalid("limit");
        return query;
    }
    const int64_t columns = integer(request, "columns");
    if (columns < 1 || columns > TrendQuery::kColumnLimit)
        invalid("columns");
    query.columns = static_cast<int>(columns);
    return query;
}

} // namespace

// Rounds up so the buckets cover the whole inclusive period: 0 to 999 with 3 columns spans 1000 ms
// and gives (1000 + 2) / 3 = 334 ms. The inner max guards against zero columns, and the outer one
// keeps a bucket at least 1 ms wide.
int64_t TrendQuery::bucketMs() const
{
    const int64_t span = toMs - fromMs + 1;
    return std::max<int64_t>(1, (span + columns - 1) / std::max(columns, 1));
}

std::string HistorianCursor::text() const
{
    return std::to_string(ms) + ":" + std::to_string(id) + ":" + std::to_string(total);
}

// Needs exactly three int64 fields, single colons between them and nothing after. from_chars takes
// a leading minus but no plus or blanks, and a field outside int64 fails. "5:7:9" gives ms 5, id
// 7, total 9; "5:7" and "5:7:9x" give none.
std::optional<HistorianCursor> HistorianCursor::parse(std::string_view text)
{
    HistorianCursor cursor;
    int64_t* fields[] = {&cursor.ms, &cursor.id, &cursor.total};
    const char* position = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < 3; ++i) {
        const auto [next, error] = std::from_chars(position, end, *fields[i]);
        if (error != std::errc())
            return std::nullopt;
        position = next;
        if (i < 2) {
            if (position == end || *position != ':')
                return std::nullopt;
            ++position;
        }
    }
    if (position != end)
        return std::nullopt;
    return cursor;
}

HistorianRequest parseHistorianRequest(const json::object& request)
{
    // A missing kind reads as empty and fails below as "kind".
    const std::string kind = text(request, "kind");
    if (kind == "detail") {
        DetailQuery detail;
        detail.journal = isJournalTable(request);
        detail.id = integer(request, "id");
        detail.offset = integer(request, "offset");
        if (detail.offset < 0)
            invalid("offset");
        return detail;
    }
    if (kind == "trend")
        return trendQuery(request);
    if (kind != "history" && kind != "journal")
        invalid("kind");
    RecordQuery query;
    query.journal = kind == "journal";
    query.fromMs = integer(request, "from");
    query.toMs = integer(request, "to");
    // Without "limit" the RecordQuery default applies. A limit of 500 is cut to 100, and 0 or less
    // fails.
    if (request.contains("limit")) {
        const int64_t limit = integer(request, "limit");
        if (limit < 1)
            invalid("limit");
        query.limit = static_cast<int>(std::min<int64_t>(limit, kPageLimit));
    }
    // A null "before" means the first page; any non-string value fails like a malformed cursor.
    if (const json::value* before = request.if_contains("before"); before && !before->is_null()) {
        query.before = before->is_string() ? HistorianCursor::parse(before->get_string()) : std::nullopt;
        if (!query.before)
            invalid("before");
    }
    query.station = station(request);
    // The journal filters are optional, with empty meaning not given; a history page must name a
    // tag.
    if (query.journal) {
        query.topic = text(request, "topic");
        query.severity = text(request, "severity");
        query.eventKind = text(request, "eventKind");
        query.direction = text(request, "direction");
    } else {
        query.tag = text(request, "tag");
        if (query.tag.empty())
            invalid("tag");
    }
    return query;
}

// The reference is a "detail" request lacking only "offset", so the viewer can send it back with
// an offset to read the record part by part.
json::object detailReference(bool journal, int64_t id)
{
    return json::object{{"kind", "detail"}, {"table", journal ? "journal" : "history"}, {"id", id}};
}

} // namespace korvela
