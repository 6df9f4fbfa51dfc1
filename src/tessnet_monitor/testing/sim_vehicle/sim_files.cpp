/*
 * Serves a folder on disk as the vehicle's media storage: listing, storage figures, chunked
 * downloads and chunked uploads. answer() picks the handler by family, operation and type name.
 * Downloads and uploads each go through open, chunks and close, tied together by a transfer id
 * whose state is kept in downloads_ or uploads_ in between. An upload collects in a ".part" file
 * beside its target and takes the final name only when close finds the promised size and SHA-256.
 * Files are addressed by an id hashed from their relative path, so opening one means walking the
 * folder again.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "platform/sha256.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace fs = std::filesystem;
namespace wire = org::tessnet::media::v1;
constexpr std::uint8_t kRpc = 6;
constexpr std::uint8_t kTransfer = 9;
// 256 KiB, the upper limit for one download chunk even if the configured chunk size is larger.
constexpr std::uint32_t kMaxChunk = 262144;
constexpr const char* kStorage = "vantor-data";
constexpr const char* kPartSuffix = ".part";

// RPC requests arrive as operation 1 and are answered as operation 2, unlike transfers, whose
// replies repeat the request's operation.
SimMediaReply rpc(std::string type, const google::protobuf::Message& m) {
    return {kRpc, 2, std::move(type), tessnet::profiles::encode(m)};
}

SimMediaReply transfer(std::uint8_t operation, std::string type, const google::protobuf::Message& m) {
    return {kTransfer, operation, std::move(type), tessnet::profiles::encode(m)};
}

// The codec's decode returns an error value, so this turns it round: true means the message was
// read.
template <class Message>
bool decoded(const std::vector<std::uint8_t>& payload, Message& out) {
    return !tessnet::profiles::decode(payload, &out);
}

// The comparison is case-sensitive: "a.pcd" gets the point cloud type, "a.PCD" the generic one.
std::string mime_of(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".pcd") return "application/vnd.pcl.pcd";
    if (extension == ".ply") return "application/vnd.ply";
    // Types a browser would run or render, for the gateway's serving rules.
    if (extension == ".html") return "text/html";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    return "application/octet-stream";
}

wire::MediaFileEntry entry_of(const fs::path& root, const fs::path& path) {
    wire::MediaFileEntry e;
    // Relative to the root and with forward slashes, the same form open() hashes, so a listed id
    // can be found again.
    const std::string relative = path.lexically_relative(root).generic_string();
    e.set_file_id(sim_file_id(relative));
    std::error_code ignored;
    // symlink_status looks at the entry itself and does not follow a link.
    const bool directory = fs::is_directory(fs::symlink_status(path, ignored));
    e.set_entry_type(directory ? wire::MEDIA_DIRECTORY : wire::MEDIA_FILE);
    e.set_storage_id(kStorage);
    e.set_relative_path(relative);
    e.set_name(path.filename().string());
    if (!directory) {
        e.set_mime_type(mime_of(path));
        e.set_size_bytes(fs::file_size(path, ignored));
        // Empty when the file cannot be read.
        e.set_sha256(vantor::platform::sha256_of_file(path).digest);
    }
    // A constant time, so entries do not depend on when the test files were written.
    e.set_modified_at_ns(1'700'000'000'000'000'000);
    return e;
}

// Every file and folder below the root, links and uploads still arriving left out, sorted.
std::vector<fs::path> stored_paths(const fs::path& root) {
    std::vector<fs::path> paths;
    std::error_code walked;
    // A missing or unreadable root sets the error and yields an empty list instead of an
    // exception.
    for (auto it = fs::recursive_directory_iterator(root, walked); !walked && it != fs::end(it); it.increment(walked)) {
        if (it->is_symlink()) continue;
        if (it->path().filename().string().ends_with(kPartSuffix)) continue;
        paths.push_back(it->path());
    }
    // Directory order is unspecified, and list() uses positions in this order as page tokens, so
    // it has to be the same from call to call.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// 24 hex digits are the first 12 bytes of the digest. The same path gives the same id in each run,
// and the path cannot be read back from it.
std::string sim_file_id(const std::string& relative_path) {
    return "file-" + vantor::platform::sha256_hex(relative_path).substr(0, 24);
}

std::optional<fs::path> sim_confined_path(const fs::path& root, const std::string& relative_path) {
    // An embedded NUL is refused because lstat would see the path end there, and so check a
    // different path from the one returned.
    if (relative_path.empty() || relative_path.front() == '/' || relative_path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    fs::path out = root;
    std::size_t start = 0;
    // The <= gives a trailing slash one more round: for "maps/" the first part is "maps", then
    // start is 5, equal to the size, and the empty part is refused. For "maps/a.pcd" start ends at
    // 11 and the loop stops after two parts.
    while (start <= relative_path.size()) {
        const std::size_t end = std::min(relative_path.find('/', start), relative_path.size());
        const std::string part = relative_path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        out /= part;
        struct stat status {};
        // A link anywhere on the way could lead out of the folder.
        if (::lstat(out.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return std::nullopt;
        start = end + 1;
    }
    return out;
}

// No reply when the store has no root or the request matches no handler. The two close calls take
// no refuse flag, so a transfer can be ended even while other requests are being refused.
std::optional<SimMediaReply> SimFileStore::answer(std::uint8_t family, std::uint8_t operation,
                                                  const std::string& type, const std::vector<std::uint8_t>& payload,
                                                  bool refuse) {
    if (files_.root.empty()) return std::nullopt;
    if (family == kRpc && operation == 1) {
        if (type == "MediaFileListRequest") return list(payload, refuse);
        if (type == "MediaFileStorageStatRequest") return storage_stat(payload, refuse);
    }
    if (family == kTransfer) {
        if (operation == 1 && type == "MediaFileOpen") return open(payload, refuse);
        if (operation == 2 && type == "MediaFileChunk") return chunk(payload, refuse);
        if (operation == 3 && type == "MediaFileClose") return close(payload);
        if (operation == 1 && type == "MediaFilePutOpen") return put_open(payload, refuse);
        if (operation == 2 && type == "MediaFilePutChunk") return put_chunk(payload, refuse);
        if (operation == 3 && type == "MediaFilePutClose") return put_close(payload);
    }
    return std::nullopt;
}

SimMediaReply SimFileStore::list(const std::vector<std::uint8_t>& payload, bool refuse) const {
    wire::MediaFileListRequest request;
    wire::MediaFileListResponse response;
    if (refuse || !decoded(payload, request)) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_INVALID_REQUEST);
        if (refuse) response.set_message(files_.busy_message);
        return rpc("MediaFileListResponse", response);
    }
    if (request.storage_id() != kStorage) {
        response.set_error(wire::MEDIA_NOT_FOUND);
        return rpc("MediaFileListResponse", response);
    }
    std::vector<fs::path> paths;
    for (const fs::path& path : stored_paths(files_.root)) {
        // A plain text prefix, not a folder match: "ma" also selects "maps/a.pcd", and an empty
        // prefix selects everything.
        if (path.lexically_relative(files_.root).generic_string().starts_with(request.path_prefix())) {
            paths.push_back(path);
        }
    }
    std::size_t first = 0;
    const std::string& token = request.page_token();
    // The token is the decimal index of the next entry; an empty one starts at 0.
    if (!token.empty() && std::from_chars(token.data(), token.data() + token.size(), first).ec != std::errc()) {
        response.set_error(wire::MEDIA_INVALID_REQUEST);
        return rpc("MediaFileListResponse", response);
    }
    // With 5 paths and a page size of 2 the pages cover 0-1, 2-3 and 4, with tokens "2", "4" and
    // then none. A page size of 0 counts as 1, so paging still advances.
    const std::size_t last = std::min(paths.size(), first + std::max<std::uint32_t>(request.page_size(), 1));
    response.set_error(wire::MEDIA_OK);
    for (std::size_t i = first; i < last; ++i) *response.add_entries() = entry_of(files_.root, paths[i]);
    if (last < paths.size()) response.set_next_page_token(std::to_string(last));
    // Raised by put_close() when an upload completes, so a client can tell that an earlier listing
    // is out of date.
    response.set_catalog_revision(revision_);
    return rpc("MediaFileListResponse", response);
}

SimMediaReply SimFileStore::storage_stat(const std::vector<std::uint8_t>& payload, bool refuse) const {
    wire::MediaFileStorageStatRequest request;
    wire::MediaFileStorageStatResponse response;
    // An undecodable request is reported as not found here, the same as an unknown storage.
    if (refuse || !decoded(payload, request) || request.storage_id() != kStorage) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_NOT_FOUND);
        if (refuse) response.set_message(files_.busy_message);
        return rpc("MediaFileStorageStatResponse", response);
    }
    response.set_error(wire::MEDIA_OK);
    // Configured figures, not those of the real disk; put_open() tests against the same
    // free_bytes, which uploads do not reduce.
    response.set_free_bytes(files_.free_bytes);
    response.set_total_bytes(files_.total_bytes);
    return rpc("MediaFileStorageStatResponse", response);
}

SimMediaReply SimFileStore::open(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaFileOpen request;
    wire::MediaFileOpenResponse response;
    if (refuse || !decoded(payload, request)) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_INVALID_REQUEST);
        if (refuse) response.set_message(files_.busy_message);
        return transfer(1, "MediaFileOpenResponse", response);
    }
    std::optional<fs::path> path;
    for (const fs::path& stored : stored_paths(files_.root)) {
        // The hash cannot be reversed, so each stored path is hashed and compared with the
        // requested id.
        if (sim_file_id(stored.lexically_relative(files_.root).generic_string()) == request.file_id()) path = stored;
    }
    std::error_code ignored;
    // Folders have ids in the listing as well, but only a regular file can be downloaded.
    if (!path || !fs::is_regular_file(fs::symlink_status(*path, ignored))) {
        response.set_error(wire::MEDIA_NOT_FOUND);
        return transfer(1, "MediaFileOpenResponse", response);
    }
    // Downloads and uploads draw from one counter, so a number is not used for both.
    const std::string id = "file-transfer-" + std::to_string(next_id_++);
    *response.mutable_file() = entry_of(files_.root, *path);
    // The size is fixed at this point, taken from the entry filled in just above; chunk() measures
    // offsets and the end of file against it.
    downloads_[id] = {path->lexically_relative(files_.root).generic_string(), response.file().size_bytes()};
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(id);
    response.set_chunk_size_bytes(files_.chunk_size_bytes);
    return transfer(1, "MediaFileOpenResponse", response);
}

SimMediaReply SimFileStore::chunk(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaFileChunk request;
    wire::MediaFileChunkResponse response;
    const bool ok = decoded(payload, request);
    const auto found = ok ? downloads_.find(request.transfer_id()) : downloads_.end();
    if (refuse || found == downloads_.end()) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_NOT_FOUND);
        if (refuse) response.set_message(files_.busy_message);
        return transfer(2, "MediaFileChunkResponse", response);
    }
    const Download& d = found->second;
    std::uint64_t asked = std::min<std::uint64_t>(files_.chunk_size_bytes, kMaxChunk);
    // max_bytes can only lower the limit; 0 means the client sets none.
    if (request.max_bytes() != 0) asked = std::min<std::uint64_t>(asked, request.max_bytes());
    // Clamping keeps the subtraction below from wrapping. For a size of 1000 and a limit of 400,
    // offset 800 gives 200 bytes and end of file; offset 1500 gives start 1000, no bytes and end
    // of file.
    const std::uint64_t start = std::min(request.offset(), d.size_bytes);
    std::string bytes(static_cast<std::size_t>(std::min(asked, d.size_bytes - start)), '\0');
    std::ifstream in(files_.root / d.relative_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Trims the buffer to what was really read, in case the file is shorter than at open or cannot
    // be opened.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // Flips one bit in the chunk that starts the file. The length stays right, so only a check of
    // the digest shows the damage.
    if (files_.fault == SimDataFileFault::corrupt_bytes && start == 0 && !bytes.empty()) bytes[0] ^= 0x01;
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(request.transfer_id());
    response.set_offset(request.offset());
    // Worked out before the move below, which empties bytes.
    response.set_eof(start + bytes.size() >= d.size_bytes);
    response.set_data(std::move(bytes));
    return transfer(2, "MediaFileChunkResponse", response);
}

SimMediaReply SimFileStore::close(const std::vector<std::uint8_t>& payload) {
    wire::MediaFileClose request;
    wire::MediaFileCloseResponse response;
    // erase reports how many entries it removed, so closing the same transfer twice answers not
    // found the second time.
    const bool known = decoded(payload, request) && downloads_.erase(request.transfer_id()) > 0;
    response.set_error(known ? wire::MEDIA_OK : wire::MEDIA_NOT_FOUND);
    return transfer(3, "MediaFileCloseResponse", response);
}

SimMediaReply SimFileStore::put_open(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaFilePutOpen request;
    wire::MediaFilePutOpenResponse response;
    if (refuse || !decoded(payload, request)) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_INVALID_REQUEST);
        if (refuse) response.set_message(files_.busy_message);
        return transfer(1, "MediaFilePutOpenResponse", response);
    }
    const auto path = sim_confined_path(files_.root, request.relative_path());
    // The digest is expected as 32 raw bytes; the 64-character hex form is refused.
    if (request.storage_id() != kStorage || !path || request.sha256().size() != 32) {
        response.set_error(wire::MEDIA_INVALID_REQUEST);
        response.set_message("upload path or digest refused");
        return transfer(1, "MediaFilePutOpenResponse", response);
    }
    // An upload of exactly the free size is still accepted.
    if (request.size_bytes() > files_.free_bytes) {
        response.set_error(wire::MEDIA_NO_SPACE);
        return transfer(1, "MediaFilePutOpenResponse", response);
    }
    std::error_code made;
    fs::create_directories(path->parent_path(), made);
    // Truncates what an earlier attempt may have left, because put_chunk() appends and relies on
    // starting from an empty file.
    std::ofstream part(path->string() + kPartSuffix, std::ios::binary | std::ios::trunc);
    if (made || !part) {
        response.set_error(wire::MEDIA_OPERATION_FAILED);
        return transfer(1, "MediaFilePutOpenResponse", response);
    }
    const std::string id = "put-transfer-" + std::to_string(next_id_++);
    uploads_[id] = {request.relative_path(), request.size_bytes(), request.sha256(), 0};
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(id);
    response.set_chunk_size_bytes(files_.chunk_size_bytes);
    response.set_free_bytes(files_.free_bytes);
    response.set_relative_path(request.relative_path());
    // One chunk at a time, matching put_chunk(), which accepts only the next one in order.
    response.set_max_window_size(1);
    return transfer(1, "MediaFilePutOpenResponse", response);
}

SimMediaReply SimFileStore::put_chunk(const std::vector<std::uint8_t>& payload, bool refuse) {
    wire::MediaFilePutChunk request;
    wire::MediaFilePutChunkResponse response;
    const bool ok = decoded(payload, request);
    const auto found = ok ? uploads_.find(request.transfer_id()) : uploads_.end();
    if (refuse || found == uploads_.end()) {
        response.set_error(refuse ? wire::MEDIA_BUSY : wire::MEDIA_NOT_FOUND);
        if (refuse) response.set_message(files_.busy_message);
        return transfer(2, "MediaFilePutChunkResponse", response);
    }
    Upload& u = found->second;
    // received never exceeds size_bytes, so the subtraction cannot wrap. With 600 of 1000 bytes
    // received, the next chunk has to have offset 600 and at most 400 bytes; a repeated chunk is
    // refused because its offset is behind.
    if (request.offset() != u.received || request.data().size() > u.size_bytes - u.received) {
        response.set_error(wire::MEDIA_INVALID_REQUEST);
        response.set_message("chunk out of sequence");
        return transfer(2, "MediaFilePutChunkResponse", response);
    }
    std::ofstream part(files_.root / (u.relative_path + kPartSuffix), std::ios::binary | std::ios::app);
    part.write(request.data().data(), static_cast<std::streamsize>(request.data().size()));
    if (!part) {
        response.set_error(wire::MEDIA_OPERATION_FAILED);
        return transfer(2, "MediaFilePutChunkResponse", response);
    }
    u.received += request.data().size();
    response.set_error(wire::MEDIA_OK);
    response.set_transfer_id(request.transfer_id());
    response.set_offset(request.offset());
    // The running total, which is also the offset the next chunk has to carry.
    response.set_bytes_received(u.received);
    return transfer(2, "MediaFilePutChunkResponse", response);
}

SimMediaReply SimFileStore::put_close(const std::vector<std::uint8_t>& payload) {
    wire::MediaFilePutClose request;
    wire::MediaFilePutCloseResponse response;
    const auto found = decoded(payload, request) ? uploads_.find(request.transfer_id()) : uploads_.end();
    if (found == uploads_.end()) {
        response.set_error(wire::MEDIA_NOT_FOUND);
        return transfer(3, "MediaFilePutCloseResponse", response);
    }
    // A copy, because the entry is erased next. The transfer id is used up whatever the outcome,
    // so a failed upload has to be opened anew.
    const Upload u = found->second;
    uploads_.erase(found);
    const fs::path target = files_.root / u.relative_path;
    const fs::path part = target.string() + kPartSuffix;
    std::error_code ignored;
    // Cancelling drops the partial file and leaves the catalog revision alone, as nothing visible
    // changed.
    if (request.cancel()) {
        fs::remove(part, ignored);
        response.set_error(wire::MEDIA_OK);
        return transfer(3, "MediaFilePutCloseResponse", response);
    }
    // The size is compared first, so an incomplete upload is rejected without hashing it. The
    // digest is taken from the file on disk, not from the chunks as they came.
    if (u.received != u.size_bytes || vantor::platform::sha256_of_file(part).digest != u.sha256) {
        fs::remove(part, ignored);
        response.set_error(wire::MEDIA_INTEGRITY_ERROR);
        response.set_message("upload size or SHA-256 mismatch");
        return transfer(3, "MediaFilePutCloseResponse", response);
    }
    // Both names are in the same folder, so this is a plain rename, and it replaces a file already
    // stored under the target name.
    fs::rename(part, target, ignored);
    ++revision_;
    response.set_error(wire::MEDIA_OK);
    *response.mutable_file() = entry_of(files_.root, target);
    return transfer(3, "MediaFilePutCloseResponse", response);
}

}  // namespace tessnet_monitor::testing
