#include "scenario/validator.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "scenario/action_kinds.h"
#include "scenario/alarm_declarations.h"
#include "scenario/expression.h"
#include "scenario/json_limits.h"
#include "scenario/json_types.h"
#include "scenario/node_role.h"
#include "scenario/pattern.h"
#include "scenario/string_set.h"

#include <array>
#include <cstdint>

namespace korvela {
namespace {

// "2.0.0" in the ordering of engine versions.
constexpr int64_t kEngineVersionNumber = 200'000'000;

// The name and unit limits are compared with utf16Length, so they count UTF-16 code units, not
// bytes.
constexpr size_t kNameLimit = 120;
constexpr size_t kPageLimit = 64;
constexpr size_t kWindowLimit = 16;
constexpr size_t kTagLimit = 16'384;
constexpr size_t kAnimationLimit = 32;
constexpr size_t kFreshnessTagLimit = 128;
constexpr size_t kActionLimit = 64;
constexpr size_t kDriverLimit = 32;
constexpr size_t kAssetLimit = 512;
// Depth starts at 0 for a page root, so a tree may hold 41 levels.
constexpr int kWidgetDepthLimit = 40;
constexpr size_t kChildLimit = 256;
constexpr double kWindowSideMin = 200;
constexpr double kWindowSideMax = 16'384;

// isOneOf compares exact strings, so these names are case sensitive.
constexpr std::array<std::string_view, 20> kWidgetTypes{
    "column", "row", "wrap", "panel", "label", "metric", "grid", "scene", "table", "button",
    "slider", "switch", "spacer", "archive", "journal", "chart", "responsive", "tooltip",
    "scroll", "divider",
};

constexpr std::array<std::string_view, 3> kDisplayTargets{"primary", "additional1", "additional2"};

constexpr std::array<std::string_view, 6> kAssetTypes{
    "image/png", "image/jpeg", "image/svg+xml", "application/vnd.korvela.scene+json",
    "application/vnd.korvela.model+json", "model/gltf+json",
};

// Used for every command kind other than valueWrite and switchSet, including the echo command.
constexpr std::array<std::string_view, 9> kActionKeys{
    "capability", "action", "ttlSeconds", "permission", "retained", "ackRequired", "resultRequired", "value",
    "requiresConfirmation",
};

// A value the operator chooses, within bounds, for a declared tag; and an
// on/off command for a declared boolean tag. Neither carries a payload of
// its own nor goes out without the second password.
constexpr std::array<std::string_view, 12> kValueWriteKeys{
    "capability", "action", "ttlSeconds", "permission", "retained", "ackRequired", "resultRequired", "target",
    "min", "max", "step", "unit",
};
// Neither this list nor kValueWriteKeys includes "value" or "requiresConfirmation". A value write
// or switch declaration carrying either key fails onlyAllowedActionKeys.
constexpr std::array<std::string_view, 8> kSwitchSetKeys{
    "capability", "action", "ttlSeconds", "permission", "retained", "ackRequired", "resultRequired", "target",
};
constexpr size_t kUnitLimit = 16;

struct AnimationBound {
    std::string_view key;
    double min;
    double max;
};

// The bounds are inclusive and apply only when the key is present and not null. For example,
// smoothingSeconds 0 fails and 60 passes.
constexpr std::array<AnimationBound, 3> kAnimationBounds{{
    {"period", 0.000001, 1'000'000},
    {"smoothingSeconds", 0.001, 60},
    {"maxCorrectionPerSecond", 0, 1'000'000},
}};

template <size_t N>
bool isOneOf(const json::value& value, const std::array<std::string_view, N>& allowed)
{
    // Anything but a JSON string is rejected rather than converted.
    const auto* text = value.if_string();
    if (!text)
        return false;
    const std::string_view candidate = view(*text);
    for (const auto option : allowed) {
        if (candidate == option)
            return true;
    }
    return false;
}

bool isText(const json::value& value, std::string_view expected)
{
    const auto* text = value.if_string();
    return text && view(*text) == expected;
}

bool isBool(const json::value& value, bool expected)
{
    return value.is_bool() && value.get_bool() == expected;
}

// A string naming an entry of the given object.
bool names(const json::value& value, const json::object& entries)
{
    const auto* text = value.if_string();
    return text && entries.contains(*text);
}

void keyIdentifier(std::string_view key)
{
    ScenarioValidator::check(isStableIdentifier(key), "Invalid stable identifier");
}

const json::object& emptyObject()
{
    // A function-local static gives a lasting reference for an optional section that is null, so
    // callers can hold a json::object& either way.
    static const json::object empty;
    return empty;
}

// Every "tag" must be declared and every operator object must be a
// well-formed expression, wherever they sit inside props or an animation.
class ExpressionRules {
public:
    explicit ExpressionRules(const json::object& tags) : tags_(tags) {}

    void apply(const json::value& value) { visit(value, false); }

private:
    // Below an operator object that passed Expression::validate every nested
    // operator object has passed too (the shape rules are the same and only
    // the depth is smaller), so only tag references remain to be checked
    // there. This keeps deep expressions linear instead of quadratic.
    void visit(const json::value& value, bool shapeChecked)
    {
        // Only objects and arrays are descended into; scalars end the recursion.
        if (const auto* object = value.if_object()) {
            // One pass over the keys instead of two look-ups: most objects
            // here are small expression nodes.
            const json::value* tag = nullptr;
            bool hasOp = false;
            for (const auto& entry : *object) {
                const std::string_view key = entry.key();
                if (key == "tag")
                    tag = &entry.value();
                else if (key == "op")
                    hasOp = true;
            }
            // A "tag" key is checked on any object, with or without "op". Its value must be a
            // string that names a key of tags.
            if (tag)
                ScenarioValidator::check(names(*tag, tags_), "Unknown tag reference");
            // Expression::validate runs once, at the topmost operator object on each path. Nested
            // operators then inherit shapeChecked.
            if (!shapeChecked && hasOp) {
                Expression::validate(value);
                shapeChecked = true;
            }
            for (const auto& entry : *object)
                visit(entry.value(), shapeChecked);
        } else if (const auto* array = value.if_array()) {
            for (const auto& item : *array)
                visit(item, shapeChecked);
        }
    }

    const json::object& tags_;
};

class DocumentValidation {
public:
    // requireObject runs in the constructor, so a document that is not an object fails before run.
    explicit DocumentValidation(const json::value& scenario)
        : document_(scenario), scenario_(requireObject(scenario, "Scenario"))
    {
    }

    void run()
    {
        // schemaVersion must be exactly the string "1.0"; the number 1.0 fails.
        ScenarioValidator::check(isText(field(scenario_, "schemaVersion"), "1.0"), "Unsupported scenario schema");
        manifest(requireObject(field(scenario_, "manifest"), "manifest"));

        const json::object& pages = requireObject(field(scenario_, "pages"), "pages");
        const json::object& windows = requireObject(field(scenario_, "windows"), "windows");
        // At least one page is required, while windows may be empty.
        ScenarioValidator::check(!pages.empty() && pages.size() <= kPageLimit && windows.size() <= kWindowLimit,
                                 "Page/window limit");

        const json::object& tags = requireObject(field(scenario_, "tags"), "tags");
        ScenarioValidator::check(tags.size() <= kTagLimit, "Tag limit");
        for (const auto& entry : tags)
            keyIdentifier(entry.key());

        animations(tags);
        // When "actions" is null this is the shared empty object, so any enabled button later
        // fails its action lookup.
        const json::object& actions = actionRegistry(tags);
        widgetTrees(pages, tags, actions);
        windowPlacements(windows, pages);
        roles(pages);
        validateAlarmDeclarations(field(scenario_, "alarms"), tags, pages);
        assetDeclarations();
        // Runs only after every structural check has passed, and it scans document_ from its root.
        noSecrets(document_, "", kPrivateScanBudget);
    }

private:
    void manifest(const json::object& manifest)
    {
        ScenarioValidator::identifier(field(manifest, "companyId"));
        ScenarioValidator::identifier(field(manifest, "scenarioId"));

        const auto* name = field(manifest, "name").if_string();
        // Only the type and length are checked, so an empty string passes.
        ScenarioValidator::check(name && utf16Length(view(*name)) <= kNameLimit, "Scenario name required");

        const auto* version = field(manifest, "version").if_string();
        ScenarioValidator::check(version && isScenarioVersion(view(*version)), "Invalid scenario version");

        const auto* engine = field(manifest, "engine").if_object();
        // check throws, so the dereference of engine below runs only when it is an object.
        ScenarioValidator::check(engine != nullptr, "Engine compatibility range required");
        const auto* min = field(*engine, "min").if_string();
        const auto* maxExclusive = field(*engine, "maxExclusive").if_string();
        ScenarioValidator::check(min && maxExclusive, "Explicit engine compatibility bounds required");
        const auto minNumber = engineVersionNumber(view(*min));
        const auto maxNumber = engineVersionNumber(view(*maxExclusive));
        ScenarioValidator::check(minNumber && maxNumber, "Invalid engine version");
        // The range is half-open: a maxExclusive of "2.0.0" rejects this engine, since its number
        // equals kEngineVersionNumber.
        ScenarioValidator::check(*minNumber <= kEngineVersionNumber && kEngineVersionNumber < *maxNumber,
                                 "Scenario requires a different engine version");
    }

    void animations(const json::object& tags)
    {
        const json::value& value = field(scenario_, "animations");
        // The animations section is optional; null is treated as empty.
        const json::object& animations = value.is_null() ? emptyObject() : requireObject(value, "animations");
        ScenarioValidator::check(animations.size() <= kAnimationLimit, "Animation limit");
        ExpressionRules expressions(tags);
        for (const auto& entry : animations) {
            keyIdentifier(entry.key());
            const auto* animation = entry.value().if_object();
            ScenarioValidator::check(animation != nullptr, "Invalid animation");
            // apply gets the whole animation object, so tag references in any of its fields are
            // checked.
            expressions.apply(entry.value());
            for (const auto& bound : kAnimationBounds) {
                const json::value& value = field(*animation, bound.key);
                if (value.is_null())
                    continue;
                // isFiniteNumber comes first, so non-numbers, NaN and infinities fail before the
                // comparison.
                ScenarioValidator::check(isFiniteNumber(value) && value.to_number<double>() >= bound.min
                                             && value.to_number<double>() <= bound.max,
                                         "Invalid animation bound");
            }
            // Every animation needs freshnessTags. This check requires them; the helper does not
            // reject duplicates.
            ScenarioValidator::check(freshnessTagsDeclared(field(*animation, "freshnessTags"), tags),
                                     "Animation freshness references required");
        }
    }

    static bool freshnessTagsDeclared(const json::value& value, const json::object& tags)
    {
        const auto* list = value.if_array();
        // From 1 to 128 entries, each naming a declared tag.
        if (!list || list->empty() || list->size() > kFreshnessTagLimit)
            return false;
        for (const auto& item : *list) {
            if (!names(item, tags))
                return false;
        }
        return true;
    }

    const json::object& actionRegistry(const json::object& tags)
    {
        const json::value& value = field(scenario_, "actions");
        if (value.is_null())
            return emptyObject();
        const auto* actions = value.if_object();
        // A registry that is present but not an object fails here, as does one with more than 64
        // entries.
        ScenarioValidator::check(actions && actions->size() <= kActionLimit, "Invalid action registry");
        for (const auto& entry : *actions) {
            keyIdentifier(entry.key());
            const auto* declaration = entry.value().if_object();
            ScenarioValidator::check(declaration != nullptr, "Invalid action declaration");
            // Keys and policy fail with the same message. The target and range are checked after
            // this.
            ScenarioValidator::check(onlyAllowedActionKeys(*declaration) && safeCommandPolicy(*declaration),
                                     "Unsupported or unsafe command policy");
            operatorValueRules(*declaration, tags);
        }
        return *actions;
    }

    template <size_t N>
    static bool onlyKeys(const json::object& declaration, const std::array<std::string_view, N>& allowed)
    {
        for (const auto& entry : declaration) {
            bool known = false;
            for (const auto key : allowed)
                known = known || std::string_view(entry.key()) == key;
            if (!known)
                return false;
        }
        return true;
    }

    static bool onlyAllowedActionKeys(const json::object& declaration)
    {
        // The kind picks the allowed key list. Echo and unknown kinds fall through to kActionKeys,
        // and safeCommandPolicy rejects unknown ones anyway.
        switch (commandKind(declaration)) {
        case CommandKind::valueWrite:
            return onlyKeys(declaration, kValueWriteKeys);
        case CommandKind::switchSet:
            return onlyKeys(declaration, kSwitchSetKeys);
        case CommandKind::echo:
        case CommandKind::unknown:
            break;
        }
        return onlyKeys(declaration, kActionKeys);
    }

    // The commands a scenario may declare: an acknowledged echo, a bounded
    // value or an on/off command, each with a short time to live, never
    // retained.
    static bool safeCommandPolicy(const json::object& declaration)
    {
        const json::value& ttl = field(declaration, "ttlSeconds");
        // Only a number written as an integer counts: 30.0 and 3e1 arrive as reals.
        const bool ttlInRange = (ttl.is_int64() && ttl.get_int64() >= 1 && ttl.get_int64() <= 30)
            || (ttl.is_uint64() && ttl.get_uint64() >= 1 && ttl.get_uint64() <= 30);
        // Every condition must hold. A missing retained, ackRequired or resultRequired fails,
        // because isBool needs a real boolean with the stated value.
        return isText(field(declaration, "capability"), "command") && commandKind(declaration) != CommandKind::unknown
            && isText(field(declaration, "permission"), "operator") && isBool(field(declaration, "retained"), false)
            && isBool(field(declaration, "ackRequired"), true) && isBool(field(declaration, "resultRequired"), true)
            && ttlInRange && confirmationPolicy(declaration);
    }

    // "requiresConfirmation" is optional; when given it must be a boolean,
    // and only a connection test may go out without the second password.
    static bool confirmationPolicy(const json::object& declaration)
    {
        const json::value* required = declaration.if_contains("requiresConfirmation");
        if (!required)
            return true;
        if (!required->is_bool())
            return false;
        // For example, {"requiresConfirmation": false} passes only when action is kEchoCommand. A
        // value of true passes for any action.
        return required->get_bool() || isText(field(declaration, "action"), kEchoCommand);
    }

    // What a value write or a switch sets, and the range of a value write.
    static void operatorValueRules(const json::object& declaration, const json::object& tags)
    {
        const CommandKind kind = commandKind(declaration);
        if (kind != CommandKind::valueWrite && kind != CommandKind::switchSet)
            return;
        // Both value writes and switches must target a declared tag. Only value writes go on to
        // the unit and bounds checks.
        ScenarioValidator::check(names(field(declaration, "target"), tags), "Action target must name a declared tag");
        if (kind == CommandKind::switchSet)
            return;
        const json::value& unit = field(declaration, "unit");
        // The unit is optional. When present it must be a string of at most 16 UTF-16 code units.
        ScenarioValidator::check(unit.is_null() || (unit.is_string() && utf16Length(view(unit.get_string())) <= kUnitLimit),
                                 "Invalid action unit");
        ScenarioValidator::check(valueBounds(declaration).has_value(), "Invalid action bounds");
    }

    void widgetTrees(const json::object& pages, const json::object& tags, const json::object& actions)
    {
        // One walk covers all pages, so the id set spans every page, and an id reused on another
        // page fails. The set starts sized for 1024 ids.
        WidgetWalk walk{ExpressionRules(tags), actions, StringViewSet(1024)};
        for (const auto& entry : pages) {
            keyIdentifier(entry.key());
            const json::object& page = requireObject(entry.value(), "Page");
            // Each page root starts at depth 0.
            walk.node(field(page, "root"), 0);
        }
    }

    struct WidgetWalk {
        ExpressionRules expressions;
        const json::object& actions;
        StringViewSet ids;

        void node(const json::value& value, int depth)
        {
            const auto* widget = value.if_object();
            // The depth test sits here, so a child at depth 41 throws when it is visited.
            ScenarioValidator::check(widget && depth <= kWidgetDepthLimit, "Invalid/deep widget tree");

            const json::value& id = field(*widget, "id");
            ScenarioValidator::identifier(id);
            // identifier has already required a string, so get_string cannot fail here.
            ScenarioValidator::check(ids.insert(view(id.get_string())),
                                     "Widget IDs must be globally unique");

            const json::value& props = field(*widget, "props");
            if (!props.is_null())
                expressions.apply(props);

            const json::value& type = field(*widget, "type");
            // The type is checked before its get_string use on the next lines.
            ScenarioValidator::check(isOneOf(type, kWidgetTypes), "Unsupported widget type");
            const json::value& children = field(*widget, "children");
            // Type rules run before the children are walked, so a bad wrapper fails before its
            // subtree is examined.
            typeRules(view(type.get_string()), props, children);

            if (children.is_null())
                return;
            // Children are optional; null ends the walk at this widget.
            const json::array& list = requireArray(children, "Widget children");
            ScenarioValidator::check(list.size() <= kChildLimit, "Widget child limit");
            for (const auto& child : list)
                node(child, depth + 1);
        }

        void typeRules(std::string_view type, const json::value& props, const json::value& children) const
        {
            if (type == "button") {
                const json::object* properties = props.is_null() ? nullptr : &requireObject(props, "Button props");
                // A button passes when its props set enabled to false, or when they name a
                // declared action. A button without props fails.
                const bool disabled = properties && isBool(field(*properties, "enabled"), false);
                ScenarioValidator::check(disabled || (properties && names(field(*properties, "action"), actions)),
                                         "Button references missing action");
            } else if (type == "responsive") {
                // childCount returns SIZE_MAX for missing or non-array children, so these exact
                // counts fail.
                ScenarioValidator::check(childCount(children) == 2,
                                         "Responsive widget requires wide and narrow branches");
            } else if (type == "tooltip" || type == "scroll") {
                ScenarioValidator::check(childCount(children) == 1, "Wrapper widget requires one child");
            }
        }

        static size_t childCount(const json::value& children)
        {
            const auto* list = children.if_array();
            // SIZE_MAX cannot equal the required counts of 1 or 2.
            return list ? list->size() : SIZE_MAX;
        }
    };

    static void windowPlacements(const json::object& windows, const json::object& pages)
    {
        for (const auto& entry : windows) {
            keyIdentifier(entry.key());
            const json::object& window = requireObject(entry.value(), "Window");
            ScenarioValidator::check(names(field(window, "pageId"), pages), "Window references missing page");
            ScenarioValidator::check(isOneOf(field(window, "displayTarget"), kDisplayTargets),
                                     "Logical display target required");
            // This is a presence test, so even null values under these keys fail.
            ScenarioValidator::check(!window.contains("physicalDisplayId") && !window.contains("machineId"),
                                     "Physical display identity must stay local");
            const json::value& size = field(window, "size");
            // Size is optional. When given it must be two finite numbers.
            ScenarioValidator::check(size.is_null() || isWindowSize(size), "Invalid window size");
        }
    }

    static bool isWindowSize(const json::value& value)
    {
        const auto* size = value.if_array();
        if (!size || size->size() != 2)
            return false;
        for (const auto& side : *size) {
            if (!isFiniteNumber(side))
                return false;
            const double length = side.to_number<double>();
            // Both sides must lie in 200 to 16384 inclusive. For example, [1920, 1080] passes and
            // [100, 600] fails.
            if (length < kWindowSideMin || length > kWindowSideMax)
                return false;
        }
        return true;
    }

    void roles(const json::object& pages)
    {
        const json::object& roles = requireObject(field(scenario_, "roles"), "roles");
        // Both roles must exist, and each gets the same checks.
        for (const NodeRole role : {NodeRole::client, NodeRole::server}) {
            const auto* section = field(roles, nodeRoleName(role)).if_object();
            ScenarioValidator::check(section != nullptr, "Both client and server sections are required");
            // pageIds must be an array of declared page ids with no repeats. An empty array
            // passes.
            ScenarioValidator::check(rolePagesValid(field(*section, "pageIds"), pages), "Invalid role pages");
            const json::object& drivers = requireObject(field(*section, "drivers"), "drivers");
            ScenarioValidator::check(drivers.size() <= kDriverLimit, "Driver limit");
            for (const auto& entry : drivers) {
                keyIdentifier(entry.key());
                const auto* driver = entry.value().if_object();
                // Only the kind is checked here, and it must be a string; the rest of the driver
                // is not examined.
                ScenarioValidator::check(driver && field(*driver, "kind").is_string(), "Invalid driver instance");
            }
        }
    }

    static bool rolePagesValid(const json::value& value, const json::object& pages)
    {
        const auto* pageIds = value.if_array();
        if (!pageIds)
            return false;
        // Sized by page count, because a valid list cannot hold more distinct ids than there are
        // pages.
        StringViewSet seen(pages.size());
        for (const auto& item : *pageIds) {
            // names has already required a string, so get_string is reached only for strings.
            if (!names(item, pages) || !seen.insert(view(item.get_string())))
                return false;
        }
        return true;
    }

    void assetDeclarations()
    {
        const json::object& assets = requireObject(field(scenario_, "assets"), "assets");
        ScenarioValidator::check(assets.size() <= kAssetLimit, "Asset limit");
        for (const auto& entry : assets) {
            keyIdentifier(entry.key());
            const json::object& asset = requireObject(entry.value(), "Asset");
            ScenarioValidator::check(isOneOf(field(asset, "mime"), kAssetTypes), "Unsupported asset type");
            // Only presence and type are checked here; data is not decoded and the hash is not
            // compared.
            ScenarioValidator::check(field(asset, "data").is_string() && field(asset, "sha256").is_string(),
                                     "Missing asset content/hash");
        }
    }

    const json::value& document_;
    const json::object& scenario_;
};

} // namespace

void ScenarioValidator::validate(const json::value& scenario)
{
    // The temporary holds references into scenario and lives only for this call.
    DocumentValidation(scenario).run();
}

void ScenarioValidator::expressionRules(const json::value& value, const json::object& tags)
{
    // Applies the tag and operator rules used for animations and widget props to a single value.
    ExpressionRules(tags).apply(value);
}

// Two overloads accept both built strings and literals.
void ScenarioValidator::check(bool condition, const std::string& message)
{
    if (!condition)
        throw FormatError(message);
}

void ScenarioValidator::check(bool condition, const char* message)
{
    if (!condition)
        throw FormatError(message);
}

void ScenarioValidator::identifier(const json::value& value)
{
    const auto* text = value.if_string();
    // A non-string fails with the same message as a malformed string.
    check(text && isStableIdentifier(view(*text)), "Invalid stable identifier");
}

std::string ScenarioValidator::hexPrefix(std::string_view bytes, size_t count)
{
    // substr clamps count, so shorter input yields the hex of all of its bytes.
    return hex(bytes.substr(0, count));
}

} // namespace korvela
