/*
 * Makes the names that lowered code introduces. SourceWords gathers each run of name characters in
 * the source, once. FreshNames counts through `_a`.. `_z`, `_a1`.. and skips any name found there.
 * member_base builds a per-class unique base from a member's modifiers and name. set_function_name
 * names a value through __setFunctionName, either by a call around it or by a static block.
 */
#include "names.hpp"

#include "helpers.hpp"
#include "lower.hpp"

namespace tsstrip::detail {

const std::unordered_set<std::string_view>& SourceWords::get() {
    if (!made_) {
        made_ = true;
        const auto word = [](char c) {
            // Bytes of 0x80 and above count as name characters, so a multi-byte character stays
            // inside its word.
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
        };
        for (std::size_t i = 0; i < source_.size();) {
            if (!word(source_[i])) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < source_.size() && word(source_[i]))
                ++i;
            // The set holds views into the source, so it is valid only while the source lives.
            words_.insert(source_.substr(start, i - start));
        }
    }
    return words_;
}

std::string FreshNames::next(std::string_view suffix) {
    for (;;) {
        // The counter advances before the check, so a name the source spells is passed over for
        // good.
        const std::uint32_t n = count_++;
        std::string name = "_";
        name += static_cast<char>('a' + n % 26);
        // For n = 27 this gives 'b' (27 % 26) and then 1 (27 / 26), which makes `_b1`.
        if (n >= 26) name += std::to_string(n / 26);
        name += suffix;
        if (!words_.get().count(name)) return name;
    }
}

std::string member_base(ClassFrame& cls, const Member& m, std::string_view name) {
    std::string base;
    if (m.is_static) base += "static_";
    if (m.name_kind == NameKind::Private) base += "private_";
    if (m.kind == MemberKind::Getter) base += "get_";
    if (m.kind == MemberKind::Setter) base += "set_";
    if (m.name_kind != NameKind::Computed) {
        for (const char c : name) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$')
                base += c;
        }
    }
    // A base that is empty or ends in "_", as a computed name leaves it, gets "member": a static
    // getter with a computed key becomes static_get_member.
    if (base.empty() || base.back() == '_') base += "member";
    // The first of base, base_2, base_3... not in use yet. Numbers below next_suffix were all
    // taken when last looked at, and what is taken stays taken.
    std::string unique = base;
    if (cls.bases.count(unique)) {
        // The first clash on a base starts its counter at 2, so the second use of "x" becomes
        // "x_2".
        int& n = cls.next_suffix.try_emplace(base, 2).first->second;
        do
            unique = base + "_" + std::to_string(n++);
        while (cls.bases.count(unique));
    }
    cls.bases.insert(unique);
    return unique;
}

} // namespace tsstrip::detail

namespace tsstrip::detail {

void set_function_name(LowerContext ctx, std::uint32_t start, std::uint32_t end,
                       std::uint32_t class_open, std::string_view name) {
    ctx.need_helper(HelperSetFunctionName);
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (class_open != UINT32_MAX) {
        // In a static block, `this` is the class itself.
        ctx.insert(class_open, " static { __setFunctionName(this, " + quoted + "); }", class_open);
    } else {
        ctx.insert(start, "__setFunctionName(", start);
        ctx.insert(end, ", " + quoted + ")", end);
    }
}

} // namespace tsstrip::detail
