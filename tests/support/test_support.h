#pragma once

#include <QCoroTask>
#include <QTemporaryDir>
#include <string>

namespace korvela::test {

// Runs a coroutine to completion on the test's event loop and yields its
// result (or rethrows its failure).
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

inline void await(QCoro::Task<void>&& task)
{
    QCoro::waitFor(std::move(task));
}

// Path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);
std::string readFixture(const std::string& relative);

// Directory of the built programs (build/bin).
std::string binaryPath(const std::string& program);

} // namespace korvela::test
