/*
 * Keeps one station process per support directory. claim takes a non-blocking exclusive flock on a
 * file there and returns an owning InstanceLock, or none when another process holds it. The holder
 * calls serve to listen on a user-only local socket whose name comes from a digest of the
 * canonical directory path. answer checks one fixed request per connection, runs the raise
 * callback and confirms. A later start calls askToRaise, which retries the connection until its
 * wait runs out and then checks the reply.
 */
#include "host/instance_lock.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korvela::host {
namespace {

// What a later start sends, and what the running station answers once its
// window is in front.
constexpr std::string_view kRequest = "raise\n";
// The reply only has to begin with these bytes; anything after them is ignored.
constexpr std::string_view kConfirmation = "raised\n";

// Different spellings of the same directory give one socket name. A path that cannot be resolved,
// for example one that does not exist, is used as given.
std::string canonical(const std::string& directory)
{
    const QString resolved = QDir(QString::fromStdString(directory)).canonicalPath();
    return resolved.isEmpty() ? directory : resolved.toStdString();
}

} // namespace

InstanceLock::InstanceLock(int descriptor, std::string supportDirectory)
    : descriptor_(descriptor), supportDirectory_(std::move(supportDirectory))
{
}

InstanceLock::~InstanceLock()
{
    // Closing the server first stops listening; closing the descriptor then drops the flock.
    if (server_)
        server_->close();
    ::close(descriptor_);
}

std::unique_ptr<InstanceLock> InstanceLock::claim(const std::string& supportDirectory)
{
    if (!QDir().mkpath(QString::fromStdString(supportDirectory)))
        throw StateError("Cannot create " + supportDirectory);
    const std::string path = supportDirectory + "/" + kLockName;
    int descriptor;
    // O_NOFOLLOW refuses a symbolic link at the lock name, and O_CLOEXEC keeps started programs
    // from inheriting the descriptor; interrupted calls are retried.
    do
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        throw StateError("Cannot open " + path + ": " + std::strerror(errno));
    int locked;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int cause = errno;
        ::close(descriptor);
        // Only a lock already held means another station is running; every other failure raises.
        if (cause == EWOULDBLOCK)
            return nullptr;
        throw StateError("Cannot lock " + path + ": " + std::strerror(cause));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(descriptor, supportDirectory));
}

std::string InstanceLock::socketPath(const std::string& supportDirectory)
{
    // Without a runtime location the path is empty, which serve and askToRaise both treat as
    // having no socket.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    // A path of a local socket is short (108 bytes): the home's directory
    // goes in as a digest.
    const std::string digest = hex(sha256(canonical(supportDirectory))).substr(0, 24);
    // The name keeps the first 24 hex characters of the digest, so its length does not depend on
    // the directory.
    return runtime.toStdString() + "/korvela-station-" + digest + ".socket";
}

bool InstanceLock::serve(std::function<void()> raise)
{
    const std::string path = socketPath(supportDirectory_);
    if (path.empty())
        return false;
    raise_ = std::move(raise);
    // UserAccessOption limits the socket to the same user.
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever listened there before has ended: this process holds the lock.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path))) {
        // The failed server is dropped so the destructor does not close a dead one.
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceLock::answer);
    return true;
}

void InstanceLock::answer()
{
    // Drains every pending connection on each signal, since one signal can cover several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Too few bytes means waiting for the next readyRead. Exactly the request's length is then
        // read, and a mismatch disconnects without a reply.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anything but the one request is dropped unanswered.
            if (socket->bytesAvailable() < qint64(kRequest.size()))
                return;
            if (socket->read(qint64(kRequest.size())).toStdString() == kRequest) {
                // The callback runs before the confirmation is written, so a confirmation means
                // the raise has returned.
                raise_();
                socket->write(kConfirmation.data(), qint64(kConfirmation.size()));
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool InstanceLock::askToRaise(const std::string& supportDirectory, std::chrono::milliseconds wait)
{
    const std::string path = socketPath(supportDirectory);
    if (path.empty())
        return false;
    QLocalSocket socket;
    QElapsedTimer elapsed;
    elapsed.start();
    // Milliseconds left, clamped at zero. With a wait of 5000 and 4970 elapsed it gives 30; once
    // 5000 have passed it gives 0.
    const auto left = [&] { return std::max<int>(0, int(wait.count() - elapsed.elapsed())); };
    // The running station may still be starting and not listen yet.
    do {
        socket.connectToServer(QString::fromStdString(path));
        if (socket.waitForConnected(left()))
            break;
        // Each failed attempt is aborted and paused 50 ms, so a station that holds the lock but
        // does not yet listen is retried until the wait ends.
        socket.abort();
        QThread::msleep(50);
    } while (left() > 0);
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    socket.write(kRequest.data(), qint64(kRequest.size()));
    if (!socket.waitForBytesWritten(left()))
        return false;
    QByteArray reply;
    // Reads until the reply is at least as long as the confirmation or a read times out.
    while (reply.size() < qsizetype(kConfirmation.size()) && socket.waitForReadyRead(left()))
        reply += socket.readAll();
    return reply.toStdString().starts_with(kConfirmation);
}

} // namespace korvela::host
