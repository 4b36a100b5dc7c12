/*
 * Tests MqttInbox, the buffer between a connection's arrivals and its reader. push reports whether
 * the reader has to be woken, and take drains everything queued, in arrival order. Limits caps the
 * message count per topic and the total bytes. When a cap is hit, the flooding topic loses its own
 * oldest messages first, then the oldest of the other topics go, and dropped() counts every loss.
 */
#include "runtime/sources/mqtt_inbox.h"

#include <gtest/gtest.h>

using namespace korvela;

namespace {

// "topic:payload" of each message taken, in order.
std::vector<std::string> taken(MqttInbox& inbox)
{
    // Joins topic and payload so a whole batch can be compared as one vector; the taken messages
    // leave the inbox.
    std::vector<std::string> texts;
    for (const MqttMessage& message : inbox.take())
        texts.push_back(message.topic + ":" + message.payload);
    return texts;
}

} // namespace

TEST(MqttInbox, KeepsArrivalOrderAndWakesTheReaderOncePerBatch)
{
    MqttInbox inbox;
    // Only a push into an empty inbox returns true. Later pushes before a take find a wake already
    // due, so one wake covers the batch.
    EXPECT_TRUE(inbox.push({"a", "1"}));
    EXPECT_FALSE(inbox.push({"b", "2"}));
    EXPECT_FALSE(inbox.push({"a", "3"}));
    EXPECT_EQ(taken(inbox), (std::vector<std::string>{"a:1", "b:2", "a:3"}));
    EXPECT_TRUE(inbox.empty());
    // take emptied the inbox, so the next push wakes the reader again.
    EXPECT_TRUE(inbox.push({"b", "4"}));
    EXPECT_EQ(taken(inbox), (std::vector<std::string>{"b:4"}));
    EXPECT_EQ(inbox.dropped(), 0u);
}

TEST(MqttInbox, AFloodingTopicLosesItsOwnOldestMessagesFirst)
{
    struct Case {
        const char* name;
        MqttInbox::Limits limits;
        std::vector<MqttMessage> pushed;
        std::vector<std::string> kept;
        uint64_t dropped;
    };
    // In "per topic", with a cap of 2 per topic, "a:4" makes three for "a" and drops "a:1", then
    // "a:5" drops "a:3". "b:2" stays untouched, so two are dropped in all.
    const Case cases[] = {
        {"per topic", {2, 1 << 20}, {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"a", "4"}, {"a", "5"}},
         {"b:2", "a:4", "a:5"}, 2},
        // 1 byte of topic and 1 of payload each: room for three messages.
        {"bytes, own topic first", {100, 6}, {{"b", "1"}, {"a", "2"}, {"a", "3"}, {"a", "4"}, {"a", "5"}},
         {"b:1", "a:4", "a:5"}, 2},
        {"bytes, then the oldest of the others", {100, 6}, {{"b", "1"}, {"c", "2"}, {"a", "3"}, {"a", "456"}},
         {"c:2", "a:456"}, 2},
        {"a message beyond the whole budget", {100, 6}, {{"b", "1"}, {"a", "123456"}}, {"b:1"}, 1},
    };
    for (const Case& c : cases) {
        MqttInbox inbox(c.limits);
        for (const MqttMessage& message : c.pushed)
            inbox.push(message);
        EXPECT_EQ(taken(inbox), c.kept) << c.name;
        EXPECT_EQ(inbox.dropped(), c.dropped) << c.name;
    }
}
