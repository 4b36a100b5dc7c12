#pragma once

#include "core/export.h"
#include "core/json.h"

#include <QWidget>
#include <string>
#include <vector>

namespace korvela {

// The archive chart: every good, finite numeric value of the rows as a dot,
// time across and value up, with the extremes written on the left.
class KORVELA_EXPORT HistoryPoints : public QWidget {
public:
    static constexpr int kHeight = 180;

    struct Point {
        double x;
        double y;
    };

    explicit HistoryPoints(QWidget* parent = nullptr);

    // Takes the archive rows; repaints only when they differ from the last ones.
    void setRows(const json::array& rows);
    const std::vector<Point>& points() const { return points_; }

    // The chart's points from archive rows: rows whose "value_json" decodes to
    // a finite number and whose "quality" is "good".
    static std::vector<Point> pointsOf(const json::array& rows);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    json::array rows_;
    std::vector<Point> points_;
};

} // namespace korvela
