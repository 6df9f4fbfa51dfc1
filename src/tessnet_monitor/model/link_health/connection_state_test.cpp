/*
 * Pins the number and text of each connection state and liveness cause, so that reordering the
 * enumerators or their texts fails here. Each test casts raw numbers to the enumeration, as a
 * stored byte would be, and ends with a number outside it.
 */
#include "tessnet_monitor/model/link_health/connection_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "record/record.hpp"

namespace tessnet_monitor::model {
namespace {

TEST(ConnectionState, KeepsItsValuesAndTexts) {
    const struct {
        std::uint8_t value;
        const char* text;
    } cases[] = {
        {0, "HANDSHAKING"},  {1, "AUTHENTICATED"}, {2, "NEGOTIATED"},
        {3, "VERIFYING"},    {4, "ACTIVE"},        {5, "INTERRUPTED"},
        {6, "DISCONNECTED"}, {7, "INVALID"},       {8, "LOST"},
    };
    for (const auto& c : cases) {
        const auto state = static_cast<ConnectionState>(c.value);
        EXPECT_EQ(text_of(state), c.text);
        // The record writer must agree with text_of; its output is JSON, hence the added quotes.
        EXPECT_EQ(vantor::record::value_text(vantor::record::to_value(state)),
                  std::string("\"") + c.text + "\"");
    }
    EXPECT_EQ(static_cast<int>(ConnectionState::active), 4);
    // The highest state is 8, so 9 is the first index past the texts.
    EXPECT_EQ(text_of(static_cast<ConnectionState>(9)), "");
}

TEST(LivenessCause, KeepsItsValuesAndTexts) {
    const struct {
        std::uint8_t value;
        const char* text;
    } cases[] = {
        {0, "NONE"},         {1, "INBOUND_TIMEOUT"},    {2, "LINK_DOWN"},
        {3, "SESSION_LOST"}, {4, "PROBE_SEND_FAILURE"}, {5, "MANUAL_DISCONNECT"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(static_cast<LivenessCause>(c.value)), c.text);
    EXPECT_EQ(static_cast<int>(LivenessCause::manual_disconnect), 5);
    EXPECT_EQ(text_of(static_cast<LivenessCause>(200)), "");
}

}  // namespace
}  // namespace tessnet_monitor::model
