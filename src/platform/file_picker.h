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
};

// The station's picker: a QFileDialog for one existing file.
class KORVELA_EXPORT DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget* parent, const std::string& title) override;
};

// Reads a file from disk into a PickedFile (also used by tests' scripted pickers).
std::optional<PickedFile> pickedFileAt(const std::string& path);

} // namespace korvela
