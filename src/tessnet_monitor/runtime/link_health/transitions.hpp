#pragma once

// The link state of each connection and the control lock that goes with it. Every call
// runs with the monitor lock held by its caller (the event dispatcher, the liveness pass,
// the snapshot builder, the operator's disconnect), never waits, and is a no-op for an
// unknown connection. An interruption keeps the last trusted scene for 5 s with control
// locked: a valid inbound message recovers it, or the window expires into DISCONNECTED.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::runtime::link_health {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kInterruptionWindow{5};

inline constexpr std::string_view kLinkRestoredNote = "TessNet 底层链路已恢复，正在验证 Bridge 响应";
inline constexpr std::string_view kLinkDownReason = "TessNet 链路暂时中断，5 秒内保留场景并等待恢复";
inline constexpr std::string_view kInboundTimeoutReason = "Bridge 无响应，正在确认链路状态";
inline constexpr std::string_view kWindowExpiredReason = "Bridge 无响应，链路已确认断开";
inline constexpr std::string_view kWindowExpiredNote = "TessNet 链路已确认断开，保留最后可信场景";
inline constexpr std::string_view kRecoveredNote = "TessNet 链路已恢复，正在重新验证控制权限";
inline constexpr std::string_view kSessionLostReason = "TessNet 会话已丢失";
inline constexpr std::string_view kSessionLostNote = "TessNet 会话已丢失，旧会话数据不会恢复控制";
inline constexpr std::string_view kManualDisconnectReason = "连接已由操作员主动断开";
inline constexpr std::string_view kInterruptedAttachmentFailure = "设备连接已中断，请重新连接后重试。";
inline constexpr std::string_view kLostAttachmentFailure = "TessNet 会话已丢失，请重新连接后重试。";

// A link event of a control link (never a "#lossy" lane).
void observe_link_event(model::TessnetMonitorInner& inner, const std::string& peer_id, bool up);

// A session event: codes 1 to 5 move an early connection, 6 loses it whatever its state.
void observe_session_event(model::TessnetMonitorInner& inner, const std::string& peer_id, std::uint64_t session_id,
                           std::uint8_t code);

// The operator's disconnect: control locked, the cause recorded, the state left as it is;
// the caller then retires the connection.
void observe_manual_disconnect(model::TessnetMonitorInner& inner, const std::string& connection_id);

// Only from HANDSHAKING to ACTIVE and without a manual disconnect, so an interrupted
// connection keeps its first cause and window.
void transition_to_interrupted(model::TessnetMonitorInner& inner, const std::string& connection_id,
                               model::LivenessCause cause, std::string_view reason, Instant now);

void transition_to_lost(model::TessnetMonitorInner& inner, const std::string& connection_id, Instant now);

// Every INTERRUPTED connection whose window ended at or before `now` becomes DISCONNECTED.
void expire_interrupted(model::TessnetMonitorInner& inner, Instant now);

// ACTIVE again; the leases of its vehicles must be revalidated.
void recover_connection(model::TessnetMonitorInner& inner, const std::string& connection_id, Instant now);

// Withdraws control from the connection's vehicles until their leases are confirmed again.
void lock_control_for_connection(model::TessnetMonitorInner& inner, const std::string& connection_id, Instant now);

// Removes the connection's live-view sessions from the state and closes their relay
// sources in the background (the relay never takes the monitor lock); gives their ids.
std::vector<std::string> interrupt_connection_sessions(model::TessnetMonitorInner& inner, const std::string& connection_id);

}  // namespace tessnet_monitor::runtime::link_health
