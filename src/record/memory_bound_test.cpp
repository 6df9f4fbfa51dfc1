// What reading a record costs in memory: a tagged union's entries that no variant reads
// must not be copied, however large. The binary counts every allocation of operator new,
// so it holds only these tests.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "record/record.hpp"
#include "record/testing/probe_records.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_allocation(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = live_bytes += malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_release(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

namespace vantor::record {
namespace {

using probe::Command;
using probe::CommandRequest;

// The most memory held at once while `read` runs, above what was held before it.
template <class F>
std::size_t peak_during(F&& read) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    read();
    return peak_bytes.load() - before;
}

std::string zeros(std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "0" : ",0";
    return out;
}

constexpr std::size_t element_count = 1 << 20;  // a body of about 2 MiB

TEST(RecordMemory, AnEntryNoVariantDeclaresCostsNothingToRead) {
    const std::string body = R"({"vehicleKey":"v","command":{"kind":"land","junk":[)" + zeros(element_count) +
                             R"(],"landMaxVelocityMps":1.5}})";
    std::size_t peak = peak_during([&] {
        auto read = from_body<CommandRequest>(body);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(std::get<probe::Land>(read.value().command.value).land_max_velocity_mps, 1.5);
    });
    EXPECT_LT(peak, body.size() / 16) << "body path, " << body.size() << " bytes of body";

    const auto value = parse_json(body);
    ASSERT_TRUE(value);
    peak = peak_during([&] { EXPECT_TRUE(from_value<CommandRequest>(value.value())); });
    EXPECT_LT(peak, body.size() / 16) << "value path";
}

TEST(RecordMemory, AnEntryOnlyAnotherVariantDeclaresIsPassedOnceTheTagIsKnown) {
    // "zoom" belongs to another variant; behind the tag it is checked and passed.
    const std::string body = R"({"kind":"land","zoom":[)" + zeros(element_count) + R"(],"landMaxVelocityMps":1})";
    const std::size_t peak = peak_during([&] { EXPECT_TRUE(from_body<Command>(body)); });
    EXPECT_LT(peak, body.size() / 16);
    // Before the tag the entry is kept, since it may be the chosen variant's.
    EXPECT_EQ(from_body<Command>(R"({"zoom":"x","kind":"gimbalZoomAbsolute"})").error().message,
              "invalid type: string \"x\", expected f64");
}

TEST(RecordMemory, ElementsPastTheLongestVariantAreOnlyCounted) {
    const std::string body = "[\"hover\"," + zeros(element_count) + "]";
    const std::string expected =
        "invalid length " + std::to_string(element_count) + ", expected 0 elements in sequence";
    std::size_t peak = peak_during([&] {
        auto read = from_body<Command>(body);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, expected);
    });
    EXPECT_LT(peak, body.size() / 16) << "body path";

    const auto value = parse_json(body);
    ASSERT_TRUE(value);
    peak = peak_during([&] {
        auto read = from_value<Command>(value.value());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, expected);
    });
    EXPECT_LT(peak, body.size() / 16) << "value path";
    // Elements some variant reads are still read from the buffer.
    EXPECT_EQ(std::get<probe::Land>(from_body<Command>(R"(["land",2.5])").value().value).land_max_velocity_mps,
              2.5);
}

TEST(RecordMemory, PassedEntriesStillHaveTheirSyntaxAndDepthChecked) {
    auto broken = from_body<Command>(R"({"kind":"land","junk":[0,tru],"landMaxVelocityMps":1})");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is_syntax());
    EXPECT_EQ(broken.error().message, "expected ident");
    const std::string deep = R"({"kind":"hover","junk":)" + std::string(200, '[') + std::string(200, ']') + "}";
    auto too_deep = from_body<Command>(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
    auto passed_extra = from_body<Command>(R"(["hover",[0,tru]])");
    ASSERT_FALSE(passed_extra);
    EXPECT_EQ(passed_extra.error().message, "expected ident");
}

}  // namespace
}  // namespace vantor::record
