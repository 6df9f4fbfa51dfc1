/*
 * Runs download_artifact against a local HTTP server and looks at the staging folder afterwards,
 * because the rule under test concerns files: the final name appears only after a complete
 * download, and a failed one leaves neither partial file nor metadata. Replies are given whole or
 * piece by piece, which lets a test stop a transfer at a chosen byte. Where the server must wait
 * for the test, a promise and a shared future order the two threads instead of sleeps.
 */
#include "updater/artifact.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/testing/file_size_limit.hpp"
#include "updater/testing/update_server.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using vantor::testing::HttpReply;

TEST(ArtifactPaths, PartialNameAndDownloadAddress) {
    const std::pair<fs::path, fs::path> partials[] = {
        {"s/pkg.zip", "s/pkg.zip.partial"},
        {"s/pkg", "s/pkg.partial"},
        {"s/bundle.tar.gz", "s/bundle.tar.gz.partial"},
        {"s/sub/pkg.bin", "s/sub/pkg.bin.partial"},
        {"s/pkg.a", "s/pkg.a.partial"},
        {"s/pkg.b", "s/pkg.b.partial"},
    };
    for (const auto& [staged, partial] : partials) EXPECT_EQ(partial_download_path(staged), partial) << staged;

    struct Case {
        std::string_view server, url, address;
    };
    const Case addresses[] = {
        {"http://h:1/base/", "/files/pkg.bin", "http://h:1/base/files/pkg.bin"},
        {"http://h:1/base/", "files/pkg.bin", "http://h:1/basefiles/pkg.bin"},
        {"http://h:1", "https://cdn.example/pkg.bin", "https://cdn.example/pkg.bin"},
        {"http://h:1", "http://cdn.example/pkg.bin", "http://cdn.example/pkg.bin"},
        {"http://h:1", "HTTP://cdn.example/pkg.bin", "http://h:1HTTP://cdn.example/pkg.bin"},
        {"http://h:1//", "", "http://h:1"},
    };
    for (const Case& c : addresses) EXPECT_EQ(artifact_download_address(c.server, c.url), c.address) << c.url;
}

class ArtifactDownload : public testing::UpdateServerTest {
protected:
    void SetUp() override {
        UpdateServerTest::SetUp();
        ASSERT_TRUE(create_updater_staging_dir(state()));
    }
    Outcome<fs::path> download(const UpdateArtifactInfo& artifact, DownloadLimits limits = {}) {
        return download_artifact(server_.base_url(), state(), "r1", artifact, limits);
    }
};

TEST_F(ArtifactDownload, TheBodyReachesThePartialFileAsItArrives) {
    const std::string first(300'000, 'a');
    const std::string second(200'000, 'b');
    std::promise<void> go_on;
    auto released = go_on.get_future().share();
    HttpReply reply;
    reply.content_length = first.size() + second.size();
    // Index 0 goes out at once, index 1 waits for the test, and the empty piece after them ends
    // the body. The declared length must equal the sum of both pieces, 500,000 bytes.
    reply.next_piece = [&, released](std::size_t index) -> std::string {
        if (index == 0) return first;
        if (index == 1) {
            released.wait();
            return second;
        }
        return {};
    };
    serve("/files/pkg.zip", reply);

    auto result = std::async(std::launch::async, [&] {
        return download(testing::artifact_of("a1", "pkg.zip", first + second, "/files/pkg.zip"));
    });
    // The first half is on disk while the second is still held back by the server.
    EXPECT_TRUE(platform::testing::wait_until([&] {
        // Before the partial file exists, file_size reports an error and returns the largest
        // value, which never equals 300,000, so the poll simply goes on. The overload without the
        // error code would throw.
        std::error_code ignored;
        return fs::file_size(staged("pkg.zip.partial"), ignored) == first.size();
    }));
    EXPECT_FALSE(fs::exists(staged("pkg.zip")));
    // The checks above are EXPECTs so that this line is reached even when they fail. An early
    // return would destroy `result` first, and the future of std::async blocks until the download
    // ends, while the server would still be waiting for this signal.
    go_on.set_value();
    const auto staged_path = result.get();
    ASSERT_TRUE(staged_path) << staged_path.error();
    EXPECT_EQ(staged_path.value(), staged("pkg.zip"));
    EXPECT_EQ(read_file(staged("pkg.zip")), first + second);
    EXPECT_FALSE(fs::exists(staged("pkg.zip.partial")));
}

TEST_F(ArtifactDownload, TransferFailuresLeaveNoPartialFile) {
    const std::string content(100'000, 'x');
    HttpReply silent;  // headers, then nothing
    silent.body = content;
    silent.stall_after_headers = true;
    HttpReply stops_half_way;  // a first piece, then nothing
    stops_half_way.content_length = content.size();
    std::promise<void> server_done;
    auto done = server_done.get_future().share();
    stops_half_way.next_piece = [&content, done](std::size_t index) {
        if (index == 0) return content.substr(0, 1000);
        done.wait();  // until the client gave up
        return std::string();
    };
    HttpReply cut_short;  // closes before the declared length
    // 100,000 bytes are declared and 1,000 sent, which gives the 99,000 remaining in the expected
    // error.
    cut_short.content_length = content.size();
    cut_short.next_piece = [&content](std::size_t index) { return index == 0 ? content.substr(0, 1000) : ""; };
    serve("/silent", silent);
    serve("/half", stops_half_way);
    serve("/short", cut_short);

    const auto artifact = [&](std::string url) { return testing::artifact_of("a1", "pkg.zip", content, url); };
    const std::string too_slow = "network download failed: Operation too slow. Less than 1024 bytes/sec transferred "
                                 "the last 1 seconds";
    // The braces set connect_timeout and idle_timeout; min_bytes_per_second keeps its default of
    // 1024, the number in the expected text. The 1,000 bytes that "/half" sends also stay below
    // that rate over the one-second window.
    EXPECT_EQ(download(artifact("/silent"), {std::chrono::seconds(30), std::chrono::seconds(1)}).error(), too_slow);
    EXPECT_EQ(download(artifact("/half"), {std::chrono::seconds(30), std::chrono::seconds(1)}).error(), too_slow);
    server_done.set_value();
    // A body cut short is a failed read, reported with the client's text alone.
    EXPECT_EQ(download(artifact("/short")).error(), "transfer closed with 99000 bytes remaining to read");
    EXPECT_EQ(download(artifact("/missing")).error(), "network download failed: The requested URL returned error: 404");
    // "/half" and "/short" did create the file and had it discarded; an answer that fails before
    // its body never creates one.
    EXPECT_FALSE(fs::exists(staged("pkg.zip.partial")));
    EXPECT_FALSE(fs::exists(staged("pkg.zip")));
    // The metadata is written last, after the rename, so a failed transfer must not leave it
    // either.
    EXPECT_FALSE(fs::exists(updater_staging_dir(state()) / "r1.json"));
}

TEST_F(ArtifactDownload, AFailedWriteIsTheFileSystemsTextAndRemovesThePartialFile) {
    const std::string content(1 << 20, 'w');
    serve("/files/pkg.zip", {200, content});
    {
        // The write loop carries on after a short write, so the error comes from the write that
        // starts at the limit. The receiver then stops the transfer, and its own failure text
        // takes precedence over the client's.
        platform::testing::FileSizeLimit limit(4096);
        EXPECT_EQ(download(testing::artifact_of("a1", "pkg.zip", content, "/files/pkg.zip")).error(), "File too large");
    }
    EXPECT_FALSE(fs::exists(staged("pkg.zip.partial")));
    // A sub-folder of the staging folder is not created for the artifact.
    EXPECT_EQ(download(testing::artifact_of("a1", "sub/pkg.zip", content, "/files/pkg.zip")).error(),
              "No such file or directory");
}

// The file must exist even if no piece reaches the receiver: PartialFile::finish creates it, and
// without that the digest step would have no file to read.
TEST_F(ArtifactDownload, AnEmptyBodyStagesAnEmptyFile) {
    serve("/empty", {200, ""});
    ASSERT_TRUE(download(testing::artifact_of("a0", "empty.bin", "", "/empty")));
    EXPECT_EQ(fs::file_size(staged("empty.bin")), 0u);
}

}  // namespace
}  // namespace vantor::updater
