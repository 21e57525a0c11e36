// Names that lowered code introduces: generated names the source never spells, and the bases of
// the helper variables that the standard decorators give each decorated member.
#pragma once

#include "frames.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tsstrip::detail {

// Every run of name characters in the source (in code, strings and comments alike): a generated
// name must be none of them. Made on first use.
class SourceWords {
public:
    // `source` must outlive this.
    explicit SourceWords(std::string_view source) : source_(source) {}
    const std::unordered_set<std::string_view>& get();

private:
    std::string_view source_;
    std::unordered_set<std::string_view> words_;
    bool made_ = false;
};

// `_a`, `_b`, ... `_z`, `_a1`...: each call returns the first, with `suffix`, that the source
// never spells and no earlier call returned.
class FreshNames {
public:
    // `words` must outlive this.
    explicit FreshNames(SourceWords& words) : words_(words) {}
    std::string next(std::string_view suffix);
    // How many names were given out: a parse taken back gives back the ones it took.
    std::uint32_t mark() const { return count_; }
    void rewind(std::uint32_t mark) { count_ = mark; }

private:
    SourceWords& words_;
    std::uint32_t count_ = 0;
};

// Standard form: the part of a decorated member's helper variables' names (`_<base>_decorators`),
// unique in its class. `name` is the member's name as written.
std::string member_base(ClassFrame& cls, const Member& m, std::string_view name);

} // namespace tsstrip::detail
