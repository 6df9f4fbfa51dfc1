// The exact decoder of every profile message on arbitrary bytes. What it accepts the stock
// parser accepts too and reads the same (less unknown fields); a refusal leaves the output
// as it was; an accepted message re-encodes to bytes that decode to the same encoding.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "tessnet-profiles/codec/diagnostic_text.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/codec/random_message.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"
#include "tessnet/profiles/testing/codec_test.pb.h"

namespace {

namespace pb = google::protobuf;
using tessnet::profiles::Bytes;

struct Target {
    const pb::Message* prototype;
    std::unique_ptr<pb::Message> sentinel;
    Bytes sentinel_bytes;
};

std::vector<Target> make_targets() {
    auto types = tessnet::profiles::profile_messages();
    types.push_back(tessnet::profiles::testing::Node::descriptor());
    types.push_back(tessnet::profiles::testing::AllScalars::descriptor());
    std::mt19937_64 rng(1);
    std::vector<Target> targets;
    for (const pb::Descriptor* d : types) {
        Target t{pb::MessageFactory::generated_factory()->GetPrototype(d), nullptr, {}};
        t.sentinel.reset(t.prototype->New());
        tessnet::profiles::testing::fill_random(*t.sentinel, rng);
        t.sentinel_bytes = tessnet::profiles::encode(*t.sentinel);
        targets.push_back(std::move(t));
    }
    return targets;
}

// The stock encoding with map entries in key order: two messages with the same map hold
// their entries in orders of their own.
std::string stock_bytes(const pb::Message& message) {
    std::string out;
    {
        pb::io::StringOutputStream stream(&out);
        pb::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        if (!message.SerializeToCodedStream(&coded)) std::abort();
    }
    return out;
}

void check(const Target& target, tessnet::profiles::ByteSpan bytes) {
    std::unique_ptr<pb::Message> out(target.sentinel->New());
    out->CopyFrom(*target.sentinel);
    if (const auto error = tessnet::profiles::decode(bytes, out.get())) {
        if (error->text().empty()) std::abort();
        if (tessnet::profiles::encode(*out) != target.sentinel_bytes) std::abort();
        return;
    }
    std::unique_ptr<pb::Message> stock(target.prototype->New());
    if (!stock->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::abort();
    stock->DiscardUnknownFields();
    if (stock_bytes(*stock) != stock_bytes(*out)) std::abort();

    const Bytes once = tessnet::profiles::encode(*out);
    std::unique_ptr<pb::Message> again(target.prototype->New());
    if (tessnet::profiles::decode(once, again.get())) std::abort();
    if (tessnet::profiles::encode(*again) != once) std::abort();
    if (tessnet::profiles::diagnostic_text(*again).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Target> targets = make_targets();
    const tessnet::profiles::ByteSpan bytes(data, size);
    for (const Target& target : targets) check(target, bytes);
    return 0;
}
