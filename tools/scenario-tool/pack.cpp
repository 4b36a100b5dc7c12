// pack: signs a scenario into a package, exactly as the station will accept it.
#include "command.h"
#include "key_file.h"

#include "core/errors.h"
#include "platform/clock.h"
#include "runtime/engine/station_checks.h"
#include "scenario/package.h"
#include "scenario/publishing.h"

#include <filesystem>
#include <iostream>

namespace korvela::tool {
namespace {

namespace fs = std::filesystem;

// Compares component by component: base /a/b contains /a/b/c/x.png, but not /a/bc/x.png, because
// component b differs from bc where a plain text prefix test would match.
bool isInside(const fs::path& folder, const fs::path& path)
{
    auto [folderEnd, pathEnd] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

// An asset file named by the scenario: relative to the scenario's folder and
// never outside it, so a scenario cannot make the tool embed other files.
fs::path assetPath(const fs::path& folder, const std::string& name, const std::string& file)
{
    const fs::path relative(file);
    if (file.empty() || relative.is_absolute())
        throw UsageError("asset " + name + ": \"" + file + "\" must be a path relative to the scenario's folder");
    // After lexical normalization a/../b becomes b and is accepted, while ../x or a/../../x keeps
    // a .. and is refused.
    for (const auto& part : relative.lexically_normal())
        if (part == "..")
            throw UsageError("asset " + name + ": \"" + file + "\" leaves the scenario's folder");
    std::error_code error;
    // A scenario path without a folder part gives an empty folder, taken as the current directory;
    // weakly_canonical resolves symbolic links in the parts that exist, so the check below sees
    // where a link really points.
    const fs::path base = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, error);
    // The second resolution is skipped when the first failed, so error still holds that first
    // failure.
    const fs::path resolved = error ? fs::path() : fs::weakly_canonical(base / relative, error);
    if (error)
        throw UsageError("asset " + name + ": cannot resolve \"" + file + "\": " + error.message());
    // Symbolic links inside the folder may not lead out of it either.
    if (!isInside(base, resolved))
        throw UsageError("asset " + name + ": \"" + file + "\" leaves the scenario's folder");
    return resolved;
}

std::string assetFileBytes(const fs::path& path, const std::string& name)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error)
        throw UsageError("asset " + name + ": cannot read " + path.string());
    // The station refuses such an asset; do not read a huge file to find out.
    if (size > ScenarioPackage::kMaxAssetBytes)
        throw FormatError("Asset integrity mismatch: " + name);
    return readFileBytes(path.string());
}

// Replaces every {"mime", "file"} asset by the file's bytes and their hash.
void embedAssetFiles(json::object& scenario, const fs::path& folder)
{
    // A scenario without an assets object is left untouched.
    json::value* assets = scenario.if_contains("assets");
    if (!assets || !assets->is_object())
        return;
    for (auto& [key, entry] : assets->get_object()) {
        json::object* asset = entry.if_object();
        const json::value* file = asset ? asset->if_contains("file") : nullptr;
        // Entries that are not objects or have no file, such as those already embedded, are passed
        // over.
        if (!file)
            continue;
        const std::string name(key);
        if (!file->is_string())
            throw UsageError("asset " + name + ": \"file\" must be a text");
        if (asset->contains("data") || asset->contains("sha256"))
            throw UsageError("asset " + name + ": give either \"file\" or \"data\" and \"sha256\"");
        const std::string bytes = assetFileBytes(assetPath(folder, name, std::string(file->get_string())), name);
        const json::value* mime = asset->if_contains("mime");
        // A missing or non-text mime goes in as an empty string; only sha256 and data are taken
        // from the built entry, and the asset's other fields stay.
        const json::object embedded = assetEntry(mime && mime->is_string() ? std::string_view(mime->get_string()) : "", bytes);
        asset->erase("file");
        asset->insert_or_assign("sha256", embedded.at("sha256"));
        asset->insert_or_assign("data", embedded.at("data"));
    }
}

json::object readJsonObject(const std::string& path, const std::string& what)
{
    json::value value;
    try {
        value = decodeScenarioJson(readFileBytes(path));
    } catch (const korvela::Error& error) {
        // Decode errors become UsageError with the file's path, so an unreadable input exits 2.
        throw UsageError(path + ": " + error.message());
    }
    if (!value.is_object())
        throw UsageError(path + ": " + what + " must be a JSON object");
    return std::move(value.get_object());
}

int pack(const Arguments& arguments)
{
    arguments.allowOnly({"company-key", "certificate", "receipt-key", "published-at", "out"});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one SCENARIO.json");
    const std::string scenarioPath = arguments.positional().front();
    const std::string out = arguments.required("out");
    // The key and certificate are read before the scenario, so a bad key file fails before any
    // asset is embedded.
    const std::string companySeed = readKeyFile(arguments.required("company-key"));
    const json::object certificate = readJsonObject(arguments.required("certificate"), "a certificate");
    const auto receiptKey = arguments.option("receipt-key");
    if (arguments.option("published-at") && !receiptKey)
        throw UsageError("--published-at needs --receipt-key");

    json::object scenario = readJsonObject(scenarioPath, "a scenario");
    embedAssetFiles(scenario, fs::path(scenarioPath).parent_path());
    // The scenario is encoded once, and the same bytes go to both the receipt and the package.
    const std::string scenarioBytes = encodeJson(scenario);

    std::optional<json::object> receipt;
    if (receiptKey) {
        const auto publishedAt = arguments.option("published-at");
        // --published-at is in seconds, so without it the clock's milliseconds are divided by
        // 1000: 5999 ms gives 5.
        const int64_t when = publishedAt ? secondsOption("published-at", *publishedAt)
                                         : SystemClock::instance().nowMs() / 1000;
        receipt = publicationReceipt(certificate, scenarioBytes, when, readKeyFile(*receiptKey));
    }
    std::string bytes = packageBytes(certificate, scenarioBytes, companySeed, receipt ? &*receipt : nullptr);

    // What the station refuses is never written; the refusal carries its message.
    const ScenarioPackage package = ScenarioPackage::openNow(std::move(bytes));
    checkScenarioForStation(package.scenario());
    // The bytes written are those the station-style open accepted, with the default, non-private
    // mode.
    writeFileBytes(out, package.bytes());
    // The summary line names the company, the manifest's scenarioId and the version read from the
    // opened package.
    std::cout << "packed " << out << ": " << package.companyId() << " / "
              << std::string_view(package.manifest().at("scenarioId").get_string()) << " " << package.version()
              << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "pack",
    "подписать сценарий в пакет, который примет станция",
    "использование: scenario-tool pack SCENARIO.json --company-key KEYFILE --certificate CERT.json\n"
    "                          [--receipt-key KEYFILE [--published-at SECONDS]] --out FILE\n"
    "\n"
    "Подписывает SCENARIO.json ключом компании и записывает пакет с её\n"
    "сертификатом. Ресурс можно записать как {\"mime\": ..., \"file\": \"относительный/путь\"};\n"
    "файл (относительно папки SCENARIO.json и никогда вне её) встраивается вместе\n"
    "с хешем. С --receipt-key добавляется квитанция публикации, подписанная этим\n"
    "ключом, с датой --published-at (по умолчанию сейчас). Перед записью пакет\n"
    "открывается так же, как его открывает станция, а его источники данных и\n"
    "правила архива проверяются так же, как станция проверяет их перед\n"
    "применением сценария; пакет, который станция отклоняет, не записывается,\n"
    "а её сообщение - последняя строка вывода ошибок (код выхода 1).\n",
    {},
    pack,
}};

} // namespace
} // namespace korvela::tool
