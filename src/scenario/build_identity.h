#pragma once

#include "core/export.h"

#include <string>
#include <string_view>

namespace korvela {

// What a site needs to tell one build from another: the program's version,
// the trust root compiled into it (development or release) and its catalogue host.
KORVELA_EXPORT std::string buildIdentityText(std::string_view program);

// True when the build trusts the development root, whose seed the tools
// and tests know: such a station accepts packages anyone with a checkout
// can sign.
bool developmentTrustRoot();

} // namespace korvela
