/*
 * Pairs each plain request struct with a `describe` overload that ties its members to their JSON
 * keys. The overloads differ only in their tag argument and sit in the structs' namespace, where
 * argument-dependent lookup through the tag can find them. A new record needs the struct, its
 * description, and an entry in both macro lists, here and in the source file.
 */
#pragma once

// The small request records the session, endpoint and media routes share. Every key is
// required; unknown keys are skipped; the array form lists the values in this order.

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace vantor_gateway::http {

struct VehicleRequest {
  std::string vehicle_key;
  bool operator==(const VehicleRequest&) const = default;
};

struct ConnectionRequest {
  std::string connection_id;
  bool operator==(const ConnectionRequest&) const = default;
};

struct EndpointConnectRequest {
  std::string remote_ip;  // as sent; the connect trims it
  // The type bounds the port to 0 through 65535. The zero is only the value of a default-built
  // record, as the key has no default in the description.
  std::uint16_t remote_tcp_port = 0;
  bool operator==(const EndpointConnectRequest&) const = default;
};

struct SelectDeviceRequest {
  std::string device_id;
  bool operator==(const SelectDeviceRequest&) const = default;
};

// Key text and member name are separate: renaming the member leaves the JSON unchanged, while
// editing the string changes what clients must send.
constexpr auto describe(vantor::record::type_tag<VehicleRequest>) {
  using vantor::record::field;
  return vantor::record::record<VehicleRequest>("VehicleRequest", field("vehicleKey", &VehicleRequest::vehicle_key));
}

constexpr auto describe(vantor::record::type_tag<ConnectionRequest>) {
  using vantor::record::field;
  return vantor::record::record<ConnectionRequest>("ConnectionRequest",
                                                   field("connectionId", &ConnectionRequest::connection_id));
}

constexpr auto describe(vantor::record::type_tag<EndpointConnectRequest>) {
  using R = EndpointConnectRequest;
  using vantor::record::field;
  // The order of these fields is the order of the array form, so swapping them would change that
  // format.
  return vantor::record::record<R>("EndpointConnectRequest", field("remoteIp", &R::remote_ip),
                                   field("remoteTcpPort", &R::remote_tcp_port));
}

constexpr auto describe(vantor::record::type_tag<SelectDeviceRequest>) {
  using vantor::record::field;
  return vantor::record::record<SelectDeviceRequest>("SelectDeviceRequest",
                                                     field("deviceId", &SelectDeviceRequest::device_id));
}

}  // namespace vantor_gateway::http

// These lines and the instantiations in the source file must name the same records.
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::VehicleRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::ConnectionRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::EndpointConnectRequest);
VANTOR_RECORD_EXTERN_READERS(vantor_gateway::http::SelectDeviceRequest);
