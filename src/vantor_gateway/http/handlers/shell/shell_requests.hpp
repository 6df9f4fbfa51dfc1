#pragma once

// The request records of the shell routes and the query of the shell output stream.
// Unknown keys are skipped; a key may appear once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/record.hpp"
#include "record/result.hpp"

namespace vantor_gateway::http {

// shell/open: a window of 80 x 24 unless given.
struct ShellOpenRequest {
  std::string connection_id;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  bool operator==(const ShellOpenRequest&) const = default;
};

struct ShellWriteRequest {
  std::string connection_id;
  std::string session_uid;
  std::string data_base64;
  bool operator==(const ShellWriteRequest&) const = default;
};

struct ShellResizeRequest {
  std::string connection_id;
  std::string session_uid;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool operator==(const ShellResizeRequest&) const = default;
};

// shell/close.
struct ShellSessionRequest {
  std::string connection_id;
  std::string session_uid;
  bool operator==(const ShellSessionRequest&) const = default;
};

// The query of shell/events: `connectionId` required, `sessionUid` optional.
struct ShellEventsQuery {
  std::string connection_id;
  std::optional<std::string> session_uid;
  bool operator==(const ShellEventsQuery&) const = default;
};

// Reads "connectionId=...&sessionUid=..." (form encoding: "+" is a blank, then percent
// escapes). Unknown keys are skipped. The error is the text after "Failed to deserialize
// query string: ": "missing field `connectionId`", "duplicate field `...`", or "invalid
// UTF-8 in `...`".
vantor::record::Result<ShellEventsQuery, std::string> read_shell_events_query(std::optional<std::string_view> query);

constexpr auto describe(vantor::record::type_tag<ShellOpenRequest>) {
  using R = ShellOpenRequest;
  using vantor::record::field;
  return vantor::record::record<R>("ShellOpenRequest", field("connectionId", &R::connection_id),
                                   field("cols", &R::cols).or_default(std::uint32_t{80}),
                                   field("rows", &R::rows).or_default(std::uint32_t{24}));
}

constexpr auto describe(vantor::record::type_tag<ShellWriteRequest>) {
  using R = ShellWriteRequest;
  using vantor::record::field;
  return vantor::record::record<R>("ShellWriteRequest", field("connectionId", &R::connection_id),
                                   field("sessionUid", &R::session_uid), field("dataBase64", &R::data_base64));
}

constexpr auto describe(vantor::record::type_tag<ShellResizeRequest>) {
  using R = ShellResizeRequest;
  using vantor::record::field;
  return vantor::record::record<R>("ShellResizeRequest", field("connectionId", &R::connection_id),
                                   field("sessionUid", &R::session_uid), field("cols", &R::cols),
                                   field("rows", &R::rows));
}

constexpr auto describe(vantor::record::type_tag<ShellSessionRequest>) {
  using R = ShellSessionRequest;
  using vantor::record::field;
  return vantor::record::record<R>("ShellSessionRequest", field("connectionId", &R::connection_id),
                                   field("sessionUid", &R::session_uid));
}

}  // namespace vantor_gateway::http

VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ShellOpenRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ShellWriteRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ShellResizeRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ShellSessionRequest);
