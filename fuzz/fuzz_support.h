#pragma once

// Shared by the fuzz targets: only the station's own errors may leave the
// code under test; anything else escapes the target and libFuzzer reports
// it as a crash.
#include "core/errors.h"

#include <QGuiApplication>
#include <cstdint>
#include <string_view>

namespace korvela::fuzz {

inline std::string_view bytesOf(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Text layout and canvases need a graphical application; made once.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

} // namespace korvela::fuzz
