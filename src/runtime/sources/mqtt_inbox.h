#pragma once

#include "core/export.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvela {

struct MqttMessage {
    std::string topic;
    std::string payload;
    // The broker delivered a payload beyond the size limit; it was not kept.
    bool oversized = false;
};

// Messages waiting for the window's thread, bounded so that a broker that
// sends faster than the station reads cannot grow it without limit: each
// topic keeps at most `perTopic` messages, and all of them together at most
// `bytes` of topic and payload. What does not fit pushes out the oldest
// message of its own topic first, so a flooding topic never costs another
// topic its values. Not thread-safe: the connection locks around it.
class KORVELA_EXPORT MqttInbox {
public:
    struct Limits {
        size_t perTopic = 1000;
        size_t bytes = 8 * 1024 * 1024;
    };

    MqttInbox() = default;
    explicit MqttInbox(Limits limits) : limits_(limits) {}

    // True when the inbox was empty, so the reader needs waking.
    bool push(MqttMessage message);
    // Everything waiting, in order of arrival.
    std::vector<MqttMessage> take();
    // Messages pushed out since the inbox was made.
    uint64_t dropped() const { return dropped_; }
    bool empty() const { return count_ == 0; }

private:
    struct Queued {
        uint64_t sequence = 0;
        MqttMessage message;
    };

    static size_t sizeOf(const MqttMessage& message) { return message.topic.size() + message.payload.size(); }
    void dropFront(std::deque<Queued>& queue);
    std::deque<Queued>* oldestQueue();

    Limits limits_;
    std::unordered_map<std::string, std::deque<Queued>> topics_;
    size_t count_ = 0;
    size_t bytes_ = 0;
    uint64_t nextSequence_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace korvela
