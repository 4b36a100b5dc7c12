#pragma once

#include "drawing/value.h"

#include <QPainterPath>

namespace korvela {

// A host path with the count of operations that built it.
class DrawingPath : public DrawingHeap {
public:
    static constexpr int64_t kComplexityLimit = 8192;

    QPainterPath path;
    int64_t complexity = 0;

    // Bulk units (DrawingBudget) of work on a path of this complexity: per
    // element of a polygon added, of a path used as a clip, and of the two
    // paths of a boolean combination (which intersects every segment pair).
    static constexpr int64_t kPolygonUnitsPerPoint = 2;
    static constexpr int64_t kClipUnitsPerElement = 1024;
    static int64_t combineUnits(int64_t first, int64_t second);

    // Adds to the complexity; passing 8,192 fails with "Drawing path limit".
    void add(int64_t count);
};

DrawingValue makeDrawingPath(QPainterPath path = {}, int64_t complexity = 0);

} // namespace korvela
