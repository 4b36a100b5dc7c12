#pragma once

#include "core/json.h"
#include "runtime/tag_store.h"

#include <string>
#include <vector>

namespace korvela {

// One sample a driver has read, before it reaches the store.
struct TagWrite {
    std::string tag;
    TagSample sample;
};

// The tag store as the running drivers see it: writes land in batches with
// one notification each, only for tags the scenario declares, and a driver's
// state lands in the source facts ("<driverId>.state", "<driverId>.error").
class SourceSink {
public:
    explicit SourceSink(TagStore& tags) : tags_(tags) {}

    TagStore& tags() { return tags_; }
    const Clock& clock() const { return tags_.clock(); }

    // Undeclared tags are dropped; the listeners hear one notification when
    // anything was written.
    void write(std::vector<TagWrite>& batch);
    // Marks the tags "bad" (keeping their last value and observation time)
    // after a read or communication failure; one notification.
    void markBad(const std::vector<std::string>& tags);
    // Records the driver's state and error text; notifies only on a change.
    void setFacts(const std::string& driverId, std::string_view state, std::string_view error);

private:
    TagStore& tags_;
};

} // namespace korvela
