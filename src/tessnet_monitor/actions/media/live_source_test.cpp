// The RTSP address a vehicle reports, as the live view checks it before the relay may use it.
#include "tessnet_monitor/actions/media/live_source.hpp"
#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/media/rtsp/rtsp_session_text.hpp"

#include <gtest/gtest.h>

namespace tessnet_monitor::actions::media {
namespace {

using ::tessnet_monitor::model::testing::error_of;

TEST(LiveSource, CredentialsAreSplitOffAndPercentDecoded) {
    struct Case {
        const char* url;
        const char* stripped;
        const char* username;
        const char* password;
    };
    const Case cases[] = {
        {"rtsp://op:p%40ss@127.0.0.1:8554/cam", "rtsp://127.0.0.1:8554/cam", "op", "p@ss"},
        {"rtsp://o%3Ap:x%3Ay@127.0.0.1/cam", "rtsp://127.0.0.1/cam", "o:p", "x:y"},
        {"rtsp://viewer@127.0.0.1/cam", "rtsp://127.0.0.1/cam", "viewer", ""},
        {"RTSP://127.0.0.1:554/live?x=1", "rtsp://127.0.0.1:554/live?x=1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_rtsp_source(c.url);
        ASSERT_TRUE(std::holds_alternative<RtspSource>(parsed)) << error_of(parsed);
        const auto& source = std::get<RtspSource>(parsed);
        EXPECT_EQ(source.url, c.stripped);
        EXPECT_EQ(source.username, c.username);
        EXPECT_EQ(source.password, c.password);
        EXPECT_EQ(source.url.find('@'), std::string::npos) << "no credentials stay in the URL";
    }
}

TEST(LiveSource, MalformedAddressesAreRefused) {
    const std::string longest = "rtsp://127.0.0.1/" + std::string(kMaxRtspUrlBytes - 17, 'a');
    ASSERT_EQ(longest.size(), kMaxRtspUrlBytes);
    EXPECT_TRUE(std::holds_alternative<RtspSource>(parse_rtsp_source(longest)));
    struct Case {
        std::string url;
        const char* error;
    };
    const Case cases[] = {
        {"", "RTSP source URL is invalid"},
        {longest + "a", "RTSP source URL is invalid"},
        {"rtsp://127.0.0.1/c\tam", "RTSP source URL is invalid"},
        {"rtsp://127.0.0.1/c\xC2\x85" "am", "RTSP source URL is invalid"},
        {"http://127.0.0.1/cam", "RTSP source URL is invalid"},
        {"rtsps://127.0.0.1/cam", "RTSP source URL is invalid"},
        {"rtsp:/cam", "RTSP source URL is invalid"},
        {"rtsp:///cam", "RTSP source URL is invalid"},
        {"not a url", "RTSP source URL is invalid"},
        {"rtsp://%FF%FE@127.0.0.1/cam", "RTSP source credentials are invalid"},
        {"rtsp://op:%C3%28@127.0.0.1/cam", "RTSP source credentials are invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(error_of(parse_rtsp_source(c.url)), c.error);
    }
}

TEST(LiveSource, OnlyTheVehiclesOwnAddressIsAccepted) {
    struct Case {
        const char* url;
        const char* vehicle;
        bool accepted;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:8554/cam", "127.0.0.1", true},
        {"rtsp://192.0.2.10/cam", "127.0.0.1", false},
        {"rtsp://camera.invalid/cam", "127.0.0.1", false},
        {"rtsp://127.0.0.1/cam", "", false},
        {"rtsp://[::1]:8554/cam", "::1", true},
        {"rtsp://[::1]/cam", "127.0.0.1", false},
        {"rtsp://Vehicle.Local/cam", "vehicle.local", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_rtsp_source(c.url);
        ASSERT_TRUE(std::holds_alternative<RtspSource>(parsed)) << error_of(parsed);
        EXPECT_EQ(rtsp_host_is_vehicle(std::get<RtspSource>(parsed), c.vehicle), c.accepted);
    }
}

// The relay session reads the address the live view accepted by the same rule: what one
// takes, the other takes with the same host and port; what one refuses, so does the other.
TEST(LiveSource, TheRelaySessionReadsTheAcceptedAddressByTheSameRule) {
    struct Case {
        const char* url;
        const char* host;  // none: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:0/cam", "127.0.0.1", 0},  // the port is not tested
        {"rtsp://[0:0::1]:8554/cam", "::1", 8554},
        {"rtsp://op:pw@127.0.0.1:8554/cam", "127.0.0.1", 8554},
        {"rtsp://127.0.0.1/c am", "127.0.0.1", 554},
        {"rtsp://ho^st/cam", nullptr, 0},  // a code point no host may hold
        {"rtsp://[zz]/cam", nullptr, 0},   // brackets hold an IPv6 address only
        {"rtsp://ca<m/cam", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = parse_rtsp_source(c.url);
        if (!c.host) {
            EXPECT_EQ(error_of(parsed), "RTSP source URL is invalid");
            EXPECT_FALSE(runtime::rtsp::parse_rtsp_url(c.url));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RtspSource>(parsed)) << error_of(parsed);
        const auto relay = runtime::rtsp::parse_rtsp_url(std::get<RtspSource>(parsed).url);
        if (!relay) {
            ADD_FAILURE() << "the relay refuses what the live view accepted";
            continue;
        }
        EXPECT_EQ(relay->host, c.host);
        EXPECT_EQ(relay->port, c.port);
        EXPECT_EQ(relay->text, std::get<RtspSource>(parsed).url);
    }
}

TEST(LiveSource, RelayStartErrorsFallIntoTheirCategories) {
    EXPECT_EQ(relay_start_error_category("RTSP/H.264 startup timed out after 8 seconds"), "first_idr_timeout");
    EXPECT_EQ(relay_start_error_category("RTSP relay stopped before the first H.264 IDR frame"),
              "first_idr_unavailable");
    EXPECT_EQ(relay_start_error_category("RTSP DESCRIBE failed: server answered 401 Unauthorized"),
              "relay_start_failed");
}

}  // namespace
}  // namespace tessnet_monitor::actions::media
