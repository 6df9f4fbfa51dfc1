/*
 * Turns the system's linked list of interface addresses into plain host-order values. Entries that
 * are not IPv4, or whose interface is down, are dropped, and an interface with several IPv4
 * addresses gives one result for each.
 */
#include "platform/network_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vantor::platform {
namespace {

std::uint32_t host_order(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<Ipv4Interface> list_ipv4_interfaces() {
    std::vector<Ipv4Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, so that test must come
        // first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        Ipv4Interface i;
        i.address = host_order(entry->ifa_addr);
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
            i.netmask = host_order(entry->ifa_netmask);
        }
        // The broadcast field shares its storage with the peer address of a point-to-point link,
        // so the flag decides whether it may be read as a broadcast address.
        if ((entry->ifa_flags & IFF_BROADCAST) != 0 && entry->ifa_broadaddr != nullptr &&
            entry->ifa_broadaddr->sa_family == AF_INET) {
            i.broadcast = host_order(entry->ifa_broadaddr);
        }
        out.push_back(i);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace vantor::platform
