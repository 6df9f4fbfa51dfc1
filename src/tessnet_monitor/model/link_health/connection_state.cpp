/*
 * Looks up the text of a liveness enumeration value in the list its describe function gives, using
 * the value's number as the index.
 */
#include "tessnet_monitor/model/link_health/connection_state.hpp"

#include <cstddef>

namespace tessnet_monitor::model {
namespace {

template <class E>
std::string_view text_in_description(E value) noexcept {
    // This relies on the enumerators counting up from 0 without gaps and on describe listing the
    // texts in that same order.
    constexpr auto texts = describe(vantor::record::type_tag<E>{}).values;
    const auto index = static_cast<std::size_t>(value);
    return index < texts.size() ? texts[index] : std::string_view();
}

}  // namespace

std::string_view text_of(ConnectionState state) noexcept {
    return text_in_description(state);
}

std::string_view text_of(LivenessCause cause) noexcept {
    return text_in_description(cause);
}

}  // namespace tessnet_monitor::model
