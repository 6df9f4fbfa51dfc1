/*
 * Walks entries through the download and upload transitions and checks the fields each one sets,
 * clears or leaves alone. The tests write `downloaded_bytes` themselves between calls, standing in
 * for a running transfer.
 */
#include "tessnet_monitor/model/types/data_files/data_file_lifecycle.hpp"

#include <gtest/gtest.h>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

using vantor::record::testing::expect_written;

// Size is the field that matters most here, since finishing copies it into the downloaded count.
TessnetDataFileEntry listed_cloud() {
    TessnetDataFileEntry entry;
    entry.file_id = "cloud-1";
    entry.storage_id = "vantor-data";
    entry.relative_path = "maps/site.pcd";
    entry.name = "site.pcd";
    entry.size_bytes = 1000;
    return entry;
}

TEST(DataFileLifecycle, ADownloadGoesFromNothingToAVerifiedCopy) {
    auto entry = listed_cloud();
    start_download(entry, "/cache/data-files/cloud-1");
    EXPECT_EQ(entry.cache_state, TessnetDataFileCacheState::downloading);
    EXPECT_EQ(entry.downloaded_bytes, 0u);
    EXPECT_EQ(entry.local_path, "/cache/data-files/cloud-1");
    // Partial progress, so that the 1000 expected below can only come from `size_bytes`.
    entry.downloaded_bytes = 400;

    finish_download(entry, true, 0);
    EXPECT_EQ(entry.cache_state, TessnetDataFileCacheState::ready);
    EXPECT_EQ(entry.downloaded_bytes, 1000u);
    EXPECT_TRUE(entry.point_cloud_preview);
    EXPECT_EQ(entry.point_cloud_target_points, std::nullopt);  // a preview stating 0 points
    // Finishing again replaces both preview fields independently: the flag goes to false while the
    // count of 250000 is still kept.
    finish_download(entry, false, 250000);
    EXPECT_EQ(entry.point_cloud_target_points, 250000u);

    // A new download forgets what the previous copy showed.
    entry.cached_url = "http://127.0.0.1:5175/api/v1/data-files/t";
    // Starting from a ready entry, even with the same path, must drop the old URL and preview, or
    // the console would offer a copy that is being replaced.
    start_download(entry, "/cache/data-files/cloud-1");
    EXPECT_EQ(entry.cached_url, std::nullopt);
    EXPECT_FALSE(entry.point_cloud_preview);
    EXPECT_EQ(entry.point_cloud_target_points, std::nullopt);
}

// Failure leaves the 10 bytes received in place, so the entry still shows how far it got; only the
// next start clears the text.
TEST(DataFileLifecycle, AFailureKeepsItsTextUntilTheNextStart) {
    auto entry = listed_cloud();
    start_download(entry, "/cache/c");
    entry.downloaded_bytes = 10;
    fail_transfer(entry, "data file transfer cancelled");
    EXPECT_EQ(vantor::record::to_value(entry).at("cacheState"), "failed");
    EXPECT_EQ(entry.error, "data file transfer cancelled");
    EXPECT_EQ(entry.downloaded_bytes, 10u);
    start_download(entry, "/cache/c");
    EXPECT_EQ(entry.error, std::nullopt);
}

// Type, digest and time have not been supplied yet and are written as empty text and "0". The size
// is already the full 52428800 bytes while the downloaded count is 0.
TEST(DataFileLifecycle, AnUploadShowsAProvisionalEntry) {
    expect_written(provisional_upload_entry("upload-7", "scan.ply", 52428800),
                   R"({"fileId":"upload-7","entryType":"file","storageId":"vantor-data",)"
                   R"("relativePath":"uploads/scan.ply","name":"scan.ply","mimeType":"","sizeBytes":52428800,)"
                   R"("sha256Hex":"","modifiedAtNs":"0","cacheState":"uploading","cachedUrl":null,)"
                   R"("downloadedBytes":0,"error":null,"pointCloudPreview":false,"pointCloudTargetPoints":null})");
}

}  // namespace
}  // namespace tessnet_monitor::model::types::media
