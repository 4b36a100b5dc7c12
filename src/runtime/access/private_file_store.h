#pragma once

#include "core/errors.h"
#include "core/export.h"

#include <QCoroTask>
#include <optional>
#include <string>

namespace korvela {

// One small private JSON document (kept as text) in a directory of its own,
// readable and writable only by the station's user. The document changes only
// by compare-and-put against the exact text last read. Operations on one
// directory run strictly in issue order inside the process (whatever store
// object issued them) and, through an exclusive advisory lock on
// "<basename>.lock", one at a time between running copies of the station.
class KORVELA_EXPORT PrivateFileStore {
public:
    static constexpr size_t kDocumentLimit = 65'536;

    // Fails with "Invalid private document name" unless the basename is a
    // lowercase letter followed by at most 31 lowercase letters, digits or
    // hyphens. Nothing is touched on disk.
    explicit PrivateFileStore(std::string directory, std::string basename = "private");
    virtual ~PrivateFileStore() = default;

    const std::string& directory() const { return directory_; }
    const std::string& basename() const { return basename_; }
    // Where the document lives: "<directory>/<basename>.json".
    std::string documentPath() const;

    // The document's text, or none when there is no document yet. Something
    // in its place that is no regular file, or a file beyond the limit,
    // fails with a StateError naming the path. A full disk fails with a
    // DiskFullError naming the directory, here and in compareAndPut.
    QCoro::Task<std::optional<std::string>> read();

    // Replaces the document with `next` when its present content is exactly
    // `expected` (none: no document); answers false and changes nothing
    // otherwise. The new text reaches the disk before it replaces the old one.
    QCoro::Task<bool> compareAndPut(std::optional<std::string> expected, std::string next);

private:
    std::string directory_;
    std::string basename_;
};

} // namespace korvela
