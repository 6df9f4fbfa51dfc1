#pragma once

// A data file just published under a fresh token: what the export and the log pull copy.

#include <string>

#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "vantor_gateway/operations/data_file_cache.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor_gateway {

struct VantorGateway::PublishedDataFile {
  file_records::TessnetDataFileEntry entry;
  std::string token;
  CachedDataFile cached;
};

}  // namespace vantor_gateway
