#pragma once

// One chunk of a flight-controller log as the desktop's read command answers it: the bytes
// as a JSON array of numbers, keys in the order offset, data, eof, totalBytes.

#include <cstdint>
#include <vector>

#include "record/record.hpp"

namespace vantor_gateway::fc_log {

// Only written.
struct TessnetFcLogReadResult {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> data;
  bool eof = false;
  std::uint64_t total_bytes = 0;

  bool operator==(const TessnetFcLogReadResult&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetFcLogReadResult>) {
  using R = TessnetFcLogReadResult;
  using vantor::record::field;
  return vantor::record::record<R>("TessnetFcLogReadResult", field("offset", &R::offset), field("data", &R::data),
                                   field("eof", &R::eof), field("totalBytes", &R::total_bytes));
}

}  // namespace vantor_gateway::fc_log

VANTOR_RECORD_EXTERN_WRITERS(vantor_gateway::fc_log::TessnetFcLogReadResult);
