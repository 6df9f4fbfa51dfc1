#pragma once

// The two sources over values already in memory: a parsed JSON value (the value path, the
// argument reader) and a tagged union's buffer. They differ only where the rules of the
// buffered form differ: an over-long array counts "elements in sequence", a unit value may
// be an empty object, and a union tag may give its variant's position.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "record/source.hpp"

namespace vantor::record {

template <class Node>
class TreeSource final : public Source {
public:
    explicit TreeSource(const Node& root) : current_(&root) {}

    bool take(Token& token) override;
    bool take_scalar(Token& token) override;
    bool take_null(bool& was_null) override;
    bool next_key(bool& more, std::string_view& key) override;
    bool next_element(bool& more) override;
    bool close_fixed_array(std::size_t declared) override;
    bool skip_value() override;
    bool capture(Content& out) override;
    bool read_unit_variant(std::span<const std::string_view> names, std::size_t& index,
                           std::string_view mistyped) override;
    bool accepts_variant_index() const override;
    bool fail(std::string message, Anchor anchor) override;

    bool failed() const noexcept { return failed_; }
    const std::string& message() const noexcept { return message_; }

private:
    struct Frame {
        const Node* node;
        std::size_t next;
    };

    bool capture_node(const Node& node, Content& out, std::size_t depth);

    const Node* current_;
    std::vector<Frame> frames_;
    bool failed_ = false;
    std::string message_;
};

using ValueSource = TreeSource<nlohmann::ordered_json>;
using BufferSource = TreeSource<Content>;

extern template class TreeSource<nlohmann::ordered_json>;
extern template class TreeSource<Content>;

}  // namespace vantor::record
