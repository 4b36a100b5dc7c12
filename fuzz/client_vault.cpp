// The client vault, three ways (the first byte chooses): the input as the
// sealed file itself; the input as a plaintext sealed here under the vault's
// key, so the checks after decryption see it; and the input as a list of
// channel calls [[method, arguments], ...] held against a plain map. The vault
// refuses with its one failure, never loses an entry it confirmed, gives back
// exactly what was put, and leaves no temporary file behind.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz_support.h"
#include "host/client_vault.h"
#include "platform/method_channel.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <openssl/evp.h>
#include <set>
#include <unistd.h>

namespace {

using namespace korvela;
using host::ClientVault;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A 32-byte key, the length AES-256-GCM needs. emptyVault writes it as the vault's key file and
// seal encrypts with it, so a file sealed here opens under the vault's own key.
const std::string kKey(32, '\x5a');

const std::string& dataRoot()
{
    // Made once per process and kept for every input. mkdtemp fills in the XXXXXX part, and a
    // failure to create the folder aborts at once.
    static const std::string root = [] {
        char pattern[] = "/dev/shm/fuzz-vault-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        require(made != nullptr);
        return std::string(made);
    }();
    return root;
}

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(out.good());
}

// A fresh vault with a known key and no content.
const ClientVault& emptyVault()
{
    // One vault serves every input. Each call removes the sealed file and rewrites the key file,
    // so every mode starts with no content and the known key.
    static const ClientVault vault(dataRoot());
    ::unlink((vault.directory() + "/vault.enc").c_str());
    writeFile(vault.directory() + "/vault.key", kKey);
    return vault;
}

// nonce ‖ ciphertext ‖ tag under the vault's key and label, as the vault seals.
std::string seal(std::string_view plaintext)
{
    // A fixed 12-byte nonce, the usual GCM length. The box is nonce, then ciphertext, then a
    // 16-byte tag, so a 5-byte plaintext gives a 33-byte box.
    const std::string nonce(12, '\x01');
    const std::string_view label(ClientVault::kAssociatedData);
    std::string box = nonce;
    box.resize(nonce.size() + plaintext.size() + 16);
    auto* out = reinterpret_cast<unsigned char*>(box.data()) + nonce.size();
    const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    require(EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key,
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1);
    // With a null output buffer this update feeds the label as associated data. It must come
    // before the plaintext, or the vault's check of the label would fail.
    require(EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(label.data()),
                              int(label.size())) == 1);
    require(EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              int(plaintext.size())) == 1);
    require(EVP_EncryptFinal_ex(context, out + length, &length) == 1);
    // The tag is taken after the final step and written just past the ciphertext, at the box's
    // last 16 bytes.
    require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out + plaintext.size()) == 1);
    EVP_CIPHER_CTX_free(context);
    return box;
}

// Only a StateError carrying the vault's one failure message counts as a refusal. Any other
// message aborts, and any other exception escapes to libFuzzer as a crash.
std::optional<ClientVault::Entries> readOrRefuse(const ClientVault& vault)
{
    try {
        return vault.read();
    } catch (const StateError& error) {
        require(error.message() == ClientVault::kFailure);
        return std::nullopt;
    }
}

// The entries a plaintext stands for, when it is an object of texts.
std::optional<ClientVault::Entries> entriesOf(std::string_view plaintext)
{
    // Accepts only a JSON object whose every value is text. {"a":"b"} gives one entry, while
    // {"a":1} or a top-level array gives nothing.
    json::value document;
    try {
        document = decodeJson(plaintext);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!document.is_object())
        return std::nullopt;
    ClientVault::Entries entries;
    for (const auto& entry : document.get_object()) {
        if (!entry.value().is_string())
            return std::nullopt;
        entries[std::string(entry.key())] = std::string(entry.value().get_string());
    }
    return entries;
}

void requireRoundTrip(const ClientVault& vault, const ClientVault::Entries& entries)
{
    // Whatever was read back must survive a rewrite unchanged.
    vault.write(entries);
    require(vault.read() == entries);
}

void sealedFile(std::string_view bytes)
{
    const ClientVault& vault = emptyVault();
    // Arbitrary bytes stand in for the sealed file. Only what the vault accepts goes on to the
    // round trip.
    writeFile(vault.directory() + "/vault.enc", bytes);
    if (const std::optional<ClientVault::Entries> entries = readOrRefuse(vault))
        requireRoundTrip(vault, *entries);
}

void sealedPlaintext(std::string_view plaintext)
{
    const ClientVault& vault = emptyVault();
    writeFile(vault.directory() + "/vault.enc", seal(plaintext));
    const std::optional<ClientVault::Entries> read = readOrRefuse(vault);
    const std::optional<ClientVault::Entries> expected = entriesOf(plaintext);
    // Once decryption succeeds, the vault must accept exactly the plaintexts entriesOf accepts,
    // with the same entries. For example, a sealed {"k":1} must be refused.
    require(read == expected);
    if (read)
        requireRoundTrip(vault, *read);
}

std::optional<std::string> textAt(const json::value& arguments, std::string_view key)
{
    const json::object* map = arguments.if_object();
    const json::value* value = map ? map->if_contains(key) : nullptr;
    return value && value->is_string() ? std::optional<std::string>(std::string(value->get_string())) : std::nullopt;
}

json::value entriesJson(const ClientVault::Entries& entries)
{
    json::object map;
    for (const auto& [name, value] : entries)
        map[name] = value;
    return map;
}

void calls(std::string_view text)
{
    json::value script;
    try {
        script = decodeScenarioJson(text);
    } catch (const Error&) {
        return;
    }
    const json::array* steps = script.if_array();
    if (!steps)
        return;
    const ClientVault& vault = emptyVault();
    ClientVault::Entries model;
    for (const json::value& step : *steps) {
        const json::array* call = step.if_array();
        // Steps that are not a pair [text, anything] are skipped, and the model does not change.
        if (!call || call->size() != 2 || !call->at(0).is_string())
            continue;
        const std::string method(call->at(0).get_string());
        const json::value& arguments = call->at(1);
        json::value reply;
        try {
            reply = vault.call(method, arguments);
        } catch (const ChannelFailure&) {
            continue; // an unknown method or malformed arguments: nothing changed
        } catch (const StateError& error) {
            // Refused (a value too large to keep): the content before stays.
            require(error.message() == ClientVault::kFailure && method != "read");
            // After a refusal the stored content must still equal the model.
            require(vault.read() == model);
            continue;
        }
        // Arguments are read only after the vault replied without error. The model changes only on
        // that path.
        const std::optional<std::string> key = textAt(arguments, "key");
        const std::optional<std::string> value = textAt(arguments, "value");
        if (method == "read") {
            require(reply == entriesJson(model));
        } else if (method == "put") {
            // A successful put returns null, and its arguments must have held both a text key and
            // a text value.
            require(reply.is_null() && key && value);
            model[*key] = *value;
        } else if (method == "compareAndPut") {
            const std::optional<std::string> expected = textAt(arguments, "expected");
            const auto current = model.find(*key);
            // With an expected text the key must exist with that value; without one the key must
            // be absent. Given model {k:"x"}, expected "x" proceeds and replaces k, while no
            // expected gives false and nothing changes.
            const bool proceeds = expected ? current != model.end() && current->second == *expected
                                           : current == model.end();
            require(reply == json::value(proceeds));
            if (proceeds)
                model[*key] = *value;
        } else {
            // Any method other than these three that succeeds aborts.
            std::abort();
        }
    }
    // After the whole script, the vault's content must match the map built beside it.
    require(vault.read() == model);
}

// Only the vault's own three files may stay: never a temporary.
void requireNoTemporaries()
{
    // The directory the vault keeps its files in, under the shared root.
    const std::string directory = ClientVault::directoryUnder(dataRoot());
    static const std::set<std::string> allowed{".", "..", "vault.enc", "vault.key", "vault.lock"};
    DIR* listing = ::opendir(directory.c_str());
    require(listing != nullptr);
    // Any other name in the listing, such as a file left behind by a write, aborts.
    while (const dirent* entry = ::readdir(listing))
        require(allowed.contains(entry->d_name));
    ::closedir(listing);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no mode to choose.
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::bytesOf(data + 1, size - 1);
    // The first byte only picks the mode and is not passed on. For example, 0x04 gives 1, the
    // sealed plaintext mode.
    switch (data[0] % 3) {
    case 0:
        sealedFile(rest);
        break;
    case 1:
        sealedPlaintext(rest);
        break;
    default:
        calls(rest);
        break;
    }
    // Checked after every mode, refusals included.
    requireNoTemporaries();
    return 0;
}
