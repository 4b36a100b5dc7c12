#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace korvela::host {

// One running station per home: two would both run the drivers, record every
// sample twice and answer every command twice. The first start holds an
// exclusive lock on "station.lock" beside the preferences for as long as it
// runs (the kernel drops it with the process, however it ends) and listens
// on a local socket in the runtime directory; a later start on the same home
// finds the lock taken and asks through that socket for the running
// station's main window instead.
class InstanceLock : public QObject {
    Q_OBJECT

public:
    ~InstanceLock() override;

    // Takes the lock in `supportDirectory` (created when missing). None when
    // another process holds it; a lock file that cannot be opened raises
    // StateError with the cause.
    static std::unique_ptr<InstanceLock> claim(const std::string& supportDirectory);

    // Answers later starts: each request to show the station calls `raise`.
    // False when the socket cannot be set up (later starts then say so).
    bool serve(std::function<void()> raise);

    // From a later start: asks the station that holds the lock to show its
    // main window; true once it confirmed within `wait`.
    static bool askToRaise(const std::string& supportDirectory, std::chrono::milliseconds wait);

    // The local socket of the station of `supportDirectory`: named after the
    // directory, so stations of different homes never meet.
    static std::string socketPath(const std::string& supportDirectory);

    static constexpr const char* kLockName = "station.lock";

private:
    InstanceLock(int descriptor, std::string supportDirectory);
    void answer();

    int descriptor_;
    std::string supportDirectory_;
    QLocalServer* server_ = nullptr;
    std::function<void()> raise_;
};

} // namespace korvela::host
