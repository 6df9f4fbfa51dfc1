// The compact text writer against the value writer: two walks that share no buffer and no
// separator logic, so any byte the text writer's buffering drops, doubles or reorders shows
// as a difference. Seeded, so every run writes the same records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "record/exact_value.hpp"
#include "record/json_text.hpp"
#include "record/record.hpp"
#include "record/shared_bytes.hpp"

namespace vantor::record {
namespace {

struct Leaf {
    std::string text;
    double ratio = 0;
    std::int64_t offset = 0;
    std::uint64_t count = 0;
    std::optional<std::string> note;
    bool flag = false;
    std::vector<std::uint8_t> levels;
};

struct Tree {
    std::vector<Leaf> leaves;
    std::map<std::string, std::int16_t> by_name;
    nlohmann::ordered_json extra;
    std::optional<std::uint64_t> stamp;
    std::uint64_t total = 0;
    SharedBytes payload;
    ExactValue exact;
    std::string odd_key;
};

constexpr auto describe(type_tag<Leaf>) {
    return record<Leaf>("Leaf", field("text", &Leaf::text), field("ratio", &Leaf::ratio),
                        field("offset", &Leaf::offset), field("count", &Leaf::count), field("note", &Leaf::note),
                        field("flag", &Leaf::flag), field("levels", &Leaf::levels));
}

constexpr auto describe(type_tag<Tree>) {
    return record<Tree>("Tree", field("leaves", &Tree::leaves), field("byName", &Tree::by_name),
                        field("extra", &Tree::extra), field("stamp", &Tree::stamp).omitted_when_none(),
                        field("total", &Tree::total).written_as_decimal_text(), field("payload", &Tree::payload),
                        field("exact", &Tree::exact),
                        // Keys outside plain ASCII take the escaping path.
                        field("od\"d\xc3\xa9", &Tree::odd_key));
}

class Maker {
public:
    explicit Maker(std::uint64_t seed) : random_(seed) {}

    std::uint64_t next() { return random_(); }

    // Plain, control characters, quotes, multi-byte and broken UTF-8; now and then longer
    // than the writer's own buffer.
    std::string text() {
        static constexpr std::string_view pieces[] = {
            "a", "Zq", " ", "\"", "\\", "\n", "\t", std::string_view("\0", 1), "\x1f", "\x7f", "\xc3\xa9",
            "\xe4\xb8\xad", "\xf0\x9f\x9b\xb8", "\xff", "\xc3", "\xed\xa0\x80", "/"};
        std::string out;
        const bool plain = next() % 2 == 0;
        const std::size_t pieces_wanted = next() % 24;
        for (std::size_t i = 0; i < pieces_wanted; ++i) {
            if (plain) {
                char c = static_cast<char>('!' + next() % 90);
                out += c == '"' || c == '\\' ? 'x' : c;
            } else {
                out += pieces[next() % std::size(pieces)];
            }
        }
        if (next() % 16 == 0) out += std::string(3000 + next() % 9000, plain ? 'p' : '\n');
        return out;
    }

    double number() {
        switch (next() % 6) {
            case 0: return std::bit_cast<double>(next());  // any bits: NaN, infinities, subnormals
            case 1: return static_cast<double>(static_cast<std::int64_t>(next())) / 1e3;
            case 2: return std::ldexp(1.0, static_cast<int>(next() % 2100) - 1075);
            case 3: return static_cast<double>(static_cast<int>(next() % 2001) - 1000);
            case 4: return next() % 2 ? std::numeric_limits<double>::infinity() : -0.0;
            default: return static_cast<double>(next() % 100000) / 64.0;
        }
    }

    Leaf leaf() {
        Leaf leaf;
        leaf.text = text();
        leaf.ratio = number();
        leaf.offset = static_cast<std::int64_t>(next());
        if (next() % 8 == 0) leaf.offset = std::numeric_limits<std::int64_t>::min();
        leaf.count = next() >> (next() % 64);
        if (next() % 2) leaf.note = text();
        leaf.flag = next() % 2;
        for (std::size_t i = next() % 5; i > 0; --i) leaf.levels.push_back(static_cast<std::uint8_t>(next()));
        return leaf;
    }

    nlohmann::ordered_json value(int depth) {
        switch (next() % (depth > 2 ? 5 : 7)) {
            case 0: return nullptr;
            case 1: return next() % 2 == 0;
            case 2: return static_cast<std::int64_t>(next());
            case 3: return next();
            case 4: return text();
            case 5: {
                nlohmann::ordered_json array = nlohmann::ordered_json::array();
                for (std::size_t i = next() % 5; i > 0; --i) array.push_back(value(depth + 1));
                return array;
            }
            default: {
                nlohmann::ordered_json object = nlohmann::ordered_json::object();
                for (std::size_t i = next() % 5; i > 0; --i) object[valid_utf8(text())] = value(depth + 1);
                return object;
            }
        }
    }

    // Integers only: the value writer turns other spellings into doubles.
    ExactValue exact() {
        ExactValue out;
        out.kind = ExactValue::Kind::array;
        for (std::size_t i = next() % 4; i > 0; --i) {
            ExactValue item;
            item.kind = next() % 2 ? ExactValue::Kind::number : ExactValue::Kind::string;
            item.text = item.kind == ExactValue::Kind::number ? std::to_string(static_cast<std::int64_t>(next()))
                                                              : text();
            out.items.push_back(item);
        }
        return out;
    }

    Tree tree() {
        Tree tree;
        for (std::size_t i = next() % 40; i > 0; --i) tree.leaves.push_back(leaf());
        for (std::size_t i = next() % 4; i > 0; --i) tree.by_name[text()] = static_cast<std::int16_t>(next());
        tree.extra = value(0);
        if (next() % 2) tree.stamp = next();
        tree.total = next();
        std::vector<std::uint8_t> bytes(next() % 7000);
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next());
        tree.payload = SharedBytes(std::move(bytes));
        tree.exact = exact();
        tree.odd_key = text();
        return tree;
    }

private:
    std::mt19937_64 random_;
};

TEST(TextWriter, WritesWhatTheValueWriterWrites) {
    Maker maker(20261216);
    for (int round = 0; round < 300; ++round) {
        const Tree tree = maker.tree();
        std::string out = "prefix ";
        append_text(out, tree);
        const std::string expected = "prefix " + value_text(to_value(tree));
        ASSERT_EQ(out.size(), expected.size()) << "round " << round;
        ASSERT_EQ(out, expected) << "round " << round;
    }
}

// Every scalar ending at every place of the buffer's edge, so that a room check short by
// one byte, or a comma lost across a hand-over, shows.
TEST(TextWriter, ScalarsAcrossTheBufferEdge) {
    Maker maker(7);
    for (std::size_t filler = 4000; filler < 4200; ++filler) {
        Tree tree;
        Leaf head;
        head.text = std::string(filler, 'f');
        tree.leaves.push_back(head);
        for (int i = 0; i < 6; ++i) tree.leaves.push_back(maker.leaf());
        tree.extra = {{"k", -1}, {"big", 18446744073709551615u}};
        ASSERT_EQ(to_text(tree), value_text(to_value(tree))) << "filler " << filler;
    }
}

// Plain texts are copied in pieces of a size fixed by their length: every length around the
// pieces' edges, as a value and as a key, each byte of its own so that a piece landing one
// place off shows.
TEST(TextWriter, PlainTextsOfEveryShortLength) {
    for (std::size_t length = 0; length <= 80; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + i % 75);
        for (char& c : text) {
            if (c == '\\') c = '/';
        }
        Tree tree;
        Leaf leaf;
        leaf.text = text;
        leaf.note = text + "!";
        tree.leaves.push_back(leaf);
        tree.by_name[text] = static_cast<std::int16_t>(length);
        ASSERT_EQ(to_text(tree), value_text(to_value(tree))) << "length " << length;
    }
}

}  // namespace
}  // namespace vantor::record
