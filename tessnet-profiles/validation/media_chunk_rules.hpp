#pragma once

// The rules of a chunk response, shared by media assets and data files: the two responses
// have the same six fields and answer to the same texts.

#include "tessnet-profiles/validation/text_rules.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {

template <typename ChunkResponse>
ValidationError validate_media_chunk_response(const ChunkResponse& chunk) {
    constexpr std::string_view kInvalid = "media asset chunk is invalid";
    if (!media_error_known(chunk.error())) return "media error is invalid";
    if (!rules::at_most(chunk.message(), 256) || chunk.data().size() > kMaxMediaChunkBytes) {
        return kInvalid;
    }
    const bool ok = chunk.error() == org::tessnet::media::v1::MEDIA_OK;
    if (chunk.transfer_id().empty()) {
        // A refusal may come without a transfer; a success may not.
        return ok ? ValidationError(kInvalid) : kValid;
    }
    if (!rules::identifier(chunk.transfer_id(), 128)) return kInvalid;
    if (ok && chunk.data().empty() && !chunk.eof()) return kInvalid;
    return kValid;
}

}  // namespace tessnet::profiles
