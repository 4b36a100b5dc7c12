#pragma once

// A benchmark main for programs that need a graphical application: offscreen
// unless a platform is chosen, with the program's own reporter.
#include <QApplication>
#include <benchmark/benchmark.h>

namespace korvela::bench {

template <typename Reporter>
int runOffscreen(int argc, char** argv, Reporter& reporter)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace korvela::bench
