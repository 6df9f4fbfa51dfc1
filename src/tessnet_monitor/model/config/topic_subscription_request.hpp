#pragma once

// A client's request to subscribe to, or unsubscribe from, one topic on one connection.

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// Input only; every key is required.
struct TessnetTopicSubscriptionRequest {
    std::string connection_id;
    std::string topic_name;
    bool subscribe = false;  // false unsubscribes
    float max_rate_hz = 0;
    std::uint32_t max_payload_bytes = 0;

    bool operator==(const TessnetTopicSubscriptionRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetTopicSubscriptionRequest>) {
    using R = TessnetTopicSubscriptionRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetTopicSubscriptionRequest", field("connectionId", &R::connection_id),
                                     field("topicName", &R::topic_name), field("subscribe", &R::subscribe),
                                     field("maxRateHz", &R::max_rate_hz),
                                     field("maxPayloadBytes", &R::max_payload_bytes));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::TessnetTopicSubscriptionRequest);
