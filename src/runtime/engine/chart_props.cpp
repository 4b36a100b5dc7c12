/*
 * Checks the props of "chart" page nodes and reads them into ChartProps. ChartProps::read works
 * through a ChartReader bound to the node id, so every refusal becomes a FormatError naming the
 * node and the key path. Axes are read before pens because a pen's axis index is bounded by the
 * axis count. checkChartNodes walks each page's root tree recursively and calls read on every
 * chart node only for its exceptions, discarding the result.
 */
#include "runtime/engine/chart_props.h"

#include "core/errors.h"
#include "runtime/engine/page_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace korvela {

namespace {

// True only for a string of exactly eight hexadecimal digits such as "FF3366CC". "3366CC" fails on
// length, and "#F3366CC" fails on its first character.
bool isColor(const json::value& value)
{
    if (!value.is_string() || value.get_string().size() != 8)
        return false;
    const std::string_view digits = value.get_string();
    return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

class ChartReader {
public:
    explicit ChartReader(const std::string& nodeId) : nodeId_(nodeId) {}

    // Every refusal goes through here. For example, node "t1" and key "pens[0].tag" give: Invalid
    // chart "t1": "pens[0].tag" must name a declared tag.
    [[noreturn]] void fail(const std::string& key, const std::string& rule) const
    {
        throw FormatError("Invalid chart \"" + nodeId_ + "\": \"" + key + "\" " + rule);
    }

    // Refuses the first key that is not in the allowed set, reporting it behind the prefix, such
    // as "axes[1].step".
    void onlyKeys(const json::object& object, std::initializer_list<std::string_view> allowed,
                  const std::string& prefix) const
    {
        for (const auto& entry : object) {
            if (std::find(allowed.begin(), allowed.end(), std::string_view(entry.key())) == allowed.end())
                fail(prefix + std::string(entry.key()), "is not a known key");
        }
    }

    // Absent or null yields an empty string. Anything else must be a string whose size() is at
    // most 200.
    std::string text(const json::object& object, std::string_view key, const std::string& path) const
    {
        const json::value* value = object.if_contains(key);
        if (!value || value->is_null())
            return {};
        if (!value->is_string() || value->get_string().size() > 200)
            fail(path, "must be a text of at most 200 characters");
        return std::string(value->get_string());
    }

    // Absent or null yields no value, which leaves that end of the axis free. Otherwise the value
    // must be a number whose double form is finite.
    std::optional<double> finite(const json::object& object, std::string_view key, const std::string& path) const
    {
        const json::value* value = object.if_contains(key);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_number() || !std::isfinite(value->to_number<double>()))
            fail(path, "must be a finite number");
        return value->to_number<double>();
    }

    ChartPen pen(const json::value& value, size_t index, size_t axes) const
    {
        const std::string prefix = "pens[" + std::to_string(index) + "].";
        if (!value.is_object())
            fail("pens[" + std::to_string(index) + "]", "must be an object");
        const json::object& object = value.get_object();
        onlyKeys(object, {"tag", "label", "color", "unit", "axis"}, prefix);
        ChartPen pen;
        const json::value* tag = object.if_contains("tag");
        // Only a non-empty string is required here.
        if (!tag || !tag->is_string() || tag->get_string().empty())
            fail(prefix + "tag", "must name a declared tag");
        pen.tag = std::string(tag->get_string());
        pen.label = text(object, "label", prefix + "label");
        // An absent, null or empty label falls back to the tag name.
        if (pen.label.empty())
            pen.label = pen.tag;
        pen.unit = text(object, "unit", prefix + "unit");
        if (const json::value* color = object.if_contains("color"); color && !color->is_null()) {
            if (!isColor(*color))
                fail(prefix + "color", "must be eight hexadecimal digits AARRGGBB");
            pen.color = PageValues::color(*color, 0);
        }
        if (const json::value* axis = object.if_contains("axis"); axis && !axis->is_null()) {
            // The axis index must be an integer below the number of axes already read. With one
            // axis only 0 passes and the message offers "(0)"; with two axes it offers "(0 or 1)".
            if (!axis->is_int64() || axis->get_int64() < 0 || axis->get_int64() >= static_cast<int64_t>(axes))
                fail(prefix + "axis", "must be the index of an axis (0" + std::string(axes > 1 ? " or 1" : "") + ")");
            pen.axis = static_cast<int>(axis->get_int64());
        }
        return pen;
    }

    ChartAxis axis(const json::value& value, size_t index) const
    {
        const std::string prefix = "axes[" + std::to_string(index) + "]";
        if (!value.is_object())
            fail(prefix, "must be an object");
        const json::object& object = value.get_object();
        onlyKeys(object, {"min", "max"}, prefix + ".");
        ChartAxis axis{finite(object, "min", prefix + ".min"), finite(object, "max", prefix + ".max")};
        // When both ends are given they must be strictly ordered: min 10 with max 10 fails on
        // "max". A single fixed end is accepted.
        if (axis.min && axis.max && !(*axis.min < *axis.max))
            fail(prefix + ".max", "must be greater than \"min\"");
        return axis;
    }

private:
    // Holds a reference to the caller's id, so a reader must not outlive that string. read() keeps
    // both in one scope.
    const std::string& nodeId_;
};

const json::array* list(const ChartReader& reader, const json::object& props, std::string_view key, size_t limit)
{
    // Absent or null means the list is not given. A non-array, or an array longer than the limit,
    // refuses the chart.
    const json::value* value = props.if_contains(key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_array() || value->get_array().size() > limit)
        reader.fail(std::string(key), "must be a list of at most " + std::to_string(limit) + " objects");
    return &value->get_array();
}

void checkNode(const json::value& value)
{
    // Values that are not objects are skipped, both at the root and among children.
    const json::object* node = value.if_object();
    if (!node)
        return;
    const json::value* type = node->if_contains("type");
    if (type && type->is_string() && type->get_string() == "chart") {
        const json::value* id = node->if_contains("id");
        const json::value* props = node->if_contains("props");
        const json::object empty;
        // A chart without a string id is reported with an empty id. One without object props is
        // read as if its props were empty. The result is discarded; only the throw matters.
        ChartProps::read(id && id->is_string() ? std::string(id->get_string()) : std::string(),
                         props && props->is_object() ? props->get_object() : empty);
    }
    // Recurses into every array of children, so charts nested at any depth are checked.
    if (const json::value* children = node->if_contains("children"); children && children->is_array())
        for (const json::value& child : children->get_array())
            checkNode(child);
}

} // namespace

ChartProps ChartProps::read(const std::string& nodeId, const json::object& props)
{
    const ChartReader reader(nodeId);
    ChartProps chart;
    // Axes are read first because each pen's axis index is checked against their count.
    if (const json::array* axes = list(reader, props, "axes", kAxisLimit))
        for (size_t i = 0; i < axes->size(); ++i)
            chart.axes.push_back(reader.axis((*axes)[i], i));
    // When no axes are given, or the list is empty, one unbounded axis is added, so every chart
    // has at least axis 0.
    if (chart.axes.empty())
        chart.axes.emplace_back();
    if (const json::array* pens = list(reader, props, "pens", kPenLimit))
        for (size_t i = 0; i < pens->size(); ++i)
            chart.pens.push_back(reader.pen((*pens)[i], i, chart.axes.size()));
    if (const json::value* span = props.if_contains("spanMs"); span && !span->is_null()) {
        // spanMs must be an integer from 1,000 to 31,622,400,000. A double such as 60000.5 fails,
        // and absence keeps 600,000.
        if (!span->is_int64() || span->get_int64() < kMinSpanMs || span->get_int64() > kMaxSpanMs)
            reader.fail("spanMs", "must be an integer from " + std::to_string(kMinSpanMs) + " to "
                                      + std::to_string(kMaxSpanMs));
        chart.spanMs = span->get_int64();
    }
    if (const json::value* live = props.if_contains("live"); live && !live->is_null()) {
        // Only a JSON boolean is accepted; absent or null keeps live on.
        if (!live->is_bool())
            reader.fail("live", "must be true or false");
        chart.live = live->get_bool();
    }
    return chart;
}

void checkChartNodes(const json::object& scenario)
{
    const json::value* pages = scenario.if_contains("pages");
    // A scenario without a pages object has no charts to check.
    if (!pages || !pages->is_object())
        return;
    for (const auto& [id, page] : pages->get_object())
        if (const json::object* object = page.if_object(); object && object->contains("root"))
            checkNode(object->at("root"));
}

} // namespace korvela
