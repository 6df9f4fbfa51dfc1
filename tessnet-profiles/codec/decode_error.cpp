/*
 * Builds the report text by writing the path in stored order, innermost level first, and the
 * description last.
 */
#include "tessnet-profiles/codec/decode_error.hpp"

namespace tessnet::profiles {

std::string DecodeError::text() const {
    std::string out = "failed to decode Protobuf message: ";
    for (const FieldStep& step : path_) {
        out += step.message;
        out += '.';
        out += step.field;
        out += ": ";
    }
    out += description_;
    return out;
}

}  // namespace tessnet::profiles
