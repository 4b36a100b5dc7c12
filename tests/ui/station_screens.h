#pragma once

// The screens the look and accessibility checks walk besides the shell's
// own: dialogs that need a station behind them, and a page holding the
// archive and journal viewers.

#include "runtime/net/catalog_client.h"
#include "runtime/control/device_control_session.h"
#include "runtime/engine/engine.h"
#include "runtime/net/https_client.h"
#include "scenario/catalog.h"
#include "scenario/catalog_publishing.h"
#include "scenario/publishing.h"
#include "support/catalog_fixture.h"
#include "support/https_test_server.h"
#include "support/test_support.h"
#include "ui/dialogs/catalog_dialog.h"
#include "ui/dialogs/connections_dialog.h"
#include "ui/dialogs/device_control_dialog.h"
#include "ui/page_harness.h"
#include "ui/dialogs/recovery_dialog.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <memory>
#include <optional>

namespace korvela::test {

inline std::optional<std::string> demoPackageBytes()
{
    QFile file(QString::fromStdString(binaryPath("../examples/demo.korvela")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

// The catalogue host on a loopback server, offering one company with one
// published scenario, and a client of it.
class ServedCatalogue {
public:
    ServedCatalogue(Preferences& preferences, const Clock& clock)
        : client_(std::make_unique<HttpsClient>(), preferences, clock)
    {
        const std::string package = catalogPackage("acme", "boiler-room", "1.1.0", clock.nowMs());
        json::object version = catalogVersionEntry("1.1.0", package, "boiler-1.1.0.korvela");
        const json::object body{
            {"format", "korvela-scenario-catalog/v1"},
            {"generatedAtMs", clock.nowMs() - 60'000},
            {"companies",
             json::array{json::object{{"id", "acme"},
                                      {"name", "ООО Акме"},
                                      {"scenarios", json::array{json::object{{"id", "boiler-room"},
                                                                             {"name", "Котельная"},
                                                                             {"status", "published"},
                                                                             {"versions", json::array{version}}}}}}}},
        };
        server_.serveHost(QString::fromStdString(catalogHost()));
        server_.answer("/apps/scada/catalog-v1.json",
                       HttpsAnswer::ok(QByteArray::fromStdString(encodeJson(signedCatalog(body, developmentRootSeed())))));
    }

    // The dialog once the catalogue has loaded; null when it did not.
    std::unique_ptr<CatalogDialog> loadedDialog(QWidget* parent)
    {
        auto dialog = std::make_unique<CatalogDialog>(client_, parent);
        dialog->show();
        const bool loaded = QTest::qWaitFor([&] { return !dialog->busy(); }, 5000);
        const auto* error = dialog->findChild<QLabel*>(QStringLiteral("catalogError"));
        return loaded && error && error->text().isEmpty() ? std::move(dialog) : nullptr;
    }

private:
    HttpsTestServer server_;
    CatalogClient client_;
};

// The device-control dialog of `engine`'s station, offering the scenario's
// company invitation, and the recovery dialog of a station that has one.
inline std::unique_ptr<DeviceControlDialog> deviceControlDialog(Engine& engine, QWidget* parent)
{
    std::shared_ptr<DeviceControlSession> session = await(engine.control());
    return std::make_unique<DeviceControlDialog>(std::move(session), std::string("acme"), nullptr, parent);
}

inline std::unique_ptr<RecoveryDialog> recoveryDialog(Engine& engine, std::shared_ptr<DeviceAccess> access,
                                                      QWidget* parent)
{
    std::shared_ptr<DeviceControlSession> session = await(engine.control());
    return std::make_unique<RecoveryDialog>(std::move(access), std::move(session), PasswordKind::first,
                                            DeviceAccess::SuspendCallback{}, parent);
}

// A page with an archive viewer and a journal.
inline std::unique_ptr<ScenarioPage> archivePage(PageHarness& harness)
{
    return harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"a","type":"archive","props":{"tags":["level","flow"]}},{"id":"j","type":"journal"}]})"),
                        QSize(1000, 900));
}

} // namespace korvela::test
