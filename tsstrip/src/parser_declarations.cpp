/*
 * Strips TypeScript declarations. Interfaces, type aliases, `declare` statements and type-only
 * namespaces are parsed and removed whole, with any edits made inside them discarded through
 * edits_.mark. Enums and namespaces that hold values are rewritten into a variable plus an
 * immediately called function that fills an object. Enum member values are constant-evaluated
 * where possible and kept in enums_, so later members and later declarations of the same enum can
 * use them. A namespace first looks ahead with body_declares to pick its parameter's name. It then
 * parses its body with a NamespaceFrame on namespaces_, prefixes references to its exported
 * variables with the namespace object, and passes other references outward.
 */
#include "parser_helpers.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tsstrip::detail {

// TypeScript declarations: interfaces, type aliases, enums, namespaces, `declare`.

void Parser::interface_declaration(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    // Only module-level interfaces are recorded as type names.
    if (ctx == Ctx::Module) type_names_.push_back(s_.token_text());
    next();
    // Type parameters are skipped as one balanced group.
    if (at(Tok::Less) && !skip_balanced(true)) fail_expected("'>'");
    if (at_kw(Kw::Extends)) {
        next();
        do
            skip_type();
        while (eat(Tok::Comma));
    }
    if (!at(Tok::LBrace)) fail_expected("'{'");
    if (!skip_balanced(true)) fail_expected("'}'");
    remove_statement(start, mark);
}

void Parser::type_alias(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    if (ctx == Ctx::Module) type_names_.push_back(s_.token_text());
    next();
    if (at(Tok::Less) && !skip_balanced(true)) fail_expected("'>'");
    expect(Tok::Assign, "'='");
    skip_type();
    consume_semicolon();
    remove_statement(start, mark);
}

void Parser::declare_statement(std::uint32_t start, Ctx ctx) {
    const std::size_t mark = edits_.mark();
    next();
    // ambient_ stays raised while the inner declaration parses, and is lowered again even before
    // the failure is reported.
    ++ambient_;
    const std::uint32_t inner = t().start;
    if (!keyword_statement(ctx, inner)) {
        --ambient_;
        fail("Declaration expected");
    }
    --ambient_;
    remove_statement(start, mark);
}

void Parser::enum_declaration(std::uint32_t start, Ctx ctx, bool exported) {
    // A `const enum` is emitted the same way as a plain enum.
    if (at_kw(Kw::Const)) next();
    expect_kw(Kw::Enum, "'enum'");
    if (t().kind != Tok::Identifier) fail_expected("Identifier");
    const std::string_view name = s_.token_text();
    next();
    const std::uint32_t open = t().start;
    if (!at(Tok::LBrace)) fail_expected("'{'");
    if (quiet()) {
        // A quiet parse skips the body and makes no edits.
        skip_balanced(false);
        return;
    }
    next();
    std::string header;
    const bool in_namespace = ctx == Ctx::Namespace;
    // For `enum E {` at module level not yet declared, the text up to and including "{" becomes
    // `var E; (function (E) {`, with `export ` in front when exported. Inside a namespace it
    // starts with `let`.
    if (!declared_in_scope(name)) {
        if (exported && ctx == Ctx::Module) header += "export ";
        header += ctx == Ctx::Module ? "var " : "let ";
        header += name;
        header += "; ";
    } else {
        header += ';'; // the "(" must not call what the line before ends with
    }
    header += "(function (";
    header += name;
    header += ") {";
    overlay(start, open + 1, header);
    declare_name(name);
    if (ctx == Ctx::Module) value_names_.push_back(name);

    // A later declaration of the same enum sees the members of the earlier ones.
    // Taken out while this one adds to them, and put back after.
    EnumMembers members;
    if (const auto it = enums_.find(name); it != enums_.end()) members = std::move(it->second);
    const EnumContext context{name, &members};
    // For `A, B = 5, C` the values are 0, 5 and 6.
    double next_value = 0; // the value of a member without initialiser
    bool has_next_value = true;
    while (!at(Tok::RBrace)) {
        const std::uint32_t member_start = t().start;
        EnumMember member;
        if (t().kind == Tok::Identifier)
            member.name = to_utf16(s_.token_text());
        else if (t().kind == Tok::String)
            member.name = string_literal_value(s_.token_text());
        else
            fail_expected("Enum member name");
        next();
        // The member name is quoted as a JavaScript string, the key used in every emitted
        // assignment.
        const std::string key = quote_js(member.name);
        std::string prefix = std::string(name) + "[";
        std::uint32_t init_start = 0, init_end = 0;
        if (at(Tok::Assign)) {
            next();
            init_start = t().start;
            // The initialiser is parsed with enum_context_ set, so names of other members can
            // resolve. When evaluation yields a constant, those edits are rolled back because the
            // value is written out instead.
            const std::size_t mark = edits_.mark();
            const EnumContext* saved = enum_context_;
            enum_context_ = &context;
            assignment();
            enum_context_ = saved;
            init_end = prev_end_;
            // The evaluation reads the initialiser again with the same scanner, then puts it
            // back on the token after it.
            const auto state = s_.save();
            const bool recording = s_.recording();
            // Recording is off during the second read and restored afterwards.
            s_.set_recording(false);
            member.value =
                evaluate_constant(s_, init_start, init_end, name, members, enums_, stack_);
            s_.set_recording(recording);
            s_.restore(state);
            if (member.value) edits_.rollback(mark);
        } else if (has_next_value) {
            member.value = ConstantValue{false, next_value, {}};
        } else {
            // After a string member or a non-constant one, there is no next value to count on.
            s_.fail(member_start, "Enum member must have initializer");
        }
        std::uint32_t member_end = prev_end_;
        if (at(Tok::Comma)) {
            next();
            member_end = prev_end_;
        } else if (!at(Tok::RBrace)) {
            fail_expected("','");
        }
        const std::string n(name);
        // A string member gets no reverse mapping: `E["A"] = "x";`.
        if (member.value && member.value->is_string) {
            overlay(member_start, member_end,
                    n + "[" + key + "] = " + quote_js(member.value->string) + ";");
            has_next_value = false;
        } else if (member.value) {
            // A numeric member maps both ways, as in `E[E["A"] = 0] = "A";`, and the next member
            // without an initialiser gets 1.
            overlay(member_start, member_end,
                    n + "[" + n + "[" + key + "] = " + number_to_js(member.value->number) +
                        "] = " + key + ";");
            next_value = member.value->number + 1;
            has_next_value = true;
        } else {
            // A non-constant initialiser stays in place between the two pieces of wrapper text.
            overlay(member_start, init_start, n + "[" + n + "[" + key + "] = ");
            overlay(init_end, member_end, "] = " + key + ";");
            has_next_value = false;
        }
        members.add(std::move(member));
    }
    // Stored so that a later declaration of the same enum can see these members.
    enums_[name] = std::move(members);
    std::string footer = "})(";
    footer += name;
    // An exported enum inside namespace N closes with `})(E = N.E || (N.E = {}));`. Otherwise it
    // closes with `})(E || (E = {}));`.
    if (in_namespace && exported) {
        footer += " = ";
        footer += namespaces_.back().name;
        footer += '.';
        footer += name;
        footer += " || (";
        footer += namespaces_.back().name;
        footer += '.';
        footer += name;
    } else {
        footer += " || (";
        footer += name;
    }
    footer += " = {}));";
    // The enum's closing "}" is replaced by the footer.
    overlay(t().start, t().end, footer);
    next();
}

const std::unordered_set<std::string_view>& Parser::source_words() {
    return words_.get();
}

// Whether the block ahead ("{" ... "}") declares `name` at its own level (a guess from the
// tokens: a wrong yes only renames the namespace's parameter).
// Looks only a few namespaces deep, where the extra pass costs at most that many times the
// file, and outside the work budget.
bool Parser::body_declares(std::string_view name) {
    if (namespaces_.size() >= 8) return false;
    // The checkpoint puts the parser back where it was once the look ahead is done.
    const Checkpoint start(*this); // a look ahead only
    const std::uint64_t budget = s_.budget();
    watch_name_ = name;
    // While watch_name_ is set, skipping the block sets watch_found_ when it meets a declaration
    // of that name.
    watch_found_ = false;
    try {
        skip_balanced(false);
    } catch (const ParseError&) {
        // Limits included: the parse proper reports whatever it meets, with its own budget.
    }
    watch_name_ = {};
    // The budget is restored, so the look ahead costs the real parse nothing.
    s_.set_budget(budget);
    return watch_found_;
}

void Parser::namespace_declaration(std::uint32_t start, Ctx ctx, bool exported) {
    const std::size_t mark = edits_.mark();
    const bool global = at_kw(Kw::Global);
    next();
    // The bodies of `declare global {}` and `declare module "x" {}` are parsed as ambient code
    // under an empty frame, then removed.
    if (global || at(Tok::String)) { // declare global / declare module "x": ambient only
        if (!global) next();
        ++ambient_;
        if (at(Tok::LBrace)) {
            namespaces_.push_back({});
            next();
            statements_until_brace(Ctx::Namespace, nullptr);
            namespaces_.pop_back();
        } else {
            consume_semicolon();
        }
        --ambient_;
        remove_statement(start, mark);
        return;
    }
    std::vector<std::string_view> names;
    // A dotted name such as `namespace A.B.C` collects each part in order.
    for (;;) {
        if (t().kind != Tok::Identifier) fail_expected("Identifier");
        names.push_back(s_.token_text());
        next();
        if (!eat(Tok::Dot)) break;
    }
    const std::uint32_t open = t().start;
    if (!at(Tok::LBrace)) fail_expected("'{'");
    const std::string_view parent =
        namespaces_.empty() ? std::string_view{} : namespaces_.back().name;
    // Inside, the namespace object goes by a name of its own when the body declares the
    // namespace's name for something else: N_1, or the first of N_2, N_3... not in the file.
    std::string_view param = names.back();
    if (body_declares(param)) {
        for (int i = 1;; ++i) {
            // For `namespace N { const N = 1; }` the parameter becomes N_1, or N_2 and so on when
            // N_1 appears in the source or names an enclosing namespace. The unique_ptr keeps the
            // text at a fixed address for the string_view even when owned_names_ grows.
            auto candidate = std::make_unique<std::string>(param);
            *candidate += '_';
            *candidate += std::to_string(i);
            const bool taken =
                source_words().count(*candidate) != 0 ||
                std::any_of(namespaces_.begin(), namespaces_.end(),
                            [&](const NamespaceFrame& f) { return f.name == *candidate; });
            if (!taken) {
                owned_names_.push_back(std::move(candidate));
                break;
            }
        }
        param = *owned_names_.back();
    }
    next();
    namespaces_.push_back({param, {}, {}, false});
    const std::size_t locals_mark = locals_.size();
    const std::uint32_t body_scope = next_scope_; // the one statements_until_brace opens
    statements_until_brace(Ctx::Namespace, nullptr);
    NamespaceFrame frame = std::move(namespaces_.back());
    namespaces_.pop_back();
    // close is the position of the body's "}".
    const std::uint32_t close = prev_end_ - 1;

    // Names that the body exports as variables are properties of the namespace object, where
    // no parameter or declaration in between hides them.
    const std::unordered_set<std::string_view> exported_vars(frame.exported_vars.begin(),
                                                             frame.exported_vars.end());
    const auto is_exported_var = [&](std::string_view name) {
        return exported_vars.count(name) != 0;
    };
    std::unordered_multimap<std::string_view, std::uint32_t> hiding; // name -> scope
    // Locals declared in nested scopes under an exported variable's name can hide that variable
    // from references within those scopes.
    for (std::size_t i = locals_mark; i < locals_.size(); ++i)
        if (locals_[i].first != body_scope && is_exported_var(locals_[i].second))
            hiding.emplace(locals_[i].second, locals_[i].first);
    const auto hidden = [&](const Ref& ref, std::string_view name) {
        if (hiding.empty()) return false;
        const auto [first, last] = hiding.equal_range(name);
        // Walks from the reference's scope up through scope_parent_ until the body scope. Meeting
        // a hiding declaration on the way means the reference is not to the export.
        for (std::uint32_t s = ref.scope; s != body_scope && s != 0; s = scope_parent_[s])
            for (auto it = first; it != last; ++it)
                if (it->second == s) return true;
        return false;
    };
    for (const Ref& ref : frame.refs) {
        const std::string_view ref_name = text(ref.start, ref.end);
        if (is_exported_var(ref_name)) {
            if (hidden(ref, ref_name)) continue;
            std::string prefix;
            // A shorthand property `{ x }` becomes `{ x: N.x }`.
            if (ref.shorthand) {
                prefix += ref_name;
                prefix += ": ";
            }
            prefix += frame.name;
            prefix += '.';
            insert(ref.start, prefix, ref.start);
        } else if (!namespaces_.empty()) {
            // A reference this namespace does not export passes outward, where an enclosing
            // namespace may export that name.
            namespaces_.back().refs.push_back(ref);
        }
    }
    if (quiet()) return;
    if (!frame.has_values) { // only types: nothing at run time
        if (ctx == Ctx::Module) type_names_.push_back(names.front());
        remove_statement(start, mark);
        return;
    }
    if (ctx == Ctx::Module) value_names_.push_back(names.front());
    // The enclosing namespace now holds run-time values too, so it is not removed.
    if (!namespaces_.empty()) namespaces_.back().has_values = true;

    std::string header;
    // For `namespace A.B {` at module level the header is `var A; (function (A) { var B; (function
    // (B) {`. Only the innermost function takes the possibly renamed parameter.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 0) {
            if (!declared_in_scope(names[0])) {
                if (exported && ctx == Ctx::Module) header += "export ";
                header += ctx == Ctx::Module ? "var " : "let ";
                header += names[0];
                header += "; ";
            } else {
                header += ';'; // the "(" must not call what the line before ends with
            }
        } else {
            header += " var ";
            header += names[i];
            header += "; ";
        }
        header += "(function (";
        header += i + 1 == names.size() ? param : names[i];
        header += ") {";
    }
    declare_name(names[0]);
    std::string footer;
    // The footer closes the functions innermost first: `})(B = A.B || (A.B = {})); })(A || (A =
    // {}));`.
    for (std::size_t i = names.size(); i-- > 0;) {
        footer += "})(";
        std::string_view owner =
            i > 0 ? names[i - 1]
                  : (exported && ctx == Ctx::Namespace ? parent : std::string_view{});
        footer += names[i];
        if (!owner.empty()) {
            footer += " = ";
            footer += owner;
            footer += '.';
            footer += names[i];
            footer += " || (";
            footer += owner;
            footer += '.';
            footer += names[i];
        } else {
            footer += " || (";
            footer += names[i];
        }
        footer += " = {}));";
        if (i > 0) footer += ' ';
    }
    overlay(start, open + 1, header);
    // The body's closing "}" is replaced by the footer.
    overlay(close, close + 1, footer);
}

} // namespace tsstrip::detail
