/*
 * Keeps one FIFO per topic plus running message and byte totals. Every stored message gets a
 * global sequence number, which lets oldestQueue() find the oldest message across topics and
 * take() restore arrival order.
 */
#include "runtime/sources/mqtt_inbox.h"

#include <algorithm>

namespace korvela {

void MqttInbox::dropFront(std::deque<MqttInbox::Queued>& queue)
{
    bytes_ -= sizeOf(queue.front().message);
    --count_;
    ++dropped_;
    queue.pop_front();
}

std::deque<MqttInbox::Queued>* MqttInbox::oldestQueue()
{
    std::deque<Queued>* oldest = nullptr;
    for (auto& [topic, queue] : topics_)
        if (!queue.empty() && (!oldest || queue.front().sequence < oldest->front().sequence))
            oldest = &queue;
    return oldest;
}

bool MqttInbox::push(MqttMessage message)
{
    const bool wasEmpty = count_ == 0;
    const size_t size = sizeOf(message);
    // A message that alone exceeds the byte budget, or any message when perTopic is 0, counts as
    // dropped without evicting anything. With perTopic 2 and topic A holding two messages, a third
    // message to A evicts A's oldest.
    if (limits_.perTopic == 0 || size > limits_.bytes) {
        ++dropped_;
        return false;
    }
    std::deque<Queued>& own = topics_[message.topic];
    while (!own.empty() && (own.size() >= limits_.perTopic || bytes_ + size > limits_.bytes))
        dropFront(own);
    // Only a message larger than what the topic held pushes out others.
    while (bytes_ + size > limits_.bytes)
        dropFront(*oldestQueue());
    bytes_ += size;
    ++count_;
    own.push_back({nextSequence_++, std::move(message)});
    return wasEmpty;
}

std::vector<MqttMessage> MqttInbox::take()
{
    std::vector<Queued> queued;
    queued.reserve(count_);
    for (auto& [topic, queue] : topics_) {
        std::move(queue.begin(), queue.end(), std::back_inserter(queued));
        queue.clear();
    }
    std::sort(queued.begin(), queued.end(),
              [](const Queued& a, const Queued& b) { return a.sequence < b.sequence; });
    std::vector<MqttMessage> messages;
    messages.reserve(queued.size());
    for (Queued& entry : queued)
        messages.push_back(std::move(entry.message));
    count_ = 0;
    bytes_ = 0;
    return messages;
}

} // namespace korvela
