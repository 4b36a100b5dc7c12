// The archive viewer on the window's thread, against a real historian:
// - a page of 100 rows shown (query, list, chart, layout and paint), first
//   and next page, with the longest stall of the window thread while it runs;
// - a 16 MiB record (compact JSON, not one line break) fetched part by part
//   and opened in "Полная запись", with the longest stall and the time from
//   pressing "Полностью" to the painted dialog.
// References from the same run: laying out the same 100 rows' texts once
// (what any painted list pays), decoding the 16 MiB record into text once
// (what any viewer pays), and a 1 ms ticker on an idle thread for as long as
// each case ran (the machine's own scheduling gaps).
#include "runtime/engine/data_source.h"
#include "runtime/history/historian.h"
#include "runtime/tags/tag_store.h"
#include "support/offscreen_main.h"
#include "support/ui_stall.h"
#include "ui/archive/archive_widget.h"
#include "ui/archive/record_text_view.h"
#include "ui/base/theme.h"
#include "historian_source.h"

#include <QCoroTask>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextLayout>
#include <benchmark/benchmark.h>

using namespace korvela;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr size_t kRecordBytes = 16 * 1024 * 1024;

// A value of the length a scenario's text tag or a small JSON reading has.
std::string readingOf(int i)
{
    return R"({"value":)" + std::to_string(i) + R"(,"unit":"м³/ч","note":"плановая проверка насоса P-101, смена )"
        + std::to_string(i % 3 + 1) + R"("})";
}

// Compact JSON of 16 MiB: what a large structured reading looks like.
std::string largeRecord()
{
    std::string text = "[";
    for (int i = 0; text.size() < kRecordBytes - 4096; ++i)
        text += readingOf(i) + ",";
    text.back() = ']';
    return text;
}

// A historian holding 1,000 readings of "reading" and one 16 MiB "record",
// and the archive viewer on a page of the station's size.
struct ArchivePage {
    QTemporaryDir directory;
    ManualClock clock{kNow - 3'600'000};
    std::unique_ptr<Historian> historian;
    std::unique_ptr<test::HistorianSource> source;
    QScrollArea page;
    ArchiveWidget* viewer = nullptr;

    ArchivePage()
    {
        theme::applyToApplication();
        HistorianSettings settings;
        settings.sqlitePath = directory.filePath("history.sqlite").toStdString();
        historian = std::make_unique<Historian>(settings, clock);
        historian->configure(json::parse(R"({"reading":{"type":"string"},"record":{}})").as_object());
        TagStore tags{clock};
        for (int i = 0; i < 1000; ++i) {
            clock.advance(1000);
            tags.setSample("reading", TagSample{json::value(readingOf(i)), clock.nowMs(), "good", ""});
            historian->observe(tags);
        }
        tags.setSample("record", TagSample{json::parse(largeRecord()), clock.nowMs(), "good", ""});
        historian->observe(tags);
        QCoro::waitFor(historian->flush());
        clock.set(kNow);

        source = std::make_unique<test::HistorianSource>(*historian);
        viewer = new ArchiveWidget(source.get(), true, {"reading", "record"}, clock);
        page.setWidgetResizable(true);
        page.setWidget(viewer);
        page.resize(1280, 800);
        page.show();
        QCoreApplication::processEvents();
    }

    // Waits for the work and for the window to be painted after it.
    template <typename Work>
    void shown(Work work)
    {
        work();
        QCoreApplication::processEvents();
        page.repaint();
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->repaint();
    }
};

// The longest gap of an idle 1 ms ticker over `durationMs`.
double idleStallMs(int durationMs)
{
    return bench::longestStallMs([durationMs] {
        QEventLoop idle;
        QTimer::singleShot(durationMs, &idle, &QEventLoop::quit);
        idle.exec();
    });
}

void BM_ArchivePage_LongestStall(benchmark::State& state)
{
    ArchivePage archive;
    double longestMs = 0;
    double idleMs = 0;
    size_t rows = 0;
    for (auto _ : state) {
        QElapsedTimer running;
        running.start();
        // The first iteration shows the list for the first time (its first
        // layout and polish included).
        longestMs = std::max(longestMs, bench::longestStallMs([&] {
            archive.shown([&] { QCoro::waitFor(archive.viewer->load()); });
            archive.shown([&] { QCoro::waitFor(archive.viewer->load(true)); });
        }));
        state.PauseTiming();
        rows = archive.viewer->result()->at("rows").as_array().size();
        idleMs = std::max(idleMs, idleStallMs(static_cast<int>(running.elapsed())));
        state.ResumeTiming();
    }
    if (rows != 100)
        state.SkipWithError("the page did not hold 100 rows");
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["idle_stall_ms"] = idleMs;
}
BENCHMARK(BM_ArchivePage_LongestStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Reference: the same 100 rows' texts, each laid out once in lines at the
// list's width.
void BM_LayOutHundredRowTexts(benchmark::State& state)
{
    ArchivePage archive;
    QCoro::waitFor(archive.viewer->load());
    std::vector<QString> texts;
    for (const json::value& row : archive.viewer->result()->at("rows").as_array()) {
        texts.push_back(QString::fromStdString(std::string(row.at("value_json").as_string())) + " · good");
        texts.push_back(QStringLiteral("2023-11-14 22:13:20\u2028reading"));
    }
    const QFont font = archive.viewer->font();
    for (auto _ : state) {
        qreal height = 0;
        for (const QString& text : texts) {
            QTextLayout layout(text, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(1100);
                line.setPosition(QPointF(0, height));
                height += line.height();
            }
            layout.endLayout();
        }
        benchmark::DoNotOptimize(height);
    }
}
BENCHMARK(BM_LayOutHundredRowTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LongRecord_Open(benchmark::State& state)
{
    ArchivePage archive;
    archive.viewer->selectTag("record");
    QCoro::waitFor(archive.viewer->load());
    const json::object reference =
        archive.viewer->result()->at("rows").as_array().at(0).at("detailRef").as_object();
    double longestMs = 0;
    double idleMs = 0;
    double openMs = 0;
    qsizetype shownCharacters = 0;
    for (auto _ : state) {
        QElapsedTimer opening;
        opening.start();
        longestMs = std::max(longestMs, bench::longestStallMs([&] {
            archive.shown([&] { QCoro::waitFor(archive.viewer->detail(reference)); });
        }));
        openMs = std::max(openMs, static_cast<double>(opening.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            state.SkipWithError(archive.viewer->error().value_or("no dialog").c_str());
            break;
        }
        shownCharacters = dialog->findChild<RecordTextView*>()->text().size();
        dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idleMs = std::max(idleMs, idleStallMs(static_cast<int>(opening.elapsed())));
        state.ResumeTiming();
    }
    state.counters["record_MiB"] = static_cast<double>(shownCharacters) / (1024.0 * 1024.0);
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["idle_stall_ms"] = idleMs;
    state.counters["slowest_open_ms"] = openMs;
}
BENCHMARK(BM_LongRecord_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reference: the record's bytes decoded into text once.
void BM_DecodeLongRecord(benchmark::State& state)
{
    const std::string record = largeRecord();
    for (auto _ : state) {
        const QString text = QString::fromUtf8(record.data(), static_cast<qsizetype>(record.size()));
        benchmark::DoNotOptimize(text.constData());
    }
}
BENCHMARK(BM_DecodeLongRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter({{"BM_ArchivePage_LongestStall", "BM_LayOutHundredRowTexts"},
                                   {"BM_LongRecord_Open", "BM_DecodeLongRecord"}});
    return bench::runOffscreen(argc, argv, reporter);
}
