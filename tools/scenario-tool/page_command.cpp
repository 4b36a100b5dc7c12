// scenario-tool page: renders one page of a package offscreen with the
// station's own page renderer, over a tag snapshot and a fixed instant.
#include "command.h"

#include "core/errors.h"
#include "runtime/tags/tag_store.h"
#include "runtime/tags/timeline.h"
#include "scenario/expression.h"
#include "scenario/package.h"
#include "ui/page/scenario_page.h"

#include <QApplication>
#include <QPixmap>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

namespace korvela::tool {
namespace {

// Usage text handed to the command registration below; it documents --texts, which the
// registration lists as a flag rather than as an option that takes a value.
const char* const kUsage =
    "использование: scenario-tool page PACKAGE --page ID [--role client|server] [--tags FILE]\n"
    "                          [--now MS] [--size WxH] [--out FILE.png] [--texts]\n"
    "\n"
    "Открывает PACKAGE так же, как станция, и отрисовывает страницу ID роли вне\n"
    "экрана отрисовщиком страниц станции. Для пакета, который не открывается,\n"
    "отказ станции печатается последней строкой стандартного потока ошибок (код\n"
    "выхода 1); страница с ошибкой отрисовки всё равно отрисовывается\n"
    "(\"Ошибка страницы: ...\").\n"
    "\n"
    "  --page ID     идентификатор страницы, одной из страниц роли\n"
    "  --role ROLE   client (по умолчанию) или server\n"
    "  --tags FILE   снимок тегов: {имя: {\"value\", \"observedAt\", \"quality\", \"origin\"}}\n"
    "  --now MS      момент отрисовки в миллисекундах от начала эпохи\n"
    "                (по умолчанию сейчас)\n"
    "  --size WxH    размер окна (по умолчанию 1280x800)\n"
    "  --out FILE    записать отрисованную страницу в PNG\n"
    "  --texts       напечатать каждый видимый текст страницы, по одному в строке,\n"
    "                в порядке дерева виджетов\n";

// More than the deepest widget tree a page may have (41 levels).
constexpr int kSettlePasses = 64;

// The match is exact and case-sensitive, so "Client" or an empty value throws UsageError rather
// than falling back to client.
NodeRole parseRole(const std::string& text)
{
    if (text == "client")
        return NodeRole::client;
    if (text == "server")
        return NodeRole::server;
    throw UsageError("--role must be client or server");
}

// The tag types and freshness limits the engine derives from the scenario.
void configureTags(TagStore& tags, const json::object& scenario)
{
    // A scenario with no "tags" member, or one that is not an object, leaves the store
    // unconfigured without throwing.
    const json::value* declarations = scenario.if_contains("tags");
    if (!declarations || !declarations->is_object())
        return;
    for (const auto& [name, declaration] : declarations->get_object()) {
        // A declaration that is not an object yields neither type nor freshness, so the tag gets
        // no type set but still receives the default freshness below.
        const json::value* type = declaration.is_object() ? declaration.get_object().if_contains("type") : nullptr;
        const json::value* freshness =
            declaration.is_object() ? declaration.get_object().if_contains("freshnessMs") : nullptr;
        if (type && type->is_string())
            tags.setTagType(name, type->get_string());
        // Freshness is set for every declared tag. A fractional freshnessMs is truncated toward
        // zero, so 1500.9 becomes 1500 and -0.5 becomes 0. A missing or non-numeric value uses
        // TagStore::kDefaultFreshnessMs.
        tags.setFreshness(name, freshness && freshness->is_number()
                                    ? static_cast<int64_t>(std::trunc(freshness->to_number<double>()))
                                    : TagStore::kDefaultFreshnessMs);
    }
}

// Scans the role's pages in order and returns a copy of the first one whose string pageId equals
// the requested id, so later duplicates are never reached. Entries without a string pageId are
// skipped.
json::object findPage(const ScenarioPackage& package, NodeRole role, const std::string& pageId)
{
    for (const json::value& page : package.pages(role))
        if (const json::value* id = page.as_object().if_contains("pageId"); id && id->is_string() && id->get_string() == pageId)
            return page.as_object();
    // The message names the role, so a wrong --role can be told apart from a wrong --page.
    throw UsageError("the " + std::string(nodeRoleName(role)) + " role has no page " + pageId);
}

// Yields an empty string when the key is absent or not a string, so the page key can still be
// built.
std::string manifestText(const ScenarioPackage& package, std::string_view key)
{
    const json::value* value = package.manifest().if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The station's dark surface behind the page.
void applyStationColours(QWidget& page)
{
    // Starts from the widget's current palette, so roles not set here keep their values.
    // setAutoFillBackground below makes the Window colour actually fill the page's background.
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(0xFF101B25));
    palette.setColor(QPalette::Base, QColor::fromRgba(0xFF101B25));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    // darker(160) divides the colour's brightness by 1.6 to give the button background.
    palette.setColor(QPalette::Button, QColor::fromRgba(0xFF54BBCD).darker(160));
    page.setPalette(palette);
    page.setAutoFillBackground(true);
}

int run(const Arguments& arguments)
{
    arguments.allowOnly({"page", "role", "tags", "now", "size", "out"});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one PACKAGE");
    const std::string pageId = arguments.required("page");
    const NodeRole role = parseRole(arguments.option("role").value_or("client"));
    const ImageSize dimensions = parseImageSize(arguments.option("size").value_or("1280x800"), "1280x800");
    const QSize size(dimensions.width, dimensions.height);
    // --now must be a whole number that parseWholeNumber accepts between 0 and
    // TagStore::kObservedAtLimitMs. When it is absent, the clock below starts at the system time.
    const std::optional<int64_t> now =
        arguments.option("now")
            ? std::optional(parseWholeNumber(*arguments.option("now"), 0, TagStore::kObservedAtLimitMs, "--now"))
            : std::nullopt;

    // The package is opened and the page looked up before the toolkit check. Package refusals and
    // unknown page ids are therefore still reported by a build that has no QApplication.
    const ScenarioPackage package = ScenarioPackage::openNow(packageFileBytes(arguments.positional().front()));
    json::object page = findPage(package, role, pageId);
    // qobject_cast yields null when the running application object is not a QApplication, and
    // widgets cannot be shown without one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw UsageError("rendering a page needs the widget toolkit, which this build of the tool does not start");

    // The tag store, the timelines and the page are all given this one clock, so every part of the
    // rendering reads the same instant.
    ManualClock clock(now.value_or(SystemClock::instance().nowMs()));
    TagStore tags(clock);
    // Declarations are applied before the snapshot file is loaded, so the store already holds each
    // tag's type and freshness when the values arrive.
    configureTags(tags, package.scenario());
    if (const auto file = arguments.option("tags"))
        loadTagSnapshotFile(tags, *file);
    TimelineSet timelines(tags);
    const json::value* animations = package.scenario().if_contains("animations");
    // Missing or non-object animations configure an empty set instead of failing.
    timelines.configure(animations && animations->is_object() ? animations->get_object() : json::object());
    timelines.accept(clock.nowMs());

    const json::value* assets = package.scenario().if_contains("assets");
    // The lambda below captures this pointer and the locals by reference. They are declared before
    // view and so outlive it, because locals are destroyed in reverse order.
    const json::object* scenario = &package.scenario();
    // The variables callback recomputes the scenario variables from the current tags and timeline
    // values at whatever nowMs the page passes in.
    ScenarioPage view(
        ScenarioPageKey{pageId, package.companyId(), manifestText(package, "scenarioId"), package.version(), role, 0},
        std::move(page), assets && assets->is_object() ? assets->get_object() : json::object(), tags, nullptr, nullptr,
        [&](int64_t nowMs) { return scenarioVariables(scenario, tags, timelines.values(nowMs), nowMs); }, clock);
    applyStationColours(view);
    view.resize(size);
    view.show();
    // Lets layouts settle (a size change climbs one level of the tree per
    // event pass) and the renderings that follow geometry changes (responsive
    // branches, scrolling scenes) run before anything is read.
    for (int pass = 0; pass < kSettlePasses; ++pass)
        QCoreApplication::processEvents();

    // If the PNG cannot be written, a UsageError is thrown, and it is thrown before any --texts
    // output is printed.
    if (const auto out = arguments.option("out")) {
        if (!view.grab().save(QString::fromStdString(*out), "PNG"))
            throw UsageError("cannot write " + *out);
    }
    // Each text goes to standard output as UTF-8 followed by a newline. A text that contains
    // newlines therefore spans several lines.
    if (arguments.flag("texts"))
        for (const QString& text : view.visibleTexts())
            std::cout << text.toStdString() << "\n";
    return kExitOk;
}

// Constructing this static object registers the "page" command, with "texts" as its only flag.
const CommandRegistration registration{Command{
    "page",
    "отрисовать страницу пакета вне экрана (PNG, видимые тексты)",
    kUsage,
    {"texts"},
    run,
}};

} // namespace
} // namespace korvela::tool
