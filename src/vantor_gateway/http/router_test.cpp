/*
 * Tests the route table, the router's decisions and the answers of a running server. One test
 * reads the table directly, one asks an http::Router about heads made by hand, and the others
 * start the fixture's server on a port and send it requests. Those share the fixture's web root,
 * to which some of them add files, links or a pipe; its index page, with the text
 * "<html>console</html>", is what they expect for a path that names no file.
 */
#include "vantor_gateway/http/router.hpp"

#include <sys/stat.h>

#include "vantor_gateway/testing/gateway_fixture.hpp"

namespace vantor_gateway {
namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using bhttp::verb;

// Shares its name with http::Router, so the tests here spell out the namespace when they mean the
// real one.
class Router : public testing::GatewayFixture {};

// Adding, removing or moving a route means changing this test: the counts and the list both fix
// the table, and the list also fixes its order. The counts agree with each other: 9 + 1 + 75 = 85,
// and the 12 rows that take no JSON are the 9 GETs and three POSTs, discovery/start, connect and
// stop.
TEST(RouteTable, EightyFiveRoutesAllBuilt) {
  const auto& table = http::route_table();
  ASSERT_EQ(table.size(), 85u);
  int get = 0, put = 0, post = 0, json = 0;
  std::vector<std::string> built;
  for (const auto& r : table) {
    const std::string m = r.method;
    get += m == "GET";
    put += m == "PUT";
    post += m == "POST";
    json += r.input == http::RouteInput::json_body;
    // A row without a handler is left out here, so the list below would miss its name.
    if (r.handler) built.push_back(m + " " + r.path);
  }
  EXPECT_EQ(get, 9);
  EXPECT_EQ(put, 1);
  EXPECT_EQ(post, 75);
  EXPECT_EQ(json, 73);
  // Every route of the table has its handler.
  EXPECT_EQ(built, (std::vector<std::string>{
                       "GET /gateway/status", "PUT /gateway/config", "POST /diagnostics/frontend-error",
                       "GET /tessnet/defaults", "POST /tessnet/discovery/start", "GET /tessnet/snapshot",
                       "GET /tessnet/telemetry", "GET /events", "POST /tessnet/start", "POST /tessnet/connect",
                       "POST /tessnet/connect/endpoint", "POST /tessnet/connect/discovered", "POST /tessnet/disconnect",
                       "POST /tessnet/clock/retry", "POST /tessnet/entities/attach", "POST /tessnet/entities/detach",
                       "POST /tessnet/discovered/select", "POST /tessnet/vehicles/select",
                       "POST /tessnet/authority/request", "POST /tessnet/authority/release", "POST /tessnet/commands",
                       "POST /tessnet/ugv/move-point", "POST /tessnet/ugv/velocity", "POST /tessnet/ugv/hold",
                       "POST /tessnet/ugv/cancel", "POST /tessnet/ugv/nav-goal", "POST /tessnet/ugv/waypoint-mission",
                       "POST /tessnet/ugv/return-home", "POST /tessnet/ugv/planning/cancel", "POST /tessnet/planner/return",
                       "POST /tessnet/planner/cancel", "POST /tessnet/planner/home",
                       // formations, teams, the endpoint's business and mapping
                       "POST /tessnet/formation/set", "POST /tessnet/team/goal", "POST /tessnet/team/mode",
                       "POST /tessnet/team-demo/start", "POST /tessnet/formation/leader-target",
                       "POST /tessnet/formation/stop-dynamic", "POST /tessnet/startup-queue",
                       "POST /tessnet/relocalization/seed", "POST /tessnet/relocalization/activate-map",
                       "POST /tessnet/mapping/start", "POST /tessnet/mapping/stop",
                       // The remote shell; features, topics, configuration and runtime logs.
                       "POST /tessnet/shell/open", "POST /tessnet/shell/write", "POST /tessnet/shell/resize",
                       "POST /tessnet/shell/close", "GET /tessnet/shell/events", "POST /tessnet/features/list",
                       "POST /tessnet/features/detail", "POST /tessnet/features/start", "POST /tessnet/features/stop",
                       "POST /tessnet/topics/list", "POST /tessnet/topics/subscription",
                       "POST /tessnet/configuration/list", "POST /tessnet/configuration/describe",
                       "POST /tessnet/configuration/get", "POST /tessnet/configuration/patch",
                       "POST /tessnet/configuration/apply", "POST /tessnet/configuration/variants/list",
                       "POST /tessnet/configuration/variants/create",
                       "POST /tessnet/configuration/variants/save-current",
                       "POST /tessnet/configuration/variants/activate", "POST /tessnet/configuration/variants/delete",
                       "POST /tessnet/runtime-logs/list", "POST /tessnet/runtime-logs/read",
                       // Cameras and live views, media assets, data files and their tokens.
                       "POST /tessnet/cameras/list", "POST /tessnet/cameras/photo",
                       "POST /tessnet/cameras/recording/start", "POST /tessnet/cameras/recording/stop",
                       "POST /tessnet/cameras/live/open", "POST /tessnet/cameras/live/close",
                       "POST /tessnet/media/list", "POST /tessnet/media/download", "POST /tessnet/media/cancel",
                       "POST /tessnet/media/export", "POST /tessnet/data-files/list", "POST /tessnet/data-files/download",
                       "POST /tessnet/data-files/cancel", "POST /tessnet/data-files/export",
                       "POST /tessnet/data-files/partial", "GET /data-files/{token}", "GET /media/live/{token}",
                       "GET /media/{token}", "POST /tessnet/stop"}));
}

// Every route of the table is found by its own path and method, a captured segment handed
// back; another method of the path answers 405 with every method it takes.
TEST_F(Router, EveryRouteIsFoundByItsPathAndMethod) {
  // No digest is set and the heads below carry no credentials, yet the access check is expected to
  // let them through. The port given to the policy is the one named in their Host header.
  const http::Router router(http::RouterState{gateway_, web_root_, std::nullopt, http::OriginPolicy{5175, false, ""}, 0});
  for (const auto& route : http::route_table()) {
    std::string path = route.path;
    const bool captures = path.find("{token}") != std::string::npos;
    // 7 is the length of "{token}": "/media/{token}" becomes "/media/tok-1".
    if (captures) path.replace(path.find("{token}"), 7, "tok-1");
    SCOPED_TRACE(std::string(route.method) + " " + path);
    http::HttpRequest head;
    head.method = route.method;
    head.path = head.target = "/api/v1" + path;
    // The content type is needed by the POST and PUT rows, which decide would otherwise answer
    // with 415.
    head.headers = {{"Host", "127.0.0.1:5175"}, {"Content-Type", "application/json"}};
    const auto decided = router.decide(head);
    EXPECT_FALSE(decided.answer.has_value());
    // Compared by address: the decision points into the table itself, not at a copy.
    EXPECT_EQ(decided.route, &route);
    EXPECT_EQ(decided.token, captures ? "tok-1" : "");
    // No row uses DELETE, so the path is known but the method is not; decide checks this before it
    // looks at the content type.
    head.method = "DELETE";
    const auto refused = router.decide(head);
    ASSERT_TRUE(refused.answer.has_value());
    EXPECT_EQ(refused.answer->status, 405u);
    std::string allow;
    for (const auto& [name, value] : refused.answer->headers) {
      if (name == "Allow") allow = value;
    }
    EXPECT_NE(allow.find(route.method), std::string::npos) << allow;
  }
  // Near misses are no route: the static files answer them.
  for (const char* path : {"/api/v1/gateway/status/", "/api/v1//gateway/status", "/api/v1/media/", "/api/v1/media/a/b/c"}) {
    // A trailing or doubled slash fails the exact lookup, "/media/" leaves an empty segment for
    // the token, and "/media/a/b/c" has segments left over when the pattern ends.
    http::HttpRequest head;
    head.method = "GET";
    head.path = head.target = path;
    head.headers = {{"Host", "127.0.0.1:5175"}};
    EXPECT_EQ(router.decide(head).route, nullptr) << path;
  }
}

TEST_F(Router, StaticFilesAndTheIndexFallback) {
  const auto port = start();
  struct Case {
    verb method;
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::string index = "<html>console</html>";
  const std::vector<Case> cases = {
      {verb::get, "/", 200, index},
      {verb::get, "/assets/app.js", 200, "console.log(1)"},
      {verb::get, "/assets/", 200, index},
      {verb::get, "/vehicles/uav-1/map", 200, index},
      {verb::get, "/api/v1/tessnet/nothing-here", 200, index},
      {verb::get, "/api/v1/tessnet/snapshot/", 200, index},
      {verb::get, "/../secret.txt", 200, index},
      {verb::get, "/%2e%2e/secret.txt", 200, index},
      {verb::get, "/assets/%2e%2e/%2e%2e/secret.txt", 200, index},
      {verb::get, "/assets/app%2Ejs", 200, "console.log(1)"},
      {verb::post, "/index.html", 405, ""},
      {verb::get, "/api/v1/tessnet/start", 405, ""},
      {verb::get, "/api/v1/tessnet/shell/events", 400, "Failed to deserialize query string: missing field `connectionId`"},
      {verb::get, "/api/v1/media/live/0123", 404, ""},
  };
  for (const auto& c : cases) {
    // Among the API paths of the table, an unknown one gets the page with 200, while a known one
    // is answered by the router (405 for a GET on start) or by its handler (400 and 404).
    const auto reply = request(port, c.method, c.target, {}, c.method == verb::post ? "{}" : "");
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // This Allow comes from the static files, the next two from allow_text, which adds HEAD only
  // beside GET.
  EXPECT_EQ(request(port, verb::post, "/index.html").header("Allow"), "GET,HEAD");
  EXPECT_EQ(request(port, verb::get, "/api/v1/tessnet/start").header("Allow"), "POST");
  EXPECT_EQ(request(port, verb::put, "/api/v1/gateway/status").header("Allow"), "GET,HEAD");
  EXPECT_EQ(request(port, verb::get, "/").header("Content-Type"), "text/html");
  EXPECT_EQ(request(port, verb::get, "/assets/app.js").header("Content-Type"), "text/javascript");
  const auto head = request(port, verb::head, "/api/v1/gateway/status");
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

// Answers of every kind follow each other on one connection, each framed whole: a JSON
// answer, a small file, an empty file (its head alone), a large file and a HEAD.
TEST_F(Router, KeepAliveServesManyRequestsOnOneConnection) {
  testing::write_file(web_root_ / "assets" / "empty.txt", "");
  const std::string large(200 * 1024 + 3, 'l');
  testing::write_file(web_root_ / "assets" / "large.bin", large);
  const auto port = start();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  // Kept across all requests: a read may take in bytes past the end of one answer, and these
  // belong to the next.
  boost::beast::flat_buffer buffer;
  struct Case {
    verb method;
    const char* target;
    std::string body;  // "{": a status answer
    std::string length;
  };
  const std::vector<Case> cases = {
      {verb::get, "/api/v1/gateway/status", "{", ""},
      {verb::get, "/assets/app.js", "console.log(1)", "14"},
      {verb::get, "/assets/empty.txt", "", "0"},
      {verb::get, "/assets/large.bin", large, std::to_string(large.size())},
      {verb::head, "/assets/app.js", "", "14"},
      {verb::get, "/assets/empty.txt", "", "0"},
      {verb::get, "/api/v1/gateway/status", "{", ""},
  };
  for (const auto& c : cases) {
    // Version 11 is HTTP/1.1, where a connection stays open unless one side says otherwise.
    bhttp::request<bhttp::string_body> req{c.method, c.target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    bhttp::write(socket, req);
    bhttp::response_parser<bhttp::string_body> parser;
    // A HEAD answer carries "Content-Length: 14" but no body; without this the parser would wait
    // for 14 bytes that never come.
    parser.skip(c.method == verb::head);
    parser.body_limit(boost::none);
    bhttp::read(socket, buffer, parser);
    const auto& res = parser.get();
    EXPECT_EQ(res.result_int(), 200u) << c.target;
    EXPECT_TRUE(res.keep_alive()) << c.target;
    if (c.body == "{") {
      // rfind from position 0 finds the text only at the very start, so this is a prefix test.
      EXPECT_EQ(res.body().rfind(R"({"running":true,)", 0), 0u);
    } else {
      EXPECT_TRUE(res.body() == c.body) << c.target;
      EXPECT_EQ(res[bhttp::field::content_length], c.length) << c.target;
    }
  }
}

// A link inside the root that leads out of it is never followed: neither a file's nor the
// page of a directory, which the fallback then answers.
TEST_F(Router, LinksOutOfTheRootAreNotServedNotEvenAsADirectorysPage) {
  fs::create_directories(web_root_ / "docs");
  // The target lies outside the web root, here behind a directory's page and below behind a plain
  // file name.
  fs::create_symlink(root_ / "secret.txt", web_root_ / "docs" / "index.html");
  fs::create_symlink(root_ / "secret.txt", web_root_ / "leak.txt");
  fs::create_directories(web_root_ / "inner");
  fs::create_symlink(web_root_ / "assets" / "app.js", web_root_ / "inner" / "index.html");
  // Nor is anything but a file: a pipe is never waited on.
  ASSERT_EQ(::mkfifo((web_root_ / "pipe").c_str(), 0600), 0);
  const auto port = start();
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a server that
  // opened it that way would hang instead of sending the page.
  for (const char* target : {"/docs/", "/docs", "/leak.txt", "/pipe"}) {
    EXPECT_EQ(request(port, verb::get, target).body, "<html>console</html>") << target;
  }
  const auto inner = request(port, verb::get, "/inner/");
  EXPECT_EQ(inner.body, "console.log(1)") << "a link that stays inside is served";
  EXPECT_EQ(inner.header("Content-Type"), "text/javascript") << "typed as the file it leads to";
}

// Static files are streamed from disk with their length: a large one arrives whole, and a
// HEAD gets its head alone.
TEST_F(Router, AStaticFileIsStreamedWithItsLength) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The values run through all 256 bytes before they repeat, since 7 is odd: index 37 gives 259,
  // stored as 3. A piece lost or out of place thus shows, unless the shift is a multiple of 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  testing::write_file(web_root_ / "assets" / "model.glb", big);
  const auto port = start();
  const auto reply = request(port, verb::get, "/assets/model.glb");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(reply.header("Content-Type"), "model/gltf-binary");
  EXPECT_TRUE(reply.body == big);
  const auto head = request(port, verb::head, "/assets/model.glb");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(Router, ARootThatLosesItsIndexAnswersNotFound) {
  const auto port = start();
  // Removed after the start: the server must notice that the page is gone when a request needs it.
  fs::remove(web_root_ / "index.html");
  EXPECT_EQ(request(port, verb::get, "/somewhere").status, 404u);
  EXPECT_EQ(request(port, verb::get, "/assets/app.js").status, 200u);
}

TEST_F(Router, JsonBodyLimitIsTwoMebibytes) {
  const auto port = start();
  std::string body = R"({"allowLan":"x","port":1})";
  // The 25 bytes of JSON are padded with spaces, which JSON allows after a value, to exactly
  // kJsonBodyLimitBytes. The 422 shows that the body was read whole and parsed, then refused for
  // its content.
  body.resize(2'097'152, ' ');
  EXPECT_EQ(request(port, verb::put, "/api/v1/gateway/config", {}, body).status, 422u);
  // One byte more makes 2,097,153 and is refused for its size alone.
  body.push_back(' ');
  EXPECT_EQ(request(port, verb::put, "/api/v1/gateway/config", {}, body).status, 413u);
}

}  // namespace
}  // namespace vantor_gateway
