/*
 * Tests compare_versions with a table of version pairs and the order expected for each. An empty
 * optional in the table means that the pair must be refused, not treated as equal.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace vantor::updater {
namespace {

TEST(UpdateVersions, CompareLikeReleaseNumbers) {
    struct Case {
        std::string_view a, b;
        std::optional<std::strong_ordering> order;
    };
    // The long first part would overflow a 64-bit integer, so it shows that numbers are compared
    // as text. The refused entries cover an empty middle part, an empty text, a dash with nothing
    // after it and a letter before the first number.
    const Case cases[] = {
        {"1.3.0", "1.2.3", std::strong_ordering::greater},
        {"1.2.3", "1.2.3", std::strong_ordering::equal},
        {"1.2.10", "1.2.9", std::strong_ordering::greater},
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"01.2.3", "1.2.3", std::strong_ordering::equal},
        {"99999999999999999999999.0", "2.0", std::strong_ordering::greater},
        {"1.3.0-rc.1", "1.3.0", std::strong_ordering::less},
        {"1.3.0-rc.2", "1.3.0-rc.10", std::strong_ordering::less},
        {"1.3.0-alpha", "1.3.0-1", std::strong_ordering::greater},
        {"1.3.0-rc", "1.3.0-rc.1", std::strong_ordering::less},
        {"1.3.0+build.7", "1.3.0", std::strong_ordering::equal},
        {"1.3.0-rc.1", "1.2.9", std::strong_ordering::greater},
        {"banana", "1.2.3", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"", "1", std::nullopt},
        {"1.2.3-", "1.2.3", std::nullopt},
        {"v1.2.3", "1.2.3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace vantor::updater
