/*
 * Reads and writes the hexadecimal key files that keygen creates and pack reads, and parses second
 * counts given to options. Reading strips line endings and requires exactly twice kEd25519KeyBytes
 * hex digits; writing creates the file exclusively and removes it again if writing fails.
 */
#include "key_file.h"

#include "command.h"
#include "core/crypto.h"
#include "core/encoding.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvela::tool {

std::string readKeyFile(const std::string& path)
{
    std::string text = readFileBytes(path);
    // Trailing CR and LF are dropped, so a file ending in CRLF or several line breaks still reads.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto seed = text.size() == 2 * kEd25519KeyBytes ? hexDecode(text) : std::nullopt;
    if (!seed)
        throw UsageError(path + " is not a key file (64 hexadecimal digits expected)");
    return *seed;
}

void writeKeyFile(const std::string& path, std::string_view seed)
{
    // O_EXCL makes creation fail with EEXIST on any existing path, reported apart from other
    // errors.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw UsageError(path + " already exists; a key file is never overwritten");
        throw UsageError("cannot write " + path + ": " + std::strerror(errno));
    }
    // The umask may have narrowed the mode further, never widened it; set it
    // exactly so the contract holds.
    ::fchmod(fd, 0600);
    const std::string text = hex(seed) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // A short write or a failed close removes the file, so no partial key is left behind.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        throw UsageError("cannot write " + path);
    }
}

int64_t secondsOption(const std::string& name, const std::string& text)
{
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError("--" + name + " needs whole seconds since the epoch, not " + text);
    return seconds;
}

} // namespace korvela::tool
