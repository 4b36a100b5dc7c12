#include "platform/preferences.h"

#include "core/errors.h"

#include <QSettings>

namespace korvela {

SettingsPreferences::SettingsPreferences() : settings_(std::make_unique<QSettings>()) {}

SettingsPreferences::SettingsPreferences(const std::string& iniPath)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(iniPath), QSettings::IniFormat))
{
}

SettingsPreferences::~SettingsPreferences() = default;

void SettingsPreferences::check() const
{
    if (settings_->status() != QSettings::NoError)
        throw StateError("Preferences store unavailable");
}

std::optional<std::string> SettingsPreferences::get(const std::string& key) const
{
    check();
    const QVariant value = settings_->value(QString::fromStdString(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString().toStdString();
}

void SettingsPreferences::set(const std::string& key, const std::string& value)
{
    settings_->setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings_->sync();
    check();
}

void SettingsPreferences::remove(const std::string& key)
{
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
    check();
}

std::optional<std::string> MemoryPreferences::get(const std::string& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

} // namespace korvela
