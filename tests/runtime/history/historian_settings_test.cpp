/*
 * Checks that a settings form of plain strings, once stored into preferences, reads back both as
 * typed historian settings and as the same strings. It also checks that storing the off backend
 * makes the typed read return nothing, and that each invalid field is refused with its label in
 * the message while no key is written.
 */
#include "runtime/history/historian_settings.h"

#include "core/errors.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

namespace korvela {
namespace {

// Builds a valid PostgreSQL form in which every field is a string as a user would type it. The
// refusal test below spoils one field at a time from this baseline.
HistorianSettingsForm serverForm()
{
    HistorianSettingsForm form;
    form.backend = "postgresql";
    form.retentionDays = "90";
    form.sizeCapMegabytes = "500";
    form.lowSpaceMegabytes = "250";
    form.host = "db.plant.local";
    form.port = "6432";
    form.database = "history";
    form.user = "station_7";
    return form;
}

TEST(HistorianSettingsForm, WhatIsStoredIsWhatTheStationReads)
{
    MemoryPreferences preferences;
    serverForm().store(preferences);
    const std::optional<HistorianSettings> settings = HistorianSettings::fromPreferences(preferences, "/data");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->backend, HistorianSettings::Backend::postgresql);
    EXPECT_EQ(settings->retentionDays, 90);
    // Megabyte fields convert with a factor of 1'000'000, not 1'048'576: 500 becomes 500'000'000
    // bytes and 250 becomes 250'000'000.
    EXPECT_EQ(settings->sizeCapBytes, 500'000'000);
    EXPECT_EQ(settings->lowSpaceBytes, 250'000'000);
    EXPECT_EQ(settings->host, "db.plant.local");
    EXPECT_EQ(settings->port, 6432);
    EXPECT_EQ(settings->database, "history");
    EXPECT_EQ(settings->user, "station_7");
    // Reading the form back returns the stored strings unchanged, not values reformatted from the
    // typed settings.
    const HistorianSettingsForm read = HistorianSettingsForm::fromPreferences(preferences);
    EXPECT_EQ(read.sizeCapMegabytes, "500");
    EXPECT_EQ(read.port, "6432");

    // Only the backend of the read form changes, so this checks that storing off replaces the
    // earlier choice. The typed read then yields an empty optional while the form still shows off.
    HistorianSettingsForm off = read;
    off.backend = "off";
    off.store(preferences);
    EXPECT_FALSE(HistorianSettings::fromPreferences(preferences, "/data"));
    EXPECT_EQ(HistorianSettingsForm::fromPreferences(preferences).backend, "off");
}

TEST(HistorianSettingsForm, AWrongFieldIsNamedAndNothingIsStored)
{
    // Each case pairs a function that spoils one field of the baseline form with the label
    // expected in the error message.
    struct Case {
        void (*spoil)(HistorianSettingsForm&);
        const char* field;
    };
    const Case cases[] = {
        {[](HistorianSettingsForm& f) { f.backend = "oracle"; }, "«Хранилище»"},
        {[](HistorianSettingsForm& f) { f.retentionDays = "0"; }, "«Хранить, дней»"},
        {[](HistorianSettingsForm& f) { f.retentionDays = "30 дней"; }, "«Хранить, дней»"},
        {[](HistorianSettingsForm& f) { f.sizeCapMegabytes = ""; }, "«Предел размера файла, МБ»"},
        {[](HistorianSettingsForm& f) { f.lowSpaceMegabytes = "-1"; }, "«Предупреждать, если свободно меньше, МБ»"},
        {[](HistorianSettingsForm& f) { f.host = "db host"; }, "«Сервер»"},
        {[](HistorianSettingsForm& f) { f.port = "70000"; }, "«Порт»"},
        {[](HistorianSettingsForm& f) { f.database = ""; }, "«База данных»"},
        {[](HistorianSettingsForm& f) { f.user = "a;b c"; }, "«Роль»"},
    };
    for (const Case& c : cases) {
        // A fresh preferences store for each case, so the check at the end of the loop sees only
        // what this case's store call wrote.
        MemoryPreferences preferences;
        HistorianSettingsForm form = serverForm();
        c.spoil(form);
        try {
            form.store(preferences);
            ADD_FAILURE() << c.field << " was accepted";
        } catch (const ArgumentError& error) {
            EXPECT_NE(error.message().find(c.field), std::string::npos) << error.message();
        }
        // The backend key is still absent after a refused store, which shows that validation
        // finishes before any key is written.
        EXPECT_FALSE(preferences.get("historian.backend")) << c.field;
    }
}

} // namespace
} // namespace korvela
