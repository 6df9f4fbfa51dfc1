/*
 * Turns a vehicle's media file message into a catalog entry and gives cache states their written
 * names. An entry starts with what the vehicle reports; the fields about the local copy keep their
 * defaults.
 */
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

#include "org/tessnet/media/v1/media_file.pb.h"
#include "text/hex.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

// Numbers other than 1 and 2 become `unknown` instead of failing the entry, so a 3 is still
// listed.
TessnetDataFileEntryType entry_type_of(int number) {
    switch (number) {
        case 1: return TessnetDataFileEntryType::file;
        case 2: return TessnetDataFileEntryType::directory;
        default: return TessnetDataFileEntryType::unknown;
    }
}

}  // namespace

// These names repeat those in the header's describe for the same enumeration; change both
// together.
std::string_view cache_state_name(TessnetDataFileCacheState state) {
    switch (state) {
        case TessnetDataFileCacheState::remote: return "remote";
        case TessnetDataFileCacheState::downloading: return "downloading";
        case TessnetDataFileCacheState::ready: return "ready";
        case TessnetDataFileCacheState::uploading: return "uploading";
        case TessnetDataFileCacheState::failed: return "failed";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new state has no name.
    return "failed";
}

vantor::record::Result<TessnetDataFileEntry, std::string> data_file_entry(
    const org::tessnet::media::v1::MediaFileEntry& message) {
    // Refused before anything is copied. Other empty fields, such as the name, pass.
    if (message.file_id().empty() || message.storage_id().empty() ||
        message.relative_path().empty()) {
        return std::string("data file entry is missing identity");
    }
    TessnetDataFileEntry entry;
    entry.file_id = message.file_id();
    entry.entry_type = entry_type_of(message.entry_type());
    entry.storage_id = message.storage_id();
    entry.relative_path = message.relative_path();
    entry.name = message.name();
    entry.mime_type = message.mime_type();
    entry.size_bytes = message.size_bytes();
    // The digest arrives as bytes and is kept as text.
    entry.sha256_hex = vantor::text::lower_hex(message.sha256());
    entry.modified_at_ns = message.modified_at_ns();
    return entry;
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetDataFileListQuery);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileListQuery);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetDataFileListRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileListRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileEntry);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePageSnapshot);
