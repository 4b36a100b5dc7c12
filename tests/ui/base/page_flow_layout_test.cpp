#include "ui/base/flow_layout.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// A box of a fixed natural size.
class Box : public QWidget {
public:
    Box(int width, int height) : hint_(width, height) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

struct Flow {
    QWidget host;
    FlowLayout* layout = new FlowLayout(&host);
    std::vector<Box*> boxes;

    explicit Flow(std::vector<QSize> sizes, int spacing = 10, int runSpacing = 5)
    {
        layout->setSpacing(spacing);
        layout->setRunSpacing(runSpacing);
        for (const QSize size : sizes) {
            boxes.push_back(new Box(size.width(), size.height()));
            layout->addWidget(boxes.back());
        }
    }

    void arrange(int width) { layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width))); }
};

TEST(FlowLayoutTest, RunsWrapAndAreCentred)
{
    Flow flow({{100, 20}, {100, 30}, {100, 20}});
    flow.arrange(250);
    // Two boxes fit in 250 (100 + 10 + 100): the first run is 210 wide, 20 px each side.
    EXPECT_EQ(flow.boxes[0]->geometry(), QRect(20, 0, 100, 20));
    EXPECT_EQ(flow.boxes[1]->geometry(), QRect(130, 0, 100, 30));
    // The next run starts below the tallest box of the first, after the run spacing.
    EXPECT_EQ(flow.boxes[2]->geometry(), QRect(75, 35, 100, 20));
    EXPECT_EQ(flow.layout->heightForWidth(250), 55);
    EXPECT_EQ(flow.layout->heightForWidth(400), 30);
}

TEST(FlowLayoutTest, ItemWiderThanTheWidthGetsARunOfItsOwn)
{
    Flow flow({{50, 10}, {300, 10}, {50, 10}});
    flow.arrange(200);
    EXPECT_EQ(flow.boxes[0]->geometry().y(), 0);
    EXPECT_EQ(flow.boxes[1]->geometry(), QRect(0, 15, 200, 10));
    EXPECT_EQ(flow.boxes[2]->geometry().y(), 30);
}

TEST(FlowLayoutTest, GridCellsShareOneWidth)
{
    Flow flow({{30, 10}, {400, 10}, {90, 10}}, 12, 12);
    flow.layout->setCellWidth(100);
    flow.arrange(330);
    // Three cells of 100 with two gaps of 12 make 324, centred in 330.
    EXPECT_EQ(flow.boxes[0]->geometry(), QRect(3, 0, 100, 10));
    EXPECT_EQ(flow.boxes[1]->geometry(), QRect(115, 0, 100, 10));
    EXPECT_EQ(flow.boxes[2]->geometry(), QRect(227, 0, 100, 10));
    EXPECT_EQ(flow.layout->sizeHint(), QSize(324, 10));
}

TEST(FlowLayoutTest, HiddenItemsTakeNoPlace)
{
    Flow flow({{100, 20}, {100, 20}, {100, 20}});
    flow.boxes[1]->hide();
    flow.arrange(210);
    EXPECT_EQ(flow.boxes[2]->geometry(), QRect(110, 0, 100, 20));
    EXPECT_EQ(flow.layout->heightForWidth(210), 20);
}

} // namespace
} // namespace korvela
