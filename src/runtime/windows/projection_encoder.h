#pragma once

#include "core/export.h"
#include "core/json.h"
#include "runtime/tags/tag_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvela {

class Engine;

// Encodes the engine's projection for the view windows, byte for byte what
// encodeJson(Engine::projection()) gives, but re-encoding only what changed
// since the last pass: each tag's entry is kept encoded with the sample it
// came from, and the tag tables and the scenario are kept encoded until they
// change. A pass over 10,000 tags of which one changed encodes one.
class KORVELA_EXPORT ProjectionEncoder {
public:
    std::shared_ptr<const std::string> encode(Engine& engine, bool includeScenario);

private:
    struct TagText {
        std::string name;
        TagSample sample;
        std::string text;
    };
    struct TableText {
        json::object table;
        std::string text;
        bool valid = false;
    };

    void appendTags(const TagStore& tags, std::string& out);
    static const std::string& tableText(TableText& cache, const json::object& table);

    std::vector<TagText> tags_;
    TableText freshness_;
    TableText types_;
    int64_t scenarioRevision_ = -1;
    std::string scenarioText_;
    size_t lastSize_ = 0;
};

} // namespace korvela
