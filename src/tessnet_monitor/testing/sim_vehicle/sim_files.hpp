#pragma once

// The simulated vehicle's data storage "vantor-data" over the media profile: a folder on the
// local disk that it lists (family 6, "MediaFileListRequest"), reports free space of
// ("MediaFileStorageStatRequest"), serves in chunks (family 9: "MediaFileOpen" 1, "Chunk" 2,
// "Close" 3) and accepts uploads into ("MediaFilePutOpen" 1, "PutChunk" 2, "PutClose" 3).
// Every path a station names stays inside the folder: no absolute path, no "." or "..", no
// symbolic link on the way; an upload is written beside its target as ".part" and takes its
// name only once its size and SHA-256 match what the station declared.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessnet_monitor/testing/sim_vehicle/sim_media.hpp"

namespace tessnet_monitor::testing {

enum class SimDataFileFault : std::uint8_t {
    none,
    corrupt_bytes,  // the first byte served differs from the file, so the digest cannot match
};

struct SimDataFiles {
    std::filesystem::path root;  // empty: the vehicle has no data storage
    std::uint64_t free_bytes = 1ull << 40;
    std::uint64_t total_bytes = 1ull << 41;
    std::uint32_t chunk_size_bytes = 262144;  // announced by the open replies
    std::string busy_message = "data storage is busy";  // the refusal's words (MEDIA_BUSY)
    SimDataFileFault fault = SimDataFileFault::none;
};

// Used on the responder thread only.
class SimFileStore {
  public:
    explicit SimFileStore(SimDataFiles files) : files_(std::move(files)) {}

    // The reply to one data-file request, or none for a request it does not serve. `refuse`
    // answers MEDIA_BUSY with `busy_message`.
    std::optional<SimMediaReply> answer(std::uint8_t family, std::uint8_t operation, const std::string& type_name,
                                        const std::vector<std::uint8_t>& payload, bool refuse);

  private:
    struct Download {
        std::string relative_path;
        std::uint64_t size_bytes = 0;
    };
    struct Upload {
        std::string relative_path;
        std::uint64_t size_bytes = 0;
        std::string sha256;  // the 32 bytes declared
        std::uint64_t received = 0;
    };

    SimMediaReply list(const std::vector<std::uint8_t>& payload, bool refuse) const;
    SimMediaReply storage_stat(const std::vector<std::uint8_t>& payload, bool refuse) const;
    SimMediaReply open(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply chunk(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply close(const std::vector<std::uint8_t>& payload);
    SimMediaReply put_open(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply put_chunk(const std::vector<std::uint8_t>& payload, bool refuse);
    SimMediaReply put_close(const std::vector<std::uint8_t>& payload);

    SimDataFiles files_;
    std::map<std::string, Download> downloads_;  // by transfer id
    std::map<std::string, Upload> uploads_;      // by transfer id
    std::uint64_t next_id_ = 1;
    std::uint64_t revision_ = 1;
};

// The file id the vehicle lists a stored path under: "file-" and 24 hex digits of its digest.
std::string sim_file_id(const std::string& relative_path);

// The path below `root` that a station's relative path names, or none when it would leave
// the folder (absolute, empty, "." or ".." parts, a symbolic link on the way).
std::optional<std::filesystem::path> sim_confined_path(const std::filesystem::path& root,
                                                        const std::string& relative_path);

}  // namespace tessnet_monitor::testing
