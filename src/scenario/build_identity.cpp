#include "scenario/build_identity.h"

#include "scenario/catalog.h"

namespace korvela {

namespace {

// Enough of the key to compare builds; the whole key is public anyway.
constexpr size_t kShownRootCharacters = 12;

} // namespace

std::string buildIdentityText(std::string_view program)
{
    const std::string_view root = KORVELA_TRUST_ROOT;
    std::string text;
    text.append(program).append(" ").append(KORVELA_VERSION).append("\n");
    text.append("trust root: ").append(root.substr(0, kShownRootCharacters));
    text.append("… (").append(KORVELA_TRUST_ROOT_KIND).append(")\n");
    text.append("catalogue host: ").append(catalogHost()).append("\n");
    return text;
}

bool developmentTrustRoot()
{
    return std::string_view(KORVELA_TRUST_ROOT_KIND) == "development";
}

} // namespace korvela
