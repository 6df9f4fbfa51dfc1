/*
 * Checks when a decoded frame reports a chunk to acknowledge, and that a chunk the assembler
 * refuses gives an error instead.
 */
#include "ble/client/decoder.hpp"

#include <gtest/gtest.h>

namespace vantor::ble::client {
namespace {

std::string chunk_frame(std::string_view chunk) {
    return R"({"id":"c","seq":3,"ok":true,"code":"OK","text":"","data":{"chunk":)" + std::string(chunk) + "}}";
}

TEST(BleDecoder, AcknowledgesOnlyChunksThatAsk) {
    struct Case {
        std::string chunk;
        bool acknowledged;
    };
    // Only a true ack_required with index and total above zero counts. The last case has neither
    // mode nor payload and is still acknowledged, as the decision does not look at them.
    const Case cases[] = {
        {R"({"mode":"response_json","index":1,"total":2,"payload":"{","ack_required":true})", true},
        {R"({"mode":"response_json","index":1,"total":2,"payload":"{","ack_required":false})", false},
        {R"({"mode":"response_json","index":1,"total":2,"payload":"{"})", false},
        {R"({"mode":"response_json","index":0,"total":2,"payload":"{","ack_required":true})", false},
        {R"({"mode":"response_json","index":1,"total":0,"payload":"","ack_required":true})", false},
        {R"({"index":1,"total":2,"ack_required":true})", true},
    };
    for (const Case& c : cases) {
        // The frames share one id and seq, so a fresh decoder keeps one case's chunks out of the
        // next.
        ResponseDecoder decoder;
        auto event = decoder.decode_event(chunk_frame(c.chunk));
        // A refusal is accepted only where no acknowledgement was expected.
        if (!event) {
            EXPECT_FALSE(c.acknowledged) << c.chunk;
            continue;
        }
        EXPECT_EQ(event.value().acknowledged_chunk, c.acknowledged) << c.chunk;
        if (c.acknowledged) {
            EXPECT_EQ(*event.value().chunk_ack, (ChunkAckInfo{"c", 3, 1, 2}));
        }
    }
}

TEST(BleDecoder, RefusedChunkIsNotAcknowledged) {
    ResponseDecoder decoder;
    auto event = decoder.decode_event(chunk_frame(R"({"mode":"x","index":1,"total":2,"payload":"a","ack_required":true})"));
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().text(), "Bad request: unsupported chunk mode");
    // The same decoder has to go on working after a refusal.
    auto plain = decoder.decode(R"({"id":"p","ok":true,"code":"OK","text":"hi"})");
    ASSERT_TRUE(plain && plain.value());
    EXPECT_EQ(plain.value()->text, "hi");
}

}  // namespace
}  // namespace vantor::ble::client
