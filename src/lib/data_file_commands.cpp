#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

namespace vantor::desktop {

namespace records = tessnet_monitor::model::types::media;
using vantor_gateway::SharedGateway;

// The vehicle's data files: each spawned row awaits the gateway operation its route runs
// (the cached URL in the desktop's absolute loopback form); export and upload are the
// desktop's own, with the native dialogs; cancel and the partial read answer inline.
void register_data_file_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "tessnet_data_file_list",
      [](SharedGateway& g, records::TessnetDataFileListRequest r) {
        return g->data_file_list(std::move(r.vehicle_key), std::move(r.query));
      },
      gateway, arg<records::TessnetDataFileListRequest>("request")));
  table.add(spawned_command(
      "tessnet_data_file_download",
      [](SharedGateway& g, records::TessnetDataFileDownloadRequest r) { return g->cache_data_file(std::move(r)); },
      gateway, arg<records::TessnetDataFileDownloadRequest>("request")));
  table.add(inline_command(
      "tessnet_data_file_cancel",
      [](SharedGateway& g, records::TessnetDataFileDownloadRequest r) {
        return g->cancel_data_file(r.vehicle_key, r.file_id);
      },
      gateway, arg<records::TessnetDataFileDownloadRequest>("request")));
  table.add(spawned_command(
      "tessnet_data_file_export",
      [](SharedGateway& g, records::TessnetDataFileDownloadRequest r) {
        return g->export_data_file_native(std::move(r));
      },
      gateway, arg<records::TessnetDataFileDownloadRequest>("request")));
  table.add(inline_command(
      "tessnet_data_file_partial",
      [](SharedGateway& g, records::TessnetDataFilePartialRequest r) { return g->read_data_file_partial(r); },
      gateway, arg<records::TessnetDataFilePartialRequest>("request")));
  table.add(spawned_command(
      "tessnet_data_file_upload",
      [](SharedGateway& g, records::TessnetDataFileUploadRequest r) {
        return g->upload_data_file_native(std::move(r));
      },
      gateway, arg<records::TessnetDataFileUploadRequest>("request")));
}

}  // namespace vantor::desktop
