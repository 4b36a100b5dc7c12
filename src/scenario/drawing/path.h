#pragma once

#include "scenario/drawing/value.h"

#include <QPainterPath>

namespace korvela {

// A host path with the count of operations that built it.
class DrawingPath : public DrawingHeap {
public:
    static constexpr int64_t kComplexityLimit = 8192;

    QPainterPath path;
    int64_t complexity = 0;

    // Adds to the complexity; passing 8,192 fails with "Drawing path limit".
    void add(int64_t count);
};

DrawingValue makeDrawingPath(QPainterPath path = {}, int64_t complexity = 0);

} // namespace korvela
