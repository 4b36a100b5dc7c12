/*
 * Builds the CSV text of an exported trend period: trendCsv writes the header, then for each pen
 * in turn one row per point, and appendTime, appendText and appendNumber write the fields.
 */
#include "ui/chart/trend_csv.h"

#include <QDateTime>
#include <charconv>

namespace korvela {

namespace {

void appendText(std::string& out, const std::string& text)
{
    // A text that begins with one of these characters is always quoted and gets an apostrophe
    // inside the quotes, so =1 is written as "'=1".
    const bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'
                                           || text[0] == '\t' || text[0] == '\r');
    const bool quoted = formula || text.find_first_of(",\"\r\n") != std::string::npos;
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    if (formula)
        out += '\'';
    // Quotes inside the text are doubled: a"b becomes "a""b".
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendTime(std::string& out, int64_t ms)
{
    // Converting to a fixed offset from UTC makes the ISO text end in that numeric offset.
    out += QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toOffsetFromUtc(
               QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

void appendNumber(std::string& out, double value)
{
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // If the conversion fails, the value field stays empty.
    if (error == std::errc())
        out.append(buffer, end);
}

} // namespace

std::string trendCsv(const std::vector<TrendCsvPen>& pens)
{
    std::string out = "time,tag,label,unit,value,quality\r\n";
    for (const TrendCsvPen& pen : pens) {
        for (const TrendPoint& point : pen.points) {
            appendTime(out, point.ms);
            out += ',';
            appendText(out, pen.tag);
            out += ',';
            appendText(out, pen.label);
            out += ',';
            appendText(out, pen.unit);
            out += ',';
            // A gap leaves the value field empty and marks the row bad.
            if (!point.gap())
                appendNumber(out, point.value);
            out += point.gap() ? ",bad\r\n" : ",good\r\n";
        }
    }
    return out;
}

} // namespace korvela
