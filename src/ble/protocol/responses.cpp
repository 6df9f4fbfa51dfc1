/*
 * Builds the one-line text of an interface and instantiates the readers that the header announces
 * for three records.
 */
#include "ble/protocol/responses.hpp"

namespace vantor::ble::protocol {

std::string StatusInterfaceIpv4::summary_line() const {
    static constexpr std::string_view kinds[] = {"wifi", "ethernet", "other"};
    std::string out = ifname;
    out += " [";
    // The enum value is the index: ethernet is 1 and picks the second text.
    out += kinds[static_cast<std::size_t>(kind)];
    out += "] -> ";
    out += ipv4;
    return out;
}

}  // namespace vantor::ble::protocol

VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::StatusResponseData);
VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::SetAliasResponseData);
VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::WifiScanResponseData);
