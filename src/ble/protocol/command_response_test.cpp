/*
 * Checks how responses are read, written and refused. Most cases start from JSON text, pass it
 * through parse_response and compare either the fields, the text that encode_response gives back,
 * or the error. The last test goes one step further and reads the "data" object as a typed record
 * with decode_data.
 */
#include "ble/protocol/command_response.hpp"

#include <gtest/gtest.h>

#include "ble/protocol/responses.hpp"

namespace vantor::ble::protocol {
namespace {

TEST(BleResponses, ShortResponseTakesItsDefaults) {
    auto read = parse_response(R"({"id":"a","ok":true,"code":"OK","text":""})");
    ASSERT_TRUE(read) << read.error().text();
    const CommandResponse& r = read.value();
    EXPECT_EQ(r.phase, ResponsePhase::result);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_TRUE(r.final);
    EXPECT_FALSE(r.cmd);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(r.v, "KestraneBT-V2.1.0");
    // Writing isn't the mirror of the short input: phase, seq, final and v appear with their
    // defaults, while the absent cmd and data stay out.
    EXPECT_EQ(encode_response(r),
              R"({"id":"a","phase":"result","seq":1,"final":true,"ok":true,"code":"OK","text":"","v":"KestraneBT-V2.1.0"})");
}

TEST(BleResponses, DataKeepsItsOrderAndNullsAreNone) {
    // The keys z, a, m are deliberately unsorted, so a map that sorts its keys would fail the
    // comparison below. The null inside "y" must survive, unlike the null "cmd", which reads as
    // none and is then not written.
    const std::string text =
        R"({"id":"a","cmd":null,"phase":"progress","seq":3,"final":false,"ok":true,"code":"OK","text":"t",)"
        R"("data":{"z":1,"a":{"y":[true,null],"b":"\u00e9"},"m":-2.5},"v":"other"})";
    auto read = parse_response(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_FALSE(read.value().cmd);
    EXPECT_EQ(read.value().v, "other");  // any version is accepted
    EXPECT_EQ(encode_response(read.value()),
              R"({"id":"a","phase":"progress","seq":3,"final":false,"ok":true,"code":"OK","text":"t",)"
              R"("data":{"z":1,"a":{"y":[true,null],"b":"é"},"m":-2.5},"v":"other"})");
    auto no_data = parse_response(R"({"id":"a","ok":true,"code":"OK","text":"","data":null})");
    ASSERT_TRUE(no_data);
    EXPECT_FALSE(no_data.value().data);
}

TEST(BleResponses, ReadingFaultsAreBadJsonWithPosition) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Columns count from 1 and point at the character where the fault shows. In the first case the
    // second "id" spans columns 11 to 14, so the duplicate is reported at 14; in the second the
    // missing "text" is known only at the closing brace, column 32.
    const Case cases[] = {
        {R"({"id":"a","id":"b","ok":true,"code":"OK","text":""})", "Bad JSON: duplicate field `id` at line 1 column 14"},
        {R"({"id":"a","ok":true,"code":"OK"})", "Bad JSON: missing field `text` at line 1 column 32"},
        {R"({"id":"a","ok":true,"code":"OK","text":"","phase":"done"})",
         "Bad JSON: unknown variant `done`, expected one of `accepted`, `progress`, `result` at line 1 column 56"},
        {R"({"id":"a","ok":true,"code":"OK","text":"","data":[1]})",
         "Bad JSON: invalid type: sequence, expected a map at line 1 column 50"},
        {R"({"id":"a","ok":true,"code":"OK","text":"","seq":1.0})",
         "Bad JSON: invalid type: floating point `1.0`, expected u64 at line 1 column 51"},
        {"not json", "Bad JSON: expected ident at line 1 column 2"},
    };
    for (const Case& c : cases) {
        auto read = parse_response(c.text);
        // The loop reads error() next, which needs a failed result, so a wrongly accepted text
        // must end the test here.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind, ProtocolError::Kind::bad_json);
        EXPECT_EQ(read.error().text(), c.message) << c.text;
    }
}

TEST(BleResponses, DecodeDataReadsACopyWithoutPosition) {
    auto read = parse_response(
        R"({"id":"a","ok":true,"code":"OK","text":"","data":{"hostname":"h","system":"s","user":"u"}})");
    ASSERT_TRUE(read);
    auto status = read.value().decode_data<StatusResponseData>();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status.value().hostname, "h");
    EXPECT_TRUE(read.value().data);

    auto no_host = parse_response(R"({"id":"a","ok":true,"code":"OK","text":"","data":{"system":"s","user":"u"}})");
    // The same kind of fault in parse_response would end in a line and column; decode_data works
    // on an already parsed value and passes on the bare message as a bad request.
    EXPECT_EQ(no_host.value().decode_data<StatusResponseData>().error(),
              ProtocolError::bad_request("missing field `hostname`"));
    auto missing = parse_response(R"({"id":"a","ok":true,"code":"OK","text":""})");
    EXPECT_EQ(missing.value().decode_data<StatusResponseData>().error(),
              ProtocolError::bad_request("response data is missing"));
}

}  // namespace
}  // namespace vantor::ble::protocol
