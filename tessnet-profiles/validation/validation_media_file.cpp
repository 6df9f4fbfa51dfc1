/*
 * Checks the messages for listing media files, reading them in chunks and uploading them. Boolean
 * helpers hold the field rules, and the public validators turn a false result into a fixed message
 * or return kValid. A list response is checked from the outside in: its own fields first, then
 * whether a failure carries data, then its entries one by one.
 */
#include <set>

#include "tessnet-profiles/validation/media_chunk_rules.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

constexpr std::size_t kMaxListedEntries = 256;

bool entry_valid(const media::MediaFileEntry& e) {
    if (!rules::identifier(e.file_id(), 128)) return false;
    // The unspecified type is refused here, so below this line an entry is either a file or a
    // directory.
    if (e.entry_type() != media::MEDIA_FILE && e.entry_type() != media::MEDIA_DIRECTORY)
        return false;
    if (!rules::length_within(e.storage_id(), 1, 64)) return false;
    if (!rules::length_within(e.relative_path(), 1, 1024) ||
        !rules::printable_text(e.relative_path())) {
        return false;
    }
    if (!rules::length_within(e.name(), 1, 160) || !rules::printable_text(e.name())) return false;
    if (!rules::at_most(e.mime_type(), 96)) return false;
    if (e.entry_type() == media::MEDIA_DIRECTORY) {
        // A directory has no content, so the fields that describe content must be unset.
        return e.mime_type().empty() && e.size_bytes() == 0 && e.sha256().empty();
    }
    // The hash is the raw 32-byte SHA-256 digest; its 64-character hex form would fail. Empty
    // files are refused.
    return e.size_bytes() != 0 && e.sha256().size() == 32;
}

bool list_request_valid(const media::MediaFileListRequest& r) {
    // The prefix and token may be empty, but the storage id may not, and a page size left at 0
    // fails.
    return rules::length_within(r.storage_id(), 1, 64) && rules::at_most(r.path_prefix(), 1024) &&
           rules::printable_text(r.path_prefix()) && r.page_size() >= 1 && r.page_size() <= 256 &&
           rules::at_most(r.page_token(), 512) && rules::token_text(r.page_token());
}

bool list_response_shape_valid(const media::MediaFileListResponse& r) {
    return media_error_known(r.error()) && rules::at_most(r.message(), 256) &&
           static_cast<std::size_t>(r.entries_size()) <= kMaxListedEntries &&
           rules::at_most(r.next_page_token(), 512) && rules::token_text(r.next_page_token());
}

bool put_open_valid(const media::MediaFilePutOpen& p) {
    return rules::length_within(p.storage_id(), 1, 64) &&
           rules::length_within(p.relative_path(), 1, 1024) &&
           rules::printable_text(p.relative_path()) && p.size_bytes() != 0 &&
           p.sha256().size() == 32 && rules::at_most(p.mime_type(), 96);
}

}  // namespace

ValidationError validate_media_file_entry(const media::MediaFileEntry& entry) {
    if (!entry_valid(entry)) return "media file entry is invalid";
    return kValid;
}

ValidationError validate_media_file_list_request(const media::MediaFileListRequest& request) {
    if (!list_request_valid(request)) return "media file list request is invalid";
    return kValid;
}

ValidationError validate_media_file_list_response(const media::MediaFileListResponse& response) {
    if (!list_response_shape_valid(response)) return "media file list response is invalid";
    // A next-page token counts as data too, so an error without entries still fails if it has one.
    if (response.error() != media::MEDIA_OK &&
        (response.entries_size() != 0 || !response.next_page_token().empty())) {
        return "failed media file list response contains data";
    }
    std::set<std::string_view> seen_ids;
    for (const media::MediaFileEntry& entry : response.entries()) {
        // Fields come before the id check, so an invalid repeated entry is reported as invalid,
        // not as a duplicate.
        if (const auto error = validate_media_file_entry(entry)) return error;
        if (!seen_ids.insert(entry.file_id()).second) {
            return "media file list response contains duplicate entry";
        }
    }
    return kValid;
}

ValidationError validate_media_file_chunk(const media::MediaFileChunkResponse& chunk) {
    // Failures here carry the shared chunk rules' messages, not one that names a file chunk.
    return validate_media_chunk_response(chunk);
}

ValidationError validate_media_file_put_open(const media::MediaFilePutOpen& open) {
    if (!put_open_valid(open)) return "media file put open is invalid";
    return kValid;
}

ValidationError validate_media_file_put_chunk(const media::MediaFilePutChunk& chunk) {
    // An upload chunk must hold at least one byte; an empty one is not accepted as an end marker.
    if (!rules::identifier(chunk.transfer_id(), 128) || chunk.data().empty() ||
        chunk.data().size() > kMaxMediaChunkBytes) {
        return "media file put chunk is invalid";
    }
    return kValid;
}

}  // namespace tessnet::profiles
