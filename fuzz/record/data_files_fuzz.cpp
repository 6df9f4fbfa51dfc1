// The data-file requests on every reading path (record_paths.hpp says what is checked).
#include <cstdint>
#include <string_view>

#include "fuzz/record/record_paths.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

// Each request type reads the same whole input, with no byte set aside to pick one. The view
// carries its length, so NUL bytes inside the input are kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace media = tessnet_monitor::model::types::media;
    using vantor::record::fuzzing::check;
    using vantor::record::fuzzing::require;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vantor::record::fuzzing::Input input(bytes);
    check<media::TessnetDataFileListQuery>(input);
    check<media::TessnetDataFileListRequest>(input);
    check<media::TessnetDataFileDownloadRequest>(input);
    check<media::TessnetDataFileUploadRequest>(input);
    check<media::TessnetDataFilePartialRequest>(input);
    // Reads the body once more to get the request's value. The limit is worked out only for an
    // accepted request, and it may equal the ceiling but not pass it.
    if (auto request = vantor::record::from_body<media::TessnetDataFilePartialRequest>(bytes)) {
        require(media::partial_read_limit_bytes(request.value()) <= media::data_file_partial_ceiling_bytes);
    }
    return 0;
}
