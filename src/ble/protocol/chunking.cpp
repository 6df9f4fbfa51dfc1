/*
 * Splits an oversized response into chunks that each carry a piece of its JSON text, and joins
 * such chunks again. Splitting encodes the whole once, measures its characters, searches for the
 * longest piece that fits, and numbers the pieces when their count is known. Joining keeps one
 * session per response id, fills slots by index in whatever order chunks arrive, and closes the
 * session once the response is complete. The helpers that find, open and close sessions work on
 * one vector, so a session pointer holds only until the next open or close.
 */
#include "ble/protocol/chunking.hpp"

#include <algorithm>

#include "record/json_text.hpp"
#include "text/utf8.hpp"

namespace vantor::ble::protocol {
namespace {

using Json = nlohmann::ordered_json;

// Three digits for both index and total: a real chunk numbered up to 999 of 999 encodes no longer
// than its trial, although the true total is unknown while splitting.
constexpr std::uint64_t kTrialIndex = 999;
constexpr std::string_view kChunkKey = "chunk";
constexpr std::string_view kResponseJsonMode = "response_json";


// Bytes the character costs inside a JSON string: escaping is per character, so a chunk's
// size is its size with an empty payload plus the sum over the fragment's characters.
std::size_t escaped_cost(std::string_view character, std::string& scratch) {
    const auto first = static_cast<unsigned char>(character.front());
    // Multi-byte characters are written unescaped, so they cost their own length.
    if (first >= 0x80) return character.size();
    if (first >= 0x20 && first != '"' && first != '\\') return 1;
    scratch.clear();
    record::append_string(scratch, character);
    // append_string adds the surrounding quotes, which are not part of the cost: a lone quote is
    // written as 4 bytes and costs 2.
    return scratch.size() - 2;
}

// Takes the member out of the object; the last member moves into its place.
std::optional<Json> swap_remove(record::JsonObject& data, std::string_view key) {
    auto& object = data.value.get_ref<Json::object_t&>();
    const auto it = object.find(std::string(key));
    if (it == object.end()) return std::nullopt;
    const auto place = static_cast<std::size_t>(it - object.begin());
    // Moved out before the rebuild, which does not read this entry again: its place is either
    // given to the last entry or skipped.
    Json removed = std::move(it->second);
    const std::size_t last = object.size() - 1;
    Json::object_t rebuilt;
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (i == last && place != last) continue;  // it moved into the place
        if (i == place && place == last) continue;  // the last one went: nothing moves
        // With keys a, chunk, b, c and "chunk" removed, place 1 takes c and the old last position
        // is skipped, giving a, c, b.
        auto& entry = *(object.begin() + static_cast<std::ptrdiff_t>(i == place ? last : i));
        rebuilt.emplace(entry.first, std::move(entry.second));
    }
    data.value = Json(std::move(rebuilt));
    return removed;
}

// Data that held nothing but "chunk" becomes absent, so it neither shows up as {} in a joined
// response nor replaces data an earlier chunk left in the session.
void clear_if_empty(CommandResponse& response) {
    if (response.data && response.data->value.empty()) response.data.reset();
}

ProtocolError too_many_chunks() {
    return ProtocolError::bad_request("chunk total exceeds " + std::to_string(kMaxChunkTotal));
}

}  // namespace

// Repeats the identifying and status fields of the whole response but not its text, which already
// travels inside the fragments. The fragment is itself JSON text, so encoding the chunk escapes it
// a second time.
CommandResponse build_response_json_chunk(const CommandResponse& whole, std::string_view fragment,
                                          std::uint64_t index, std::uint64_t total) {
    CommandResponse chunk;
    chunk.id = whole.id;
    chunk.cmd = whole.cmd;
    chunk.phase = whole.phase;
    chunk.seq = whole.seq;
    chunk.final = whole.final;
    chunk.ok = whole.ok;
    chunk.code = whole.code;
    chunk.v = whole.v;
    record::JsonObject data;
    data.value[std::string(kChunkKey)] = record::to_value(ResponseJsonChunkMeta{
                                             std::string(kResponseJsonMode), index, total, std::string(fragment), true});
    chunk.data = std::move(data);
    return chunk;
}

// Costs a full encoding per call; chunk_response gets the same answer from its table of sizes.
bool chunk_fits_limit(const CommandResponse& whole, std::string_view fragment) {
    return encode_response(build_response_json_chunk(whole, fragment, kTrialIndex, kTrialIndex)).size() <=
           kChunkLimitBytes;
}

std::vector<CommandResponse> chunk_response(const CommandResponse& whole) {
    const std::string encoded = encode_response(whole);
    if (encoded.size() <= kChunkLimitBytes) return {whole};

    // Character starts and the running escaped size, so that each trial of the search costs
    // a subtraction instead of an encoding.
    std::vector<std::size_t> starts;
    // Entry k is the escaped size of the first k characters, so characters a up to b cost entry b
    // minus entry a.
    std::vector<std::size_t> cost_before{0};
    std::string scratch;
    for (std::size_t i = 0; i < encoded.size();) {
        std::size_t end = i + 1;
        while (end < encoded.size() && !vantor::text::is_utf8_lead_byte(encoded[end])) ++end;
        starts.push_back(i);
        cost_before.push_back(cost_before.back() + escaped_cost(std::string_view(encoded).substr(i, end - i), scratch));
        i = end;
    }
    // The end offset closes the last character, so starts[at + best] is valid even for the final
    // fragment.
    starts.push_back(encoded.size());
    const std::size_t fixed =
        encode_response(build_response_json_chunk(whole, "", kTrialIndex, kTrialIndex)).size();
    const std::size_t characters = starts.size() - 1;

    std::vector<std::string_view> fragments;
    for (std::size_t at = 0; at < characters;) {
        const auto fits = [&](std::size_t length) {
            // With a fixed part of 200 bytes, 160 are left: 160 plain letters fit, but only 80
            // characters that escape to two bytes.
            return fixed + cost_before[at + length] - cost_before[at] <= kChunkLimitBytes;
        };
        std::size_t low = 1;
        std::size_t high = characters - at;
        // One character is taken even if nothing fits, so the outer loop advances when the fixed
        // part alone exceeds the limit.
        std::size_t best = 1;
        while (low <= high) {
            const std::size_t middle = (low + high) / 2;
            if (fits(middle)) {
                best = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        while (best > 1 && !fits(best)) --best;
        fragments.push_back(std::string_view(encoded).substr(starts[at], starts[at + best] - starts[at]));
        at += best;
    }

    std::vector<CommandResponse> chunks;
    chunks.reserve(fragments.size());
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        chunks.push_back(build_response_json_chunk(whole, fragments[i], i + 1, fragments.size()));
    }
    return chunks;
}

ChunkAssembler::SessionState* ChunkAssembler::find(std::string_view id) {
    for (auto& [key, session] : sessions_) {
        if (key == id) return &session;
    }
    return nullptr;
}

// The caller must have checked total against kMaxChunkTotal, because a slot is allocated for each
// announced chunk. With eight sessions open, the ninth drops the front one.
ChunkAssembler::SessionState& ChunkAssembler::open(const std::string& id, std::uint64_t total) {
    if (sessions_.size() >= kMaxOpenChunkSessions) sessions_.erase(sessions_.begin());
    SessionState session;
    session.parts.resize(static_cast<std::size_t>(total));
    session.total = total;
    return sessions_.emplace_back(id, std::move(session)).second;
}

void ChunkAssembler::close(std::string_view id) {
    std::erase_if(sessions_, [&](const auto& entry) { return entry.first == id; });
}

void ChunkAssembler::store(SessionState& session, std::uint64_t index, std::uint64_t chunk_total,
                           std::string fragment) {
    // Both totals are checked: the session's was set by the chunk that opened it, and a later
    // chunk announcing more must not index past the slots.
    if (index < 1 || index > chunk_total || index > session.total) return;
    std::string& slot = session.parts[static_cast<std::size_t>(index - 1)];
    // Counts filled slots exactly, so a repeated chunk with an empty fragment cannot make
    // an incomplete response look complete.
    if (slot.empty() && !fragment.empty()) ++session.received;
    if (!slot.empty() && fragment.empty()) --session.received;
    slot = std::move(fragment);
}

std::string ChunkAssembler::joined(const SessionState& session) {
    std::string out;
    std::size_t size = 0;
    for (const std::string& part : session.parts) size += part.size();
    out.reserve(size);
    for (const std::string& part : session.parts) out += part;
    return out;
}

Result<std::optional<CommandResponse>> ChunkAssembler::add_chunk(CommandResponse response) {
    using Complete = std::optional<CommandResponse>;
    if (!response.data) return Complete{std::move(response)};
    std::optional<Json> removed = swap_remove(*response.data, kChunkKey);
    if (!removed) return Complete{std::move(response)};

    // The newer form is tried first; a "chunk" that does not read as one, for example without a
    // payload, falls through to the older form.
    if (auto current = record::from_value<ResponseJsonChunkMeta>(*removed)) {
        ResponseJsonChunkMeta& meta = current.value();
        if (meta.mode != kResponseJsonMode) return ProtocolError::bad_request("unsupported chunk mode");
        if (meta.total > kMaxChunkTotal) return too_many_chunks();
        clear_if_empty(response);
        SessionState* session = find(response.id);
        if (session == nullptr) session = &open(response.id, meta.total);
        store(*session, meta.index, meta.total, std::move(meta.payload));
        // A total of 0 matches at once, so the empty text goes to the parser and comes back as its
        // error.
        if (session->received != session->total) return Complete{};
        const std::string text = joined(*session);
        // Closed after joining, since this destroys the parts, and before parsing, so that text
        // that fails to parse leaves no session behind.
        close(response.id);
        auto whole = parse_response(text);
        if (!whole) return whole.error();
        return Complete{std::move(whole).value()};
    }

    // The older form: "chunk" goes back as the last key and is taken out again, which
    // leaves it where it was and the other keys as the first removal left them.
    auto older = record::from_value<ChunkMeta>(*removed);
    if (!older) return ProtocolError::bad_json(older.error().message);
    const ChunkMeta meta = older.value();
    if (meta.total > kMaxChunkTotal) return too_many_chunks();
    clear_if_empty(response);
    SessionState* session = find(response.id);
    if (session == nullptr) {
        session = &open(response.id, meta.total);
        // Code, version and ok come from the chunk that arrives first, whatever its index; cmd,
        // phase, seq and final come from the one that completes the response.
        session->code = response.code;
        session->v = response.v;
        session->ok = response.ok;
    }
    store(*session, meta.index, meta.total, std::move(response.text));
    if (response.data) session->data = std::move(response.data);
    // A single chunk with empty text fills no slot, so 1 of 1 is let through explicitly.
    if (session->received != session->total && !(meta.index == 1 && meta.total == 1)) return Complete{};
    CommandResponse whole;
    whole.id = response.id;
    whole.cmd = std::move(response.cmd);
    whole.phase = response.phase;
    whole.seq = response.seq;
    whole.final = response.final;
    whole.code = std::move(session->code);
    whole.ok = session->ok;
    whole.v = std::move(session->v);
    whole.text = joined(*session);
    whole.data = std::move(session->data);
    // Comes last because it destroys the session whose fields were just moved out.
    close(whole.id);
    return Complete{std::move(whole)};
}

}  // namespace vantor::ble::protocol

VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::ResponseJsonChunkMeta);
VANTOR_RECORD_INSTANTIATE_WRITERS(vantor::ble::protocol::ResponseJsonChunkMeta);
// Readers only: the older form is joined here but not produced.
VANTOR_RECORD_INSTANTIATE_READERS(vantor::ble::protocol::ChunkMeta);
