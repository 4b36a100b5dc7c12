/*
 * Runs the scenario-tool eval command as a child process and checks what it prints and how it
 * exits. The fixture writes JSON inputs into a temporary directory; eval passes its words after
 * "eval", waits for the process and returns its exit code, standard output and last non-empty
 * error line. Successful cases expect compact JSON and exit 0. Refusals of an expression exit 1
 * and tool errors exit 2, in both cases with nothing on standard output.
 */
#include "support/test_support.h"

#include <QFile>
#include <algorithm>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// Result of one run; lastErrorLine is empty when the tool wrote nothing to standard error.
struct Outcome {
    int exitCode;
    std::string out;
    std::string lastErrorLine;
};

class EvalCommandTest : public ::testing::Test {
protected:
    // Writes content into the temporary directory and returns the full path to pass on the command
    // line; it uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // that return void.
    std::string file(const std::string& name, const std::string& content)
    {
        const QString path = directory.filePath(QString::fromStdString(name));
        QFile output(path);
        EXPECT_TRUE(output.open(QIODevice::WriteOnly));
        output.write(content.data(), static_cast<qint64>(content.size()));
        return path.toStdString();
    }

    Outcome eval(const std::vector<std::string>& words)
    {
        QStringList arguments{"eval"};
        for (const std::string& word : words)
            arguments << QString::fromStdString(word);
        QProcess process;
        process.start(QString::fromStdString(test::binaryPath("scenario-tool")), arguments);
        // A run longer than 30 s counts as a failure, yet whatever the process produced is still
        // read and returned.
        EXPECT_TRUE(process.waitForFinished(30'000));
        // Empty lines, including the one after a trailing newline, are dropped so that the last
        // element is the last real message.
        const QStringList errorLines =
            QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                errorLines.isEmpty() ? std::string() : errorLines.last().toStdString()};
    }

    // Removed with its files when the fixture is destroyed, so each test starts from an empty
    // directory.
    QTemporaryDir directory;
};

TEST_F(EvalCommandTest, PrintsTheResultAsCompactJson)
{
    // Observation times are in milliseconds; the context's --now is 1000 ms after "level" and
    // 11000 ms after "old" and "flow".
    const std::string tags = file("tags.json", R"({
        "level": {"value": 12.5, "observedAt": 1700000000000, "quality": "good", "origin": "plc"},
        "old":   {"value": 1, "observedAt": 1699999990000, "quality": "good"},
        "flow":  {"value": 3, "observedAt": 1699999990000, "quality": "good"}})");
    // Gives "flow" a 20000 ms window, so at 11000 ms old it still reads 3, while "old", left with
    // the default window, reads null.
    const std::string freshness = file("freshness.json", R"({"flow": 20000})");
    const std::string variables = file("variables.json", R"({"unit": "m3", "list": [1, 2]})");
    const std::string expression = file("expression.json", R"({"op":"format","args":[{"tag":"level"},1]})");
    const std::vector<std::string> context{"--tags", tags, "--freshness", freshness, "--variables", variables,
                                           "--now", "1700000001000"};

    // A product of whole numbers prints without a decimal point, while one with a fractional
    // operand keeps it: 2·3 prints 6, 2·1.5 prints 3.0, and 1/10000000 prints in exponent form.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{R"({"op":"div","args":[1,4]})"}, "0.25\n"},
        {{R"({"op":"mul","args":[2,3]})"}, "6\n"},
        {{R"({"op":"mul","args":[2,1.5]})"}, "3.0\n"},
        {{R"({"op":"div","args":[1,10000000]})"}, "1e-7\n"},
        {{R"({"tag":"unknown"})"}, "null\n"},
        {{R"({"tag":"level"})", "--tags", tags, "--now", "1700000005000"}, "12.5\n"},
        {{R"({"tag":"level"})", "--tags", tags, "--now", "1700000005001"}, "null\n"},
        {{R"([{"tag":"old"},{"tag":"flow"}])"}, "[null,3]\n"},
        {{R"({"op":"join","args":[[{"var":"unit"},{"var":"list"}]," "]})"}, "\"m3 [1, 2]\"\n"},
        {{"--expression-file", expression}, "\"12.5\"\n"},
        {{R"({"op":"add","args":[1],"x":2})"}, "1\n"}, // only --validate refuses the extra entry
    };
    for (const auto& [words, expected] : cases) {
        std::vector<std::string> all = words;
        // A case that names its own --tags gets none of the context, so the level cases use the
        // default window: 5000 ms after observation the value is still 12.5, and at 5001 ms it is
        // null.
        if (std::find(all.begin(), all.end(), "--tags") == all.end())
            all.insert(all.end(), context.begin(), context.end());
        const Outcome outcome = eval(all);
        // The label is the first word, the expression or option, so a failing case can be found in
        // the output.
        EXPECT_EQ(outcome.exitCode, 0) << words.front() << " " << outcome.lastErrorLine;
        EXPECT_EQ(outcome.out, expected) << words.front();
    }
}

TEST_F(EvalCommandTest, RefusalsAndToolErrorsHaveTheirExitCodes)
{
    // An object cut off after its first key, which does not parse as JSON.
    const std::string badJson = file("bad.json", "{\"a\": ");
    const std::string list = file("list.json", "[1]");
    // The observation time is text rather than a number.
    const std::string badTags = file("badtags.json", R"({"t": {"value": 1, "observedAt": "yesterday", "quality": "good"}})");
    const std::string badFreshness = file("badfreshness.json", R"({"t": 1.5})");

    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string lastErrorLine; // empty: only the exit code is checked
    };
    // Forty-two nested empty arrays exceed the evaluation budget when evaluated, while --validate
    // reports the depth limit for the same text.
    const Case cases[] = {
        {{R"({"op":"format","args":[1,9]})"}, 1, "Invalid precision"},
        {{R"({"op":"nope","args":[]})"}, 1, "Unknown expression"},
        {{R"({"op":"add","args":[1],"x":2})", "--validate"}, 1, "Unsupported expression or wrong arity"},
        {{std::string(42, '[') + std::string(42, ']')}, 1, "Expression budget exceeded"},
        {{std::string(42, '[') + std::string(42, ']'), "--validate"}, 1, "Expression depth limit"},
        {{"[1,"}, 2, ""},
        {{}, 2, ""},
        {{"1", "2"}, 2, ""},
        {{"1", "--expression-file", list}, 2, ""},
        {{"--expression-file", "/nonexistent/expression.json"}, 2, ""},
        {{"--expression-file", badJson}, 2, ""},
        {{"1", "--tags", list}, 2, ""},
        {{"1", "--tags", badTags}, 2, ""},
        {{"1", "--freshness", badFreshness}, 2, ""},
        {{"1", "--variables", badJson}, 2, ""},
        {{"1", "--now", "soon"}, 2, ""},
        {{"1", "--colour", "red"}, 2, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = eval(c.words);
        const std::string label = c.words.empty() ? "(nothing)" : c.words.front();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << label << ": " << outcome.lastErrorLine;
        // Nothing may reach standard output on either kind of error, whatever the exit code.
        EXPECT_TRUE(outcome.out.empty()) << label;
        // When no message is given, the case still requires some error line.
        if (!c.lastErrorLine.empty())
            EXPECT_EQ(outcome.lastErrorLine, c.lastErrorLine) << label;
        else
            EXPECT_FALSE(outcome.lastErrorLine.empty()) << label;
    }
}

TEST_F(EvalCommandTest, ATagFileValueThatIsNotAFiniteNumberReadsAsABadSample)
{
    // 1e400 is beyond the range of a double, so the value read from the file is not finite.
    const std::string tags = file("tags.json", R"({
        "huge":  {"value": 1e400, "observedAt": 1700000000000, "quality": "good"},
        "level": {"value": 12.5, "observedAt": 1700000000000, "quality": "good"}})");
    const Outcome outcome =
        eval({R"([{"tag":"huge"},{"tag":"level"},{"op":"round","args":[{"tag":"huge"},1]}])", "--tags", tags, "--now",
              "1700000000000"});
    // The bad sample is reported as a warning on standard error, while the run still succeeds and
    // prints the other values.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.lastErrorLine;
    // Rounding the bad sample gives null rather than an error, and the finite "level" next to it
    // is unaffected.
    EXPECT_EQ(outcome.out, "[null,12.5,null]\n");
    EXPECT_EQ(outcome.lastErrorLine,
              "--tags " + tags + ": tag \"huge\" holds a number that is not finite; its sample is taken as bad");
}

TEST_F(EvalCommandTest, HelpDescribesTheOptions)
{
    // Help goes to standard output with exit 0, unlike errors.
    const Outcome outcome = eval({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.out.find("--expression-file FILE"), std::string::npos);
    EXPECT_NE(outcome.out.find("--validate"), std::string::npos);
}

} // namespace
} // namespace korvela
