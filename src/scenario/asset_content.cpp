/*
 * Checks an asset's bytes against its declared media type. PNG and JPEG are judged only by a fixed
 * hex signature at their start. Every other type must be strict UTF-8 with no private key marker.
 * JSON types then go through the scenario decoder, and SVG through the active-content check.
 */
#include "scenario/validator.h"

#include "core/errors.h"
#include "drawing/validator.h"
#include "scenario/json_limits.h"
#include "scenario/json_types.h"
#include "scenario/model.h"
#include "scenario/strict_utf8.h"
#include "scenario/svg_policy.h"

namespace korvela {
namespace {

constexpr std::string_view kPngSignature = "89504e470d0a1a0a";
constexpr std::string_view kJpegSignature = "ffd8ff";
constexpr std::string_view kSceneType = "application/vnd.korvela.scene+json";
constexpr std::string_view kModelType = "application/vnd.korvela.model+json";

// Scene and model documents also get structural validation. Any other +json type is still decoded
// and scanned for secrets and external resources.
void jsonAsset(std::string_view mime, std::string_view text)
{
    const json::value document = decodeScenarioJson(text);
    if (mime == kSceneType) {
        requireObject(document, "Scene document");
        DrawingValidator(DrawingValidator::kStructureBudget).validate(document);
    } else if (mime == kModelType) {
        ScenarioModel::validate(document);
    }
    noSecrets(document, "asset", kPrivateScanBudget);
    noExternalResources(document);
}

} // namespace

void ScenarioValidator::assetContent(std::string_view mime, std::string_view bytes)
{
    // Images are only recognised by their signature; they are never decoded here.
    if (mime == "image/png") {
        check(hexPrefix(bytes, 8) == kPngSignature, "Invalid PNG asset");
        return;
    }
    if (mime == "image/jpeg") {
        check(hexPrefix(bytes, 3) == kJpegSignature, "Invalid JPEG asset");
        return;
    }
    // This runs for every type that is not an image, so even an unknown text type must be strict
    // UTF-8 and pass the key marker scan.
    requireStrictUtf8(bytes);
    check(!containsPrivateKeyMarker(bytes), "Private key in public asset");
    if (mime.ends_with("+json"))
        jsonAsset(mime, bytes);
    else if (mime == "image/svg+xml")
        check(!hasActiveOrExternalSvgContent(bytes), "Active/external SVG resources are forbidden");
}

} // namespace korvela
