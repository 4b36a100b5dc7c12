#pragma once

#include "core/json.h"
#include "platform/method_channel.h"

#include <map>
#include <string>

namespace korvela::host {

// A small encrypted store of text entries for client code in the main window,
// kept for the user under the application-data directory. Its content is
// sealed with AES-256-GCM under a random key kept beside it; every channel
// operation holds an exclusive lock on "vault.lock", so several processes of
// the same user see one consistent store. Failures raise StateError.
class ClientVault {
public:
    static constexpr const char* kChannel = "korvela/client-vault";
    static constexpr const char* kFailureCode = "vault";
    static constexpr const char* kFailure = "Защищённое хранилище клиента недоступно";
    // Fixed once: every build that is to read existing vaults keeps them.
    static constexpr const char* kIdentifier = "com.korvela.scada.station";
    static constexpr const char* kAssociatedData = "korvela-client-vault/v1";

    using Entries = std::map<std::string, std::string>;

    // The vault under `dataRoot` (the application-data directory), created
    // with every missing parent in mode 0700 and set to 0700 again.
    explicit ClientVault(const std::string& dataRoot);
    static std::string directoryUnder(const std::string& dataRoot);

    const std::string& directory() const { return directory_; }
    Entries read() const;
    void write(const Entries& entries) const;

    // One channel call, locked, as the handler runs it (blocking).
    json::value call(const std::string& method, const json::value& arguments) const;

private:
    std::string key() const;
    std::string directory_;
};

// The handler of "korvela/client-vault": a fresh vault per call, run on the
// vault's own worker, one call at a time in the order the calls were made,
// so that waiting for another process's lock freezes neither the window nor
// other background work. Every failure replies with code "vault" and the
// fixed message.
MethodHandler clientVaultHandler(std::string dataRoot);

} // namespace korvela::host
