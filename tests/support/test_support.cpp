#include "test_support.h"

#include <QFile>
#include <cstdlib>
#include <stdexcept>

namespace korvela::test {

namespace {
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
    return value;
}
} // namespace

std::string fixturePath(const std::string& relative)
{
    return environment("KORVELA_FIXTURES") + "/" + relative;
}

std::string readFixture(const std::string& relative)
{
    QFile file(QString::fromStdString(fixturePath(relative)));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + relative);
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string binaryPath(const std::string& program)
{
    return environment("KORVELA_BIN") + "/" + program;
}

} // namespace korvela::test
