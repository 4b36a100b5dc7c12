#pragma once

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvela {

inline constexpr std::string_view kCatalogFormat = "korvela-scenario-catalog/v1";
inline constexpr std::string_view kCatalogPath = "/apps/scada/catalog-v1.json";
inline constexpr std::string_view kCatalogDownloadPrefix = "/downloads/scada/scenarios/";

// The catalogue server of this build (-DKORVELA_CATALOG_HOST): the host of
// the catalogue and the only host its download URLs may name.
KORVELA_EXPORT const std::string& catalogHost();
// False while the build names a host in the reserved ".invalid" domain (the
// placeholder until the product's host is known): no such host resolves.
KORVELA_EXPORT bool catalogHostConfigured();
// "https://<catalogue host>/apps/scada/catalog-v1.json"
std::string catalogUrl();

// A download URL by the catalogue's rule, read as an RFC 3986 URI: scheme
// "https" and the catalogue host (both in any case), no user information, no
// port (not even an empty one), no query, no fragment, and a path that still
// begins with "/downloads/scada/scenarios/" once its dot segments (also
// percent-encoded ones) are removed. Yields the normalised URL, which is the
// one fetched, or nothing when the text breaks the rule.
KORVELA_EXPORT std::optional<std::string> catalogDownloadUrl(std::string_view text);

// The signed list of published scenario versions, accepted only when the
// trust root signed it and every entry obeys the format. Immutable.
class KORVELA_EXPORT ScenarioCatalog {
public:
    static constexpr size_t kMaxBytes = 524'288;
    static constexpr int64_t kFutureToleranceMs = 300'000;
    static constexpr size_t kMaxCompanies = 64;
    static constexpr size_t kMaxScenarios = 256;
    static constexpr size_t kMaxVersions = 2'048;
    static constexpr int64_t kMaxPackageBytes = 25'165'824;
    static constexpr size_t kMaxNameLength = 120;

    // Checks the document in the catalogue's order and fails with the first
    // failing check's format error. `notBeforeMs`, when given, refuses a
    // catalogue generated earlier (one older than a catalogue this station
    // has already accepted) with "Неверный формат каталога".
    static QCoro::Task<ScenarioCatalog> verify(std::string bytes, const Clock& clock = SystemClock::instance(),
                                               std::optional<int64_t> notBeforeMs = std::nullopt);
    // The same checks against a given time and trust root (32 raw bytes).
    static ScenarioCatalog verifyNow(std::string_view bytes, int64_t nowMs, std::string_view trustRoot,
                                     std::optional<int64_t> notBeforeMs = std::nullopt);

    const json::object& body() const { return *body_; }
    // The company entries in catalogue order; each is an object.
    const json::array& companies() const;
    int64_t generatedAtMs() const;

private:
    explicit ScenarioCatalog(std::shared_ptr<const json::object> body) : body_(std::move(body)) {}
    // Copies (the dialog's, the flow's) share one verified body.
    std::shared_ptr<const json::object> body_;
};

} // namespace korvela
