// Checks drawing documents before anything of them runs. The opcodes and
// operators it accepts are the public ones of vocabulary.h: findOpcode knows
// neither the station's internal arrays (["parameterSlot", n]) nor the
// prepared-only forms, so a document can never name them. Aliases arrive here
// as their operation ("if" as Choose, "record" and "collection" as List).
#include "drawing/validator.h"

#include "core/errors.h"
#include "core/utf16.h"

#include <array>
#include <cmath>

namespace korvela {

namespace {

using namespace drawing;

// Borrows the string's bytes without copying; the view lasts only as long as the JSON string.
std::string_view view(const json::string& text)
{
    return {text.data(), text.size()};
}

// A missing node or a non-string is simply false, so lookup results can be passed straight in.
bool isText(const json::value* node, std::string_view expected)
{
    return node && node->is_string() && view(node->get_string()) == expected;
}

// Only a JSON true counts; a missing entry, the string "true" or the number 1 are all false.
bool isTrue(const json::value* node)
{
    return node && node->is_bool() && node->get_bool();
}

const json::object* objectAt(const json::value* node)
{
    return node ? node->if_object() : nullptr;
}

// Null when the key is absent, so it chains with objectAt and isText.
const json::value* entryOf(const json::object& object, std::string_view name)
{
    const auto found = object.find(json::string_view(name.data(), name.size()));
    return found == object.end() ? nullptr : &found->value();
}

// The platform's own refusal of a value of the wrong JSON type.
const json::object& requireObject(const json::value& node)
{
    const json::object* object = node.if_object();
    if (!object)
        throw TypeError("Expected a JSON object");
    return *object;
}

// Only texts longer than kMaxTextUnits bytes are counted; such a text still passes if its UTF-16
// length is within the limit.
bool textTooLong(const json::string& text)
{
    // A UTF-16 code unit takes at least one UTF-8 byte, so short texts need no count.
    return text.size() > kMaxTextUnits && utf16Length(view(text)) > kMaxTextUnits;
}

// Linear search; a non-string operand never matches, so callers reject it.
template <size_t N>
bool contains(const std::array<std::string_view, N>& set, const json::value& node)
{
    if (!node.is_string())
        return false;
    const std::string_view name = view(node.get_string());
    for (const std::string_view member : set)
        if (member == name)
            return true;
    return false;
}

// A constructor's parameter list as the invocation check reads it.
struct ConstructorShape {
    // Stays null when there is no constructor or its params is not an array; all counts then stay
    // zero.
    const json::array* params = nullptr;
    size_t positional = 0;
    size_t requiredPositional = 0;
    bool requiredNamed = false;

    // Non-object parameter entries are skipped here rather than rejected.
    explicit ConstructorShape(const json::object& templateObject)
    {
        const json::object* constructor = objectAt(entryOf(templateObject, key::constructor));
        if (!constructor)
            return;
        const json::value* list = entryOf(*constructor, key::params);
        params = list ? list->if_array() : nullptr;
        if (!params)
            return;
        for (const json::value& item : *params) {
            const json::object* param = item.if_object();
            if (!param)
                continue;
            // E.g. params [a, b required, named c required] give positional 2, requiredPositional
            // 1 and requiredNamed true.
            const bool named = isTrue(entryOf(*param, key::named));
            const bool required = isTrue(entryOf(*param, key::required));
            if (!named) {
                ++positional;
                requiredPositional += required ? 1 : 0;
            } else if (required) {
                requiredNamed = true;
            }
        }
    }

    // A named parameter of this constructor with the given id, or null.
    const json::object* namedParameter(std::string_view id) const
    {
        if (!params)
            return nullptr;
        for (const json::value& item : *params) {
            const json::object* param = item.if_object();
            if (param && isTrue(entryOf(*param, key::named)) && isText(entryOf(*param, key::id), id))
                return param;
        }
        return nullptr;
    }
};

// Walks scene input JSON recursively with a depth bound, and checks every object that names a
// template against that template's constructor parameters.
class SceneInputCheck {
public:
    explicit SceneInputCheck(const json::object* objects) : objects_(objects) {}

    void check(const json::value& input, int depth) const
    {
        // Depth counts nesting from the top of the arguments array, which starts at 0.
        if (depth > kMaxSceneInputDepth)
            throw FormatError("Scene input depth limit");
        if (const json::array* items = input.if_array()) {
            for (const json::value& item : *items)
                check(item, depth + 1);
        } else if (const json::object* object = input.if_object()) {
            // After the template check, the object's own entries, fields included, are still
            // walked, so template inputs nested inside fields are checked too.
            if (const json::value* name = entryOf(*object, key::inputTemplate))
                templateInput(*object, *name);
            for (const auto& entry : *object)
                check(entry.value(), depth + 1);
        }
    }

private:
    void templateInput(const json::object& input, const json::value& name) const
    {
        // A non-string name, an unknown template or no objects map all give null, which is
        // rejected below.
        const json::object* templateObject =
            name.is_string() && objects_ ? objectAt(entryOf(*objects_, view(name.get_string()))) : nullptr;
        const json::object* fields = objectAt(entryOf(input, key::inputFields));
        if (!templateObject || !fields)
            throw FormatError("Unknown scene input template");
        const ConstructorShape shape(*templateObject);
        // Every field key has to name a named constructor parameter.
        for (const auto& field : *fields)
            if (!shape.namedParameter(view(field.key())))
                throw FormatError("Unknown scene template input field");
        // Scene input supplies only named values, so any required positional parameter rejects the
        // input.
        if (shape.requiredPositional > 0)
            throw FormatError("Missing required scene template input");
        if (!shape.params)
            return;
        // Each required named parameter has to appear among the fields.
        for (const json::value& item : *shape.params) {
            const json::object* param = item.if_object();
            if (!param || !isTrue(entryOf(*param, key::named)) || !isTrue(entryOf(*param, key::required)))
                continue;
            const json::value* id = entryOf(*param, key::id);
            if (!id || !id->is_string() || !entryOf(*fields, view(id->get_string())))
                throw FormatError("Missing required scene template input");
        }
    }

    const json::object* objects_;
};

} // namespace

// The budget is spent, never refilled: each node visited by structure costs one unit.
DrawingValidator::DrawingValidator(int budget) : budget_(budget) {}

void DrawingValidator::require(bool condition, const char* message)
{
    if (!condition)
        throw FormatError(message);
}

void DrawingValidator::symbol(const json::value& node)
{
    require(node.is_string() && isSymbol(view(node.get_string())), "Invalid drawing symbol");
}

void DrawingValidator::symbolName(std::string_view name)
{
    require(isSymbol(name), "Invalid drawing symbol");
}

// E.g. {"a":[1]} spends three units and reaches depth 2; the check comes before recursion, so the
// walk stops at the first node past either limit.
void DrawingValidator::structure(const json::value& node, int depth)
{
    --budget_;
    require(budget_ >= 0 && depth <= kMaxDepth, "Drawing structure budget exceeded");
    switch (node.kind()) {
    case json::kind::object: {
        const json::object& object = node.get_object();
        require(object.size() <= kMaxObjectEntries, "Drawing map limit");
        for (const auto& entry : object)
            structure(entry.value(), depth + 1);
        break;
    }
    case json::kind::array: {
        const json::array& array = node.get_array();
        require(array.size() <= kMaxArrayElements, "Drawing list limit");
        for (const json::value& element : array)
            structure(element, depth + 1);
        break;
    }
    case json::kind::string:
        require(!textTooLong(node.get_string()), "Drawing text limit");
        break;
    // Only doubles are checked, since integer literals are always finite.
    case json::kind::double_:
        require(std::isfinite(node.get_double()), "Nonfinite drawing literal");
        break;
    default:
        break;
    }
}

// structure runs first, so the later walks only meet input whose size, depth and numbers are
// already bounded.
void DrawingValidator::validate(const json::value& document)
{
    structure(document, 0);
    require(isText(findKey(document, key::format), kFormat), "Unsupported drawing format");

    const json::object* objects = objectAt(findKey(document, key::objects));
    // At least one template is required, and no more than kMaxTemplates.
    require(objects && !objects->empty() && objects->size() <= kMaxTemplates, "Invalid drawing templates");

    const json::object* constants = objectAt(findKey(document, key::constants));
    // Constants may be empty, but the map itself has to exist.
    require(constants && constants->size() <= kMaxConstants, "Invalid drawing constants");
    for (const auto& constant : *constants) {
        symbolName(view(constant.key()));
        instruction(constant.value());
    }

    for (const auto& entry : *objects) {
        symbolName(view(entry.key()));
        templateDeclaration(entry.value());
    }

    const json::object* entryPoints = objectAt(findKey(document, key::entryPoints));
    require(entryPoints && !entryPoints->empty() && entryPoints->size() <= kMaxEntryPoints,
            "Invalid drawing entry points");
    // Each entry point maps a symbol to a template name; that template needs a functions map whose
    // paint entry is an object.
    for (const auto& entry : *entryPoints) {
        symbolName(view(entry.key()));
        require(hasPaintFunction(*objects, entry.value()), "Entry point has no paint template");
    }
}

bool DrawingValidator::hasPaintFunction(const json::object& objects, const json::value& name)
{
    if (!name.is_string())
        return false;
    const json::object* templateObject = objectAt(entryOf(objects, view(name.get_string())));
    const json::object* functions = templateObject ? objectAt(entryOf(*templateObject, key::functions)) : nullptr;
    return functions && objectAt(entryOf(*functions, kPaintFunction));
}

void DrawingValidator::templateDeclaration(const json::value& declaration)
{
    const json::object* templateObject = declaration.if_object();
    require(templateObject, "Invalid drawing template");

    // Both sections have to be present as objects, even when empty.
    for (const std::string_view section : {key::fields, key::statics}) {
        const json::object* members = objectAt(entryOf(*templateObject, section));
        require(members, "Drawing fields required");
        for (const auto& member : *members) {
            symbolName(view(member.key()));
            instruction(member.value());
        }
    }

    const json::object* functions = objectAt(entryOf(*templateObject, key::functions));
    require(functions && functions->size() <= kMaxFunctions, "Drawing function limit");
    for (const auto& function : *functions) {
        symbolName(view(function.key()));
        functionDeclaration(function.value());
    }

    // An absent or null constructor means none; anything else has to be an object.
    const json::value* constructor = entryOf(*templateObject, key::constructor);
    if (constructor && !constructor->is_null())
        constructorDeclaration(*constructor);
}

void DrawingValidator::functionDeclaration(const json::value& declaration)
{
    const json::object& function = requireObject(declaration);
    // An absent or null memo list is accepted; otherwise it must be an array of symbols within
    // kMaxMemoDependencies.
    const json::value* memo = entryOf(function, key::memoDependencies);
    if (memo && !memo->is_null()) {
        const json::array* names = memo->if_array();
        require(names && names->size() <= kMaxMemoDependencies, "Drawing memo dependency limit");
        for (const json::value& name : *names)
            symbol(name);
    }
    parameters(entryOf(function, key::params));
    bodyOf(function);
}

void DrawingValidator::constructorDeclaration(const json::value& declaration)
{
    const json::object& constructor = requireObject(declaration);
    parameters(entryOf(constructor, key::params));
    bodyOf(constructor);

    const json::value* list = entryOf(constructor, key::initializers);
    const json::array* initializers = list ? list->if_array() : nullptr;
    // The initializers array is required even when empty.
    require(initializers, "Invalid template initialization");
    for (const json::value& item : *initializers) {
        const json::array* initializer = item.if_array();
        // Each initializer is a tagged array with a symbol at index 1 and an instruction at index
        // 2.
        require(initializer && initializer->size() == kInitializerLength
                    && isText(&(*initializer)[0], kInitializerTag),
                "Invalid drawing initializer");
        symbol((*initializer)[1]);
        instruction((*initializer)[2]);
    }
}

// An absent body is a null literal.
void DrawingValidator::bodyOf(const json::object& declaration)
{
    // An absent body is accepted, since it reads as a null literal.
    if (const json::value* body = entryOf(declaration, key::body))
        instruction(*body);
}

void DrawingValidator::parameters(const json::value* list)
{
    const json::array* params = list ? list->if_array() : nullptr;
    require(params && params->size() <= kMaxParameters, "Drawing parameter limit");

    // The size check above keeps count within the array; duplicates are found by comparing each
    // name with all earlier ones.
    std::array<std::string_view, kMaxParameters> seen;
    size_t count = 0;
    for (const json::value& item : *params) {
        const json::object* param = item.if_object();
        require(param, "Invalid drawing parameter");
        const json::value* id = entryOf(*param, key::id);
        require(id, "Invalid drawing symbol");
        // symbol has already required a string, so reading it with get_string below is valid.
        symbol(*id);
        const std::string_view name = view(id->get_string());
        for (size_t i = 0; i < count; ++i)
            require(seen[i] != name, "Duplicate drawing parameter");
        seen[count++] = name;
        // A default value is optional; when present it is checked as an instruction.
        if (const json::value* fallback = entryOf(*param, key::defaultValue))
            instruction(*fallback);
    }
}

void DrawingValidator::instructionList(const json::value& node, const char* message)
{
    // Items can be any JSON; non-array items are literals that instruction accepts.
    const json::array* list = node.if_array();
    require(list, message);
    for (const json::value& item : *list)
        instruction(item);
}

void DrawingValidator::loopHeader(const json::value& node)
{
    const json::array* header = node.if_array();
    require(header && !header->empty(), "Invalid drawing repeat");
    const json::array& h = *header;
    // An each header is [kEachHeader, symbol, iterable]; a count header is [kCountHeader, init,
    // condition, updates array].
    if (isText(&h[0], kEachHeader)) {
        require(h.size() == kEachHeaderLength, "Invalid drawing repeat");
        symbol(h[1]);
        instruction(h[2]);
        return;
    }
    // The && order reads h[3] only after the length has been confirmed.
    require(isText(&h[0], kCountHeader) && h.size() == kCountHeaderLength && h[3].is_array(),
            "Invalid drawing repeat");
    instruction(h[1]);
    instruction(h[2]);
    for (const json::value& update : h[3].get_array())
        instruction(update);
}

// Non-array nodes are literals and pass unchecked here, since structure has already bounded them.
void DrawingValidator::instruction(const json::value& node)
{
    const json::array* operation = node.if_array();
    if (!operation)
        return;
    const json::array& op = *operation;
    const OpcodeInfo* info = !op.empty() && op[0].is_string() ? findOpcode(view(op[0].get_string())) : nullptr;
    // The opcode must be known and the length exact, so every op[i] read below stays in range.
    require(info && op.size() == info->length, "Unsupported or malformed drawing opcode");

    switch (info->opcode) {
    case Opcode::Ref:
        symbol(op[1]);
        break;
    case Opcode::Get:
    case Opcode::Named:
        instruction(op[1]);
        // Only Get with a string second operand checks that operand as a symbol; in every other
        // case op[1] is also required to be a symbol.
        if (info->opcode == Opcode::Get && op[2].is_string())
            symbol(op[2]);
        else
            symbol(op[1]);
        if (info->opcode == Opcode::Named)
            instruction(op[2]);
        break;
    case Opcode::Text:
    case Opcode::List: // "list", "record", "collection"
    case Opcode::Map:
    case Opcode::Block:
        instructionList(op[1], "Drawing instruction list required");
        break;
    case Opcode::Declare: {
        const json::array* variables = op[1].if_array();
        require(variables, "Drawing declaration list required");
        for (const json::value& item : *variables) {
            const json::array* variable = item.if_array();
            require(variable && variable->size() == 2, "Invalid drawing variable");
            symbol((*variable)[0]);
            instruction((*variable)[1]);
        }
        break;
    }
    case Opcode::Unpack: {
        const json::array* names = op[1].if_array();
        require(names && names->size() <= kMaxUnpackNames, "Drawing tuple binding limit");
        for (const json::value& name : *names)
            symbol(name);
        instruction(op[2]);
        break;
    }
    case Opcode::Function:
        parameters(&op[1]);
        instruction(op[2]);
        break;
    case Opcode::Define:
        symbol(op[1]);
        instruction(op[2]);
        break;
    case Opcode::Invoke:
    case Opcode::Cascade:
        instruction(op[1]);
        instructionList(op[2], "Drawing argument list required");
        break;
    case Opcode::Construct:
        symbol(op[1]);
        // A null in this position is accepted; any other value must be a symbol.
        if (!op[2].is_null())
            symbol(op[2]);
        instructionList(op[3], "Drawing constructor arguments required");
        break;
    case Opcode::For:
    case Opcode::ForElement:
        loopHeader(op[1]);
        instruction(op[2]);
        break;
    case Opcode::Binary:
        // The operator must be a string from the accepted set; non-strings never match.
        require(contains(kBinaryOperators, op[1]), "Unsupported drawing expression");
        instruction(op[2]);
        instruction(op[3]);
        break;
    case Opcode::Set:
        require(contains(kAssignmentOperators, op[1]), "Unsupported drawing assignment");
        instruction(op[2]);
        instruction(op[3]);
        break;
    case Opcode::Prefix:
    case Opcode::Postfix:
        require(contains(kUnaryOperators, op[1]), "Unsupported drawing unary expression");
        instruction(op[2]);
        break;
    // Three operand instructions come first, followed by a symbol in the last position.
    case Opcode::CachePaint:
        instruction(op[1]);
        instruction(op[2]);
        instruction(op[3]);
        symbol(op[4]);
        break;
    case Opcode::Fail:
        // Only the message's type is checked: it has to be a string.
        require(op[1].is_string(), "Invalid drawing failure");
        break;
    case Opcode::Index:
    case Opcode::Entry:
    case Opcode::Choose: // "choose", "if"
    case Opcode::Expression:
    case Opcode::Return:
    case Opcode::IfElement:
    case Opcode::Break:
    case Opcode::Continue:
        // For these opcodes every operand after the name is checked as an instruction.
        for (size_t i = 1; i < op.size(); ++i)
            instruction(op[i]);
        break;
    }
}

// Resolves the entry point name to a template name and then to the template object, failing if any
// step is missing or has the wrong type.
void DrawingValidator::invocation(const json::value& document, const json::value& props)
{
    const json::object* objects = objectAt(findKey(document, key::objects));
    const json::object* entryPoints = objectAt(findKey(document, key::entryPoints));
    const json::value* entryPoint = findKey(props, key::entryPoint);
    const json::value* templateName = entryPoints && entryPoint && entryPoint->is_string()
        ? entryOf(*entryPoints, view(entryPoint->get_string()))
        : nullptr;
    const json::object* entryTemplate = templateName && templateName->is_string() && objects
        ? objectAt(entryOf(*objects, view(templateName->get_string())))
        : nullptr;
    require(entryTemplate, "Unknown scene entry point");

    const json::value* list = findKey(props, key::arguments);
    const json::array* arguments = list ? list->if_array() : nullptr;
    // Arguments must be an array of at most kMaxSceneArguments items.
    require(arguments && arguments->size() <= kMaxSceneArguments, "Invalid scene arguments");

    const ConstructorShape shape(*entryTemplate);
    // E.g. positional 3 with requiredPositional 1 accepts one to three arguments.
    require(arguments->size() >= shape.requiredPositional && arguments->size() <= shape.positional,
            "Scene constructor argument count mismatch");
    // Scene arguments are only positional, so a required named parameter cannot be satisfied.
    require(!shape.requiredNamed, "Scene entry requires unsupported named arguments");

    // The whole arguments array is walked from depth 0.
    SceneInputCheck(objects).check(*list, 0);
}

} // namespace korvela
