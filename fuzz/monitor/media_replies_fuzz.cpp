// What a vehicle's media profile answers: the camera list, asset-transfer chunks and
// data-file chunks, as the station judges them before using them. The first byte picks the
// reply; the rest is the payload. A judged chunk that passes starts where it was asked and
// never reaches past the declared size (an asset chunk always holds bytes, a data-file chunk
// holds bytes or ends the file); a camera list that passes holds at most 32 cameras.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/media/replies.hpp"

namespace media = tessnet_monitor::actions::media;
namespace wire = org::tessnet::media::v1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> payload(data + 1, size - 1);
    if (data[0] % 3 == 2) {
        wire::MediaFileChunkResponse chunk;
        if (tessnet::profiles::decode(payload, &chunk)) return 0;
        const std::uint64_t offset = size > 1 ? data[1] : 0;
        const media::ChunkExpectation expected{"t", offset, offset + 3};
        const auto judged = media::check_file_chunk(chunk, expected);
        if (std::holds_alternative<tessnet_monitor::model::Acknowledged>(judged)) {
            if (chunk.offset() != expected.offset || chunk.transfer_id() != expected.transfer_id ||
                (chunk.data().empty() && !chunk.eof()) || chunk.data().size() > expected.size_bytes - expected.offset) {
                std::abort();
            }
        }
        return 0;
    }
    if (data[0] % 3 == 0) {
        wire::CameraListResponse response;
        if (tessnet::profiles::decode(payload, &response)) return 0;
        const auto catalog = media::camera_catalog_response(response, 1);
        if (const auto* accepted = std::get_if<media::TessnetCameraCatalogSnapshot>(&catalog);
            accepted != nullptr && accepted->cameras.size() > 32) {
            std::abort();
        }
        return 0;
    }
    wire::MediaAssetChunkResponse chunk;
    if (tessnet::profiles::decode(payload, &chunk)) return 0;
    // The second byte places the expectation, so both ends of the declared size are reached.
    const std::uint64_t offset = size > 1 ? data[1] : 0;
    const media::ChunkExpectation expected{"t", offset, offset + 3};
    const auto judged = media::check_chunk(chunk, expected);
    if (std::holds_alternative<tessnet_monitor::model::Acknowledged>(judged)) {
        if (chunk.offset() != expected.offset || chunk.transfer_id() != expected.transfer_id || chunk.data().empty() ||
            chunk.data().size() > expected.size_bytes - expected.offset) {
            std::abort();
        }
    }
    return 0;
}
