/*
 * Holds the plumbing every command shares. A name-to-Command registry is filled by
 * CommandRegistration objects during static initialization and read by main. An Arguments parser
 * splits a command's words into options, switches and positional words. The rest are whole-number
 * and WxH parsers and whole-file reading and writing. Failures blamed on the caller are thrown as
 * UsageError, while a package file too large for the station is thrown as the station's
 * FormatError.
 */
#include "command.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"

#include <charconv>
#include <filesystem>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvela::tool {

namespace {
// A function-local static is built on first call, so registrations run from other files' static
// initializers find the map constructed whatever order those files initialize in.
std::map<std::string, Command>& registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}
} // namespace

CommandRegistration::CommandRegistration(Command command)
{
    // The key is copied out before the move so it never reads from a moved-from Command; emplace
    // leaves an existing entry in place, so of two commands sharing a name only the first
    // registered is kept.
    const std::string name = command.name;
    registry().emplace(name, std::move(command));
}

const std::map<std::string, Command>& commands()
{
    return registry();
}

Arguments::Arguments(std::vector<std::string> words, std::vector<std::string> switches)
{
    // Example with switches {"validate"}: in.json --out p.bin --validate gives positional
    // {in.json}, option out=p.bin and flag validate. A word naming no declared switch always takes
    // the next word as its value, even one that starts with --.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words without a leading --, and a bare --, are positional.
        if (word.rfind("--", 0) != 0 || word.size() == 2) {
            positional_.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        if (std::find(switches.begin(), switches.end(), name) != switches.end()) {
            flags_.push_back(name);
            continue;
        }
        if (i + 1 >= words.size())
            throw UsageError("option --" + name + " needs a value");
        // Options are unique, while a repeated switch is just recorded twice, which flag() does
        // not mind.
        if (!options_.emplace(name, words[++i]).second)
            throw UsageError("option --" + name + " given twice");
    }
}

std::optional<std::string> Arguments::option(const std::string& name) const
{
    const auto it = options_.find(name);
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}

std::string Arguments::required(const std::string& name) const
{
    auto value = option(name);
    if (!value)
        throw UsageError("missing option --" + name);
    return *value;
}

bool Arguments::flag(const std::string& name) const
{
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

// Only options are checked: a word not among the command's switches was already parsed as an
// option, so a flag cannot be unknown here.
void Arguments::allowOnly(const std::vector<std::string>& names) const
{
    for (const auto& [name, value] : options_)
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw UsageError("unknown option --" + name);
}

int64_t parseWholeNumber(std::string_view text, int64_t low, int64_t high, const std::string& what)
{
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading + or whitespace, so an empty text, trailing characters, an int64
    // overflow and a value outside [low, high] all end in the same message.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        throw UsageError(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

ImageSize parseImageSize(const std::string& text, const std::string& example)
{
    constexpr int kMaxSide = 16384;
    // Example: 800x600 splits at index 3 into 800 and 600; 800x600x2 fails because the height part
    // 600x2 is not all digits, and x600 fails because the width part is empty.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        throw UsageError("--size must look like " + example);
    const std::string_view view(text);
    return {static_cast<int>(parseWholeNumber(view.substr(0, x), 1, kMaxSide, "--size width")),
            static_cast<int>(parseWholeNumber(view.substr(x + 1), 1, kMaxSide, "--size height"))};
}

std::string packageFileBytes(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw UsageError("cannot read " + path);
    // Checked before reading so an oversized file is never loaded; a missing file is the caller's
    // UsageError, an oversized one the station's refusal.
    if (size > ScenarioPackage::kMaxFileBytes)
        throw FormatError("Scenario exceeds 24 MB");
    return readFileBytes(path);
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        throw UsageError("cannot read " + path);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        // Not a regular file (a pipe): its length is known only at its end.
        std::ostringstream whole;
        whole << input.rdbuf();
        return std::move(whole).str();
    }
    // One read of the whole file, as the station reads a package: a stream
    // taken one character at a time costs a third of a verify on a large one.
    std::string bytes(static_cast<size_t>(size), '\0');
    input.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (input.bad())
        throw UsageError("cannot read " + path);
    // A file that shrank meanwhile yields what it still holds.
    bytes.resize(static_cast<size_t>(input.gcount()));
    return bytes;
}

void writeFileBytes(const std::string& path, const std::string& bytes, bool privateMode)
{
    // The mode argument applies only on creation and O_TRUNC keeps an existing file's mode, so
    // fchmod sets 0600 for private output whatever the file was before.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateMode ? 0600 : 0644);
    if (fd < 0)
        throw UsageError("cannot write " + path);
    if (privateMode)
        ::fchmod(fd, 0600);
    size_t written = 0;
    // write may store fewer bytes than asked, so the loop continues from where it stopped; a zero
    // return counts as failure so the loop cannot spin.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            throw UsageError("cannot write " + path);
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        throw UsageError("cannot write " + path);
}

void loadTagSnapshotFile(TagStore& tags, const std::string& path)
{
    const std::string what = "--tags " + path;
    json::value snapshot;
    try {
        // Decode failures become UsageError naming --tags and the file, so a bad snapshot exits 2
        // rather than as a station refusal.
        snapshot = decodeScenarioJson(readFileBytes(path));
    } catch (const Error& error) {
        throw UsageError(what + ": " + error.what());
    }
    if (!snapshot.is_object())
        throw UsageError(what + ": expected a JSON object of tag samples");
    std::vector<std::string> refused;
    try {
        refused = tags.receiveSnapshot(snapshot.get_object());
    } catch (const Error& error) {
        throw UsageError(what + ": " + error.what());
    }
    // Refused tags are only reported; the rest of the snapshot stays loaded and the command goes
    // on.
    for (const std::string& tag : refused)
        std::cerr << what << ": tag \"" << tag << "\" holds a number that is not finite; its sample is taken as bad\n";
}

} // namespace korvela::tool
