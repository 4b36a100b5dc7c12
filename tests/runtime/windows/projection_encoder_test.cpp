/*
 * Checks that ProjectionEncoder, which keeps encoded parts between passes, gives the same text as
 * encoding the engine's whole projection. A WindowStation engine is driven through tag, login and
 * scenario changes, and after each change both the variant without and the variant with the
 * scenario are compared. Every projection takes a new serial, so only the text after the serial is
 * compared.
 */
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/projection_encoder.h"
#include "runtime/tags/tag_store.h"
#include "scenario/package.h"
#include "window_station.h"

#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// The text after the serial, which differs between any two projections.
std::string afterSerial(const std::string& encoded)
{
    // Keeps everything from the first comma on, comma included, which relies on the serial being
    // the first member of the encoded object.
    return encoded.substr(encoded.find(','));
}

} // namespace

// The encoder keeps parts encoded between passes; whatever changed in
// between, its text must be what encoding the whole projection gives.
TEST(ProjectionEncoder, EncodesWhatTheWholeProjectionWouldAfterEveryChange)
{
    test::WindowStation station;
    station.open();
    Engine& engine = *station.engine;
    TagStore& tags = engine.tags();
    const int64_t now = station.clock.nowMs();
    ProjectionEncoder encoder;

    // The steps aim at cases where a kept part could go stale: an integer turning into the equal
    // real, only the time or quality changing, a name that needs escaping, clearing and a new
    // scenario.
    const struct {
        const char* change;
        std::function<void()> apply;
    } steps[] = {
        {"logged out, with a sample", [&] { tags.setSample("level", {json::value(1), now, "good", ""}); }},
        {"logged in", [&] { station.login(); }},
        {"same sample again", [] {}},
        {"an integer becomes the equal real", [&] { tags.setSample("level", {json::value(1.0), now, "good", ""}); }},
        {"only the time changes", [&] { tags.setSample("level", {json::value(1.0), now + 1, "good", ""}); }},
        {"only the quality changes", [&] { tags.setSample("level", {json::value(1.0), now + 1, "bad", ""}); }},
        {"a tag whose name needs escaping", [&] { tags.setSample("a\"b\\c", {json::value("x"), now, "good", "sim"}); }},
        {"the samples are cleared", [&] { tags.clear(); }},
        {"one sample again", [&] { tags.setSample("a\"b\\c", {json::value(true), now, "good", ""}); }},
        {"a new scenario", [&] {
             ScenarioPackage package = await(ScenarioPackage::open(
                 test::signedPackage(test::windowedScenario("1.2.0"), now), station.clock));
             await(engine.apply(std::make_shared<const ScenarioPackage>(std::move(package))));
         }},
        {"after the new scenario", [&] { tags.setSample("level", {json::value(5), now, "good", ""}); }},
    };
    for (const auto& step : steps) {
        step.apply();
        // Both variants are encoded after each step, so a part kept from one variant must not leak
        // into the other.
        for (const bool withScenario : {false, true}) {
            const std::string encoded = *encoder.encode(engine, withScenario);
            // engine.projection builds the whole projection afresh, which makes it the reference
            // the encoder's output must match.
            EXPECT_EQ(afterSerial(encoded), afterSerial(encodeJson(engine.projection(withScenario))))
                << step.change << (withScenario ? ", with the scenario" : "");
        }
    }
}
