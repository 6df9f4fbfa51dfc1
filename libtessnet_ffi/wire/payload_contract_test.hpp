#pragma once

// The contract every payload codec keeps, as a typed test suite each codec family
// instantiates: its worked examples match the shared golden vectors both ways, and cuts
// of a valid payload, one appended byte and a null output are refused with the output
// left exactly as it was.
//
// A codec trait provides: Value; encode(const Value&) -> Bytes; decode(const Bytes&,
// Value*) -> bool; sentinel() -> Value (differs from every example); examples() -> golden
// vector names paired with the values they hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testsupport/golden.hpp"

template <typename Codec>
class PayloadContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(PayloadContract);

TYPED_TEST_P(PayloadContract, GoldenVectorsBothWays) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = vantor::testing::golden(name);
        EXPECT_EQ(vantor::testing::to_hex(TypeParam::encode(value)),
                  vantor::testing::to_hex(bytes));
        auto decoded = TypeParam::sentinel();
        ASSERT_TRUE(TypeParam::decode(bytes, &decoded));
        EXPECT_TRUE(decoded == value);
    }
}

TYPED_TEST_P(PayloadContract, RefusalsLeaveTheOutputUntouched) {
    for (const auto& [name, value] : TypeParam::examples()) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = vantor::testing::golden(name);
        auto out = TypeParam::sentinel();
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const std::vector<std::uint8_t> shorter(
                bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            auto cut_out = TypeParam::sentinel();
            if (TypeParam::decode(shorter, &cut_out)) {
                // Only a cut that is itself a whole message (a field that may be left off)
                // may decode, and then it is exactly that message.
                EXPECT_EQ(TypeParam::encode(cut_out), shorter) << "cut at " << cut;
            } else {
                EXPECT_TRUE(cut_out == TypeParam::sentinel()) << "cut at " << cut;
            }
        }
        for (const std::uint8_t extra : {0x00, 0x01, 0xFF}) {
            std::vector<std::uint8_t> longer = bytes;
            longer.push_back(extra);
            EXPECT_FALSE(TypeParam::decode(longer, &out)) << "appended " << int(extra);
        }
        EXPECT_TRUE(out == TypeParam::sentinel());
        EXPECT_FALSE(TypeParam::decode(bytes, nullptr));
    }
}

REGISTER_TYPED_TEST_SUITE_P(PayloadContract, GoldenVectorsBothWays,
                            RefusalsLeaveTheOutputUntouched);
