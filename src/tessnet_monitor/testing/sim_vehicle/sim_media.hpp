#pragma once

// What the simulated vehicle serves over the media profile ("org.tessnet.media" 1.0): its
// camera list, photos and recordings (RPC, family 6), the asset catalog page by page, and
// asset transfers in chunks (family 9: open 1, chunk 2, close 3). A fault switch makes the
// transfers misbehave the way a broken vehicle would.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessnet_monitor::testing {

struct SimCamera {
    std::string camera_uid = "cam-1";
    std::string name = "Simulated camera";
    bool online = true;
    bool live_view_supported = true;
    // What a live-view start reports ("CameraStartRtspRequest"); empty: the camera has no
    // live source (MEDIA_UNSUPPORTED).
    std::string rtsp_url;
    // The record's picture size and frame rate: the live stream's own (0: not known).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frame_rate_hz = 0;
    // False: a photo is answered MEDIA_OK with neither the photo's nor its thumbnail's
    // reference (the camera keeps it without listing it yet).
    bool photo_references = true;
    bool recording = false;  // between an accepted start and stop of a recording
};

struct SimMediaAsset {
    std::string asset_id;
    int kind = 1;  // 1 photo, 2 thumbnail, 3 video
    std::string mime_type = "image/png";
    std::string data;  // the bytes served; the size and SHA-256 declared are theirs
    std::uint64_t created_at_ns = 1'700'000'000'000'000'000;
    std::string camera_uid = "cam-1";
    std::string display_name;
};

enum class SimMediaFault : std::uint8_t {
    none,
    chunk_out_of_sequence,  // every chunk after the first claims an offset one chunk ahead
    more_than_declared,     // the last chunk carries 16 bytes past the declared size
    ignores_max_bytes,      // every chunk carries the announced chunk size, whatever was asked
};

struct SimMedia {
    std::vector<SimCamera> cameras = {SimCamera{}};
    bool camera_manager_available = true;
    std::vector<SimMediaAsset> assets;
    std::uint32_t chunk_size_bytes = 262144;  // announced by the open reply
    SimMediaFault fault = SimMediaFault::none;
};

struct SimMediaReply {
    std::uint8_t family = 0;
    std::uint8_t operation = 0;
    std::string type_name;  // in "org.tessnet.media" 1.0
    std::vector<std::uint8_t> payload;
};

// The media side of one vehicle; used on the responder thread only.
class SimMediaServer {
  public:
    explicit SimMediaServer(SimMedia media) : media_(std::move(media)) {}

    // The reply to one media request, or none for a request it does not serve. `refuse`
    // answers with the request's refusal (MEDIA_BUSY, blank message).
    std::optional<SimMediaReply> answer(std::uint8_t family, std::uint8_t operation, const std::string& type_name,
                                        const std::vector<std::uint8_t>& payload, bool refuse);

  private:
    struct Transfer {
        std::size_t asset = 0;
        std::uint64_t chunks_served = 0;
    };

    SimMediaReply camera_list(bool refuse) const;
    SimMediaReply take_photo(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply recording(bool start, const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply list_assets(const std::vector<std::uint8_t>& payload, bool refuse) const;
    SimMediaReply open(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply chunk(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply close(const std::vector<std::uint8_t>& payload);
    SimMediaReply live_view(bool start, const std::vector<std::uint8_t>& payload, bool refuse) const;
    bool camera_known(const std::string& camera_uid) const;

    SimMedia media_;
    std::map<std::string, Transfer> transfers_;  // by transfer id
    std::uint64_t next_id_ = 1;
    std::uint64_t catalog_revision_ = 1;
};

}  // namespace tessnet_monitor::testing
