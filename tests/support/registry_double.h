#pragma once

#include "core/json.h"
#include "platform/clock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvela::test {

class HttpsTestServer;

// A company's registry as the station meets it: it enrolls devices, answers
// the five device operations with packets signed by the development root,
// and refuses (403) every request whose device proof does not verify with the
// device's enrolled key, was issued more than five minutes from its clock's
// time, or carries a proof nonce it has seen before. The master's decisions
// are taken by the caller (a test or the person at the registry-double program).
class RegistryDouble {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };

    static constexpr int64_t kBindingLifetimeMs = 30LL * 24 * 3'600'000;
    static constexpr int64_t kGrantLifetimeMs = 10 * 60'000;
    // How far a proof's "issuedAtMs" may lie from the registry's time.
    static constexpr int64_t kProofWindowMs = 5 * 60'000;

    explicit RegistryDouble(const Clock* clock = &SystemClock::instance(), std::string masterId = "master-0001",
                            std::string companyId = "acme.plant");

    const std::string& masterId() const { return masterId_; }
    const std::string& companyId() const { return companyId_; }

    // The master's invitation naming this registry.
    json::object invitation(const std::string& origin, const std::optional<std::string>& tlsCaPem,
                            int64_t lifetimeMs = 24 * 3'600'000) const;

    // Answers one POST to `path` with the request's bytes.
    Answer handle(const std::string& path, const std::string& requestBody);
    // Answers the server's requests from now on (POST only).
    void serveOn(HttpsTestServer& server);

    // The master's decisions on the newest request of each kind; false when
    // there is none to decide.
    bool approveEnrollment();
    bool rejectEnrollment();
    bool expireEnrollment();
    bool revokeEnrollment();
    bool approveReset();
    bool rejectReset();
    bool expireReset();

    // Answers the next request to `path` with `status` and nothing else, as
    // a registry that is briefly unavailable would.
    void refuseNext(const std::string& path, int status);

    // What the double has seen.
    int proofsVerified() const { return proofsVerified_; }
    int proofsRefused() const { return proofsRefused_; }
    std::optional<std::string> enrollmentState() const;
    std::optional<std::string> resetState() const;
    std::string describe() const;

private:
    struct Enrollment {
        std::string id;
        std::string deviceId;
        std::string devicePublicKey;
        json::array roles;
        std::string state;
        json::object bindingBody;
    };
    struct Reset {
        std::string id;
        std::string deviceId;
        std::string kind;
        std::string role;
        std::string nonce;
        std::string state;
    };

    Answer enrollmentRequest(const json::object& body);
    Answer enrollmentStatus(const json::object& body);
    Answer resetRequest(const json::object& body);
    Answer resetOperation(const std::string& operation, const json::object& body);
    std::optional<json::object> verifiedBody(const json::value& proof, const std::string* firstKey);
    // A fresh proof whose nonce is new; the nonce is remembered.
    bool freshAndUnused(const json::object& body);
    Enrollment* approvedEnrollmentOf(const std::string& deviceId);
    Reset* resetOf(const json::object& body);
    json::object binding(const Enrollment& enrollment) const;
    json::object grant(const Reset& reset) const;
    bool decideEnrollment(const std::string& from, const std::string& to);
    bool decideReset(const std::string& to);

    const Clock* clock_;
    std::string masterId_;
    std::string companyId_;
    std::string epoch_ = "epoch-0000000001";
    std::map<std::string, std::string> deviceKeys_;
    std::vector<Enrollment> enrollments_;
    std::vector<Reset> resets_;
    std::map<std::string, int> refusals_;
    // Proof nonces seen, with their time; older ones than the window need no remembering.
    std::map<std::string, int64_t> proofNonces_;
    int proofsVerified_ = 0;
    int proofsRefused_ = 0;
    int serial_ = 0;
};

} // namespace korvela::test
