// catalog: builds and signs the catalogue of a folder of packages.
#include "command.h"
#include "key_file.h"

#include "core/crypto.h"
#include "core/json.h"
#include "platform/clock.h"
#include "scenario/catalog.h"
#include "scenario/catalog_publishing.h"
#include "scenario/package.h"
#include "scenario/publishing.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace korvela::tool {
namespace {

namespace fs = std::filesystem;

// Compared with path::extension(), which includes the dot, so only names ending exactly in
// ".korvela" match.
constexpr std::string_view kPackageExtension = ".korvela";

// The folder's package files, by name.
std::vector<fs::path> packageFiles(const std::string& folder)
{
    // The error_code overload turns a missing or unreadable folder into a UsageError instead of a
    // filesystem exception.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        throw UsageError("cannot read the folder " + folder);
    std::vector<fs::path> files;
    // Only regular files directly in the folder are taken; subfolders are not searched.
    for (const fs::directory_entry& entry : entries)
        if (entry.is_regular_file() && entry.path().extension() == kPackageExtension)
            files.push_back(entry.path());
    // Sorting by path gives the same package order on every run, whatever order the directory
    // iteration yields.
    std::sort(files.begin(), files.end());
    if (files.empty())
        throw UsageError("no " + std::string(kPackageExtension) + " package in " + folder);
    return files;
}

// {"<company id>": "<name shown to operators>", ...}
std::map<std::string, std::string> companyNames(const std::optional<std::string>& path)
{
    std::map<std::string, std::string> names;
    // Without --company-names the map stays empty.
    if (!path)
        return names;
    const json::value document = decodeScenarioJson(readFileBytes(*path));
    if (!document.is_object())
        throw UsageError(*path + " must hold a JSON object of company identifiers and names");
    for (const auto& [id, name] : document.get_object()) {
        // Every value must be a string; one non-string name rejects the whole file.
        if (!name.is_string())
            throw UsageError(*path + ": the name of " + std::string(id) + " must be a text");
        names.emplace(std::string(id), std::string(name.get_string()));
    }
    return names;
}

int catalog(const Arguments& arguments)
{
    arguments.allowOnly({"out", "root-key", "company-names"});
    if (arguments.positional().size() != 1)
        throw UsageError("give exactly one folder DIR");
    const std::string out = arguments.required("out");
    const std::optional<std::string> rootKey = arguments.option("root-key");
    // Without --root-key, both the signing and the checks below use the development trust root.
    const std::string rootSeed = rootKey ? readKeyFile(*rootKey) : developmentRootSeed();
    // The public key derived from the seed is the trust root that packages are opened with and
    // that the finished catalogue is checked against.
    const std::string rootPublicKey = ed25519FromSeed(rootSeed).publicKey;
    const Clock& clock = SystemClock::instance();

    std::vector<PublishedPackage> packages;
    for (const fs::path& file : packageFiles(arguments.positional().front())) {
        try {
            // Only what a station of this root opens is worth listing.
            packages.push_back({file.filename().string(),
                                ScenarioPackage::openWithTrustRoot(packageFileBytes(file.string()), rootPublicKey, clock)});
        } catch (const std::exception&) {
            // Names the failing package on standard error, then rethrows, so the command stops and
            // no catalogue is written.
            std::cerr << file.string() << ":\n";
            throw;
        }
    }
    // The catalogue is stamped with the current time, and the same clock checks it below.
    const json::object body = catalogBody(packages, clock.nowMs(), companyNames(arguments.option("company-names")));
    const std::string bytes = encodeJson(signedCatalog(body, rootSeed)) + "\n";
    // Refuses, with the station's own message, what the station would refuse.
    ScenarioCatalog::verifyNow(bytes, clock.nowMs(), rootPublicKey);
    writeFileBytes(out, bytes);
    // The count includes every package in the folder, since any package that fails to open stops
    // the command.
    std::cout << "catalogue of " << packages.size() << " package(s) for https://" << catalogHost() << "\n";
    return kExitOk;
}

const CommandRegistration registration{Command{
    "catalog",
    "собрать и подписать каталог папки пакетов",
    "использование: scenario-tool catalog DIR --out catalog-v1.json [--root-key KEYFILE]\n"
    "                             [--company-names NAMES.json]\n"
    "\n"
    "Открывает каждый пакет *.korvela из DIR так же, как станция с этим корнем\n"
    "подписи, перечисляет их (компания -> сценарий -> версия) с размером и SHA-256\n"
    "каждого файла и подписывает каталог корнем доверия разработки или корневым\n"
    "ключом из KEYFILE. NAMES.json сопоставляет идентификаторам компаний названия,\n"
    "которые видят операторы (по умолчанию идентификатор). Каталог, который станция\n"
    "отклонила бы, отклоняется с её собственным сообщением.\n"
    "\n"
    "Публикация: подойдёт любой статический HTTPS-сервер с адресом каталога,\n"
    "встроенным в сборку станции; и каталог, и пакеты загружаются простыми\n"
    "GET-запросами. Разместите catalog-v1.json по адресу\n"
    "    https://<адрес каталога>/apps/scada/catalog-v1.json\n"
    "и каждый файл пакета из DIR под его собственным именем в\n"
    "    https://<адрес каталога>/downloads/scada/scenarios/\n"
    "Сервер должен отвечать статусом 200 и точными байтами (без перенаправлений:\n"
    "станция их отклоняет). Станции помнят самый новый принятый каталог, поэтому\n"
    "каталог, собранный раньше, не заменит более поздний.\n",
    {},
    catalog,
}};

} // namespace
} // namespace korvela::tool
