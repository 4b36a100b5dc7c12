#include "platform/preferences.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvela;

TEST(SettingsPreferences, KeepsTextsAcrossStoresOnTheSameFile)
{
    QTemporaryDir directory;
    const std::string path = directory.filePath("station.ini").toStdString();
    {
        SettingsPreferences preferences(path);
        EXPECT_FALSE(preferences.get("engine.nodeId").has_value());
        preferences.set("engine.nodeId", "00ff");
        preferences.set("engine.scenario", std::string(1000, 'A'));
        preferences.set("engine.role", "server");
        preferences.remove("engine.role");
    }
    SettingsPreferences reopened(path);
    EXPECT_EQ(reopened.get("engine.nodeId"), "00ff");
    EXPECT_EQ(reopened.get("engine.scenario")->size(), 1000u);
    EXPECT_FALSE(reopened.get("engine.role").has_value());
}
