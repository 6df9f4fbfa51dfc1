#pragma once

// The body path: a streaming pull reader over the bytes of an HTTP body. It builds no JSON
// value, so faults surface in document order (a wrong type before a later syntax fault),
// and it tracks the key path, line and column for the error.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "record/errors.hpp"
#include "record/source.hpp"

namespace vantor::record {

class BodySource final : public Source {
public:
    explicit BodySource(std::string_view bytes) : bytes_(bytes) {}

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
    bool accepts_variant_index() const override { return false; }
    bool fail(std::string message, Anchor anchor) override;

    // Builds the next value as a JSON value (a repeated key keeps its first position and
    // its last value, or is a "duplicate field" fault once `refuse_repeated_keys` is set).
    bool capture(nlohmann::ordered_json& out);
    void refuse_repeated_keys() noexcept { refuse_repeats_ = true; }
    // After the record only blanks, tabs, carriage returns and line feeds may follow.
    bool finish();

    bool failed() const noexcept { return failed_; }
    const BodyError& error() const noexcept { return error_; }

private:
    // Nesting budget: the outermost value counts as level 1, 127 levels read.
    static constexpr int depth_budget = 128;

    struct Frame {
        bool object = false;
        bool first = true;
        bool colon_pending = false;
        bool tracked = true;      // frames entered while skipping add nothing to the path
        bool in_segment = false;  // a key or index of this frame is part of the path now
        std::size_t index = 0;
        std::string key;
    };
    enum class Where { consumed, next };  // just past what was read, or at the next byte

    bool take_value(Token& token, bool enter);
    bool enter(bool object);
    void leave();
    bool begin_value();
    void skip_blanks();
    bool at_end() const { return index_ >= bytes_.size(); }
    char peek() const { return bytes_[index_]; }
    bool parse_ident(std::string_view rest);
    bool parse_number(Token& token);
    bool parse_string(std::string& out);
    bool parse_hex4(unsigned& out);
    bool skip_current();
    bool syntax(std::string_view message, Where where, Anchor anchor = Anchor::value);
    std::vector<PathSegment> path(Anchor anchor) const;
    void position(std::size_t at, BodyError& error) const;

    std::string_view bytes_;
    std::size_t index_ = 0;
    int depth_ = depth_budget;
    int silent_ = 0;
    std::vector<Frame> frames_;
    std::string scratch_;
    bool failed_ = false;
    bool refuse_repeats_ = false;
    BodyError error_;
};

}  // namespace vantor::record
