/*
 * Loads the hex vectors of all golden files into one map on the first lookup and answers later
 * lookups from it. A malformed file therefore shows up as an exception from whichever lookup comes
 * first, even one for an unrelated vector. The lookups return copies, so a test may alter its
 * bytes freely. The hex parser serves both the loader and direct callers.
 */
#include "testsupport/golden.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace vantor::testing {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

std::map<std::string, Bytes> load_all() {
    // One map for all files, so a name must be unique across the directory; this also makes the
    // unspecified order of directory iteration irrelevant.
    std::map<std::string, Bytes> table;
    for (const auto& entry : std::filesystem::directory_iterator(VANTOR_GOLDEN_DIR)) {
        if (entry.path().extension() != ".golden") continue;
        std::ifstream in(entry.path());
        std::string line;
        // Declared per file, so a continuation line cannot extend a vector of another file.
        std::string current;
        while (std::getline(in, line)) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            if (trim(line).empty()) continue;
            // The line is not empty after the check above, so its first character exists. "a = 01
            // 02" followed by " 03" gives 01 02 03. Each line is parsed by itself, so a byte
            // cannot be split across two lines.
            if (line[0] == ' ' || line[0] == '\t') {
                if (current.empty()) throw std::runtime_error("golden: continuation without a name");
                auto more = from_hex(line);
                table[current].insert(table[current].end(), more.begin(), more.end());
                continue;
            }
            const auto eq = line.find('=');
            if (eq == std::string::npos) throw std::runtime_error("golden: no '=' in: " + line);
            current = trim(std::string_view(line).substr(0, eq));
            if (!table.emplace(current, from_hex(std::string_view(line).substr(eq + 1))).second) {
                throw std::runtime_error("golden: vector defined twice: " + current);
            }
        }
    }
    return table;
}

const std::map<std::string, Bytes>& table() {
    // Initialised once, even with several threads. If loading throws, the static stays
    // uninitialised and the next call tries again.
    static const std::map<std::string, Bytes> loaded = load_all();
    return loaded;
}

}  // namespace

Bytes from_hex(std::string_view hex) {
    Bytes out;
    // -1 means that no first digit is waiting. For "4 1" the 4 waits across the space and the 1
    // completes 4 * 16 + 1 = 65.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const int v = hex_value(c);
        if (v < 0) throw std::runtime_error(std::string("golden: not a hex digit: ") + c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) throw std::runtime_error("golden: odd number of hex digits");
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Two digits and a separator per byte, one character more than needed because the first byte
    // has no space before it.
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

Bytes golden(std::string_view name) {
    const auto& t = table();
    auto it = t.find(std::string(name));
    if (it == t.end()) throw std::runtime_error("golden: no vector named " + std::string(name));
    return it->second;
}

std::string golden_text(std::string_view name) {
    const auto bytes = golden(name);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::pair<std::string, Bytes>> golden_with_prefix(std::string_view prefix) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [name, bytes] : table()) {
        if (std::string_view(name).starts_with(prefix)) out.emplace_back(name, bytes);
    }
    return out;
}

}  // namespace vantor::testing
