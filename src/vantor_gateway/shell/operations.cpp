// The gateway's remote-shell operations, over the monitor's shell actions; the desktop
// commands and the shell routes call these alike.

#include "tessnet_monitor/actions/shell.hpp"
#include "text/base64.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace shell = tessnet_monitor::actions::shell;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::TessnetShellSessionSnapshot;

namespace {

// The argument is taken by value so the error text or the result can be moved out. ReplyError is
// tested first; with it ruled out the reply holds a T, which std::get needs, as it would throw
// otherwise.
template <class T>
OrError<T> or_error(tessnet_monitor::model::ReplyOr<T> replied) {
  if (auto* error = std::get_if<ReplyError>(&replied)) return OrError<T>::failure(std::move(error->text));
  return OrError<T>(std::get<T>(std::move(replied)));
}

// The result reads the other way round from or_error: an empty optional means the vehicle's side
// acknowledged, and a text means failure. The acknowledgement itself is dropped.
std::optional<std::string> error_only(tessnet_monitor::model::ReplyOr<tessnet_monitor::model::Acknowledged> replied) {
  if (auto* error = std::get_if<ReplyError>(&replied)) return std::move(error->text);
  return std::nullopt;
}

}  // namespace

// The strings come by value because the coroutine keeps its parameters in its own frame while
// suspended; references could outlive what the caller passed. The frame does not keep the gateway
// alive, so it must outlast the await. The sizes are passed on unchecked.
asio::awaitable<OrError<TessnetShellSessionSnapshot>> VantorGateway::shell_open(std::string connection_id,
                                                                               std::uint32_t cols,
                                                                               std::uint32_t rows) {
  auto opening = shell::open(monitor_, std::move(connection_id), cols, rows);
  co_return or_error(co_await std::move(opening));
}

asio::awaitable<OrError<std::uint32_t>> VantorGateway::shell_write(std::string connection_id,
                                                                   std::string session_uid,
                                                                   std::string data_base64) {
  // Decoded first: a text that is not canonical standard base64 never reaches the vehicle.
  auto data = vantor::text::base64_decode(data_base64);
  // This return also guards the dereference of data below. The monitor is not called for a text
  // that fails to decode.
  if (!data) co_return OrError<std::uint32_t>::failure("invalid dataBase64");
  auto writing = shell::write(monitor_, std::move(connection_id), std::move(session_uid), std::move(*data));
  co_return or_error(co_await std::move(writing));
}

asio::awaitable<std::optional<std::string>> VantorGateway::shell_resize(std::string connection_id,
                                                                        std::string session_uid, std::uint32_t cols,
                                                                        std::uint32_t rows) {
  // Both strings are moved into the action here, so nothing after this line may read them.
  auto resizing = shell::resize(monitor_, std::move(connection_id), std::move(session_uid), cols, rows);
  co_return error_only(co_await std::move(resizing));
}

asio::awaitable<std::optional<std::string>> VantorGateway::shell_close(std::string connection_id,
                                                                       std::string session_uid) {
  auto closing = shell::close(monitor_, std::move(connection_id), std::move(session_uid));
  // The caller gets nullopt once the close is acknowledged, else the reply's error text.
  co_return error_only(co_await std::move(closing));
}

}  // namespace vantor_gateway
