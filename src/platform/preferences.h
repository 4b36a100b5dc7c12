#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace korvela {

// The key-value store of texts that keeps the station's settings (dotted keys
// such as "engine.nodeId"). Failures of the backing store raise StateError.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// The station's store, over QSettings in the user's configuration.
class SettingsPreferences final : public Preferences {
public:
    SettingsPreferences();
    // A store in the given INI file (tests point it at a throwaway place).
    explicit SettingsPreferences(const std::string& iniPath);
    ~SettingsPreferences() override;

    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    void check() const;
    std::unique_ptr<QSettings> settings_;
};

// In-memory store for tests and tools.
class MemoryPreferences final : public Preferences {
public:
    std::optional<std::string> get(const std::string& key) const override;
    void set(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

} // namespace korvela
