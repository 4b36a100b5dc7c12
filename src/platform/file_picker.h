#pragma once

#include "core/export.h"

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace korvela {

// One file chosen by the operator: its size is known before its bytes are
// read, so callers refuse oversized files without loading them.
struct PickedFile {
    std::string name;
    int64_t size = 0;
    std::function<std::string()> readAll;
};

class KORVELA_EXPORT FilePicker {
public:
    virtual ~FilePicker() = default;
    // Empty when the operator cancels.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QWidget* parent, const std::string& title) = 0;
    // Where to save a new file, starting from `suggestedName`; empty when the
    // operator cancels. A picker that offers no saving always cancels.
    virtual QCoro::Task<std::optional<std::string>> pickSaveFile(QWidget* parent, const std::string& title,
                                                                 const std::string& suggestedName)
    {
        static_cast<void>(parent);
        static_cast<void>(title);
        static_cast<void>(suggestedName);
        co_return std::nullopt;
    }
};

// The station's picker: a QFileDialog for one existing file.
class KORVELA_EXPORT DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget* parent, const std::string& title) override;
    QCoro::Task<std::optional<std::string>> pickSaveFile(QWidget* parent, const std::string& title,
                                                         const std::string& suggestedName) override;
};

// Reads a file from disk into a PickedFile (also used by tests' scripted pickers).
std::optional<PickedFile> pickedFileAt(const std::string& path);

} // namespace korvela
