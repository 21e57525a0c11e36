// The changes a parse makes to the source: ranges overwritten by text, the rest of each range
// turned to blanks so that what follows keeps its line and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsstrip::detail {

struct Edit {
    std::uint32_t start; // source range [start, end) that the edit covers; start == end inserts
    std::uint32_t end;
    std::uint32_t text;   // offset of the replacement text in `Edits::texts`
    std::uint32_t length; // its length
    std::uint32_t origin; // source offset that the replacement text maps to
    // An insertion of the source range [text, text + length) with its own edits applied: code
    // that must run elsewhere than where it is written (a decorator after its class). The range
    // itself is blanked by an edit of its own.
    bool replay = false;
};

struct Edits {
    std::vector<Edit> list;
    std::string texts;

    // Writes `text` at `start`, then blanks the rest of [start, end): every character becomes a
    // space except line breaks, which stay, and the first line loses as many blanks as `text`
    // is wide so that what follows `end` keeps its column when it fits.
    void overlay(std::uint32_t start, std::uint32_t end, std::string_view text = {}) {
        add(start, end, text, start);
    }
    void insert(std::uint32_t pos, std::string_view text, std::uint32_t origin) {
        add(pos, pos, text, origin);
    }
    void add(std::uint32_t start, std::uint32_t end, std::string_view text, std::uint32_t origin) {
        list.push_back({start, end, static_cast<std::uint32_t>(texts.size()),
                        static_cast<std::uint32_t>(text.size()), origin});
        texts.append(text);
    }
    // Emits, at `pos`, the source range [start, end) as edited; blanks nothing.
    void replay(std::uint32_t pos, std::uint32_t start, std::uint32_t end) {
        list.push_back({pos, pos, start, end - start, start, true});
    }
    std::size_t mark() const { return list.size(); }
    void rollback(std::size_t mark) { list.resize(mark); }
};

} // namespace tsstrip::detail
