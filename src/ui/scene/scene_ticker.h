#pragma once

#include "core/export.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace korvela {

// The frame callback source of a scene: calls back once per display frame
// with the time since it started. Tests drive a scene through an instance of
// their own instead of waiting for frames.
class KORVELA_EXPORT SceneTicker {
public:
    using Callback = std::function<void(std::chrono::microseconds elapsed)>;

    virtual ~SceneTicker() = default;
    // Starts counting time; frames are delivered only while active.
    virtual void start(Callback onFrame) = 0;
    // A scene off screen needs no frames; the elapsed time runs on meanwhile.
    virtual void setActive(bool active) = 0;
};

// Frames from a precise timer at the display's usual 60 frames per second.
class TimerSceneTicker final : public SceneTicker {
public:
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    TimerSceneTicker();
    void start(Callback onFrame) override;
    void setActive(bool active) override;
    bool active() const { return timer_.isActive(); }

private:
    void frame();

    QTimer timer_;
    QElapsedTimer elapsed_;
    Callback onFrame_;
    bool active_ = false;
};

} // namespace korvela
