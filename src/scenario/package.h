#pragma once

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "scenario/node_role.h"

#include <QCoroTask>
#include <memory>
#include <string>
#include <string_view>

namespace korvela {

// A scenario package that passed every check of the trust chain (company
// certificate, payload signature, optional publication receipt), the scenario
// validator, the asset hashes and the scene invocations. No other way of
// making one exists, so holding a ScenarioPackage means holding a verified one.
// Copies share the same immutable data.
class KORVELA_EXPORT ScenarioPackage {
public:
    // Largest package file, certificate, scenario, receipt and asset that a
    // package may carry, in bytes.
    static constexpr size_t kMaxFileBytes = 25'165'824;
    static constexpr size_t kMaxCertificateBytes = 8'192;
    static constexpr size_t kMaxPayloadBytes = 16'777'216;
    static constexpr size_t kMaxReceiptBytes = 8'192;
    static constexpr size_t kMaxAssetBytes = 8'388'608;

    // Verifies the package off the UI thread and yields it, or fails with the
    // first failing check's error. The clock gives "now" for the validity of
    // the certificate and the receipt.
    static QCoro::Task<ScenarioPackage> open(std::string bytes, const Clock& clock = SystemClock::instance());
    // The same checks, synchronously, for tools and tests.
    static ScenarioPackage openNow(std::string bytes, const Clock& clock = SystemClock::instance());
    // As openNow, against another trust root (32 raw bytes) than the compiled-in one.
    static ScenarioPackage openWithTrustRoot(std::string bytes, std::string_view trustRoot, const Clock& clock);

    const json::object& scenario() const;
    // The package file exactly as opened: what the engine stores and opens again.
    const std::string& bytes() const;

    const json::object& manifest() const;
    std::string version() const;
    std::string companyId() const;
    // The role's section of "roles".
    const json::object& role(NodeRole role) const;
    // The role's pages in "pageIds" order, each led by its "pageId".
    json::array pages(NodeRole role) const;

    static std::string hex(std::string_view bytes);

private:
    struct Data {
        json::object scenario;
        std::string bytes;
    };
    explicit ScenarioPackage(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::shared_ptr<const Data> data_;
};

} // namespace korvela
