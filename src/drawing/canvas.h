#pragma once

#include "core/export.h"
#include "drawing/value.h"

class QPainter;

namespace korvela {

// A painter lent to a program for one render or one recording, with the
// save level the language sees (1 when nothing is saved).
class DrawingCanvas : public DrawingHeap {
public:
    static constexpr int kSaveLimit = 128;

    explicit DrawingCanvas(QPainter* painter) : painter_(painter) {}
    QPainter* painter() const { return painter_; }
    int saveLevel() const { return level_; }
    void save();
    void restore();
    // Restores down to a level noted before.
    void restoreTo(int level);

private:
    QPainter* painter_;
    int level_ = 1;
};

KORVELA_EXPORT DrawingValue makeDrawingCanvas(QPainter* painter);

} // namespace korvela
