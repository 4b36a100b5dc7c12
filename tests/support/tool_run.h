#pragma once

#include <QStringList>
#include <string>

namespace korvela::test {

// One finished run of build/bin/scenario-tool.
struct ToolRun {
    int exitCode = -1; // -1 when the tool crashed or did not finish
    std::string out;
    std::string err;

    // The tool's contract puts a refusal's message on the last line of stderr.
    std::string lastErrorLine() const;
    std::string firstOutputLine() const { return out.substr(0, out.find('\n')); }
};

ToolRun runTool(const QStringList& arguments);

} // namespace korvela::test
