#include "lower.hpp"

#include <string>

namespace tsstrip::detail {

// `accessor` fields: a private storage field, `#<name>_accessor_storage`, read and written by a
// getter and a setter of the field's name.

namespace {

std::string accessor_storage(const LowerContext& ctx, const Member& m) {
    const std::string_view name = ctx.text(m.name);
    std::string storage = "#";
    storage += name.substr(name.front() == '#' ? 1 : 0);
    storage += "_accessor_storage";
    return storage;
}

// An accessor field named by a string, a number or a computed key, lowered where it stands so that
// its key is evaluated in its place among the others, as TypeScript's output does:
//   accessor [k] = 1;  ->  get [_a = k]() { return this.#_a_accessor_storage; }
//                          set [_a](value) { this.#_a_accessor_storage = value; }
//                          #_a_accessor_storage = 1;
// with `var _a;` among the trailer's declarations.
void lower_keyed_accessor(LowerContext& ctx, const ClassFrame& cls, const Member& m,
                          std::uint32_t keyword, std::uint32_t keyword_end) {
    ctx.blank(keyword, keyword_end);
    const std::string storage = "#" + ctx.names.next("_accessor_storage");
    const std::string prefix = m.is_static ? "static " : "";
    std::string owner = "this";
    if (m.is_static && !cls.name.empty()) owner = cls.name;
    std::string set_key;
    if (m.name_kind == NameKind::Computed) {
        const std::string temp = ctx.names.next("");
        ctx.hoisted_vars.push_back(temp);
        ctx.insert(m.name.start + 1, temp + " = ", m.name.start + 1);
        set_key = "[" + temp + "]";
    } else {
        set_key = ctx.text(m.name);
    }
    ctx.insert(m.name.start, "get ", m.name.start);
    ctx.insert(m.name.end,
               "() { return " + owner + "." + storage + "; } " + prefix + "set " + set_key +
                   "(value) { " + owner + "." + storage + " = value; } " + prefix + storage,
               m.name.start);
    // Ended by a line break alone, the storage field could run on into the next member.
    if (!ctx.ends_with_semicolon(m.end)) ctx.insert(m.end, ";", m.end);
}

} // namespace

void lower_accessor(LowerContext ctx, const ClassFrame& cls, const Member& m, std::uint32_t keyword,
                    std::uint32_t keyword_end) {
    if (ctx.quiet) return;
    if (m.name_kind != NameKind::Identifier && m.name_kind != NameKind::Private) {
        if (!m.base.empty())
            ctx.fail(m.name.start, "A decorated accessor field needs a plain or private name here");
        lower_keyed_accessor(ctx, cls, m, keyword, keyword_end);
        return;
    }
    ctx.blank(keyword, keyword_end);
    ctx.overlay(m.name.start, m.name.end, accessor_storage(ctx, m));
    // A decorated one gets its methods after the initialiser that the decorators wrap.
    if (m.base.empty()) ctx.insert(m.end, accessor_methods(ctx, cls, m), m.name.start);
}

std::string accessor_methods(const LowerContext& ctx, const ClassFrame& cls, const Member& m) {
    const std::string name(ctx.text(m.name));
    const std::string storage = accessor_storage(ctx, m);
    const std::string prefix = m.is_static ? "static " : "";
    std::string out = ctx.ends_with_semicolon(m.end) ? " " : "; ";
    if (!m.base.empty() && m.name_kind == NameKind::Private) {
        // Decorated: the getter and setter that the decorators chose live in the descriptor.
        const std::string descriptor = "_" + m.base + "_descriptor";
        out += prefix + "get " + name + "() { return " + descriptor + ".get.call(this); } ";
        out +=
            prefix + "set " + name + "(value) { return " + descriptor + ".set.call(this, value); }";
        return out;
    }
    // Static storage is read through the class itself (`this` could be a subclass), which a
    // class decorator may have replaced: then through the class it decorated.
    std::string owner = "this";
    if (m.is_static)
        owner = ctx.form == DecoratorForm::Standard && !cls.decorators.empty() ? "_classThis"
                : cls.name.empty()                                             ? "this"
                                   : std::string(cls.name);
    out += prefix + "get " + name + "() { return " + owner + "." + storage + "; } ";
    out += prefix + "set " + name + "(value) { " + owner + "." + storage + " = value; }";
    return out;
}

} // namespace tsstrip::detail
