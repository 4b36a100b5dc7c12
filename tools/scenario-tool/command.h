#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvela {
class TagStore;
}

namespace korvela::tool {

// Exit codes of the tool's contract.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1; // the station's own refusal (message on stderr)
inline constexpr int kExitUsage = 2;   // the tool's own errors: usage, missing file, bad key

// An error of the tool itself (not of the station): exit 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "--name value" options, "--flag" switches and positional words.
class Arguments {
public:
    Arguments(std::vector<std::string> words, std::vector<std::string> switches);

    const std::vector<std::string>& positional() const { return positional_; }
    std::optional<std::string> option(const std::string& name) const;
    std::string required(const std::string& name) const;
    bool flag(const std::string& name) const;
    // Checks that only the named options were given.
    void allowOnly(const std::vector<std::string>& names) const;

private:
    std::map<std::string, std::string> options_;
    std::vector<std::string> flags_;
    std::vector<std::string> positional_;
};

struct Command {
    std::string name;
    std::string summary;
    std::string usage; // full help text of the command
    std::vector<std::string> switches; // options that take no value
    std::function<int(const Arguments&)> run;
};

// Commands register themselves from their own files at start-up.
struct CommandRegistration {
    explicit CommandRegistration(Command command);
};

const std::map<std::string, Command>& commands();

// A whole number within [low, high], or a UsageError naming the option.
int64_t parseWholeNumber(std::string_view text, int64_t low, int64_t high, const std::string& what);

// "WxH" with each side from 1 to 16384; `example` shows the form in the error.
struct ImageSize {
    int width = 0;
    int height = 0;
};
ImageSize parseImageSize(const std::string& text, const std::string& example);

// A package file's bytes, refused by its size (as the station's first check
// does) before a huge file is read.
std::string packageFileBytes(const std::string& path);

// Fills a store from a --tags file, {name: {"value", "observedAt", "quality",
// "origin"}}, as a view takes the owner's samples. A malformed file or entry
// is a UsageError naming the file; a sample whose value holds a number that
// is not finite (1e400 reads as infinity) is taken as "bad", and stderr says so.
void loadTagSnapshotFile(TagStore& tags, const std::string& path);

// Reads a whole file or fails with a UsageError naming it.
std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes, bool privateMode = false);

} // namespace korvela::tool
