#pragma once

// The matching that the mapping, planner and flight-controller-log replies share: the
// reply's connection, then the pending record under (connection, session, correlation),
// removed before anything is decoded, so a reply completes its request exactly once and a
// late one finds nothing. Called with the lock held; the completion is sent on release.

#include <map>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_inner.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::handlers {

// `unmatched(inner)` runs when the connection is known but no record waits; `result(record)`
// gives what the waiter receives (it compares the expected type itself).
template <class Record, class Unmatched, class Result>
void complete_session_keyed(model::TessnetMonitorInner& inner, const tessnet::v2::Message& message,
                            std::map<model::SessionRequestKey, Record>& table, Unmatched unmatched, Result result) {
    const auto connection_id = connection_id_for_message(inner, message);
    if (!connection_id) return;
    const auto found = table.find(model::SessionRequestKey{*connection_id, message.session_id, message.correlation_id});
    if (found == table.end()) {
        unmatched(inner);
        return;
    }
    Record record = std::move(found->second);
    table.erase(found);
    auto reply = result(record);
    inner.complete(std::move(record.completion), std::move(reply));
}

}  // namespace tessnet_monitor::runtime::handlers
