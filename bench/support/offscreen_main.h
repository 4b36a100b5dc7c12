#pragma once

// A benchmark main for programs that need a graphical application: offscreen
// unless a platform is chosen, with the program's own reporter and the
// repetitions and medians of ratio_main.h.
#include "support/ratio_main.h"

#include <QApplication>

namespace korvela::bench {

template <typename Reporter>
int runOffscreen(int argc, char** argv, Reporter& reporter)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv, reporter);
}

} // namespace korvela::bench
