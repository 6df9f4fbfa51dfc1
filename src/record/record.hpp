#pragma once

// Reading and writing the program's JSON records: the one engine behind every desktop
// command argument, HTTP body and snapshot. See README.md in this folder.
//
//   auto request = vantor::record::from_body<TessnetRuntimeLogReadRequest>(body);
//   if (!request) answer(request.error().is_syntax() ? 400 : 422, request.error().text());
//
//   std::string out;
//   vantor::record::append_text(out, entry);           // HTTP response body
//   nlohmann::ordered_json value = vantor::record::to_value(entry);  // IPC result

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "nlohmann/json.hpp"
#include "record/body_source.hpp"
#include "record/describe.hpp"
#include "record/errors.hpp"
#include "record/read.hpp"
#include "record/result.hpp"
#include "record/sinks.hpp"
#include "record/tree_source.hpp"
#include "record/write.hpp"

namespace vantor::record {

// The value path: a record from a parsed JSON value; the message carries no position.
template <class T>
Result<T, ReadError> from_value(const nlohmann::ordered_json& value) {
    ValueSource source(value);
    T out{};
    if (!detail::read_value(source, out)) return ReadError{source.message()};
    return out;
}

// The body path: a record straight from the bytes of an HTTP body, with the fault's path,
// kind (syntax or data) and position.
template <class T>
Result<T, BodyError> from_body(std::string_view body) {
    BodySource source(body);
    T out{};
    if (!detail::read_value(source, out) || !source.finish()) return source.error();
    return out;
}

// The argument reader of the desktop commands: the record under `key` of the invoke
// payload, with every fault as "invalid args `<key>` for command `<command>`: <detail>".
template <class T>
Result<T, ArgumentError> from_command(std::string_view command, std::string_view key,
                                      const nlohmann::ordered_json& payload);

// The value writer: the record as a JSON value, keys in declaration order.
template <class T>
nlohmann::ordered_json to_value(const T& record) {
    ValueSink sink;
    detail::write_value(sink, record);
    return sink.take();
}

namespace detail {
// Texts below this size grow cheaply enough on their own.
inline constexpr std::size_t kTextHintMinBytes = 64 * 1024;
}  // namespace detail

// The byte writer: the record appended as compact JSON text.
template <class T>
void append_text(std::string& out, const T& record) {
    // A large text grown by doubling pays a fresh allocation, a copy and first-touch page
    // faults at every step (a snapshot body took four times as long that way). The size the
    // same record type wrote last time, plus an eighth, is reserved up front instead.
    static std::atomic<std::size_t> last_bytes{0};
    const std::size_t start = out.size();
    const std::size_t hint = last_bytes.load(std::memory_order_relaxed);
    if (hint >= detail::kTextHintMinBytes && hint > out.capacity() - start) {
        out.reserve(start + hint + hint / 8);
    }
    TextSink sink(out);
    detail::write_value(sink, record);
    sink.finish();
    last_bytes.store(out.size() - start, std::memory_order_relaxed);
}

template <class T>
std::string to_text(const T& record) {
    std::string out;
    append_text(out, record);
    return out;
}

// The pretty writer: the same text laid out two spaces a level, for files people read.
template <class T>
void append_pretty_text(std::string& out, const T& record) {
    PrettyTextSink sink(out);
    detail::write_value(sink, record);
}

template <class T>
std::string to_pretty_text(const T& record) {
    std::string out;
    append_pretty_text(out, record);
    return out;
}

// A JSON document parsed by the body path's rules (nesting limit, texts, positions), for
// callers that need the value itself; a repeated key keeps its first place and last value.
Result<nlohmann::ordered_json, BodyError> parse_json(std::string_view text);
// The same, refusing a key repeated in any object of the document ("duplicate field").
Result<nlohmann::ordered_json, BodyError> parse_json_unique_keys(std::string_view text);

// A JSON value as compact text, numbers and strings spelled as the record writers spell
// them, so a value-written record reads the same as its byte-written form.
void append_value_text(std::string& out, const nlohmann::ordered_json& value);
std::string value_text(const nlohmann::ordered_json& value);

namespace detail {
// The text of a missing or empty argument key, or empty when the key is usable.
std::string argument_fault(std::string_view command, std::string_view key,
                           const nlohmann::ordered_json& payload);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
}  // namespace detail

template <class T>
Result<T, ArgumentError> from_command(std::string_view command, std::string_view key,
                                      const nlohmann::ordered_json& payload) {
    if (std::string fault = detail::argument_fault(command, key, payload); !fault.empty()) {
        return ArgumentError{detail::invalid_args(command, key, fault)};
    }
    auto read = from_value<T>(*payload.find(std::string(key)));
    if (!read) return ArgumentError{detail::invalid_args(command, key, read.error().message)};
    return std::move(read).value();
}

}  // namespace vantor::record

// Explicit instantiation of a record's readers and writers in its own library, so that
// every user does not compile them again: the _EXTERN form after the record's describe in
// its header, the _INSTANTIATE form in its .cpp.
#define VANTOR_RECORD_READERS(prefix, T)                                                       \
    prefix template ::vantor::record::Result<T, ::vantor::record::ReadError>                   \
    vantor::record::from_value<T>(const ::nlohmann::ordered_json&);                            \
    prefix template ::vantor::record::Result<T, ::vantor::record::BodyError>                   \
    vantor::record::from_body<T>(std::string_view);                                            \
    prefix template ::vantor::record::Result<T, ::vantor::record::ArgumentError>               \
    vantor::record::from_command<T>(std::string_view, std::string_view,                        \
                                    const ::nlohmann::ordered_json&)
#define VANTOR_RECORD_WRITERS(prefix, T)                                                       \
    prefix template ::nlohmann::ordered_json vantor::record::to_value<T>(const T&);            \
    prefix template void vantor::record::append_text<T>(std::string&, const T&)
#define VANTOR_RECORD_PRETTY_WRITER(prefix, T) \
    prefix template void vantor::record::append_pretty_text<T>(std::string&, const T&)
#define VANTOR_RECORD_EXTERN_PRETTY_WRITER(T) VANTOR_RECORD_PRETTY_WRITER(extern, T)
#define VANTOR_RECORD_INSTANTIATE_PRETTY_WRITER(T) VANTOR_RECORD_PRETTY_WRITER(, T)
#define VANTOR_RECORD_EXTERN_READERS(T) VANTOR_RECORD_READERS(extern, T)
#define VANTOR_RECORD_INSTANTIATE_READERS(T) VANTOR_RECORD_READERS(, T)
#define VANTOR_RECORD_EXTERN_WRITERS(T) VANTOR_RECORD_WRITERS(extern, T)
#define VANTOR_RECORD_INSTANTIATE_WRITERS(T) VANTOR_RECORD_WRITERS(, T)
