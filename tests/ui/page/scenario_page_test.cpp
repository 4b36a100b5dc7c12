/*
 * Tests how ScenarioPage turns JSON node trees into widgets and painted items, mostly through
 * PageHarness, which supplies tags, a clock, assets, variables and an action source. The cases
 * compare shown texts and widget properties against node props. They also cover fallbacks and
 * limits for malformed props, tooltips, viewport variables and flex sharing in rows. Further cases
 * switch responsive branches, throttle renders to one per frame, tell page failures from other
 * failures, enable buttons from the action source and let registered components replace
 * placeholder cards. The last groups run layout-settling checks after show, resize or branch
 * changes, and build pages straight from the constructor where harness sizing is not wanted.
 */
#include "ui/page_harness.h"

#include "core/encoding.h"
#include "support/test_support.h"
#include "ui/page/action_button.h"
#include "ui/archive/archive_widget.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_metric.h"
#include "ui/page/page_components.h"
#include "ui/page/page_widgets.h"
#include "ui/scene/scene_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::PageHarness;
using test::parse;

// Builds expected text lists from UTF-8 literals, since most expected strings are Cyrillic.
QStringList texts(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

struct TextCase {
    const char* name;
    const char* node;
    QStringList shown;
};

// Each case builds a fresh page from the same harness and expects no failure and exactly the
// listed visible texts, in tree order.
void expectTexts(PageHarness& harness, const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = harness.page(parse(c.node));
        EXPECT_EQ(page->failure(), std::nullopt);
        EXPECT_EQ(page->visibleTexts(), c.shown);
    }
}

TEST(ScenarioPageTest, MetricShowsTitleValueUnitAndFreshness)
{
    PageHarness harness;
    // p is a real and text a string, so both numeric and textual values reach the metric.
    harness.setTags({{"p", 21.5}, {"text", "Открыт"}});
    // An empty or null unit adds nothing after the value. A missing tag shows "—" followed by the
    // unit plus the freshness note, unless showFreshness is false. The title is shown in its text
    // form and never evaluated as an expression.
    expectTexts(harness, {
        {"formatted value with unit",
         R"({"id":"m","type":"metric","props":{"title":"Давление","unit":"бар",
             "value":{"op":"format","args":[{"tag":"p"},2]}}})",
         texts({"Давление", "21.50 бар"})},
        {"text form of a real",
         R"({"id":"m","type":"metric","props":{"title":"P","value":{"tag":"p"}}})", texts({"P", "21.5"})},
        {"empty unit adds no blank",
         R"({"id":"m","type":"metric","props":{"title":"P","unit":"","value":{"tag":"text"}}})",
         texts({"P", "Открыт"})},
        {"null unit adds nothing",
         R"({"id":"m","type":"metric","props":{"title":"P","unit":null,"value":{"tag":"p"}}})",
         texts({"P", "21.5"})},
        {"missing tag shows the placeholder and the freshness line",
         R"({"id":"m","type":"metric","props":{"title":"T","unit":"°C","value":{"tag":"absent"}}})",
         texts({"T", "— °C", "Нет свежих данных"})},
        {"freshness line switched off",
         R"({"id":"m","type":"metric","props":{"title":"T","showFreshness":false,"value":{"tag":"absent"}}})",
         texts({"T", "—"})},
        {"title is literal, not evaluated",
         R"({"id":"m","type":"metric","props":{"title":{"tag":"p"},"value":1}})", texts({"{tag: p}", "1"})},
    });
}

TEST(ScenarioPageTest, MetricGoesStaleWhenItsTagAges)
{
    PageHarness harness;
    harness.setTags({{"p", 3}});
    auto page = harness.page(parse(R"({"id":"m","type":"metric","props":{"title":"P","value":{"tag":"p"}}})"));
    EXPECT_EQ(page->visibleTexts(), texts({"P", "3"}));
    // Just past five seconds without a new sample, the next render shows the placeholder and the
    // freshness note instead of the value.
    harness.clock.advance(5001);
    page->render();
    EXPECT_EQ(page->visibleTexts(), texts({"P", "—", "Нет свежих данных"}));
}

TEST(ScenarioPageTest, LabelTextAlignmentFontAndColour)
{
    PageHarness harness;
    harness.setTags({{"name", "Насос 1"}});
    struct Case {
        const char* name;
        const char* props;
        QString text;
        Qt::Alignment horizontal;
        int pixelSize;
        int weight;
        QRgb color;
    };
    // Colours are eight hex digits, alpha first, and lower case is accepted. A "#" prefix or seven
    // digits falls back to the default colour. Font sizes are capped at 16384, and a size given as
    // text falls back to 12.
    const Case cases[] = {
        {"defaults", R"({"text":"A"})", "A", Qt::AlignLeft, 12, 400, 0xFF91A6B7},
        {"evaluated text, right, bold, lower-case colour",
         R"({"text":{"tag":"name"},"align":"right","bold":true,"fontSize":20,"color":"ff00ff00"})", "Насос 1",
         Qt::AlignRight, 20, 700, 0xFF00FF00},
        {"colour from an expression",
         R"({"text":"A","color":{"op":"if","args":[true,"80FF0000","FF000000"]}})", "A", Qt::AlignLeft, 12, 400,
         0x80FF0000},
        {"colour with a number sign falls back", R"({"text":"A","color":"#FF00FF00"})", "A", Qt::AlignLeft, 12, 400,
         0xFF91A6B7},
        {"seven digits fall back", R"({"text":"A","color":"F00FF00"})", "A", Qt::AlignLeft, 12, 400, 0xFF91A6B7},
        {"null text shows nothing", R"({"text":{"tag":"absent"}})", "", Qt::AlignLeft, 12, 400, 0xFF91A6B7},
        {"non-text value shows its text form", R"({"text":[1,2.5,null]})", "[1, 2.5, null]", Qt::AlignLeft, 12, 400,
         0xFF91A6B7},
        {"font size far too big is limited", R"({"text":"A","fontSize":20000})", "A", Qt::AlignLeft, 16384, 400,
         0xFF91A6B7},
        {"font size as text falls back", R"({"text":"A","fontSize":"30"})", "A", Qt::AlignLeft, 12, 400, 0xFF91A6B7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps each props object into a label node with id "l".
        auto page = harness.page(parse(std::string(R"({"id":"l","type":"label","props":)") + c.props + "}"));
        // Node ids become object names, which is how the test finds widgets here and below.
        auto* label = dynamic_cast<PageText*>(page->findChild<QWidget*>("l"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.text);
        // Only the horizontal part of the alignment is compared; any vertical flags are ignored.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, c.horizontal);
        EXPECT_EQ(label->font().pixelSize(), c.pixelSize);
        EXPECT_EQ(label->font().weight(), c.weight);
        EXPECT_EQ(label->color().rgba(), c.color);
    }
}

TEST(ScenarioPageTest, WidthPropertyFixesTheWidthAndWrapsLabels)
{
    PageHarness harness;
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"wide","type":"label","props":{"text":"один два три четыре пять шесть семь восемь девять десять","width":null}},
        {"id":"narrow","type":"label","props":{"text":"x","width":90}},
        {"id":"gap","type":"spacer","props":{"width":40,"height":5}}]})"));
    auto* wide = dynamic_cast<PageText*>(page->findChild<QWidget*>("wide"));
    auto* narrow = dynamic_cast<PageText*>(page->findChild<QWidget*>("narrow"));
    // A width of 180 held as both minimum and maximum, together with word wrap, shows the default
    // fixed width is applied.
    EXPECT_EQ(wide->minimumWidth(), 180); // "width" present but not a number: the default
    EXPECT_EQ(wide->maximumWidth(), 180);
    EXPECT_TRUE(wide->wordWrap());
    EXPECT_EQ(narrow->maximumWidth(), 90);
    auto* gap = page->findChild<QWidget*>("gap");
    // A spacer's width and height become its maximum size.
    EXPECT_EQ(gap->maximumWidth(), 40);
    EXPECT_EQ(gap->maximumHeight(), 5);
}

TEST(ScenarioPageTest, PanelTitleOnlyWhenNotEmpty)
{
    PageHarness harness;
    // The panel title becomes a visible text only when it is not empty.
    expectTexts(harness, {
        {"titled", R"({"id":"p","type":"panel","props":{"title":"Котельная"},
                       "children":[{"id":"l","type":"label","props":{"text":"a"}}]})",
         texts({"Котельная", "a"})},
        {"empty title", R"({"id":"p","type":"panel","props":{"title":""},
                            "children":[{"id":"l","type":"label","props":{"text":"a"}}]})",
         texts({"a"})},
    });
    auto page = harness.page(parse(R"({"id":"p","type":"panel","props":{"color":"ff010203","radius":4}})"));
    auto* box = dynamic_cast<PageBox*>(page->findChild<QWidget*>("p"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->fill().rgba(), 0xFF010203u);
    // No border was given, so the default border colour is expected.
    EXPECT_EQ(box->border().rgba(), 0xFF23394Bu);
    EXPECT_EQ(box->radius(), 4);
}

TEST(ScenarioPageTest, DividerAndSpacerFill)
{
    PageHarness harness;
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"d","type":"divider","props":{"color":"ff112233"}},
        {"id":"plain","type":"spacer"},
        {"id":"filled","type":"spacer","props":{"color":"ff445566","height":-5}},
        {"id":"invalid","type":"spacer","props":{"color":"nope"}}]})"));
    auto* divider = dynamic_cast<PageRule*>(page->findChild<QWidget*>("d"));
    // A divider reserves 16 px of height and takes its colour from props.
    EXPECT_EQ(divider->maximumHeight(), 16);
    EXPECT_EQ(divider->color().rgba(), 0xFF112233u);
    auto box = [&](const char* id) { return dynamic_cast<PageBox*>(page->findChild<QWidget*>(id)); };
    EXPECT_EQ(box("plain")->fill().alpha(), 0);
    // A spacer without props is transparent and 12 px high.
    EXPECT_EQ(box("plain")->maximumHeight(), 12);
    EXPECT_EQ(box("filled")->fill().rgba(), 0xFF445566u);
    // A negative height gives a maximum height of 0.
    EXPECT_EQ(box("filled")->maximumHeight(), 0);
    // An unparsable colour leaves the spacer transparent rather than failing the page.
    EXPECT_EQ(box("invalid")->fill().alpha(), 0);
}

// What a tooltip shows, as the tooltip label renders it.
QString shownToolTip(const QWidget* widget)
{
    // The widget's tooltip is parsed as HTML and read back as plain text, so an escaped value
    // compares equal to the raw tag text.
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText();
}

TEST(ScenarioPageTest, TooltipsOnNodesAndWrappers)
{
    PageHarness harness;
    harness.setTags({{"t", 7}});
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"l","type":"label","props":{"text":"a","tooltip":{"tag":"t"}}},
        {"id":"w","type":"tooltip","props":{"message":"Подсказка"},
         "children":[{"id":"inner","type":"label","props":{"text":"b"}}]}]})"));
    // The tooltip prop is evaluated, so tag t shows as "7". A "tooltip" wrapper node adds its
    // message to itself and no visible text.
    EXPECT_EQ(shownToolTip(page->findChild<QWidget*>("l")), "7");
    EXPECT_EQ(shownToolTip(page->findChild<QWidget*>("w")), "Подсказка");
    EXPECT_EQ(page->visibleTexts(), texts({"a", "b"}));
    // A tag value that looks like markup is shown as written.
    harness.setTags({{"t", "<b>8</b> & <img src=\"x.png\">"}});
    EXPECT_EQ(shownToolTip(page->findChild<QWidget*>("l")), "<b>8</b> & <img src=\"x.png\">");
}

// The viewport is the window's view: a page below a header still sees the
// whole window.
TEST(ScenarioPageTest, ViewportVariablesAreTheWindowSize)
{
    PageHarness harness;
    harness.variables = {{"site", "Север"}};
    // A 60 px header sits above the page, so the page is only 480 px tall in the 640 × 540 window,
    // yet the viewport variables report 640 and 540.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget;
    header->setFixedHeight(60);
    column->addWidget(header);
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"w","type":"label","props":{"text":{"var":"viewport.width"}}},
        {"id":"h","type":"label","props":{"text":{"var":"viewport.height"}}},
        {"id":"s","type":"label","props":{"text":{"var":"site"}}}]})"));
    column->addWidget(page.get());
    window.resize(640, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The variables follow the window only after it is exposed and laid out, so the test polls for
    // up to two seconds. The numbers show with one decimal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->visibleTexts() == texts({"640.0", "540.0", "Север"}); }, 2000))
        << page->visibleTexts().join(", ").toStdString();
    EXPECT_EQ(page->height(), 480);

    window.resize(700, 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->visibleTexts() == texts({"700.0", "500.0", "Север"}); }, 2000))
        << page->visibleTexts().join(", ").toStdString();
}

TEST(ScenarioPageTest, RowFlexSharesTheRemainingWidth)
{
    PageHarness harness;
    // At 532 wide the row gets 500 after a 16 px margin on each side. The fixed spacer takes its
    // 100, and its text flex "2" is ignored. Flex 0 counts as 1 and 3.9 is cut to 3, so the
    // remaining 400 splits 100 : 300.
    auto page = harness.page(parse(R"({"id":"r","type":"row","props":{"spacing":0},"children":[
        {"id":"one","type":"spacer","props":{"flex":0}},
        {"id":"three","type":"spacer","props":{"flex":3.9}},
        {"id":"fixed","type":"spacer","props":{"flex":"2","width":100}}]})"),
                             QSize(532, 400));
    page->show();
    QCoreApplication::processEvents();
    // 500 wide: 100 for the fixed spacer, the rest split 1 : 3.
    EXPECT_EQ(page->findChild<QWidget*>("one")->width(), 100);
    EXPECT_EQ(page->findChild<QWidget*>("three")->width(), 300);
    EXPECT_EQ(page->findChild<QWidget*>("fixed")->width(), 100);
    auto* layout = qobject_cast<QHBoxLayout*>(page->findChild<QWidget*>("r")->layout());
    EXPECT_EQ(layout->stretch(1), 3);
}

TEST(ScenarioPageTest, RowFlexIsLimitedToOneHundred)
{
    PageHarness harness;
    // Flex 250 is capped at 100. Flex −4 is raised to 1, the same floor that flex 0 gets.
    auto page = harness.page(parse(R"({"id":"r","type":"row","children":[
        {"id":"a","type":"spacer","props":{"flex":250}},{"id":"b","type":"spacer","props":{"flex":-4}}]})"));
    auto* layout = qobject_cast<QHBoxLayout*>(page->findChild<QWidget*>("r")->layout());
    EXPECT_EQ(layout->stretch(0), 100);
    EXPECT_EQ(layout->stretch(1), 1);
}

// The first child is built when the offered width is at least the breakpoint, the second
// otherwise.
constexpr const char* kResponsive = R"({"id":"resp","type":"responsive","props":{"breakpoint":500},"children":[
    {"id":"wideBranch","type":"label","props":{"text":"широко"}},
    {"id":"narrowBranch","type":"label","props":{"text":"узко"}}]})";

TEST(ScenarioPageTest, ResponsiveBranchAtTheBreakpointIsWide)
{
    PageHarness harness;
    struct Case {
        int pageWidth;
        const char* shown;
    };
    // The page offers its width less a margin of 16 on each side.
    for (const Case& c : {Case{532, "широко"}, Case{531, "узко"}, Case{1200, "широко"}}) {
        SCOPED_TRACE(c.pageWidth);
        auto page = harness.page(parse(kResponsive), QSize(c.pageWidth, 300));
        EXPECT_EQ(page->visibleTexts(), texts({c.shown}));
    }
}

TEST(ScenarioPageTest, ResponsiveBranchChangesOnlyWhenTheWidthCrossesTheBreakpoint)
{
    PageHarness harness;
    auto page = harness.page(parse(kResponsive), QSize(600, 300));
    page->show();
    QCoreApplication::processEvents();
    QPointer<QWidget> wide = page->findChild<QWidget*>("wideBranch");
    ASSERT_TRUE(wide);

    // 560 leaves 528, still at or above 500, so the existing wide widget must be kept rather than
    // rebuilt.
    page->resize(560, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->findChild<QWidget*>("wideBranch"), wide.data());

    // 400 leaves 368, below the breakpoint. The old branch is removed by deferred deletion, so
    // posted DeferredDelete events are flushed before the QPointer is checked.
    page->resize(400, 300);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wide.isNull());
    EXPECT_EQ(page->visibleTexts(), texts({"узко"}));
}

TEST(ScenarioPageTest, TagUpdatesKeepEveryWidget)
{
    PageHarness harness;
    harness.setTags({{"a", 1}, {"b", 2}});
    auto page = harness.page(parse(R"({"id":"g","type":"grid","children":[
        {"id":"ma","type":"metric","props":{"title":"A","value":{"tag":"a"}}},
        {"id":"mb","type":"metric","props":{"title":"B","value":{"tag":"b"},"valueColor":"ff00ff00"}},
        {"id":"btn","type":"button","props":{"action":"go","text":{"tag":"a"}}}]})"));
    // Snapshot of every child widget, compared after the update to show values change in place
    // without rebuilding.
    const QList<QWidget*> before = page->findChildren<QWidget*>();
    int renders = 0;
    QObject::connect(page.get(), &ScenarioPage::rendered, [&] { ++renders; });

    // Two tag changes in one setTags call lead to a single render.
    harness.setTags({{"a", 10}, {"b", 20}});

    EXPECT_EQ(renders, 1);
    // The button text also follows tag a, hence the final "10".
    EXPECT_EQ(page->visibleTexts(), texts({"A", "10", "B", "20", "10"}));
    EXPECT_EQ(page->findChildren<QWidget*>(), before);
}

TEST(ScenarioPageTest, FormatErrorReplacesThePageUntilItGoesAway)
{
    PageHarness harness;
    harness.setTags({{"bad", false}});
    // The faulty branch is only evaluated while the tag "bad" is true.
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"l","type":"label","props":{"text":{"op":"if","args":[{"tag":"bad"},
            {"op":"format","args":[1,9]},"ok"]}}}]})"));
    EXPECT_EQ(page->visibleTexts(), texts({"ok"}));

    harness.setTags({{"bad", true}});
    // A page error replaces all content with its message.
    EXPECT_EQ(page->failure(), QString("Ошибка страницы: Invalid precision"));
    EXPECT_EQ(page->visibleTexts(), texts({"Ошибка страницы: Invalid precision"}));

    harness.setTags({{"bad", false}});
    // This change comes within a frame of the failing render, so the recovery is waited for rather
    // than expected at once.
    ASSERT_TRUE(test::awaitRender(*page));
    EXPECT_EQ(page->failure(), std::nullopt);
    EXPECT_EQ(page->visibleTexts(), texts({"ok"}));
}

TEST(ScenarioPageTest, ABurstOfTagChangesRendersAtOnceAndThenOncePerFrame)
{
    PageHarness harness;
    harness.setTags({{"a", 0}});
    auto page = harness.page(parse(R"({"id":"m","type":"metric","props":{"title":"A","value":{"tag":"a"}}})"));
    int renders = 0;
    QObject::connect(page.get(), &ScenarioPage::rendered, [&] { ++renders; });

    // After a quiet period the first change renders immediately. Later changes within the same
    // frame are merged into one render at the next frame, which shows only the last values.
    harness.setTags({{"a", 1}});
    EXPECT_EQ(renders, 1) << "the first change shows at once";
    for (int value = 2; value <= 50; ++value)
        harness.setTags({{"a", value}});
    EXPECT_EQ(renders, 1) << "the rest of the burst waits for the frame";

    ASSERT_TRUE(test::awaitRender(*page));
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(page->visibleTexts(), texts({"A", "50"})) << "the frame shows the latest values";
    // A quiet frame lets the next change through at once again.
    EXPECT_FALSE(test::awaitRender(*page, 5 * ScenarioPage::kFrameMs));
    harness.setTags({{"a", 51}});
    EXPECT_EQ(renders, 3);
}

TEST(ScenarioPageTest, FailuresOutsideTheTreeAreNotPageErrors)
{
    PageHarness harness;
    struct Case {
        const char* name;
        const char* root;
        bool failingVariables;
    };
    // These failures arise while building the tree or reading scenario variables, not while
    // evaluating node props. Each must be reported without the page-error prefix.
    const Case cases[] = {
        {"child that is not an object", R"({"id":"c","type":"column","children":[5]})", false},
        {"scene without a declared asset", R"({"id":"s","type":"scene","props":{"asset":"nope"}})", false},
        {"scenario variables fail", R"({"id":"l","type":"label","props":{"text":"a"}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness local;
        std::unique_ptr<ScenarioPage> page;
        if (c.failingVariables) {
            // The variables callback takes a time stamp and throws here, standing for variables
            // that cannot be computed.
            page = std::make_unique<ScenarioPage>(
                ScenarioPageKey{}, json::object{{"root", parse(c.root)}}, json::object{}, local.tags, nullptr, nullptr,
                [](int64_t) -> json::object { throw FormatError("Expression budget exceeded"); }, local.clock);
        } else {
            page = local.page(parse(c.root));
        }
        ASSERT_TRUE(page->failure());
        EXPECT_FALSE(page->failure()->startsWith("Ошибка страницы"));
    }
}

TEST(ScenarioPageTest, ButtonsFollowTheirSourceAndElement)
{
    PageHarness harness;
    // Only action "go" is reported as runnable.
    harness.source.runnable = {"go"};
    auto page = harness.page(parse(R"({"id":"r","type":"row","children":[
        {"id":"go","type":"button","props":{"action":"go","text":"Пуск"}},
        {"id":"off","type":"button","props":{"action":"go","text":"Стоп","enabled":false}},
        {"id":"other","type":"button","props":{"action":"other","text":"Другое"}}]})"));
    auto button = [&](const char* id) { return page->findChild<ActionButton*>(id); };
    // A button is enabled only when its action is runnable and its own "enabled" prop allows it.
    EXPECT_TRUE(button("go")->isEnabled());
    EXPECT_FALSE(button("off")->isEnabled());
    EXPECT_FALSE(button("other")->isEnabled());
    EXPECT_EQ(page->visibleTexts(), texts({"Пуск", "Стоп", "Другое"}));

    // The source is asked again on every rendering.
    harness.source.runnable.clear();
    // Clearing the runnable set and rendering again disables "go", so availability is read at
    // every render.
    page->render();
    EXPECT_FALSE(button("go")->isEnabled());

    PageHarness noSource;
    // With a null action source no button can be enabled.
    auto lonely = std::make_unique<ScenarioPage>(
        ScenarioPageKey{}, json::object{{"root", parse(R"({"id":"b","type":"button","props":{"action":"go"}})")}},
        json::object{}, noSource.tags, nullptr, nullptr, VariableValues{}, noSource.clock);
    EXPECT_FALSE(lonely->findChild<ActionButton*>("b")->isEnabled());
}

TEST(ScenarioPageTest, ScenesScrollBelowTheirMinimumWidth)
{
    PageHarness harness;
    // The scene asset carries fixture data encoded in base64.
    harness.assets = {{"plant", json::object{{"mime", "application/vnd.korvela.scene+json"},
                                             {"data", base64Encode(test::readFixture("drawing/minimal.json"))},
                                             {"sha256", "00"}}}};
    auto page = harness.page(parse(R"({"id":"s","type":"scene","props":{"asset":"plant","height":200,"minWidth":900,
                                       "entryPoint":"main","arguments":[]}})"),
                             QSize(800, 600));
    // minWidth 900 exceeds the space an 800 px page offers, so a horizontal scrolling hint is
    // shown.
    EXPECT_EQ(page->visibleTexts(), texts({"↔ Схему можно прокручивать по горизонтали"}));
    page->show();
    QCoreApplication::processEvents();
    auto* area = page->findChild<QWidget*>("s")->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    // Inside the scroll area the scene keeps its minimum width and declared height. The area is
    // taller by the horizontal scroll bar.
    EXPECT_EQ(area->widget()->width(), 900);
    EXPECT_EQ(area->widget()->height(), 200);
    EXPECT_GT(area->height(), 200); // the scene and the scroll bar below it
    QPointer<QWidget> scene = area->widget();

    // At 1000 px wide, 968 fits 900, so the hint goes and the same scene widget stays at 200 px
    // high.
    page->resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->visibleTexts(), QStringList());
    EXPECT_TRUE(scene);
    EXPECT_EQ(scene->height(), 200);
}

TEST(ScenarioPageTest, RegisteredComponentsReplaceTheCards)
{
    PageHarness harness;
    // The two number tags are declared out of order so the test can see the offered list get
    // sorted.
    harness.tags.setTagType("zeta", "number");
    harness.tags.setTagType("alpha", "number");
    harness.assets = {{"plant", json::object{{"mime", "application/vnd.korvela.scene+json"}}}};
    std::vector<std::vector<std::string>> offered;
    int sceneRenders = 0;

    struct SceneProbe : QLabel, PageComponent {
        int* renders;
        explicit SceneProbe(int* counter) : QLabel("scene"), renders(counter) {}
        void pageRendered(const PageComponentRequest&) override { ++*renders; }
    };
    PageComponents::registerFactory("scene", [&](const PageComponentRequest& request) -> QWidget* {
        // The scene factory receives the declared asset object itself.
        EXPECT_TRUE(request.asset && *request.asset == harness.assets.at("plant").get_object());
        return new SceneProbe(&sceneRenders);
    });
    PageComponents::registerFactory("archive", [&](const PageComponentRequest& request) -> QWidget* {
        offered.push_back(request.tags);
        return new QLabel("archive");
    });
    // Without a factory an element shows the card naming its mode.
    PageComponents::registerFactory("journal", {});
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"a1","type":"archive"},
        {"id":"a2","type":"archive","props":{"tags":["b","a"]}},
        {"id":"j","type":"journal"},
        {"id":"s","type":"scene","props":{"asset":"plant"}}]})"));
    // The page's components already exist here, so these registrations do not replace the probes
    // in this page; the checks below still see the probes.
    registerSceneComponent();
    registerArchiveComponent();

    EXPECT_EQ(page->visibleTexts(), texts({"archive", "archive", "Журнал", "scene"}));
    ASSERT_EQ(offered.size(), 2u);
    // An archive without tags is offered the number-typed tags sorted by name. One with a "tags"
    // prop gets them in the given order.
    EXPECT_EQ(offered[0], (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(offered[1], (std::vector<std::string>{"b", "a"}));
    const int before = sceneRenders;
    // Even an empty tag update causes one render, which reaches the scene component once.
    harness.setTags({});
    EXPECT_EQ(sceneRenders, before + 1);
}

TEST(ScenarioPageTest, ScrollWrapperShowsItsChild)
{
    PageHarness harness;
    auto page = harness.page(parse(R"({"id":"s","type":"scroll","props":{"axis":"horizontal"},
        "children":[{"id":"l","type":"label","props":{"text":"длинная строка"}}]})"));
    EXPECT_EQ(page->visibleTexts(), texts({"длинная строка"}));
    // Horizontal scrolling lets the label keep one line.
    EXPECT_FALSE(dynamic_cast<PageText*>(page->findChild<QWidget*>("l"))->wordWrap());
}

} // namespace
} // namespace korvela

namespace korvela {
namespace {

// Lets layout requests, which travel up one level per event pass, reach the page.
void settle()
{
    // Six passes let requests from the deepest nodes reach the page.
    for (int pass = 0; pass < 6; ++pass)
        QCoreApplication::processEvents();
}

// Every laid-out widget and painted item of the page's tree is as tall as
// its content asks.
void expectSettledGeometry(const ScenarioPage& page)
{
    // Widgets without an object name, internal ones named with the "page" prefix, hidden ones and
    // those without height-for-width are skipped. Each other widget's height must equal its height
    // for its current width.
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith("page") || !widget->isVisible() ||
            !widget->hasHeightForWidth())
            continue;
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->height(), widget->heightForWidth(widget->width()));
    }
    // Painted items on visible canvases must all be laid out, with the same height-for-width check
    // where it applies.
    for (const PageCanvas* canvas : page.findChildren<PageCanvas*>()) {
        if (!canvas->isVisible())
            continue;
        for (const PageItem* item : canvas->items()) {
            SCOPED_TRACE(item->id());
            ASSERT_TRUE(item->laidOut());
            if (item->hasHeightForWidth())
                EXPECT_EQ(item->geometry().height(), item->heightForWidth(item->geometry().width()));
        }
    }
}

// Two panels in a grid with 220 px cells. Tag c is never set in these tests, so m3 shows its stale
// form with the extra note line.
constexpr const char* kPanels = R"({"id":"g","type":"grid","props":{"cellWidth":220},"children":[
    {"id":"p1","type":"panel","props":{"title":"Резервуар","spacing":8},"children":[
        {"id":"m1","type":"metric","props":{"title":"Уровень","value":{"tag":"a"},"unit":"%"}},
        {"id":"m2","type":"metric","props":{"title":"Температура","value":{"tag":"b"},"unit":"°C"}}]},
    {"id":"p2","type":"panel","props":{"title":"Подача"},"children":[
        {"id":"m3","type":"metric","props":{"title":"Расход","value":{"tag":"c"}}},
        {"id":"l3","type":"label","props":{"text":"Расход в норме"}}]}]})";

TEST(ScenarioPageTest, PageBuiltHiddenIsLaidOutWhenShown)
{
    PageHarness harness;
    harness.setTags({{"a", 63.25}, {"b", 41.5}});
    // Built at one size while hidden, shown at another, as a window does.
    ScenarioPage page(ScenarioPageKey{}, json::object{{"root", parse(kPanels)}}, json::object{}, harness.tags, nullptr,
                      nullptr, VariableValues{}, harness.clock);
    page.resize(900, 700);
    page.show();
    settle();
    expectSettledGeometry(page);
}

TEST(ScenarioPageTest, NewBranchIsLaidOutWhenPlaced)
{
    PageHarness harness;
    harness.setTags({{"a", 1}});
    const std::string root = std::string(R"({"id":"r","type":"responsive","props":{"breakpoint":1000},"children":[
        {"id":"wide","type":"label","props":{"text":"широко"}},)") + kPanels + "]}";
    // Shown at 1100 the page builds the wide label. Shrinking to 800 builds the panels branch
    // after the page is visible, and that branch must still settle fully.
    auto page = harness.page(parse(root), QSize(1100, 700));
    page->show();
    settle();
    page->resize(800, 700);
    settle();
    ASSERT_NE(page->findChild<QWidget*>("p1"), nullptr);
    expectSettledGeometry(*page);
}

TEST(ScenarioPageTest, LongerValueWidensItsText)
{
    PageHarness harness;
    harness.setTags({{"a", 1}});
    auto page = harness.page(parse(R"({"id":"r","type":"row","children":[
        {"id":"m","type":"metric","props":{"title":"A","value":{"tag":"a"}}}]})"));
    page->show();
    settle();
    // The metric is a painted item, read through the test helper rather than as a widget.
    const int narrow = test::pageItem(*page, "m")->geometry().width();
    harness.setTags({{"a", 123456789}});
    settle();
    EXPECT_GT(test::pageItem(*page, "m")->geometry().width(), narrow);
}

} // namespace
} // namespace korvela

namespace korvela {
namespace {

TEST(ScenarioPageTest, UnsizedPageBuildsTheWideBranchOnly)
{
    PageHarness harness;
    QWidget window;
    // A page with a parent window that is never sized or shown has no width to compare with the
    // breakpoint. It builds the wide branch and never creates the narrow one.
    ScenarioPage page(ScenarioPageKey{}, json::object{{"root", parse(kResponsive)}}, json::object{}, harness.tags,
                      nullptr, nullptr, VariableValues{}, harness.clock, &window);
    EXPECT_EQ(page.visibleTexts(), texts({"широко"}));
    EXPECT_EQ(page.findChild<QWidget*>("narrowBranch"), nullptr);
}

} // namespace
} // namespace korvela
