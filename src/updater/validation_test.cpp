/*
 * Tests the release id check, the file digest and the error codes with tables of inputs and
 * expected answers. The digest test writes real files into a temporary folder, while the other two
 * need nothing but their texts. The signature check is not exercised here.
 */
#include "updater/validation.hpp"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.hpp"
#include "updater/testing/update_server.hpp"

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseId, BlankIdsAreRefusedAndOthersPassAsGiven) {
    // Besides ASCII blanks, the list has U+00A0 (no-break space) and U+3000 (ideographic space) in
    // UTF-8, the latter followed by a plain space.
    for (std::string_view id : {"", " ", "  ", "\t\r\n", "\xc2\xa0", "\xe3\x80\x80 "}) {
        EXPECT_EQ(require_release_id(id), "release id is required") << id;
    }
    // A leading blank is allowed as long as other text follows. The lone byte 0xff and the cut-off
    // sequence 0xe3 0x80 are not valid UTF-8 and count as text too.
    for (std::string_view id : {"r1", " r1", "\xff", "\xe3\x80", "a b"}) EXPECT_EQ(require_release_id(id), std::nullopt) << id;
    // Overlong forms of a blank are not UTF-8, so they are text, not white space.
    for (std::string_view id : {"\xc0\xa0", "\xe0\x80\xa0", "\xf0\x80\x80\xa0", " \xc0\x89 "}) {
        // In the last id the outer spaces are blanks, but the two bytes between them, an overlong
        // form of the tab, remain as text.
        EXPECT_EQ(require_release_id(id), std::nullopt) << id;
    }
}

TEST(FileDigest, KnownDigestsAcrossBlockEdgesAndTheSystemsText) {
    platform::testing::TempDir dir;
    struct Case {
        std::string content;
        std::string digest;
    };
    std::string blocks;
    // 24,577 bytes: three full blocks of 8,192 and one byte more, so the last read is a short one.
    // The cast keeps the low eight bits of i * 7.
    for (int i = 0; i < 8192 * 3 + 1; ++i) blocks += static_cast<char>(i * 7);
    // The first two digests are fixed texts. The longer contents get theirs from the test helper,
    // computed over the string in memory. 8,192 bytes fill exactly one block, the edge where the
    // next read finds nothing.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(8192, 'a'), testing::sha256_hex(std::string(8192, 'a'))},
        {blocks, testing::sha256_hex(blocks)},
    };
    for (const Case& c : cases) {
        platform::testing::write_file(dir.path() / "f", c.content);
        const auto digest = sha256_file(dir.path() / "f");
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(digest.value(), c.digest) << c.content.size();
    }
    EXPECT_EQ(sha256_file(dir.path() / "missing").error(), "No such file or directory");
    // On Linux a directory can be opened for reading and fails only when it is read, so this
    // covers a different failure from the missing file above.
    EXPECT_EQ(sha256_file(dir.path()).error(), "Is a directory");
}

TEST(ErrorCode, ClassifiedByTheFirstMatchingWordInAnyCase) {
    // "Network CHECKSUM" and "transport signature" each match two groups and fix which one wins;
    // the mixed-case entries show that letter case does not matter.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"checksum mismatch for x", "update_checksum_failed"},
        {"network download failed: x", "update_transport_failed"},
        {"manifest signature invalid", "update_signature_failed"},
        {"release id is required", "update_failed"},
        {"SHA256 differs", "update_checksum_failed"},
        {"Network CHECKSUM", "update_checksum_failed"},
        {"connect Timeout", "update_transport_failed"},
        {"transport signature", "update_transport_failed"},
        {"", "update_failed"},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(updater_error_code(text), code) << text;
}

}  // namespace
}  // namespace vantor::updater
