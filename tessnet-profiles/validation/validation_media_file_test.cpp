/*
 * Tests the media file validators and the wire form of a file open message. Two builders supply a
 * valid file and a valid directory, which the tests alter and pass to the validators, comparing
 * the result with kValid or the exact message. Limits are tried on both sides where the edge
 * matters, such as 1024 and 1025 bytes for a path. Where several checks could fail, the messages
 * show which one answers first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

// Builds a file entry that passes, with a nonzero size and a 32-byte hash. The id also goes into
// the path and name, so entries with different ids differ in all three.
media::MediaFileEntry file(const std::string& id) {
    media::MediaFileEntry e;
    e.set_file_id(id);
    e.set_entry_type(media::MEDIA_FILE);
    e.set_storage_id("vantor-data");
    e.set_relative_path("logs/" + id + ".bin");
    e.set_name(id + ".bin");
    e.set_mime_type("application/octet-stream");
    e.set_size_bytes(10);
    e.set_sha256(std::string(32, '\x01'));
    return e;
}

// Starts from a valid file and clears the MIME type, size and hash, since a directory with any of
// these is refused. The path and name keep their .bin ending, which the rules do not look at.
media::MediaFileEntry directory(const std::string& id) {
    media::MediaFileEntry e = file(id);
    e.set_entry_type(media::MEDIA_DIRECTORY);
    e.clear_mime_type();
    e.clear_size_bytes();
    e.clear_sha256();
    return e;
}

TEST(ValidationMediaFile, EntryRules) {
    struct Case {
        const char* what;
        std::function<media::MediaFileEntry()> entry;
        bool valid;
    };
    // Turns a base entry and an edit into a function that yields the edited entry, so table rows
    // can mix it with plain builder lambdas.
    const auto changed = [](media::MediaFileEntry base,
                            std::function<void(media::MediaFileEntry&)> f) {
        // The closure owns copies of both arguments, so it stays usable after changed returns. It
        // must be mutable because f edits the captured base; a second call would edit the already
        // changed entry. The loop below calls each one once.
        return [base, f]() mutable {
            f(base);
            return base;
        };
    };
    const Case cases[] = {
        {"file", [] { return file("f-1"); }, true},
        {"directory", [] { return directory("d-1"); }, true},
        {"directory with a mime type",
         changed(directory("d"), [](auto& e) { e.set_mime_type("text/plain"); }), false},
        {"directory with a sha256",
         changed(directory("d"), [](auto& e) { e.set_sha256(std::string(32, 'h')); }), false},
        {"directory with a size", changed(directory("d"), [](auto& e) { e.set_size_bytes(1); }),
         false},
        {"file of size 0", changed(file("f"), [](auto& e) { e.set_size_bytes(0); }), false},
        {"file with a short sha256", changed(file("f"), [](auto& e) { e.set_sha256("abc"); }),
         false},
        {"file without a mime type", changed(file("f"), [](auto& e) { e.clear_mime_type(); }),
         true},
        {"mime type of 97",
         changed(file("f"), [](auto& e) { e.set_mime_type(std::string(97, 'm')); }), false},
        {"type 0",
         changed(file("f"), [](auto& e) { e.set_entry_type(media::MEDIA_FILE_ENTRY_UNSPECIFIED); }),
         false},
        {"id of 129", changed(file("f"), [](auto& e) { e.set_file_id(std::string(129, 'i')); }),
         false},
        {"id with a slash", changed(file("f"), [](auto& e) { e.set_file_id("a/b"); }), false},
        {"name with a newline", changed(file("f"), [](auto& e) { e.set_name("a\nb"); }), false},
        {"empty name", changed(file("f"), [](auto& e) { e.set_name(""); }), false},
        {"name of 161", changed(file("f"), [](auto& e) { e.set_name(std::string(161, 'n')); }),
         false},
        {"path of 1024",
         changed(file("f"), [](auto& e) { e.set_relative_path(std::string(1024, 'p')); }), true},
        {"path of 1025",
         changed(file("f"), [](auto& e) { e.set_relative_path(std::string(1025, 'p')); }), false},
        {"empty path", changed(file("f"), [](auto& e) { e.set_relative_path(""); }), false},
        {"storage of 64",
         changed(file("f"), [](auto& e) { e.set_storage_id(std::string(64, 's')); }), true},
        {"storage of 65",
         changed(file("f"), [](auto& e) { e.set_storage_id(std::string(65, 's')); }), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_media_file_entry(c.entry()),
                  c.valid ? kValid : ValidationError("media file entry is invalid"))
            << c.what;
    }
}

TEST(ValidationMediaFile, ListRequest) {
    struct Case {
        const char* what;
        // Edits a request that is valid before the change, so a row states only what differs.
        std::function<void(media::MediaFileListRequest&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"as built", [](auto&) {}, true},
        {"page size 256", [](auto& r) { r.set_page_size(256); }, true},
        {"page size 257", [](auto& r) { r.set_page_size(257); }, false},
        {"page size 0", [](auto& r) { r.set_page_size(0); }, false},
        {"empty prefix", [](auto& r) { r.clear_path_prefix(); }, true},
        {"prefix with a tab", [](auto& r) { r.set_path_prefix("a\tb"); }, false},
        {"prefix of 1025", [](auto& r) { r.set_path_prefix(std::string(1025, 'p')); }, false},
        {"token with =", [](auto& r) { r.set_page_token("abc="); }, true},
        {"token with .", [](auto& r) { r.set_page_token("a.b"); }, false},
        {"empty storage", [](auto& r) { r.clear_storage_id(); }, false},
        {"storage of 65", [](auto& r) { r.set_storage_id(std::string(65, 's')); }, false},
    };
    for (const Case& c : cases) {
        // The page size has to be set here because its default of 0 is out of range. The page
        // token is left empty, which is allowed.
        media::MediaFileListRequest request;
        request.set_storage_id("vantor-data");
        request.set_path_prefix("logs/");
        request.set_page_size(50);
        c.change(request);
        EXPECT_EQ(validate_media_file_list_request(request),
                  c.valid ? kValid : ValidationError("media file list request is invalid"))
            << c.what;
    }
}

TEST(ValidationMediaFile, ListResponse) {
    // One file and one directory with different ids make up the valid base that the variants below
    // copy.
    media::MediaFileListResponse response;
    response.set_error(media::MEDIA_OK);
    *response.add_entries() = file("f-1");
    *response.add_entries() = directory("d-1");
    EXPECT_EQ(validate_media_file_list_response(response), kValid);

    auto not_found = response;
    not_found.set_error(media::MEDIA_NOT_FOUND);
    not_found.clear_entries();
    // The entries are gone, so the token alone makes this failed response contain data.
    not_found.set_next_page_token("more");
    EXPECT_EQ(validate_media_file_list_response(not_found),
              "failed media file list response contains data");

    auto invalid_entry = response;
    // Entry 1 is the directory, which must have size 0. A size of 5 would be fine on the file, so
    // this also shows that the entry type is respected within a list.
    invalid_entry.mutable_entries(1)->set_size_bytes(5);
    EXPECT_EQ(validate_media_file_list_response(invalid_entry), "media file entry is invalid");

    // The repeated f-1 is equal to the first entry and valid in itself; only the set of seen ids
    // catches it.
    auto twins = response;
    *twins.add_entries() = file("f-1");
    EXPECT_EQ(validate_media_file_list_response(twins),
              "media file list response contains duplicate entry");

    auto crowded = response;
    // Two entries plus 255 make 257, one over the limit of 256. The x- ids are all distinct, so
    // the count is the only fault.
    for (int i = 0; i < 255; ++i) *crowded.add_entries() = file("x-" + std::to_string(i));
    EXPECT_EQ(validate_media_file_list_response(crowded), "media file list response is invalid");
}

TEST(ValidationMediaFile, ChunkResponseUsesTheAssetChunkRules) {
    media::MediaFileChunkResponse chunk;
    chunk.set_error(media::MEDIA_OK);
    chunk.set_data("abc");
    // Data without a transfer id is refused, and the text speaks of an asset chunk because the
    // file validator passes the work on to the shared rules.
    EXPECT_EQ(validate_media_file_chunk(chunk), "media asset chunk is invalid");
    chunk.set_transfer_id("t-1");
    EXPECT_EQ(validate_media_file_chunk(chunk), kValid);
    // The id and data are still good, so the unspecified error value is what gets its own message
    // here.
    chunk.set_error(media::MEDIA_ERROR_UNSPECIFIED);
    EXPECT_EQ(validate_media_file_chunk(chunk), "media error is invalid");
}

TEST(ValidationMediaFile, PutOpenAndChunk) {
    media::MediaFilePutOpen open;
    open.set_storage_id("vantor-data");
    open.set_relative_path("missions/m1.json");
    open.set_size_bytes(100);
    open.set_sha256(std::string(32, '\x02'));
    open.set_desired_window_size(1);
    // The MIME type is still unset at this point, which shows that it is optional.
    EXPECT_EQ(validate_media_file_put_open(open), kValid);
    open.set_mime_type(std::string(96, 'm'));
    EXPECT_EQ(validate_media_file_put_open(open), kValid);
    open.set_mime_type(std::string(97, 'm'));
    EXPECT_EQ(validate_media_file_put_open(open), "media file put open is invalid");
    // The bad MIME type is removed first, so that the zero size is the only fault left.
    open.clear_mime_type();
    open.set_size_bytes(0);
    EXPECT_EQ(validate_media_file_put_open(open), "media file put open is invalid");
    // The size is made valid again before the hash is cut to 31 bytes, one short of a SHA-256
    // digest.
    open.set_size_bytes(1);
    open.set_sha256(std::string(31, 'h'));
    EXPECT_EQ(validate_media_file_put_open(open), "media file put open is invalid");

    media::MediaFilePutChunk chunk;
    chunk.set_transfer_id("up-1");
    // The upper limit is 262144 bytes, which is 256 * 1024. One byte more and an empty chunk both
    // fail, while a single byte passes.
    for (const auto& [bytes, valid] :
         {std::pair{std::size_t{262144}, true}, std::pair{std::size_t{262145}, false},
          std::pair{std::size_t{0}, false}, std::pair{std::size_t{1}, true}}) {
        chunk.set_data(std::string(bytes, 'd'));
        EXPECT_EQ(validate_media_file_put_chunk(chunk),
                  valid ? kValid : ValidationError("media file put chunk is invalid"))
            << bytes;
    }
    // The loop ended with one byte of data, which is valid, so the empty id is the cause.
    chunk.set_transfer_id("");
    EXPECT_EQ(validate_media_file_put_chunk(chunk), "media file put chunk is invalid");
}

TEST(ValidationMediaFile, OpenEncodesOnlyTheFieldsItHas) {
    media::MediaFileOpen open;
    open.set_file_id("f");
    // 0x0A is field 1 with wire type 2 (1 * 8 + 2), followed by the length 1 and the letter. Unset
    // fields add no bytes.
    EXPECT_EQ(encode(open), (Bytes{0x0A, 0x01, 'f'}));
    open.set_capability("c");
    // 0x52 is 82, or 10 * 8 + 2: the capability is field 10, again length-delimited, and is
    // written after field 1.
    EXPECT_EQ(encode(open), (Bytes{0x0A, 0x01, 'f', 0x52, 0x01, 'c'}));
}

}  // namespace
}  // namespace tessnet::profiles
