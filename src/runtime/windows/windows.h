#pragma once

#include "core/export.h"
#include "runtime/windows/display_layout.h"
#include "runtime/windows/window_host.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvela {

// A window the scenario declares: one page on a logical display target.
struct KORVELA_EXPORT ScenarioWindow {
    std::string key;
    std::string pageId;
    std::string displayTarget;
    double width = 1000;
    double height = 720;
    bool fullscreen = false;

    // TypeError when "pageId" or "displayTarget" is not text.
    static ScenarioWindow fromMap(const std::string& key, const json::object& map);
};

// The owner window's record of the scenario's windows: which are defined,
// which are open (have a host), and the last normal frame and full-screen
// flag of each, which outlive the hosts. Operations wait for the host's
// replies one after another; a host failure passes to the caller and keeps
// what was remembered before it. changed() is the listener list.
class KORVELA_EXPORT WindowRegistry : public QObject {
    Q_OBJECT

public:
    // The title a window shows for its page; the page identifier by default.
    using PageTitle = std::function<std::string(const std::string& pageId)>;

    explicit WindowRegistry(DisplayLayout layout) : layout_(std::move(layout)) {}
    void setPageTitle(PageTitle pageTitle) { pageTitle_ = std::move(pageTitle); }
    std::string titleOf(const ScenarioWindow& window) const;

    const DisplayLayout& layout() const { return layout_; }
    const std::vector<ScenarioWindow>& windows() const { return windows_; }
    const ScenarioWindow* window(const std::string& key) const;
    std::shared_ptr<WindowHost> host(const std::string& key) const;
    // Keys of the open windows, in the order they were attached.
    std::vector<std::string> openKeys() const;
    const std::map<std::string, Frame>& frames() const { return frames_; }
    const std::map<std::string, bool>& fullscreen() const { return fullscreen_; }

    void define(std::vector<ScenarioWindow> windows);
    QCoro::Task<void> attach(std::string key, std::shared_ptr<WindowHost> host);
    QCoro::Task<void> restore(std::string key);
    QCoro::Task<void> setFullscreen(std::string key, bool on);
    // Re-places every open window but `keep`, which stays where it is.
    QCoro::Task<void> displaysChanged(DisplayLayout layout, std::string keep = {});
    QCoro::Task<void> closeAuxiliary(std::string key);

    // Remembered state, set at start-up from the preferences and by frame saving.
    void rememberFrame(const std::string& key, const Frame& frame) { frames_[key] = frame; }
    void rememberFullscreen(const std::string& key, bool on) { fullscreen_[key] = on; }
    // Forgets the host of a window that disappeared, without telling it.
    void dropHost(const std::string& key);
    void notify() { emit changed(); }

signals:
    void changed();

private:
    std::vector<ScenarioWindow> windows_;
    std::vector<std::pair<std::string, std::shared_ptr<WindowHost>>> hosts_;
    std::map<std::string, Frame> frames_;
    std::map<std::string, bool> fullscreen_;
    DisplayLayout layout_;
    PageTitle pageTitle_;
};

} // namespace korvela
