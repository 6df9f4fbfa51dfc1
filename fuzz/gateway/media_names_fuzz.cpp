// The media file route's rules on outside input: a Range header from any client, a display
// name and a type from any vehicle. The first 8 bytes give the file size, the rest is the
// header value and, split at the first NUL, a name and a type.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "text/utf8.hpp"
#include "vantor_gateway/http/handlers/media/media_ranges.hpp"
#include "vantor_gateway/operations/operations_media.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace media = vantor_gateway::http::media;
    namespace names = vantor_gateway::operations_media;
    std::uint64_t file_size = 0;
    if (size >= 8) {
        std::memcpy(&file_size, data, 8);
        data += 8;
        size -= 8;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto range = media::parse_range(text, file_size);
    if (range) require(range.value().first <= range.value().last && range.value().last < file_size);
    const auto whole = media::parse_range(std::nullopt, file_size);
    require(whole.ok() == (file_size != 0));

    const auto split = text.find('\0');
    const std::string name = text.substr(0, split);
    const std::string type = split == std::string::npos ? std::string() : text.substr(split + 1);
    const std::string stored = names::sanitize_file_name(name, type);
    require(!stored.empty() && vantor::text::is_valid_utf8(stored) && characters(stored) <= 124);
    require(stored.find_first_of("\"*/:<>?\\|") == std::string::npos);
    require(stored.front() != ' ' && stored.find('.') != std::string::npos);
    for (unsigned char c : stored) require(c >= 0x20 && c != 0x7F);

    const std::string header_name = media::attachment_file_name(stored);
    for (char c : header_name) require(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_');
    if (media::is_passive_media_type(type)) require(media::acceptable_header_value(type));
    return 0;
}
