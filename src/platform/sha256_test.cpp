/*
 * Checks SHA-256 hashing in its one-shot, incremental and file forms against fixed digests and
 * against each other. The incremental object is driven through start, update, finish and restart,
 * and the file form is tried on a long file, an empty one, a missing one and a folder.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/testing/temp_dir.hpp"
#include "text/hex.hpp"

namespace vantor::platform {
namespace {

constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kTwoBlocks = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr std::string_view kTwoBlocksText = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sha256, TheStandardVectorsOneShotAndFedInPieces) {
  EXPECT_EQ(sha256_hex(""), kEmpty);
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(sha256_hex(kTwoBlocksText), kTwoBlocks);
  EXPECT_EQ(text::lower_hex(sha256("abc")), kAbc);
  EXPECT_EQ(sha256("abc").size(), 32u);

  Sha256 digest;
  ASSERT_TRUE(digest.started());
  EXPECT_EQ(digest.finish_hex(), kEmpty);
  // Spent until it starts again, then nothing of the earlier feed remains.
  EXPECT_FALSE(digest.started());
  // A second finish gives an empty string, which differs from kEmpty, the digest of empty input.
  EXPECT_EQ(digest.finish(), "");
  ASSERT_TRUE(digest.restart());
  digest.update("a");
  // An empty piece between two others must not change the digest.
  digest.update("");
  digest.update("bc");
  EXPECT_EQ(digest.finish_hex(), kAbc);
  ASSERT_TRUE(digest.restart());
  digest.update("stale");
  // Restarting without a finish must drop the bytes already fed.
  ASSERT_TRUE(digest.restart());
  // The 56 bytes go in as eleven pieces of 5 and a last one of 1, because substr stops at the end.
  for (std::size_t at = 0; at < kTwoBlocksText.size(); at += 5) digest.update(kTwoBlocksText.substr(at, 5));
  EXPECT_EQ(text::lower_hex(digest.finish()), kTwoBlocks);
}

TEST(Sha256, AFileWholeOrTheErrnoOfItsOpenOrRead) {
  testing::TempDir dir;
  // Past one read block, so the digest spans several.
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += "abc";
  testing::write_file(dir.path() / "f.bin", bytes);
  const FileSha256 whole = sha256_of_file(dir.path() / "f.bin");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(text::lower_hex(whole.digest), sha256_hex(bytes));
  testing::write_file(dir.path() / "empty", "");
  EXPECT_EQ(text::lower_hex(sha256_of_file(dir.path() / "empty").digest), kEmpty);

  const FileSha256 missing = sha256_of_file(dir.path() / "missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, ENOENT);
  // Hashing itself had started, so the errno alone explains this failure.
  EXPECT_TRUE(missing.started);
  EXPECT_EQ(missing.digest, "");
  // A folder opens but does not read.
  const FileSha256 folder = sha256_of_file(dir.path());
  EXPECT_FALSE(folder.ok());
  EXPECT_EQ(folder.error, EISDIR);
  EXPECT_EQ(folder.digest, "");
}

}  // namespace
}  // namespace vantor::platform
