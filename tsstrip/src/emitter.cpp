#include "emitter.hpp"

#include "bytes8.hpp"
#include "scanner.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tsstrip::detail {
namespace {

// How a byte moves a UTF-16 column: 0 one unit, 1 none (continuation byte), 2 two units (lead of
// a 4-byte sequence), 3 line feed, 4 carriage return, 5 a lead byte that may start U+2028/U+2029.
constexpr std::array<std::uint8_t, 256> byte_class = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0x80; b < 0xC0; ++b)
        t[b] = 1;
    for (int b = 0xF0; b < 0x100; ++b)
        t[b] = 2;
    t['\n'] = 3;
    t['\r'] = 4;
    t[0xE2] = 5;
    return t;
}();

struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0; // UTF-16 units
};

// Whether the 8 bytes at `p` are ASCII without a line break: each moves the column by one.
bool plain8(const char* p) {
    const std::uint64_t w = bytes8::load(p);
    return !(bytes8::any_non_ascii(w) | bytes8::any_equal(w, '\n') | bytes8::any_equal(w, '\r'));
}

// Moves `pos` over [p, end), from its first byte that is no plain ASCII character.
void advance_rest(Position& pos, const char* p, const char* end);

// Moves `pos` over [p, end). `end` must not split a sequence. Most stretches between tokens are
// a few plain ASCII characters, counted here before any call.
inline void advance(Position& pos, const char* p, const char* end) {
    const char* q = p;
    while (end - q >= 8 && plain8(q))
        q += 8;
    while (q < end && byte_class[static_cast<unsigned char>(*q)] == 0)
        ++q;
    pos.column += static_cast<std::uint32_t>(q - p);
    if (q < end) advance_rest(pos, q, end);
}

void advance_rest(Position& pos, const char* p, const char* end) {
    std::uint32_t column = pos.column;
    for (; p < end; ++p) {
        while (end - p >= 8 && plain8(p)) {
            column += 8;
            p += 8;
        }
        if (p == end) break;
        switch (byte_class[static_cast<unsigned char>(*p)]) {
        case 0:
            ++column;
            break;
        case 1:
            break;
        case 2:
            column += 2;
            break;
        case 3:
            ++pos.line;
            column = 0;
            break;
        case 4:
            if (p + 1 < end && p[1] == '\n') ++p;
            ++pos.line;
            column = 0;
            break;
        case 5:
            if (is_unicode_line_break(p)) {
                p += 2;
                ++pos.line;
                column = 0;
            } else {
                ++column;
            }
            break;
        }
    }
    pos.column = column;
}

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Emitter {
public:
    explicit Emitter(const EmitInput& in) : in_(in), src_(in.source.data()) {
        out_.reserve(in.source.size() + in.source.size() / 8 + 64);
        if (in.tokens) mappings_.reserve(in.tokens->size() * 7 + 16);
    }

    std::string run() {
        auto& list = in_.edits->list;
        // Insertions go before a range edit that starts at the same offset; otherwise the
        // recorded order holds.
        std::stable_sort(list.begin(), list.end(), [](const Edit& a, const Edit& b) {
            if (a.start != b.start) return a.start < b.start;
            return (a.start == a.end) && (b.start != b.end);
        });
        for (const Edit& e : list)
            apply(e);
        copy_until(static_cast<std::uint32_t>(in_.source.size()));
        if (!in_.trailer.empty()) {
            if (!ends_with_line_break()) out_ += '\n';
            out_ += in_.trailer;
        }
        if (in_.tokens) append_map();
        return std::move(out_);
    }

private:
    bool ends_with_line_break() const {
        return out_.empty() || out_.back() == '\n' || out_.back() == '\r';
    }

    void copy_until(std::uint32_t stop) {
        if (stop <= cursor_) return;
        if (in_.tokens) {
            const auto& tokens = *in_.tokens;
            std::uint32_t at = cursor_;
            while (next_token_ < tokens.size() && tokens[next_token_] < stop) {
                const std::uint32_t t = tokens[next_token_++];
                if (t < at) continue;
                advance_both(at, t);
                at = t;
                map(src_pos_);
            }
            advance_both(at, stop);
        }
        out_.append(src_ + cursor_, stop - cursor_);
        cursor_ = stop;
    }

    // Both positions move alike over text that is copied unchanged.
    void advance_both(std::uint32_t from, std::uint32_t to) {
        const Position before = src_pos_;
        advance(src_pos_, src_ + from, src_ + to);
        if (src_pos_.line != before.line) {
            gen_pos_.line += src_pos_.line - before.line;
            gen_pos_.column = src_pos_.column;
        } else {
            gen_pos_.column += src_pos_.column - before.column;
        }
    }

    void apply(const Edit& e) {
        if (e.start < cursor_) return; // overlapping edits never happen; keep the first
        copy_until(e.start);
        if (e.replay) {
            replay(e.text, e.text + e.length);
            return;
        }
        const std::string_view text(in_.edits->texts.data() + e.text, e.length);
        std::uint32_t written = 0; // columns of `text` on the line where the range starts
        if (!text.empty()) {
            if (in_.tokens) map(e.origin == e.start ? src_pos_ : position_of(e.origin));
            out_ += text;
            Position p{};
            advance(p, text.data(), text.data() + text.size());
            if (p.line) {
                gen_pos_.line += p.line;
                gen_pos_.column = p.column;
            } else {
                gen_pos_.column += p.column;
                written = p.column;
            }
        }
        // Blank the range line by line.
        const char* p = src_ + e.start;
        const char* end = src_ + e.end;
        while (p < end) {
            const char* line_end = p;
            while (line_end < end) {
                const auto cls = byte_class[static_cast<unsigned char>(*line_end)];
                if (cls == 3 || cls == 4 || (cls == 5 && is_unicode_line_break(line_end))) break;
                ++line_end;
            }
            Position width{};
            advance(width, p, line_end);
            const std::uint32_t blanks = width.column > written ? width.column - written : 0;
            written = 0;
            out_.append(blanks, ' ');
            gen_pos_.column += blanks;
            src_pos_.column += width.column;
            p = line_end;
            if (p < end) {
                const std::size_t len = (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2
                                        : static_cast<unsigned char>(*p) == 0xE2    ? 3
                                                                                    : 1;
                out_.append(p, len);
                p += len;
                ++src_pos_.line;
                ++gen_pos_.line;
                src_pos_.column = 0;
                gen_pos_.column = 0;
            }
        }
        cursor_ = e.end;
        if (in_.tokens) {
            const auto& tokens = *in_.tokens;
            while (next_token_ < tokens.size() && tokens[next_token_] < e.end)
                ++next_token_;
        }
    }

    // Copies [start, end) with the edits that start inside it, mapped to where it stands in the
    // source, then goes on where it was.
    void replay(std::uint32_t start, std::uint32_t end) {
        if (in_.stack->reached()) throw ParseError{start, "Nesting too deep", true};
        const std::uint32_t saved_cursor = cursor_;
        const std::size_t saved_token = next_token_;
        const Position saved_src = src_pos_;
        cursor_ = start;
        if (in_.tokens) {
            src_pos_ = position_of(start);
            const auto& tokens = *in_.tokens;
            next_token_ = static_cast<std::size_t>(
                std::lower_bound(tokens.begin(), tokens.end(), start) - tokens.begin());
        }
        const auto& list = in_.edits->list;
        auto it = std::lower_bound(list.begin(), list.end(), start,
                                   [](const Edit& e, std::uint32_t pos) { return e.start < pos; });
        for (; it != list.end() && it->start < end; ++it)
            apply(*it);
        copy_until(end);
        cursor_ = saved_cursor;
        next_token_ = saved_token;
        src_pos_ = saved_src;
    }

    // The position of a character boundary: from the nearest checkpoint before it, so that a
    // long line costs no more than a short one.
    Position position_of(std::uint32_t offset) {
        if (checkpoints_.empty()) place_checkpoints();
        auto it =
            std::upper_bound(checkpoints_.begin(), checkpoints_.end(), offset,
                             [](std::uint32_t o, const Checkpoint& c) { return o < c.offset; }) -
            1;
        Position pos = it->pos;
        advance(pos, src_ + it->offset, src_ + offset);
        return pos;
    }

    // A checkpoint every `checkpoint_step` bytes or so, at a character boundary that splits no
    // UTF-8 sequence and no "\r\n".
    void place_checkpoints() {
        constexpr std::uint32_t checkpoint_step = 256;
        const auto n = static_cast<std::uint32_t>(in_.source.size());
        checkpoints_.reserve(n / checkpoint_step + 1);
        checkpoints_.push_back({0, {}});
        Position pos{};
        std::uint32_t at = 0;
        for (std::uint32_t cut = checkpoint_step; cut < n; cut = at + checkpoint_step) {
            while (cut < n && ((static_cast<unsigned char>(src_[cut]) & 0xC0) == 0x80 ||
                               (src_[cut] == '\n' && src_[cut - 1] == '\r')))
                ++cut;
            if (cut >= n) break;
            advance(pos, src_ + at, src_ + cut);
            at = cut;
            checkpoints_.push_back({at, pos});
        }
    }
    // Writes `value` as base64 VLQ at `out`; returns the end.
    static char* vlq(char* out, std::int64_t value) {
        std::uint64_t v = value < 0 ? (static_cast<std::uint64_t>(-value) << 1) | 1
                                    : static_cast<std::uint64_t>(value) << 1;
        do {
            std::uint64_t digit = v & 31;
            v >>= 5;
            if (v) digit |= 32;
            *out++ = base64_digits[digit];
        } while (v);
        return out;
    }

    void map(Position source) {
        if (gen_pos_.line != mapped_line_) {
            mappings_.append(gen_pos_.line - mapped_line_, ';');
            mapped_line_ = gen_pos_.line;
            prev_gen_column_ = 0;
        } else if (any_in_line_) {
            if (gen_pos_.column == prev_gen_column_ && source.line == prev_src_.line &&
                source.column == prev_src_.column)
                return;
            mappings_ += ',';
        }
        any_in_line_ = true;
        // Three values of at most 7 digits each (33 bits with the sign) and the source's index.
        char segment[3 * 7 + 1];
        char* end = vlq(segment, static_cast<std::int64_t>(gen_pos_.column) - prev_gen_column_);
        *end++ = 'A'; // the one source
        end = vlq(end, static_cast<std::int64_t>(source.line) - prev_src_.line);
        end = vlq(end, static_cast<std::int64_t>(source.column) - prev_src_.column);
        mappings_.append(segment, end);
        prev_gen_column_ = gen_pos_.column;
        prev_src_ = source;
        if (gen_pos_.line != mapped_line_) any_in_line_ = false;
    }

    void append_map() {
        std::string json;
        json.reserve(in_.source.size() + in_.source.size() / 16 + mappings_.size() +
                     in_.source_url.size() + 96);
        json += R"({"version":3,"sources":[)";
        append_json_string(json, in_.source_url);
        json += R"(],"sourcesContent":[)";
        append_json_string(json, in_.source);
        json += R"(],"names":[],"mappings":")";
        json += mappings_;
        json += "\"}";
        if (!ends_with_line_break()) out_ += '\n';
        out_ += "//# sourceMappingURL=data:application/json;base64,";
        append_base64(out_, json);
    }

    const EmitInput& in_;
    const char* src_;
    std::string out_;
    std::string mappings_;
    std::uint32_t cursor_ = 0;
    std::size_t next_token_ = 0;
    Position src_pos_;
    Position gen_pos_;
    std::uint32_t mapped_line_ = 0;
    bool any_in_line_ = false;
    std::uint32_t prev_gen_column_ = 0;
    Position prev_src_;
    struct Checkpoint {
        std::uint32_t offset;
        Position pos;
    };
    std::vector<Checkpoint> checkpoints_;
};

} // namespace

void append_base64(std::string& out, std::string_view bytes) {
    // Two digits per 12 bits from one table: half the lookups of one digit per 6 bits, on what
    // is the largest part of the output (the map holds the whole source).
    static constexpr auto pairs = [] {
        std::array<char, 2 * 4096> t{};
        for (std::size_t i = 0; i < 4096; ++i) {
            t[2 * i] = base64_digits[i >> 6];
            t[2 * i + 1] = base64_digits[i & 63];
        }
        return t;
    }();
    const std::size_t n = bytes.size();
    const std::size_t old = out.size();
    out.resize(old + (n + 2) / 3 * 4);
    char* o = out.data() + old;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto put = [](char* at, std::uint32_t v) { // 24 bits, 4 digits
        std::memcpy(at, &pairs[2 * (v >> 12)], 2);
        std::memcpy(at + 2, &pairs[2 * (v & 4095)], 2);
    };
    std::size_t i = 0;
    // Six bytes at a time from one load (of eight, so that two more must follow).
    for (; i + 8 <= n; i += 6) {
        std::uint64_t w;
        std::memcpy(&w, in + i, 8);
        w = __builtin_bswap64(w);
        put(o, static_cast<std::uint32_t>(w >> 40));
        put(o + 4, static_cast<std::uint32_t>(w >> 16) & 0xFFFFFF);
        o += 8;
    }
    for (; i + 3 <= n; i += 3) {
        put(o, (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2]);
        o += 4;
    }
    if (i < n) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < n) v |= std::uint32_t{in[i + 1]} << 8;
        o[0] = base64_digits[v >> 18];
        o[1] = base64_digits[(v >> 12) & 63];
        o[2] = i + 1 < n ? base64_digits[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr std::array<std::uint8_t, 256> needs_escape = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 0x20; ++c)
            t[c] = 1;
        t['"'] = 1;
        t['\\'] = 1;
        return t;
    }();
    // Written in place into room for the longest form (every byte a six-byte \u escape), then
    // cut to what was written: one bound check per string rather than per piece.
    const char* p = text.data();
    const char* end = p + text.size();
    // Whether none of the 8 bytes at `q` needs an escape: no control character, quote or
    // backslash. Most of a source is such runs.
    const auto clean8 = [](const char* q) {
        const std::uint64_t w = bytes8::load(q);
        return !(bytes8::any_below(w, 0x20) | bytes8::any_equal(w, '"') |
                 bytes8::any_equal(w, '\\'));
    };
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + 6 * text.size() + 2, [&](char* buffer, std::size_t) {
        char* o = buffer + old;
        *o++ = '"';
        while (p < end) {
            const char* run = p;
            for (;;) {
                while (end - p >= 8 && clean8(p))
                    p += 8;
                if (p == end || needs_escape[static_cast<unsigned char>(*p)]) break;
                ++p;
            }
            std::memcpy(o, run, static_cast<std::size_t>(p - run));
            o += p - run;
            if (p == end) break;
            const char c = *p++;
            const char short_form = c == '"'    ? '"'
                                    : c == '\\' ? '\\'
                                    : c == '\n' ? 'n'
                                    : c == '\r' ? 'r'
                                    : c == '\t' ? 't'
                                    : c == '\b' ? 'b'
                                    : c == '\f' ? 'f'
                                                : 0;
            *o++ = '\\';
            if (short_form) {
                *o++ = short_form;
            } else {
                static constexpr char hex[] = "0123456789abcdef";
                std::memcpy(o, "u00", 3);
                o[3] = hex[(c >> 4) & 15];
                o[4] = hex[c & 15];
                o += 5;
            }
        }
        *o++ = '"';
        return static_cast<std::size_t>(o - buffer);
    });
}

std::string emit(const EmitInput& input) {
    return Emitter(input).run();
}

} // namespace tsstrip::detail
