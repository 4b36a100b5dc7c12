#pragma once

#include "core/export.h"
#include "core/json.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "scenario/catalog.h"

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <string>

namespace korvela {

class HttpsClient;

// Fetches the signed catalogue and its package files from the catalogue host
// for one catalogue dialog, over an HTTPS client of its own that it closes.
//
// The station remembers the generation time of the newest catalogue it
// accepted and refuses an older one as it refuses a malformed one, so an old
// signed catalogue cannot be served again to bring back withdrawn versions.
class KORVELA_EXPORT CatalogClient {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{30'000};
    static inline const std::string kUnavailable = "Каталог временно недоступен";
    static inline const std::string kDownloadLimit = "Download size limit";
    static inline const std::string kFileDiffers = "Файл сценария отличается от подписанного каталога";
    static inline const std::string kNewestKey = "catalog.newestGeneratedAtMs";

    CatalogClient(std::unique_ptr<HttpsClient> http, Preferences& preferences, const Clock& clock);
    ~CatalogClient();

    // The verified catalogue of the catalogue host.
    QCoro::Task<ScenarioCatalog> load();
    // The package file of a verified version entry, matched against the
    // entry's size and SHA-256.
    QCoro::Task<std::string> download(json::object version);
    void close();

private:
    // What a fetch under way needs. Its coroutines hold this, never the
    // client, which the dialog's flow may release while one still runs.
    struct Shared {
        std::unique_ptr<HttpsClient> http;
        Preferences& preferences;
        const Clock& clock;

        std::optional<int64_t> newestAccepted() const;
        void remember(const ScenarioCatalog& catalog);
    };

    static QCoro::Task<std::string> fetch(std::shared_ptr<Shared> shared, std::string url, int64_t limit);
    static QCoro::Task<ScenarioCatalog> loading(std::shared_ptr<Shared> shared);
    static QCoro::Task<std::string> downloading(std::shared_ptr<Shared> shared, json::object version);

    std::shared_ptr<Shared> shared_;
};

} // namespace korvela
