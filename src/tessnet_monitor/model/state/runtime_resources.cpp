/*
 * Empties fields of the record by exchanging them with null, so a repeated call finds nothing left
 * to stop or take.
 */
#include "tessnet_monitor/model/state/runtime_resources.hpp"

#include <utility>

namespace tessnet_monitor::model {

StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

void RuntimeResources::stop_coordinators() noexcept {
    for (StopFlag* field : {&authority_stop, &direct_control_stop, &link_health_stop, &stream_catalog_stop}) {
        // The local copy keeps the flag alive until true is stored, even if the record held the
        // last reference.
        if (StopFlag flag = std::exchange(*field, nullptr)) flag->store(true);
    }
}

std::shared_ptr<tessnet::v2::Runtime> RuntimeResources::take_runtime() noexcept {
    return std::exchange(runtime, nullptr);
}

}  // namespace tessnet_monitor::model
