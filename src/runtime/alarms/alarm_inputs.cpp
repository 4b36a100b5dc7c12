/*
 * Walks a JSON expression with an explicit stack, recording each distinct tag name found in a
 * single-key {"tag": name} object and noting any single-key {"var": ...} object; neither kind is
 * descended into, and every other array or object has all its children visited.
 */
#include "runtime/alarms/alarm_inputs.h"

#include <algorithm>

namespace korvela {

void ExpressionInputs::collect(const json::value& expression)
{
    // Conditions are validated (at most 40 levels), yet an explicit stack
    // keeps this safe for anything.
    std::vector<const json::value*> pending{&expression};
    while (!pending.empty()) {
        const json::value* node = pending.back();
        pending.pop_back();
        if (const json::array* list = node->if_array()) {
            for (const json::value& item : *list)
                pending.push_back(&item);
            continue;
        }
        const json::object* object = node->if_object();
        if (!object)
            continue;
        if (object->size() == 1) {
            const auto& entry = *object->begin();
            if (entry.key() == "tag" && entry.value().is_string()) {
                const std::string name(entry.value().get_string());
                // A linear search keeps the tags in first-met order with no duplicates.
                if (std::find(tags.begin(), tags.end(), name) == tags.end())
                    tags.push_back(name);
                continue;
            }
            if (entry.key() == "var") {
                readsVariables = true;
                continue;
            }
        }
        for (const auto& entry : *object)
            pending.push_back(&entry.value());
    }
}

} // namespace korvela
