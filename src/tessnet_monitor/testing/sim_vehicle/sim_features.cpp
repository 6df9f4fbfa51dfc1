/*
 * Answers the feature RPCs from a list of features that the caller owns and passes in on each
 * call. Listing and getting only read that list, while start and stop share one template that
 * writes the running flag, which later list and get replies show as the health state. Because
 * names may repeat, a get describes the first match, whereas a start or stop acts on all of them.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_features.hpp"

#include <algorithm>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
constexpr const char* kRefused = "refused by the simulated vehicle";

SimRpcReply reply(const char* name, const google::protobuf::Message& message) {
    return {{"com.kestrane.vantor", name, 2, 0}, tessnet::profiles::encode(message)};
}

// Health follows the running flag alone; the category is the same for each feature.
void describe_into(const SimFeature& f, vantor_v2::FeatureDescriptor& d) {
    d.set_name(f.name);
    d.set_display_name(f.display_name);
    d.set_description(f.description);
    d.set_category(vantor_v2::FEATURE_CATEGORY_BASIC);
    d.set_health_state(f.running ? vantor_v2::FEATURE_HEALTH_RUNNING : vantor_v2::FEATURE_HEALTH_STOPPED);
}

// Returns the first match in list order, or null. The pointer goes into the vector, so it is good
// only until the vector is resized.
SimFeature* find(std::vector<SimFeature>& features, const std::string& name) {
    const auto found =
        std::find_if(features.begin(), features.end(), [&](const SimFeature& f) { return f.name == name; });
    return found == features.end() ? nullptr : &*found;
}

// Every feature of that name runs (start) or stops from then on.
template <class Request, class Reply>
SimRpcReply operation(std::vector<SimFeature>& features, const char* reply_name,
                      std::span<const std::uint8_t> payload, bool refuse, bool start, const char* done) {
    Request asked;
    Reply r;
    // decode returns an error value, hence the negation: true means the payload was readable.
    const bool decoded = !tessnet::profiles::decode(payload, &asked);
    // Echoed before the outcome is known, so refused and unknown replies also name the feature
    // asked for.
    r.set_name(asked.name());
    const bool known = decoded && find(features, asked.name()) != nullptr;
    r.set_success(!refuse && known);
    if (!refuse && known) {
        for (SimFeature& f : features) {
            if (f.name == asked.name()) f.running = start;
        }
    }
    // Refusal takes precedence over an unknown name, so a refused request does not reveal whether
    // the feature exists.
    r.set_message(refuse ? kRefused : known ? done : "unknown feature");
    return reply(reply_name, r);
}

}  // namespace

std::optional<SimRpcReply> answer_feature_rpc(std::vector<SimFeature>& features, const std::string& type_name,
                                              std::span<const std::uint8_t> payload, bool refuse) {
    if (type_name == "FeatureListRequest") {
        vantor_v2::FeatureListResponse r;
        r.set_success(!refuse);
        if (refuse) {
            r.set_message(kRefused);
        } else {
            // An empty list of features is still a successful reply, with no entries.
            for (const SimFeature& f : features) describe_into(f, *r.add_features());
        }
        return reply("FeatureListResponse", r);
    }
    if (type_name == "FeatureGetRequest") {
        vantor_v2::FeatureGetRequest asked;
        vantor_v2::FeatureGetResponse r;
        const bool decoded = !tessnet::profiles::decode(payload, &asked);
        // An unreadable request ends up as null and is answered like an unknown name.
        const SimFeature* f = decoded ? find(features, asked.name()) : nullptr;
        if (refuse || f == nullptr) {
            r.set_message(refuse ? kRefused : "unknown feature");
        } else {
            // The other branch leaves success at its protobuf default, false.
            r.set_success(true);
            describe_into(*f, *r.mutable_feature());
        }
        return reply("FeatureGetResponse", r);
    }
    if (type_name == "FeatureStartRequest") {
        return operation<vantor_v2::FeatureStartRequest, vantor_v2::FeatureStartResponse>(
            features, "FeatureStartResponse", payload, refuse, true, "feature started");
    }
    if (type_name == "FeatureStopRequest") {
        return operation<vantor_v2::FeatureStopRequest, vantor_v2::FeatureStopResponse>(
            features, "FeatureStopResponse", payload, refuse, false, "feature stopped");
    }
    return std::nullopt;
}

}  // namespace tessnet_monitor::testing
