#include "scenario/json_limits.h"

#include "core/errors.h"
#include "core/utf16.h"

#include <array>
#include <string>
#include <vector>

namespace korvela {
namespace {

constexpr std::array<std::string_view, 14> kForbiddenKeys{
    "password", "mqttPassword", "adminPassword", "secondPassword", "privateKey",
    "private_key", "enrollmentToken", "enrollmentCapability", "sourceServerId",
    "physicalDisplayId", "machineId", "liveEndpoint", "brokerHost", "serverUrl",
};

bool isForbiddenKey(std::string_view key)
{
    // Every key of a document passes here; most differ in length or first letter.
    for (const auto forbidden : kForbiddenKeys) {
        // Comparing sizes first also keeps an empty key from being indexed at key[0].
        if (forbidden.size() == key.size() && forbidden[0] == key[0] && forbidden == key)
            return true;
    }
    return false;
}

// UTF-16 code units of a key, inline for the scan's hot loop: every byte that
// starts a character counts once, a four-byte character twice.
size_t keyUnits(std::string_view key)
{
    size_t units = 0;
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        // For example "é" (0xC3 0xA9) gives 1 because continuation bytes 10xxxxxx add nothing, and
        // a four-byte character starting 0xF0 gives 2, a surrogate pair.
        units += static_cast<size_t>((c & 0xC0) != 0x80) + static_cast<size_t>(c >= 0xF0);
    }
    return units;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isAsciiLetter(char c)
{
    const char lower = asciiLower(c);
    return lower >= 'a' && lower <= 'z';
}

// A scheme ("https:", "C:"), an absolute path or a way out of the asset's folder.
bool pointsOutside(std::string_view reference)
{
    if (reference.starts_with('/') || reference.starts_with(".."))
        return true;
    size_t letters = 0;
    while (letters < reference.size() && isAsciiLetter(reference[letters]))
        ++letters;
    // "C:" and "https:" have letters then ':', so they are refused; "img/a.png" stops at '/', and
    // "abc" never reaches a ':', so both are kept.
    return letters > 0 && letters < reference.size() && reference[letters] == ':';
}

bool isReferenceKey(std::string_view key)
{
    return key == "uri" || key == "url" || key == "href";
}

// Depth-first over an explicit stack: a hostile document must not be able to
// choose our recursion depth.
class SecretsScan {
public:
    SecretsScan(int64_t budget, bool wholeScenario) : budget_(budget), wholeScenario_(wholeScenario)
    {
        // Room for the deepest nesting allowed plus the root, so pushes should not reallocate
        // mid-scan.
        stack_.reserve(kJsonNestingLimit + 1);
    }

    void run(const json::value& root, size_t pathLength)
    {
        visit(root, pathLength, wholeScenario_);
        while (!stack_.empty())
            step();
    }

private:
    // next is the index of the container's next child; entriesOnly means the object's keys are
    // checked but its values are not visited.
    struct Frame {
        const json::value* container;
        size_t next;
        size_t pathLength;
        bool topLevel;
        bool entriesOnly;
    };

    void visit(const json::value& node, size_t pathLength, bool topLevel, bool entriesOnly = false)
    {
        // The limit is checked before the unit is spent, so a budget of N visits exactly N nodes.
        if (budget_ <= 0 || pathLength >= kPrivateScanPathLimit)
            throw FormatError("Scenario structure limit");
        --budget_;
        if (const auto* text = node.if_string()) {
            if (containsPrivateKeyMarker({text->data(), text->size()}))
                throw FormatError("Private key in public scenario");
        } else if (node.is_object() || node.is_array()) {
            stack_.push_back({&node, 0, pathLength, topLevel, entriesOnly});
        }
    }

    void step()
    {
        // Copied because visit may push a child frame and move or replace back().
        const Frame frame = stack_.back();
        if (const auto* object = frame.container->if_object()) {
            if (frame.next == object->size()) {
                stack_.pop_back();
                return;
            }
            // Advanced before visit, since afterwards back() may be the child's frame.
            ++stack_.back().next;
            const auto& entry = object->begin()[frame.next];
            const std::string_view key = entry.key();
            if (isForbiddenKey(key))
                throw FormatError("Public scenario contains forbidden private field: " + std::string(key));
            if (frame.entriesOnly)
                return;
            const size_t keyLength = keyUnits(key);
            // The root's first key gives its own length; deeper keys add one for the '.', so
            // "pages" is 5 and "pages.main" is 10.
            const size_t pathLength = frame.pathLength == 0 ? keyLength : frame.pathLength + 1 + keyLength;
            // Asset declarations are checked by name only; their data is judged by assetContent.
            const bool assetDeclarations = frame.topLevel && key == "assets" && entry.value().is_object();
            visit(entry.value(), pathLength, false, assetDeclarations);
            return;
        }
        const auto& array = frame.container->get_array();
        if (frame.next == array.size()) {
            stack_.pop_back();
            return;
        }
        ++stack_.back().next;
        // Each list level adds two units for "[]".
        visit(array[frame.next], frame.pathLength + 2, false);
    }

    int64_t budget_;
    bool wholeScenario_;
    std::vector<Frame> stack_;
};

} // namespace

bool containsPrivateKeyMarker(std::string_view text)
{
    return text.find(kPrivateKeyMarker) != std::string_view::npos;
}

void noSecrets(const json::value& value, std::string_view startPath, int64_t budget)
{
    // An empty start path marks a whole scenario, enabling the top-level "assets" exception.
    SecretsScan(budget, startPath.empty()).run(value, utf16Length(startPath));
}

void noExternalResources(const json::value& value)
{
    if (const auto* object = value.if_object()) {
        for (const auto& entry : *object) {
            if (isReferenceKey(entry.key())) {
                const auto* reference = entry.value().if_string();
                // A reference key's value is never descended into: any non-string, or a string
                // pointing outside, is refused.
                if (!reference || pointsOutside({reference->data(), reference->size()}))
                    throw FormatError("External asset resource forbidden");
            } else {
                noExternalResources(entry.value());
            }
        }
    } else if (const auto* array = value.if_array()) {
        for (const auto& item : *array)
            noExternalResources(item);
    }
}

} // namespace korvela
