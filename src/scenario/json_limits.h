#pragma once

#include "core/export.h"
#include "core/json.h"

#include <cstdint>
#include <string_view>

namespace korvela {

// Nodes one private-field scan may visit before it gives up.
inline constexpr int64_t kPrivateScanBudget = 1'000'000;
// A scan refuses paths of this many UTF-16 code units or more.
inline constexpr size_t kPrivateScanPathLimit = 8192;

// The closing part of a PEM private-key header or footer line.
inline constexpr std::string_view kPrivateKeyMarker = "PRIVATE KEY-----";

bool containsPrivateKeyMarker(std::string_view text);

// Refuses keys that only belong on a station ("password", "privateKey",
// "serverUrl", ...) and PEM private keys in strings, anywhere in the value.
// Every visited node costs one unit of budget; running out, or reaching a
// path ("pages.main.root.children[]...") of kPrivateScanPathLimit code
// units, fails with "Scenario structure limit". With an empty start path the
// value is a whole scenario: the entries under its top-level "assets" are
// checked by name but their declarations are not descended into.
KORVELA_EXPORT void noSecrets(const json::value& value, std::string_view startPath, int64_t budget);

// Refuses, in a JSON asset, any "uri", "url" or "href" that is not a string
// or that starts with a scheme ("https:", "file:"), "/" or "..".
KORVELA_EXPORT void noExternalResources(const json::value& value);

} // namespace korvela
