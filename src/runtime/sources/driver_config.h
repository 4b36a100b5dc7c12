#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvela {

// One entry of a role's "drivers": what to read and how, as the signed
// scenario describes it. Where to connect lives with the station.
struct KORVELA_EXPORT DriverConfig {
    std::string id;
    std::string kind;
    json::object description;
    // Scenario actions this driver carries to the plant.
    std::vector<std::string> actions;
};

// Reads a driver object key by key; every refusal is a format error naming
// the driver and the key, so a scenario author sees what to fix.
class DriverReader {
public:
    DriverReader(const DriverConfig& driver, const json::object& object, std::string path = {});

    // Refuses keys outside `allowed` ("kind" and "actions" are always allowed
    // at the top level).
    void allowOnly(std::initializer_list<std::string_view> allowed) const;
    int64_t integer(std::string_view key, int64_t fallback, int64_t min, int64_t max) const;
    std::optional<int64_t> requiredInteger(std::string_view key, int64_t min, int64_t max) const;
    double number(std::string_view key, double fallback) const;
    std::string text(std::string_view key, std::string fallback) const;
    std::string requiredText(std::string_view key) const;
    // An optional text naming a tag the scenario declares; "" when absent.
    std::string declaredTag(std::string_view key, const json::object& scenario) const;
    std::string choice(std::string_view key, std::initializer_list<std::string_view> choices,
                       std::string fallback) const;
    // An optional object member; an empty object when absent.
    const json::object& object(std::string_view key) const;
    DriverReader nested(std::string_view key, const json::object& object) const;
    // The members of "points", in order: each must name a tag the scenario
    // declares and be an object, which is read by a reader of its own.
    std::vector<std::pair<std::string, DriverReader>> points(const json::object& scenario) const;

    [[noreturn]] void refuse(std::string_view key, std::string_view problem) const;

private:
    const json::value* find(std::string_view key) const;
    std::string keyPath(std::string_view key) const;

    const DriverConfig& driver_;
    const json::object& object_;
    std::string path_;
};

// The drivers of one role section, in declaration order. A driver's
// "actions", when present, must be a list of declared action identifiers.
KORVELA_EXPORT std::vector<DriverConfig> readDrivers(const json::object& scenario, std::string_view roleName);

// The scenario's declared tags (name -> declaration), empty when absent.
const json::object& declaredTags(const json::object& scenario);

} // namespace korvela
