#include "host/client_vault.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "platform/paths.h"
#include "runtime/async/background_work.h"

#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvela::host {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Far above any sensible vault; refused before it is read into memory, and
// never written, so that a vault always stays readable.
constexpr off_t kContentLimit = 16 * 1024 * 1024;
// The random part of a temporary file's name: 8 bytes as hexadecimal digits.
constexpr size_t kTemporaryDigits = 16;

[[noreturn]] void unavailable()
{
    throw StateError(ClientVault::kFailure);
}

void require(bool condition)
{
    if (!condition)
        unavailable();
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) { require(fd_ >= 0); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0600)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool exists(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return true;
    require(errno == ENOENT);
    return false;
}

std::string readFile(const std::string& path)
{
    Descriptor file(openRetrying(path, O_RDONLY | O_NONBLOCK));
    struct stat status {};
    require(::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kContentLimit);
    std::string bytes(static_cast<size_t>(status.st_size) + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        require(count >= 0);
        if (count == 0)
            break;
        filled += static_cast<size_t>(count);
    }
    require(filled <= static_cast<size_t>(kContentLimit));
    bytes.resize(filled);
    return bytes;
}

// Written beside the target, flushed and renamed over it: a reader sees the
// old file or the new one, never a part.
void writeAtomically(const std::string& directory, const std::string& name, std::string_view bytes)
{
    const std::string temporary = directory + "/." + name + "-" + hex(secureRandomBytes(kTemporaryDigits / 2));
    try {
        {
            Descriptor file(openRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
            require(::fchmod(file.get(), 0600) == 0);
            while (!bytes.empty()) {
                const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
                if (written < 0 && errno == EINTR)
                    continue;
                require(written > 0);
                bytes.remove_prefix(static_cast<size_t>(written));
            }
            require(::fsync(file.get()) == 0);
        }
        require(::rename(temporary.c_str(), (directory + "/" + name).c_str()) == 0);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext cipherContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    require(context != nullptr);
    return context;
}

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// nonce ‖ ciphertext ‖ tag
std::string seal(const std::string& key, std::string_view plaintext)
{
    const std::string nonce = secureRandomBytes(kNonceSize);
    const std::string_view label(ClientVault::kAssociatedData);
    CipherContext context = cipherContext();
    std::string box = nonce;
    box.resize(kNonceSize + plaintext.size() + kTagSize);
    auto* out = reinterpret_cast<unsigned char*>(box.data()) + kNonceSize;
    int length = 0;
    require(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) == 1);
    require(EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(label), int(label.size())) == 1);
    require(EVP_EncryptUpdate(context.get(), out, &length, bytesOf(plaintext), int(plaintext.size())) == 1);
    require(EVP_EncryptFinal_ex(context.get(), out + length, &length) == 1);
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), out + plaintext.size()) == 1);
    return box;
}

std::string open(const std::string& key, std::string_view box)
{
    require(box.size() >= kNonceSize + kTagSize);
    const std::string_view nonce = box.substr(0, kNonceSize);
    const std::string_view ciphertext = box.substr(kNonceSize, box.size() - kNonceSize - kTagSize);
    std::string tag(box.substr(box.size() - kTagSize));
    const std::string_view label(ClientVault::kAssociatedData);
    CipherContext context = cipherContext();
    std::string plaintext(ciphertext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    int length = 0;
    require(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) == 1);
    require(EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(label), int(label.size())) == 1);
    require(EVP_DecryptUpdate(context.get(), out, &length, bytesOf(ciphertext), int(ciphertext.size())) == 1);
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1);
    // A damaged or foreign box fails here: the tag covers content and label.
    require(EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1);
    return plaintext;
}

// ".vault.enc-<16 hexadecimal digits>" or the same for "vault.key": only
// an atomic write of the vault names its files so.
bool isTemporary(const std::string& name)
{
    for (const std::string_view target : {".vault.enc-", ".vault.key-"}) {
        if (name.size() != target.size() + kTemporaryDigits || !name.starts_with(target))
            continue;
        return std::all_of(name.begin() + std::ptrdiff_t(target.size()), name.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
    return false;
}

// A write killed between creating its temporary file and the rename leaves
// the file behind; under the lock no write of another process is running,
// so every such file is a leftover.
void removeStaleTemporaries(const std::string& directory)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (isTemporary(it->path().filename().string()))
            ::unlink(it->path().c_str());
    }
}

// Held for one channel operation: released on success and failure alike.
class VaultLock {
public:
    explicit VaultLock(const std::string& directory) : file_(openRetrying(directory + "/vault.lock", O_RDWR | O_CREAT, 0600))
    {
        int locked;
        do
            locked = ::flock(file_.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR);
        require(locked == 0);
        removeStaleTemporaries(directory);
    }
    ~VaultLock() { ::flock(file_.get(), LOCK_UN); }

private:
    Descriptor file_;
};

std::optional<std::string> text(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string(value->get_string());
}

[[noreturn]] void notImplemented(const std::string& method)
{
    throw ChannelFailure(kNotImplementedCode, "Method not implemented: " + method);
}

} // namespace

std::string ClientVault::directoryUnder(const std::string& dataRoot)
{
    return dataRoot + "/KORVELA SCADA Engine/" + kIdentifier + "/Client Vault";
}

ClientVault::ClientVault(const std::string& dataRoot) : directory_(directoryUnder(dataRoot))
{
    require(!dataRoot.empty());
    // Every missing directory on the way, the application-data directory's
    // own parents included, is made for the user alone.
    std::string partial;
    for (const auto& part : std::filesystem::path(directory_)) {
        partial = (std::filesystem::path(partial) / part).string();
        require(::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST);
    }
    struct stat status {};
    require(::lstat(directory_.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    require(::chmod(directory_.c_str(), 0700) == 0);
}

std::string ClientVault::key() const
{
    const std::string path = directory_ + "/vault.key";
    if (exists(path)) {
        std::string key = readFile(path);
        require(key.size() == kKeySize);
        return key;
    }
    std::string key = secureRandomBytes(kKeySize);
    writeAtomically(directory_, "vault.key", key);
    return key;
}

ClientVault::Entries ClientVault::read() const
{
    const std::string path = directory_ + "/vault.enc";
    if (!exists(path))
        return {};
    const std::string box = readFile(path);
    const std::string plaintext = open(key(), box);
    Entries entries;
    try {
        const json::value document = decodeJson(plaintext);
        require(document.is_object());
        for (const auto& entry : document.get_object()) {
            require(entry.value().is_string());
            entries[std::string(entry.key())] = std::string(entry.value().get_string());
        }
    } catch (const FormatError&) {
        unavailable();
    }
    return entries;
}

void ClientVault::write(const Entries& entries) const
{
    // A std::map iterates in key order, so the JSON is written sorted.
    json::object document;
    for (const auto& [name, value] : entries)
        document[name] = value;
    const std::string plaintext = encodeJson(document);
    // Content that read() would refuse is never written: the vault keeps
    // what it held instead of becoming unreadable for good.
    require(kNonceSize + plaintext.size() + kTagSize <= size_t(kContentLimit));
    const std::string box = seal(key(), plaintext);
    writeAtomically(directory_, "vault.enc", box);
}

json::value ClientVault::call(const std::string& method, const json::value& arguments) const
{
    const json::object* map = arguments.if_object();
    if (method == "read") {
        VaultLock lock(directory_);
        json::object entries;
        for (const auto& [name, value] : read())
            entries[name] = value;
        return entries;
    }
    if (method == "put") {
        const bool allText = map && std::all_of(map->begin(), map->end(), [](const auto& e) { return e.value().is_string(); });
        const auto key = map ? text(*map, "key") : std::nullopt;
        const auto value = map ? text(*map, "value") : std::nullopt;
        if (!allText || !key || !value)
            notImplemented(method);
        VaultLock lock(directory_);
        Entries entries = read();
        entries[*key] = *value;
        write(entries);
        return nullptr;
    }
    if (method == "compareAndPut") {
        const auto key = map ? text(*map, "key") : std::nullopt;
        const auto value = map ? text(*map, "value") : std::nullopt;
        if (!key || !value)
            notImplemented(method);
        const auto expected = text(*map, "expected");
        VaultLock lock(directory_);
        Entries entries = read();
        const auto current = entries.find(*key);
        const bool proceeds = expected ? current != entries.end() && current->second == *expected : current == entries.end();
        if (!proceeds)
            return false;
        entries[*key] = *value;
        write(entries);
        return true;
    }
    notImplemented(method);
}

namespace {

// One worker for every vault call of the process: calls run one at a time in
// the order they were made, and one waiting for another process's lock
// holds up no other background work (password derivations run on the global
// pool). Never destroyed: a call may still wait for the lock at exit.
QThreadPool* vaultWorker()
{
    static QThreadPool* worker = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(-1);
        return created;
    }();
    return worker;
}

} // namespace

MethodHandler clientVaultHandler(std::string dataRoot)
{
    return [dataRoot](std::string method, json::value arguments) -> QCoro::Task<json::value> {
        auto work = [dataRoot, method, arguments]() -> json::value {
            try {
                const ClientVault vault(dataRoot.empty() ? applicationSupportDirectory() : dataRoot);
                return vault.call(method, arguments);
            } catch (const ChannelFailure&) {
                throw;
            } catch (const std::exception&) {
                // No detail leaves the vault: the caller learns only that it is unavailable.
                throw ChannelFailure(ClientVault::kFailureCode, ClientVault::kFailure);
            }
        };
        QCoro::Task<json::value> running = runInBackground(std::move(work), vaultWorker());
        json::value reply = co_await std::move(running);
        co_return reply;
    };
}

} // namespace korvela::host
