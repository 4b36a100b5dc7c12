/*
 * Checks the props of slider, switch and table nodes in a scenario's pages, raising a FormatError
 * that names the node id and the key. checkPageModules walks each page's "root" tree depth-first
 * through "children" arrays and dispatches on the node's "type". Sliders and switches go through
 * checkControl against the scenario's declared actions, with the command kind each must send.
 * Tables go through checkTable's column, sort and row rules. Nodes of other types, or without a
 * string type or object props, are passed over, and the first fault found ends the walk by
 * throwing.
 */
#include "runtime/engine/page_module_checks.h"

#include "core/errors.h"
#include "scenario/action_kinds.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvela {
namespace {

// A node without a string "id" is named with empty quotes. [[noreturn]] lets callers refuse
// without an else branch.
[[noreturn]] void refuse(const json::object& node, std::string_view key, std::string_view problem)
{
    const json::value* id = node.if_contains("id");
    const std::string name = id && id->is_string() ? std::string(id->get_string()) : std::string();
    throw FormatError("Invalid page node \"" + name + "\": \"" + std::string(key) + "\" " + std::string(problem));
}

const json::object* objectAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value ? value->if_object() : nullptr;
}

void checkTitle(const json::object& node, const json::object& props)
{
    if (const json::value* title = props.if_contains("title"); title && !title->is_string())
        refuse(node, "title", "must be a text");
}

// A slider's or switch's action: optional, but when given it names an action
// of the kind the module sends.
void checkControl(const json::object& node, const json::object& props, const json::object& actions,
                  CommandKind kind, std::string_view kindName)
{
    checkTitle(node, props);
    const json::value* action = props.if_contains("action");
    if (!action)
        return;
    // A non-string action, or one naming no declared action, gets a null declaration and is
    // refused with the same message as a wrong kind.
    const json::object* declaration
        = action->is_string() ? objectAt(actions, std::string_view(action->get_string())) : nullptr;
    if (!declaration || commandKind(*declaration) != kind)
        refuse(node, "action", "must name a \"" + std::string(kindName) + "\" action of the scenario");
}

// The refusal messages spell these limits out as 10000 and 8, so a change here must also change
// those texts.
constexpr size_t kTableRowLimit = 10'000;
constexpr size_t kTableColumnLimit = 8;

// An absent key counts as text, so optional keys pass. Where a key is required, such as a row's
// "label", the caller also tests contains.
bool isText(const json::value* value)
{
    return !value || value->is_string();
}

// A table's rows and columns: what its model is built from, checked once here.
void checkTable(const json::object& node, const json::object& props)
{
    checkTitle(node, props);
    for (const char* key : {"labelHeading", "unit"})
        if (!isText(props.if_contains(key)))
            refuse(node, key, "must be a text");
    // Without "columns" a table has one value column, which bounds sortColumn and each row's
    // "values".
    size_t columns = 1;
    if (const json::value* given = props.if_contains("columns")) {
        const json::array* list = given->if_array();
        if (!list || list->empty() || list->size() > kTableColumnLimit)
            refuse(node, "columns", "must be a list of 1 to 8 texts");
        for (const json::value& heading : *list)
            if (!heading.is_string())
                refuse(node, "columns", "must be a list of 1 to 8 texts");
        columns = list->size();
    }
    // The accepted range includes columns itself. Example: with 3 columns, 0 to 3 pass and 4 or -1
    // are refused.
    if (const json::value* sort = props.if_contains("sortColumn");
        sort && !(sort->is_int64() && sort->get_int64() >= 0 && static_cast<size_t>(sort->get_int64()) <= columns))
        refuse(node, "sortColumn", "must be an integer from 0 to " + std::to_string(columns));
    if (const json::value* flag = props.if_contains("sortDescending"); flag && !flag->is_bool())
        refuse(node, "sortDescending", "must be true or false");
    if (const json::value* height = props.if_contains("height"); height && !height->is_number())
        refuse(node, "height", "must be a number");
    const json::value* rows = props.if_contains("rows");
    if (!rows)
        return;
    const json::array* list = rows->if_array();
    // "rows" is optional, but when present it must be an array of at most kTableRowLimit entries.
    if (!list || list->size() > kTableRowLimit)
        refuse(node, "rows", "must be a list of at most 10000 rows");
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string key = "rows[" + std::to_string(i) + "]";
        const json::object* row = (*list)[i].if_object();
        if (!row)
            refuse(node, key, "must be an object");
        // A row may hold only label, value, values and unit, and any other key is refused.
        for (const auto& [field, value] : *row)
            if (field != "label" && field != "value" && field != "values" && field != "unit")
                refuse(node, key + "." + std::string(field), "is not a known key");
        if (!row->contains("label") || !isText(row->if_contains("label")))
            refuse(node, key + ".label", "must be a text");
        if (!isText(row->if_contains("unit")))
            refuse(node, key + ".unit", "must be a text");
        // "values" and "value" exclude each other. Only the count of "values" is checked here, not
        // its expressions. Example: with 2 columns, a list of 3 is refused.
        if (const json::value* values = row->if_contains("values")) {
            if (row->contains("value"))
                refuse(node, key + ".values", "cannot stand beside \"value\"");
            if (!values->is_array() || values->get_array().size() > columns)
                refuse(node, key + ".values", "must be a list of at most " + std::to_string(columns) + " expressions");
        }
    }
}

// Pre-order walk: a node is visited before its children. Non-object values and a "children" entry
// that is not an array end the descent, and the recursion depth follows the page's nesting.
void walk(const json::value& value, const std::function<void(const json::object&)>& visit)
{
    const json::object* node = value.if_object();
    if (!node)
        return;
    visit(*node);
    if (const json::value* children = node->if_contains("children"); children && children->is_array())
        for (const json::value& child : children->get_array())
            walk(child, visit);
}

} // namespace

void checkPageModules(const json::object& scenario)
{
    // When the scenario declares no actions, this empty object makes every slider or switch that
    // names an action fail the check.
    static const json::object none;
    const json::object* pages = objectAt(scenario, "pages");
    const json::object* declared = objectAt(scenario, "actions");
    const json::object& actions = declared ? *declared : none;
    if (!pages)
        return;
    for (const auto& [pageId, page] : *pages) {
        const json::object* pageObject = page.if_object();
        if (!pageObject)
            continue;
        // A page without "root" walks a null value, which visits nothing.
        walk(pageObject->contains("root") ? pageObject->at("root") : json::value(), [&](const json::object& node) {
            const json::value* type = node.if_contains("type");
            const json::object* props = objectAt(node, "props");
            if (!type || !type->is_string() || !props)
                return;
            const std::string_view kind = type->get_string();
            if (kind == "slider")
                checkControl(node, *props, actions, CommandKind::valueWrite, kValueWriteCommand);
            else if (kind == "switch")
                checkControl(node, *props, actions, CommandKind::switchSet, kSwitchSetCommand);
            else if (kind == "table")
                checkTable(node, *props);
        });
    }
}

} // namespace korvela
