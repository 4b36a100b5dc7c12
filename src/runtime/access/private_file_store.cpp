#include "runtime/access/private_file_store.h"

#include "core/crypto.h"
#include "core/disk_full.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "runtime/async/background_work.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace korvela {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

[[noreturn]] void throwSystemError(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] void throwDamaged(const std::string& path)
{
    throw StateError("Повреждён файл " + path + ": на его месте не обычный файл или файл больше 64 КБ");
}

// The errno behind a system error, or 0 when it carries none.
int systemErrorOf(const std::system_error& error)
{
    const std::error_condition condition = error.code().default_error_condition();
    return condition.category() == std::generic_category() ? condition.value() : 0;
}

[[noreturn]] void throwUnprotected()
{
    throw StateError("Не удалось защитить хранилище доступа");
}

// Owns one open file descriptor; closing it also drops any flock on it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports a failure (a late write error can surface here).
    void close(const std::string& what)
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throwSystemError(what);
    }

private:
    int fd_;
};

FileDescriptor openFile(const std::string& path, int flags, const std::string& what)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, kFileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwSystemError(what + " " + path);
    return FileDescriptor(fd);
}

struct stat statusOf(int fd, const std::string& path)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwSystemError("stat " + path);
    return status;
}

// Narrows the permission bits only when they differ, so a store in order
// changes nothing.
void ensureMode(const std::string& path, mode_t wanted)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throwSystemError("stat " + path);
    if ((status.st_mode & 0777) != wanted && ::chmod(path.c_str(), wanted) != 0)
        throwUnprotected();
}

void ensureMode(int fd, const struct stat& status, mode_t wanted)
{
    if ((status.st_mode & 0777) != wanted && ::fchmod(fd, wanted) != 0)
        throwUnprotected();
}

void writeAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("write " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Makes a finished rename survive a power loss; the document itself is
// already complete, so a failure here changes nothing the caller could act on.
void syncDirectoryQuietly(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string documentPath(const std::string& directory, const std::string& basename)
{
    return directory + "/" + basename + ".json";
}

std::string temporaryPrefix(const std::string& basename)
{
    return basename + "-";
}

// "<basename>-<32 lowercase hexadecimal digits>.tmp": only a write of this
// store names its files so.
bool isTemporaryOf(const std::string& name, const std::string& basename)
{
    const std::string prefix = temporaryPrefix(basename);
    constexpr std::string_view suffix = ".tmp";
    constexpr size_t digits = 32;
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view middle = std::string_view(name).substr(prefix.size(), digits);
    return std::all_of(middle.begin(), middle.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A write killed between creating its temporary file and the rename leaves
// the file behind. Under the lock no other write of this document can be
// running, so every temporary file of the basename is such a leftover.
void removeStaleTemporaries(const std::string& directory, const std::string& basename)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isTemporaryOf(name, basename))
            ::unlink(it->path().c_str());
    }
}

std::optional<std::string> readDocument(const std::string& directory, const std::string& basename)
{
    const std::string path = documentPath(directory, basename);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwSystemError("stat " + path);
    }
    // Checked before opening: opening a FIFO planted there would block.
    if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(PrivateFileStore::kDocumentLimit))
        throwDamaged(path);
    FileDescriptor file = openFile(path, O_RDONLY | O_NONBLOCK, "open");
    status = statusOf(file.get(), path);
    if (!S_ISREG(status.st_mode))
        throwDamaged(path);
    ensureMode(file.get(), status, kFileMode);

    std::string text(PrivateFileStore::kDocumentLimit + 1, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("read " + path);
        }
        if (count == 0)
            break;
        filled += static_cast<size_t>(count);
    }
    if (filled > PrivateFileStore::kDocumentLimit)
        throwDamaged(path);
    text.resize(filled);
    return text;
}

void replaceDocument(const std::string& directory, const std::string& basename, const std::string& next)
{
    const std::string temporary = directory + "/" + temporaryPrefix(basename) + hex(secureRandomBytes(16)) + ".tmp";
    try {
        FileDescriptor file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, "create");
        writeAll(file.get(), next, temporary);
        if (::fsync(file.get()) != 0)
            throwSystemError("fsync " + temporary);
        ensureMode(file.get(), statusOf(file.get(), temporary), kFileMode);
        file.close("close " + temporary);
        if (::rename(temporary.c_str(), documentPath(directory, basename).c_str()) != 0)
            throwSystemError("rename " + temporary);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncDirectoryQuietly(directory);
}

// Steps that run on a file worker: the directory's mode, the lock file and
// the blocking wait for the lock (another copy of the station may hold it),
// then the body. The lock goes with the descriptor on every path.
template <typename Body>
auto underFileLock(const std::string& directory, const std::string& basename, Body& body)
{
    ensureMode(directory, kDirectoryMode);
    const std::string lockPath = directory + "/" + basename + ".lock";
    struct stat status {};
    if (::stat(lockPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw StateError("Недопустимая блокировка доступа");
    FileDescriptor lock = openFile(lockPath, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, "open");
    status = statusOf(lock.get(), lockPath);
    if (!S_ISREG(status.st_mode))
        throw StateError("Недопустимая блокировка доступа");
    ensureMode(lock.get(), status, kFileMode);
    int locked;
    do
        locked = ::flock(lock.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        throwSystemError("lock " + lockPath);
    removeStaleTemporaries(directory, basename);
    auto result = body(directory);
    ::flock(lock.get(), LOCK_UN);
    return result;
}

// One completion signal per queued operation.
struct QueueTicket {
    QPromise<void> promise;
    QFuture<void> future;
    QueueTicket()
    {
        future = promise.future();
        promise.start();
    }
};

// Canonical directory → the most recently queued operation on it; shared by
// every store of the process.
struct QueueTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<QueueTicket>> tickets;

    std::shared_ptr<QueueTicket> enqueue(const std::string& directory, std::shared_ptr<QueueTicket> ticket)
    {
        std::lock_guard guard(mutex);
        std::shared_ptr<QueueTicket>& slot = tickets[directory];
        std::shared_ptr<QueueTicket> previous = std::move(slot);
        slot = std::move(ticket);
        return previous;
    }

    void release(const std::string& directory, const std::shared_ptr<QueueTicket>& ticket)
    {
        ticket->promise.finish();
        std::lock_guard guard(mutex);
        const auto found = tickets.find(directory);
        if (found != tickets.end() && found->second == ticket)
            tickets.erase(found);
    }
};

QueueTable& queueTable()
{
    static QueueTable* table = new QueueTable;
    return *table;
}

// Workers for file operations, apart from the global pool so that a lock
// held long by another copy never delays password derivations. Never
// destroyed: a worker may still wait for a lock when the process exits.
QThreadPool* fileWorkers()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return pool;
}

// Checks and creates the directory and yields its canonical path.
std::string prepareDirectory(const std::string& directory)
{
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(directory, error).string();
    if (error)
        throw std::system_error(error, "absolute path " + directory);
    struct stat status {};
    if (::stat(absolute.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        throw StateError("Недопустимое хранилище доступа");
    std::filesystem::create_directories(absolute, error);
    if (error)
        throw std::system_error(error, "create directory " + absolute);
    char resolved[PATH_MAX];
    if (!::realpath(absolute.c_str(), resolved))
        throwSystemError("resolve " + absolute);
    return resolved;
}

// Runs `body(canonicalDirectory)` after every earlier operation on the same
// directory and under the file lock; the queue moves on whatever happens.
template <typename Body, typename Result = std::invoke_result_t<Body&, const std::string&>>
QCoro::Task<Result> locked(std::string directory, std::string basename, Body body)
{
    const std::string canonical = prepareDirectory(directory);
    auto ticket = std::make_shared<QueueTicket>();
    const std::shared_ptr<QueueTicket> previous = queueTable().enqueue(canonical, ticket);
    if (previous)
        co_await previous->future;

    std::exception_ptr failure;
    std::optional<Result> result;
    try {
        auto work = [canonical, basename, body = std::move(body)]() mutable {
            return underFileLock(canonical, basename, body);
        };
        result = co_await runInBackground(std::move(work), fileWorkers());
    } catch (const std::system_error& error) {
        const int systemError = systemErrorOf(error);
        failure = meansDiskFull(systemError) ? std::make_exception_ptr(diskFullError(systemError, canonical))
                                             : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    queueTable().release(canonical, ticket);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

bool validBasename(const std::string& basename)
{
    static const std::regex pattern("^[a-z][a-z0-9-]{0,31}$");
    return std::regex_match(basename, pattern);
}

} // namespace

std::string PrivateFileStore::documentPath() const
{
    return korvela::documentPath(directory_, basename_);
}

PrivateFileStore::PrivateFileStore(std::string directory, std::string basename)
    : directory_(std::move(directory)), basename_(std::move(basename))
{
    if (!validBasename(basename_))
        throw ArgumentError("Invalid private document name");
}

QCoro::Task<std::optional<std::string>> PrivateFileStore::read()
{
    const std::string basename = basename_;
    auto body = [basename](const std::string& directory) { return readDocument(directory, basename); };
    co_return co_await locked(directory_, basename, std::move(body));
}

QCoro::Task<bool> PrivateFileStore::compareAndPut(std::optional<std::string> expected, std::string next)
{
    if (next.size() > kDocumentLimit)
        throw FormatError("Access state size limit");
    const std::string basename = basename_;
    auto body = [basename, expected = std::move(expected), next = std::move(next)](const std::string& directory) {
        if (readDocument(directory, basename) != expected)
            return false;
        replaceDocument(directory, basename, next);
        return true;
    };
    co_return co_await locked(directory_, basename, std::move(body));
}

} // namespace korvela
