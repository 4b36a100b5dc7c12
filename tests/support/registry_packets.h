#pragma once

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvela {
class VerifiedRecoveryBinding;
}

namespace korvela::test {

// The registry side's packets, signed by the development root: what a
// company's master issues to a station.

json::object rootSigned(const json::object& body);

struct InvitationTerms {
    std::string masterId = "master-0001";
    std::string companyId = "acme.plant";
    int64_t expiresAtMs = 0;
    std::string origin = "https://registry.test/";
    std::optional<std::string> tlsCaPem;
};
json::object invitationBody(const InvitationTerms& terms);

struct BindingTerms {
    std::string deviceId;
    std::string devicePublicKey;
    std::string masterId = "master-0001";
    std::string companyId = "acme.plant";
    std::string bindingEpoch = "epoch-0000000001";
    std::vector<std::string> roles = {"client"};
    int64_t expiresAtMs = 0;
};
json::object bindingBody(const BindingTerms& terms);

struct GrantTerms {
    std::string kind = "first";
    std::string role = "client";
    std::string requestId;
    std::string nonce;
    int64_t expiresAtMs = 0;
};
// A reset grant body matching the binding in every field it names.
json::object grantBody(const VerifiedRecoveryBinding& binding, const GrantTerms& terms);

} // namespace korvela::test
