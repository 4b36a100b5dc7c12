#pragma once

// Every property a widget node of a page reads, declared once: its key, its
// kind (the type of the declaration says how the value is read) and its
// default. The nodes bind these declarations and name no key or default of
// their own.
#include "core/json.h"
#include "runtime/engine/page_values.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvela {

// Evaluated; a finite number limited to 0 … 16,384, anything else the default.
struct NumberProperty {
    std::string_view key;
    double fallback;
    double read(const json::value& evaluated) const { return PageValues::number(evaluated, fallback); }
};

// Evaluated; eight hexadecimal digits read as AARRGGBB, anything else the default.
struct ColorProperty {
    std::string_view key;
    uint32_t fallback;
    uint32_t read(const json::value& evaluated) const { return PageValues::color(evaluated, fallback); }
};

// Evaluated; the text form of the result, "" for null.
struct TextProperty {
    std::string_view key;
    std::string read(const json::value& evaluated) const { return PageValues::text(evaluated); }
};

// The properties below are taken as written, never evaluated.

// A colour as written; anything else the default.
struct LiteralColorProperty {
    std::string_view key;
    uint32_t fallback;
    uint32_t read(const json::object& props) const;
};

// The text form of what is written; "" when absent.
struct LiteralTextProperty {
    std::string_view key;
    std::string read(const json::object& props) const;
};

// A boolean as written; anything else the default.
struct LiteralFlagProperty {
    std::string_view key;
    bool fallback;
    bool read(const json::object& props) const;
};

// Whether exactly the text `chosen` is written.
struct LiteralChoiceProperty {
    std::string_view key;
    std::string_view chosen;
    bool read(const json::object& props) const;
};

// Whatever is written, for the node to read by its own rule; null when absent.
struct LiteralValueProperty {
    std::string_view key;
    const json::value* read(const json::object& props) const { return props.if_contains(key); }
};

namespace page_props {

// Every node.
inline constexpr LiteralValueProperty kValue{"value"}; // evaluated for every node; null when absent
inline constexpr NumberProperty kWidth{"width", 180};  // a fixed width, only when the key is present
inline constexpr TextProperty kTooltip{"tooltip"};     // a hover tooltip, only when the key is present

// "column"
inline constexpr NumberProperty kColumnSpacing{"spacing", 0};

// "row"
inline constexpr NumberProperty kRowSpacing{"spacing", 10};
inline constexpr LiteralChoiceProperty kRowCentred{"alignment", "center"};
inline constexpr LiteralValueProperty kRowChildFlex{"flex"}; // read by PageValues::flex from the child's props

// "wrap"
inline constexpr NumberProperty kWrapSpacing{"spacing", 8};
inline constexpr NumberProperty kWrapRunSpacing{"runSpacing", 8};

// "grid"
inline constexpr NumberProperty kGridSpacing{"spacing", 12};
inline constexpr NumberProperty kGridRunSpacing{"runSpacing", 12};
inline constexpr NumberProperty kGridCellWidth{"cellWidth", 240};

// "panel"
inline constexpr NumberProperty kPanelPadding{"padding", 10};
inline constexpr LiteralColorProperty kPanelColor{"color", page_colors::kSurface};
inline constexpr LiteralColorProperty kPanelBorderColor{"borderColor", page_colors::kBorder};
inline constexpr NumberProperty kPanelRadius{"radius", 12};
inline constexpr NumberProperty kPanelSpacing{"spacing", 0};
inline constexpr LiteralTextProperty kPanelTitle{"title"};

// "label"
inline constexpr TextProperty kLabelText{"text"};
inline constexpr LiteralChoiceProperty kLabelRightAligned{"align", "right"};
inline constexpr NumberProperty kLabelFontSize{"fontSize", 12};
inline constexpr ColorProperty kLabelColor{"color", page_colors::kSecondaryText};
inline constexpr LiteralFlagProperty kLabelBold{"bold", false};
inline constexpr NumberProperty kLabelLetterSpacing{"letterSpacing", 0};

// "metric"
inline constexpr NumberProperty kMetricPadding{"padding", 9};
inline constexpr NumberProperty kMetricRadius{"radius", 14};
inline constexpr LiteralTextProperty kMetricTitle{"title"};
inline constexpr NumberProperty kMetricTitleSize{"titleSize", 10};
inline constexpr LiteralColorProperty kMetricTitleColor{"titleColor", page_colors::kSecondaryText};
inline constexpr LiteralValueProperty kMetricUnit{"unit"}; // read by PageValues::metricLine
inline constexpr NumberProperty kMetricValueSize{"valueSize", 19};
inline constexpr LiteralColorProperty kMetricValueColor{"valueColor", page_colors::kWhite};
inline constexpr LiteralFlagProperty kMetricShowFreshness{"showFreshness", true};

// "scene"
inline constexpr LiteralValueProperty kSceneAsset{"asset"}; // must name an asset declaration
inline constexpr NumberProperty kSceneHeight{"height", 630};
inline constexpr NumberProperty kSceneMinWidth{"minWidth", 0};

// "responsive"
inline constexpr NumberProperty kResponsiveBreakpoint{"breakpoint", 1050};

// "tooltip"
inline constexpr TextProperty kTooltipMessage{"message"};

// "scroll"
inline constexpr LiteralChoiceProperty kScrollHorizontal{"axis", "horizontal"};

// "divider"
inline constexpr NumberProperty kDividerHeight{"height", 16};
inline constexpr ColorProperty kDividerColor{"color", page_colors::kSecondaryText};

// "spacer"
inline constexpr NumberProperty kSpacerHeight{"height", 12};
inline constexpr NumberProperty kSpacerWidth{"width", 0};
inline constexpr ColorProperty kSpacerColor{"color", page_colors::kTransparent}; // a fill only when present

// "button"
inline constexpr LiteralTextProperty kButtonAction{"action"};
inline constexpr TextProperty kButtonText{"text"};
inline constexpr LiteralFlagProperty kButtonEnabled{"enabled", true};

// "slider", "switch": the action to run, and what the node shows
inline constexpr LiteralTextProperty kControlAction{"action"}; // a "value.write" or "switch.set" action
inline constexpr LiteralTextProperty kControlTitle{"title"};   // else the action's identifier
// "value" is the plant's present value; absent, the action's "target" tag.

// "table": rows of values, each {"label", "value" | "values": [...], "unit"}
inline constexpr LiteralTextProperty kTableTitle{"title"};
inline constexpr LiteralTextProperty kTableLabelHeading{"labelHeading"}; // "" gives "Параметр"
inline constexpr LiteralValueProperty kTableColumns{"columns"};   // headings of the value columns, else "Значение"
inline constexpr LiteralValueProperty kTableRows{"rows"};
inline constexpr LiteralValueProperty kTableUnit{"unit"};         // of every row without a "unit" of its own
inline constexpr LiteralColorProperty kTableValueColor{"valueColor", page_colors::kWhite};
inline constexpr LiteralValueProperty kTableSortColumn{"sortColumn"}; // 0 the labels, 1… the value columns
inline constexpr LiteralFlagProperty kTableSortDescending{"sortDescending", false};
inline constexpr LiteralValueProperty kTableHeight{"height"};     // else the rows' height, at most 480

// "archive", "journal"
inline constexpr LiteralValueProperty kArchiveTags{"tags"}; // a list of tag names, else every declared tag
inline constexpr LiteralTextProperty kArchiveStation{"station"}; // another station's rows, by its node id

// "chart": the pens, axes, period and live mode are read and checked as a
// whole by ChartProps (runtime/engine/chart_props.h).
inline constexpr NumberProperty kChartHeight{"height", 360};
inline constexpr LiteralValueProperty kChartPens{"pens"};     // up to 8 {"tag", "label", "color", "unit", "axis"}
inline constexpr LiteralValueProperty kChartAxes{"axes"};     // up to 2 {"min", "max"}, each end automatic when absent
inline constexpr LiteralValueProperty kChartSpanMs{"spanMs"}; // the period shown, 600,000 ms
inline constexpr LiteralValueProperty kChartLive{"live"};     // true: the period ends now and moves on

} // namespace page_props

} // namespace korvela
