/*
 * Tests for the station connection store and the validation of connection fields. Each fixture
 * test opens a StationConnections over a PrivateFileStore in a temporary directory and awaits load
 * before use. It then saves, imports or reads drivers and checks the JSON document on disk. Every
 * open() call yields a fresh instance, so a read after a save proves the value went through the
 * file rather than staying in memory. The free checkedConnection validator is tested by kind, and
 * a last test checks that the engine takes an installer's connections.json when it starts.
 */
#include "core/errors.h"
#include "engine_station.h"
#include "runtime/sources/station_connections.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace korvela;
using korvela::test::await;

namespace {

// The fixture owns the temporary directory, so every store opened within one test shares the same
// connections subdirectory and file.
struct ConnectionsFixture : ::testing::Test {
    QTemporaryDir directory;

    std::string storeDirectory() const { return directory.path().toStdString() + "/connections"; }

    // Loading is awaited before the store is returned, so callers never see a half-loaded
    // instance; two calls give two independent instances over one file.
    std::unique_ptr<StationConnections> open()
    {
        auto connections = std::make_unique<StationConnections>(
            std::make_shared<PrivateFileStore>(storeDirectory(), "connections"));
        await(connections->load());
        return connections;
    }

    std::string documentText() const
    {
        // Returns an empty string when the file cannot be opened, so a missing document and an
        // empty one look the same to callers.
        QFile file(QString::fromStdString(storeDirectory() + "/connections.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
};

// Only the password varies, which lets the password test pass empty, absent and null values with
// the other fields unchanged.
json::object mqttFields(std::string password)
{
    return json::object{{"host", "broker.local"}, {"port", 8883}, {"username", "station"}, {"password", password}};
}

// The table below expects "ok" for accepted fields and the thrown message otherwise.
std::string refusalOf(std::string_view kind, const json::object& fields)
{
    return test::failureOf([&] { checkedConnection(kind, fields); });
}

} // namespace

TEST_F(ConnectionsFixture, KeepsEachDriversFieldsByCompanyScenarioAndDriverInAnOwnerOnlyDocument)
{
    // Each save goes through a freshly opened store, so later saves must merge into the file
    // instead of replacing it.
    await(open()->save("acme", "pumps", "plc", "modbus-tcp", json::object{{"host", "10.0.0.5"}, {"port", 1502}}));
    await(open()->save("acme", "pumps", "broker", "mqtt", mqttFields("s3cret-pass")));
    // An empty driver name with kind "live-endpoint" is stored as the scenario's live endpoint,
    // read back through liveEndpoint rather than driver.
    await(open()->save("acme", "pumps", "", "live-endpoint", json::object{{"host", "hub.local"}}));

    const auto reopened = open();
    ASSERT_NE(reopened->driver("acme", "pumps", "plc"), nullptr);
    EXPECT_EQ(*reopened->driver("acme", "pumps", "plc"), (json::object{{"host", "10.0.0.5"}, {"port", 1502}}));
    EXPECT_EQ(reopened->driver("acme", "pumps", "broker")->at("password"), json::value("s3cret-pass"));
    EXPECT_EQ(reopened->liveEndpoint("acme", "pumps")->at("host"), json::value("hub.local"));
    // Lookups need company, scenario and driver to match together: another scenario or company
    // gives nullptr even though acme/pumps/plc exists.
    EXPECT_EQ(reopened->driver("acme", "tanks", "plc"), nullptr);
    EXPECT_EQ(reopened->driver("other", "pumps", "plc"), nullptr);

    struct stat status {};
    ASSERT_EQ(::stat((storeDirectory() + "/connections.json").c_str(), &status), 0);
    // Masking with 0777 drops the file-type bits, so a regular file with mode 0100600 compares as
    // 0600: owner read and write only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ConnectionsFixture, AnEmptyPasswordKeepsTheSavedOneAndNullRemovesIt)
{
    await(open()->save("acme", "pumps", "broker", "mqtt", mqttFields("first-secret")));
    // An empty password on save keeps the stored one instead of blanking it.
    await(open()->save("acme", "pumps", "broker", "mqtt", mqttFields("")));
    EXPECT_EQ(open()->driver("acme", "pumps", "broker")->at("password"), json::value("first-secret"));

    json::object withoutPassword = mqttFields("");
    withoutPassword.erase("password");
    // Leaving the key out altogether also keeps the stored password.
    await(open()->save("acme", "pumps", "broker", "mqtt", withoutPassword));
    EXPECT_EQ(open()->driver("acme", "pumps", "broker")->at("password"), json::value("first-secret"));

    json::object removing = mqttFields("");
    // Only an explicit JSON null deletes the password, and afterwards the field is absent rather
    // than null.
    removing["password"] = nullptr;
    await(open()->save("acme", "pumps", "broker", "mqtt", removing));
    EXPECT_FALSE(open()->driver("acme", "pumps", "broker")->contains("password"));
}

TEST_F(ConnectionsFixture, TwoWritersDoNotLoseEachOthersChanges)
{
    const auto first = open();
    const auto second = open();
    // Both instances loaded the document before either saved, so the second save must not write
    // back a stale copy that lacks driver "a".
    await(first->save("acme", "pumps", "a", "modbus-tcp", json::object{{"host", "a.local"}}));
    await(second->save("acme", "pumps", "b", "modbus-tcp", json::object{{"host", "b.local"}}));
    const auto reopened = open();
    EXPECT_NE(reopened->driver("acme", "pumps", "a"), nullptr);
    EXPECT_NE(reopened->driver("acme", "pumps", "b"), nullptr);
}

TEST_F(ConnectionsFixture, ADamagedDocumentFailsToLoadWithoutShowingItsContent)
{
    await(open()->save("acme", "pumps", "broker", "mqtt", mqttFields("leaky-secret")));
    const std::string text = documentText();
    QFile file(QString::fromStdString(storeDirectory() + "/connections.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Dropping the last two characters leaves invalid JSON in a file that holds a password.
    file.write(QByteArray::fromStdString(text.substr(0, text.size() - 2)));
    file.close();
    try {
        // open() awaits load, so the StateError is thrown here, and its text must be the fixed
        // message rather than any of the file's content.
        open();
        FAIL() << "loaded";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Повреждён документ подключений станции");
    }
}

TEST(ConnectionFields, AreCheckedByKindAndRefusalsNameTheFieldNeverTheValue)
{
    // The host is required, non-empty and without spaces; the port must be an integer from 1 to
    // 65535, so 0, 65536 and the string "502" are refused; a field the kind does not know, such as
    // password for modbus-tcp, is refused by its key.
    const std::pair<json::object, std::string> cases[] = {
        {{{"host", "plc.local"}, {"port", 502}}, "ok"},
        {{{"port", 502}}, "Поле «Адрес»: обязательно"},
        {{{"host", "bad host"}}, "Поле «Адрес»: укажите имя или адрес без пробелов"},
        {{{"host", ""}}, "Поле «Адрес»: укажите имя или адрес без пробелов"},
        {{{"host", "plc"}, {"port", 0}}, "Поле «Порт»: целое число от 1 до 65535"},
        {{{"host", "plc"}, {"port", 65536}}, "Поле «Порт»: целое число от 1 до 65535"},
        {{{"host", "plc"}, {"port", "502"}}, "Поле «Порт»: целое число от 1 до 65535"},
        {{{"host", "plc"}, {"password", "x"}}, "Неизвестное поле подключения: password"},
    };
    for (const auto& [fields, expected] : cases)
        EXPECT_EQ(refusalOf("modbus-tcp", fields), expected) << encodeJson(fields);

    // For mqtt, caFile must be a full path, so the relative certs/ca.pem is refused.
    EXPECT_EQ(refusalOf("mqtt", json::object{{"host", "b"}, {"caFile", "certs/ca.pem"}}),
              "Поле «Файл сертификата УЦ (TLS)»: укажите полный путь к файлу");
    EXPECT_EQ(refusalOf("mqtt", json::object{{"host", "b"}, {"clientId", "two words"}}),
              "Поле «Идентификатор клиента»: без пробелов и управляющих знаков");
    // The password's content is not checked: one with spaces is accepted.
    EXPECT_EQ(refusalOf("mqtt", mqttFields("any password at all")), "ok");
}

TEST_F(ConnectionsFixture, AnInstallersFileIsMergedAndCheckedLikeTheDialogsInput)
{
    await(open()->save("acme", "pumps", "plc", "modbus-tcp", json::object{{"host", "old.local"}}));
    const json::object installed{
        {"format", kConnectionsFormat},
        {"companies", json::object{{"acme", json::object{{"pumps", json::object{
            {"drivers", json::object{{"broker", mqttFields("installer-secret")}}},
            {"liveEndpoint", json::object{{"host", "hub.local"}, {"port", 1883}}}}}}}}}};
    // Import merges into the existing document: the earlier plc driver stays while the broker and
    // live endpoint are added.
    await(open()->import(encodeJson(installed)));
    const auto reopened = open();
    EXPECT_EQ(reopened->driver("acme", "pumps", "plc")->at("host"), json::value("old.local"));
    EXPECT_EQ(reopened->driver("acme", "pumps", "broker")->at("password"), json::value("installer-secret"));
    EXPECT_EQ(reopened->liveEndpoint("acme", "pumps")->at("port"), json::value(1883));

    json::object broken = installed;
    // Port 99999 is out of range, so the whole import fails with ArgumentError, the same check as
    // for saved input.
    broken["companies"].as_object()["acme"].as_object()["pumps"].as_object()["drivers"] =
        json::object{{"broker", json::object{{"host", "b"}, {"port", 99999}}}};
    EXPECT_THROW(await(open()->import(encodeJson(broken))), ArgumentError);
    // A document whose format is not kConnectionsFormat is refused with StateError instead.
    EXPECT_THROW(await(open()->import("{\"format\": \"other\"}")), StateError);
}

TEST(EngineConnections, TheInstallersFileIsTakenAtStartAndThenRemoved)
{
    test::EngineStation station;
    const std::string path = station.directory.path().toStdString() + "/connections.json";
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is written before the engine opens, as an installer would leave it.
    file.write(QByteArray::fromStdString(encodeJson(json::object{
        {"format", kConnectionsFormat},
        {"companies", json::object{{"acme", json::object{{"pumps", json::object{
            {"drivers", json::object{{"plc", json::object{{"host", "plc.local"}}}}}}}}}}}})));
    file.close();

    const auto engine = station.open();
    ASSERT_NE(engine->connections(), nullptr);
    EXPECT_EQ(engine->connections()->driver("acme", "pumps", "plc")->at("host"), json::value("plc.local"));
    // Once the engine has started, the installer's file no longer exists at that path.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}
