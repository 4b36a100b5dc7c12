#pragma once

#include "core/export.h"
#include "runtime/access/private_file_store.h"

#include <QCoroTask>
#include <optional>
#include <string>

namespace korvela {

// How the access service reaches its document; tests may give it another
// store, the station gives it a FileAccessStore.
class KORVELA_EXPORT AccessStore {
public:
    virtual ~AccessStore() = default;
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    virtual QCoro::Task<bool> compareAndPut(std::optional<std::string> expected, std::string next) = 0;
};

// The private file store of the access document; it adds nothing else.
class KORVELA_EXPORT FileAccessStore final : public PrivateFileStore, public AccessStore {
public:
    using PrivateFileStore::PrivateFileStore;

    QCoro::Task<std::optional<std::string>> read() override { return PrivateFileStore::read(); }
    QCoro::Task<bool> compareAndPut(std::optional<std::string> expected, std::string next) override
    {
        return PrivateFileStore::compareAndPut(std::move(expected), std::move(next));
    }
};

} // namespace korvela
