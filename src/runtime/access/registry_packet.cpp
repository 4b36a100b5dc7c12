/*
 * Checks a registry packet in two stages. PacketWalk first visits the raw JSON tree once, charging
 * every value against a single budget and refusing deep nesting, long text or keys, large lists or
 * objects, and non-finite numbers. Only after that is the packet encoded and its size and two-key
 * shape checked. The encoded bytes are then decoded again, so the signature is verified over the
 * body actually read back. The one-argument form uses the trust root's key.
 */
#include "runtime/access/registry_packet.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "scenario/trust_root.h"

#include <cmath>

namespace korvela {
namespace {

using Limits = RecoveryPacketLimits;

// Walks the packet depth first; every value visited costs one unit of the
// budget, so a wide or deep packet is refused before it is encoded.
class PacketWalk {
public:
    void visit(const json::value& value, size_t level)
    {
        // Level 0 is the packet itself, so values may sit up to 16 levels deep; the budget counts
        // containers as well as leaves, allowing 4,096 values of any kind in all.
        if (budget_ == 0 || level > Limits::kNestingLimit)
            throw FormatError("Recovery packet complexity limit");
        --budget_;
        switch (value.kind()) {
        case json::kind::string:
            // Text length is measured in UTF-16 units, the same as the key limit.
            if (utf16Length(value.get_string()) > Limits::kTextLimit)
                throw FormatError("Recovery field limit");
            break;
        case json::kind::double_:
            if (!std::isfinite(value.get_double()))
                throw FormatError("Invalid recovery number");
            break;
        case json::kind::object:
            visitObject(value.get_object(), level);
            break;
        case json::kind::array:
            if (value.get_array().size() > Limits::kListLimit)
                throw FormatError("Recovery list limit");
            for (const json::value& item : value.get_array())
                visit(item, level + 1);
            break;
        default:
            break;
        }
    }

private:
    void visitObject(const json::object& object, size_t level)
    {
        if (object.size() > Limits::kObjectEntryLimit)
            throw FormatError("Invalid recovery object");
        for (const auto& entry : object) {
            if (utf16Length(entry.key()) > Limits::kKeyLimit)
                throw FormatError("Invalid recovery object");
            visit(entry.value(), level + 1);
        }
    }

    // One walk per packet: the budget is shared by the whole tree and never refilled.
    size_t budget_ = Limits::kValueBudget;
};

} // namespace

json::object verifyRecoveryPacket(const json::value& packet)
{
    return verifyRecoveryPacket(packet, trustRootKey());
}

json::object verifyRecoveryPacket(const json::value& packet, std::string_view signingKey)
{
    PacketWalk().visit(packet, 0);

    const std::string bytes = encodeJson(packet);
    const json::object* object = packet.if_object();
    // Exactly two members are allowed: a packet with body, signature and any third key is refused,
    // as is one over 32,768 encoded bytes.
    const bool shaped = bytes.size() <= Limits::kPacketBytes && object && object->size() == 2
                        && findKey(packet, "body") && findKey(packet, "body")->is_object()
                        && findKey(packet, "signature") && findKey(packet, "signature")->is_string();
    if (!shaped)
        throw FormatError("Invalid recovery packet");

    // Verify what was encoded, read back through the bounded decoder.
    const json::value decoded = decodeScenarioJson(bytes);
    json::object body = decoded.at("body").as_object();
    const std::optional<std::string> signature = tryBase64Decode(decoded.at("signature").as_string());
    // A key or signature of the wrong length, or Base64 that does not decode, fails here without
    // ed25519Verify being called.
    const bool verified = signingKey.size() == kEd25519KeyBytes && signature
                          && signature->size() == kEd25519SignatureBytes
                          && ed25519Verify(signingKey, recoverySignedBytes(body), *signature);
    if (!verified)
        throw FormatError("Подпись разрешения мастера не подтверждена");
    return body;
}

} // namespace korvela
