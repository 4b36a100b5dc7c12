#pragma once

#include "core/export.h"

#include <stdexcept>
#include <string>

namespace korvela {

enum class ErrorKind { Format, State, Argument, Type, Range, Unsupported, Timeout };

// The one error family of the station: every failure carries its kind and the
// message that a screen shows or a tool prints verbatim.
class KORVELA_EXPORT Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }
    std::string message() const { return what(); }

private:
    ErrorKind kind_;
};

template <ErrorKind K>
class KORVELA_EXPORT KindedError : public Error {
public:
    explicit KindedError(const std::string& message) : Error(K, message) {}
};

using FormatError = KindedError<ErrorKind::Format>;
using StateError = KindedError<ErrorKind::State>;
using ArgumentError = KindedError<ErrorKind::Argument>;
using TypeError = KindedError<ErrorKind::Type>;
using RangeError = KindedError<ErrorKind::Range>;
using UnsupportedError = KindedError<ErrorKind::Unsupported>;
using TimeoutError = KindedError<ErrorKind::Timeout>;

// The disk that holds a store has no room left; nothing was written. Made
// by diskFullError (core/disk_full.h), which names the directory.
class KORVELA_EXPORT DiskFullError : public StateError {
public:
    using StateError::StateError;
};

} // namespace korvela
