#include "helpers.hpp"
#include "parser_helpers.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tsstrip::detail {

// Decorators, lowered as TypeScript's output for ES2022 does, in either form. Their expressions
// mostly run elsewhere than where they are written: each is blanked in place and replayed, with
// its own edits and source positions, where it must run.
//
// The legacy form (experimentalDecorators) applies them after the class with __decorate calls,
// appended on the class's last line.
//
// In the standard form a decorated class becomes an arrow function called at once, which holds
// the decorators and the lists of initialisers:
//
//   let C = (() => { let _m_decorators; ...; return class C {
//       static { const _metadata = ...; _m_decorators = [dec]; __esDecorate(this, ...); ... }
//       ...members, fields running their initialisers...
//   }; })();
//
// The prologue goes on the class's first line and the epilogue after its "}", so the members keep
// their lines. Decorator expressions are evaluated in source order: in the first computed key
// that follows them (so that keys and decorators interleave as written), else in the static block.

void Parser::lower_legacy_decorators(ClassFrame& cls, std::uint32_t default_export) {
    need_helper(HelperDecorate);
    const std::uint32_t end = prev_end_;
    const bool class_level = !cls.decorators.empty() || !cls.ctor_params.empty();
    std::string name(cls.name);
    if (name.empty()) {
        name = "default_1";
        if (!class_level) insert(cls.class_kw + 5, " default_1", cls.class_kw);
    }
    if (class_level) {
        // `class C {}` becomes `let C = class C {};` so that the decorated class can replace it.
        if (default_export != UINT32_MAX) blank(default_export, cls.class_kw);
        insert(cls.class_kw, "let " + name + " = ", cls.class_kw);
        insert(end, ";", end);
        std::string alias;
        if (!cls.self_refs.empty()) {
            alias = name + "_1";
            insert(end, " var " + alias + ";", end);
            std::sort(cls.self_refs.begin(), cls.self_refs.end(),
                      [](const Ref& a, const Ref& b) { return a.start < b.start; });
            std::uint32_t last = UINT32_MAX; // a parse that backtracked saw some twice
            for (const auto& ref : cls.self_refs) {
                // A shorthand property keeps the class's inner name, as TypeScript's output does.
                if (std::exchange(last, ref.start) == ref.start || ref.shorthand) continue;
                overlay(ref.start, ref.end, alias);
            }
            insert(cls.body_open, " static { " + alias + " = this; }", cls.body_open);
        }
    }
    for (const bool statics : {false, true}) {
        for (const auto& m : cls.members) {
            if (m.is_static != statics) continue;
            if (m.decorators.empty() && m.params_decorators.empty()) continue;
            if (m.name_kind == NameKind::Private)
                s_.fail(m.name.start, "Decorators are not valid on a private member here");
            std::string key;
            if (m.name_kind == NameKind::Identifier) {
                key = "\"" + std::string(text(m.name)) + "\"";
            } else if (m.name_kind == NameKind::Literal) {
                key = text(m.name);
            } else {
                // The key is computed once, into a temporary that the call reads again.
                key = "_" + name + "_key_" + std::to_string(++cls.temps);
                insert(end, " var " + key + ";", end);
                insert(m.name.start + 1, key + " = ", m.name.start + 1);
            }
            insert(end, " __decorate([", end);
            replay_decorators(end, m.decorators, m.params_decorators);
            const bool field = m.kind == MemberKind::Field;
            insert(end,
                   "], " + name + (statics ? "" : ".prototype") + ", " + key +
                       (field ? ", void 0);" : ", null);"),
                   end);
        }
    }
    if (class_level) {
        const std::string alias = cls.self_refs.empty() ? "" : name + "_1 = ";
        insert(end, " " + name + " = " + alias + "__decorate([", end);
        replay_decorators(end, cls.decorators, cls.ctor_params);
        insert(end, "], " + name + ");", end);
        if (default_export != UINT32_MAX) insert(end, " export default " + name + ";", end);
    }
}

// The decorators, then the parameters' ones wrapped in __param: the list of a __decorate call.
void Parser::replay_decorators(std::uint32_t pos, const std::vector<Decorator>& list,
                               const std::vector<ParamDecorator>& params) {
    replay_list(pos, list);
    bool first = list.empty();
    for (const auto& p : params) {
        if (!first) insert(pos, ", ", pos);
        first = false;
        need_helper(HelperParam);
        blank(p.decorator.at, p.decorator.expr.end);
        insert(pos, "__param(" + std::to_string(p.index) + ", ", pos);
        edits_.replay(pos, p.decorator.expr.start, p.decorator.expr.end);
        insert(pos, ")", pos);
    }
}

std::string Parser::member_base(ClassFrame& cls, const Member& m) {
    std::string base;
    if (m.is_static) base += "static_";
    if (m.name_kind == NameKind::Private) base += "private_";
    if (m.kind == MemberKind::Getter) base += "get_";
    if (m.kind == MemberKind::Setter) base += "set_";
    if (m.name_kind != NameKind::Computed) {
        for (const char c : text(m.name)) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$')
                base += c;
        }
    }
    if (base.empty() || base.back() == '_') base += "member";
    // The first of base, base_2, base_3... not in use yet. Numbers below next_suffix were all
    // taken when last looked at, and what is taken stays taken.
    std::string unique = base;
    if (cls.bases.count(unique)) {
        int& n = cls.next_suffix.try_emplace(base, 2).first->second;
        do
            unique = base + "_" + std::to_string(n++);
        while (cls.bases.count(unique));
    }
    cls.bases.insert(unique);
    return unique;
}

// Blanks each decorator where it stands and evaluates it at `pos` instead, comma-separated.
void Parser::replay_list(std::uint32_t pos, const std::vector<Decorator>& list) {
    bool first = true;
    for (const auto& d : list) {
        if (!first) insert(pos, ", ", pos);
        first = false;
        blank(d.at, d.expr.end);
        edits_.replay(pos, d.expr.start, d.expr.end);
    }
}

void Parser::lower_standard_decorators(ClassFrame& cls, std::uint32_t default_export,
                                       bool expression) {
    need_helper(HelperEsDecorate | HelperRunInitializers);
    const bool class_decorated = !cls.decorators.empty();
    const bool derived = cls.extends.start != UINT32_MAX;
    std::string name(cls.name.empty() ? cls.inferred_name : cls.name);
    if (name.empty()) name = expression ? "class_1" : "default_1";
    // The class in static code: after a class decorator, the class it returned.
    const std::string self = class_decorated ? "_classThis" : "this";

    auto is_field = [](const Member& m) {
        return m.kind == MemberKind::Field || m.kind == MemberKind::Accessor;
    };
    bool instance_methods = false, static_methods = false, static_fields = false;
    for (const auto& m : cls.members) {
        if (is_field(m) && m.is_static) static_fields = true;
        if (!m.decorators.empty() && !is_field(m))
            (m.is_static ? static_methods : instance_methods) = true;
        if (!m.decorators.empty() && m.name_kind == NameKind::Computed) need_helper(HelperPropKey);
    }
    auto var = [](const Member& m, const char* what) { return "_" + m.base + "_" + what; };

    // Prologue, before `class`.
    const std::uint32_t at = cls.class_kw;
    std::string head = expression ? "" : "let " + name + " = ";
    head += "(() => {";
    if (class_decorated) {
        insert(at, head + " let _classDecorators = [", at);
        replay_list(at, cls.decorators);
        head = "]; let _classDescriptor; let _classExtraInitializers = []; let _classThis;";
    }
    if (derived) {
        insert(at, head + " let _classSuper = ", at);
        edits_.replay(at, cls.extends.start, cls.extends.end);
        // From the keyword on: the expression's own edits belong to its replay.
        overlay(cls.extends_kw_end, cls.extends.end, " _classSuper");
        head = ";";
    }
    if (static_methods) head += " let _staticExtraInitializers = [];";
    if (instance_methods) head += " let _instanceExtraInitializers = [];";
    for (const auto& m : cls.members) {
        if (m.decorators.empty()) continue;
        head += " let " + var(m, "decorators") + ";";
        if (is_field(m))
            head += " let " + var(m, "initializers") + " = []; let " + var(m, "extraInitializers") +
                    " = [];";
        if (m.name_kind == NameKind::Private && m.kind != MemberKind::Field)
            head += " let " + var(m, "descriptor") + ";";
        if (m.name_kind == NameKind::Computed) head += " let " + var(m, "key") + ";";
    }
    if (class_decorated) {
        // The class binding inside is a variable that the decorated class replaces.
        head += " var " + name + " = ";
        if (!cls.name.empty()) {
            const auto name_at = static_cast<std::uint32_t>(cls.name.data() - s_.data());
            blank(name_at, name_at + static_cast<std::uint32_t>(cls.name.size()));
        }
    } else {
        head += " return ";
    }
    insert(at, head, at);

    // Decorators evaluated in computed keys, in source order.
    std::vector<const Member*> unevaluated;
    auto evaluate = [&](std::uint32_t pos) {
        for (const Member* m : unevaluated) {
            insert(pos, var(*m, "decorators") + " = [", pos);
            replay_list(pos, m->decorators);
            insert(pos, "], ", pos);
        }
        unevaluated.clear();
    };
    for (const auto& m : cls.members) {
        if (!m.decorators.empty()) unevaluated.push_back(&m);
        if (m.name_kind != NameKind::Computed) continue;
        const bool decorated = !m.decorators.empty();
        if (unevaluated.empty() && !decorated) continue;
        const std::uint32_t key = m.name.start + 1, key_end = m.name.end - 1;
        insert(key, "(", key);
        evaluate(key);
        if (decorated) insert(key, var(m, "key") + " = __propKey(", key);
        insert(key_end, decorated ? "))" : ")", key_end);
    }

    // The static block that applies the decorators, first in the body.
    const std::uint32_t open = cls.body_open;
    if (class_decorated) insert(open, " static { _classThis = this; }", open);
    // An anonymous class gets the name TypeScript's output gives it: the variable's for a class
    // expression, "default" for a default export decorated after `export default`, else the
    // name of the binding that holds it ("default_1").
    if (cls.name.empty()) {
        std::string shown;
        if (expression && !class_decorated)
            shown = cls.inferred_name;
        else if (!expression && class_decorated && cls.decorators.front().at > default_export)
            shown = "default";
        else if (!expression && !class_decorated)
            insert(cls.class_kw + 5, " " + name, cls.class_kw);
        if (!shown.empty()) {
            need_helper(HelperSetFunctionName);
            insert(open, " static { __setFunctionName(" + self + ", \"" + shown + "\"); }", open);
        }
    }
    insert(open,
           std::string(" static { const _metadata = typeof Symbol === \"function\" && "
                       "Symbol.metadata ? Object.create(") +
               (derived ? "_classSuper[Symbol.metadata] ?? null" : "null") + ") : void 0;",
           open);
    if (!unevaluated.empty()) {
        insert(open, " ", open);
        evaluate(open);
        // evaluate() separates with ", ": as a statement, the last one ends the list.
        insert(open, "void 0;", open);
    }
    auto decorate = [&](const Member& m) {
        const std::string_view n = text(m.name);
        const bool is_private = m.name_kind == NameKind::Private;
        std::string key, has, get;
        switch (m.name_kind) {
        case NameKind::Identifier:
            key = "\"" + std::string(n) + "\"";
            has = key + " in obj";
            get = "obj." + std::string(n);
            break;
        case NameKind::Private:
            key = "\"" + std::string(n) + "\"";
            has = std::string(n) + " in obj";
            get = "obj." + std::string(n);
            break;
        case NameKind::Literal:
            key = n;
            has = key + " in obj";
            get = "obj[" + key + "]";
            break;
        case NameKind::Computed:
            key = var(m, "key");
            has = key + " in obj";
            get = "obj[" + key + "]";
            break;
        }
        const char* kind = "";
        std::string access = "has: obj => " + has;
        const std::string set = ", set: (obj, value) => { " + get + " = value; }";
        switch (m.kind) {
        case MemberKind::Method:
            kind = "method";
            access += ", get: obj => " + get;
            break;
        case MemberKind::Getter:
            kind = "getter";
            access += ", get: obj => " + get;
            break;
        case MemberKind::Setter:
            kind = "setter";
            access += set;
            break;
        case MemberKind::Field:
            kind = "field";
            access += ", get: obj => " + get + set;
            break;
        case MemberKind::Accessor:
            kind = "accessor";
            access += ", get: obj => " + get + set;
            break;
        }
        const bool field = is_field(m);
        insert(open,
               std::string(" __esDecorate(") + (m.kind == MemberKind::Field ? "null" : "this") +
                   ", ",
               open);
        if (is_private && m.kind != MemberKind::Field) {
            // The private member's code moves into a descriptor that the decorators may replace;
            // the member reads it from there.
            need_helper(HelperSetFunctionName);
            const std::string descriptor = var(m, "descriptor");
            const std::string label = "\"" + std::string(n) + "\"";
            if (m.kind == MemberKind::Accessor) {
                std::string storage = "this.#";
                storage += n.substr(1);
                storage += "_accessor_storage";
                insert(open,
                       descriptor + " = { get: __setFunctionName(function () { return " + storage +
                           "; }, " + label +
                           ", \"get\"), set: __setFunctionName(function (value) { " + storage +
                           " = value; }, " + label + ", \"set\") }, ",
                       open);
            } else {
                const char* slot = m.kind == MemberKind::Getter   ? "get"
                                   : m.kind == MemberKind::Setter ? "set"
                                                                  : "value";
                std::string fn = m.is_async ? "async function" : "function";
                if (m.is_generator) fn += "*";
                insert(open, descriptor + " = { " + slot + ": __setFunctionName(" + fn + " ", open);
                edits_.replay(open, m.params, m.end);
                insert(open,
                       ", " + label +
                           (m.kind == MemberKind::Method ? std::string()
                                                         : std::string(", \"") + slot + "\"") +
                           ") }, ",
                       open);
                std::string stub;
                if (m.kind == MemberKind::Method)
                    stub = "get " + std::string(n) + "() { return " + descriptor + ".value; }";
                else if (m.kind == MemberKind::Getter)
                    stub = "get " + std::string(n) + "() { return " + descriptor +
                           ".get.call(this); }";
                else
                    stub = "set " + std::string(n) + "(value) { return " + descriptor +
                           ".set.call(this, value); }";
                overlay(m.head, m.end, stub);
            }
        } else {
            insert(open, "null, ", open);
        }
        insert(open,
               var(m, "decorators") + ", { kind: \"" + kind + "\", name: " + key +
                   ", static: " + (m.is_static ? "true" : "false") +
                   ", private: " + (is_private ? "true" : "false") + ", access: { " + access +
                   " }, metadata: _metadata }, " +
                   (field ? var(m, "initializers") : std::string("null")) + ", " +
                   (field ? var(m, "extraInitializers")
                          : std::string(m.is_static ? "_staticExtraInitializers"
                                                    : "_instanceExtraInitializers")) +
                   ");",
               open);
    };
    // Methods and accessors, static ones first, then fields, static ones first.
    for (const bool fields : {false, true})
        for (const bool statics : {true, false})
            for (const auto& m : cls.members)
                if (!m.decorators.empty() && (m.kind == MemberKind::Field) == fields &&
                    m.is_static == statics)
                    decorate(m);
    std::string tail;
    if (class_decorated)
        tail += " __esDecorate(null, _classDescriptor = { value: _classThis }, _classDecorators, "
                "{ kind: \"class\", name: _classThis.name, metadata: _metadata }, null, "
                "_classExtraInitializers); " +
                name + " = _classThis = _classDescriptor.value;";
    tail += " if (_metadata) Object.defineProperty(" + self +
            ", Symbol.metadata, { enumerable: true, configurable: true, writable: true, value: "
            "_metadata });";
    if (!static_fields) {
        if (static_methods) tail += " __runInitializers(" + self + ", _staticExtraInitializers);";
        if (class_decorated) tail += " __runInitializers(_classThis, _classExtraInitializers);";
    }
    insert(open, tail + " }", open);

    // Fields run the initialisers of the decorators, each after the extra initialisers of what
    // came before it.
    std::string pending_instance = instance_methods ? "_instanceExtraInitializers" : "";
    std::string pending_static = static_methods ? "_staticExtraInitializers" : "";
    for (const auto& m : cls.members) {
        if (!is_field(m)) continue;
        std::string& pending = m.is_static ? pending_static : pending_instance;
        const std::string target = m.is_static ? self : "this";
        const bool decorated = !m.decorators.empty();
        const std::string before =
            pending.empty() ? "" : "__runInitializers(" + target + ", " + pending + "), ";
        if (decorated || !before.empty()) {
            const std::string run =
                decorated ? "__runInitializers(" + target + ", " + var(m, "initializers") + ", "
                          : "";
            if (m.init.start != UINT32_MAX) {
                insert(m.init.start, "(" + before + run, m.init.start);
                insert(m.init.end, decorated ? "))" : ")", m.init.end);
            } else {
                // Ended by a line break alone, the new initialiser could run on into the next
                // member (`[key]() {}`).
                const char* end = s_.data()[m.end - 1] == ';' ? "" : ";";
                insert(m.name.end,
                       decorated ? " = (" + before + run + "void 0))" + end
                                 : " = __runInitializers(" + target + ", " + pending + ")" + end,
                       m.name.end);
            }
        }
        pending = decorated ? var(m, "extraInitializers") : "";
        if (m.kind == MemberKind::Accessor && decorated)
            insert(m.end, accessor_methods(cls, m), m.name.start);
    }
    const std::uint32_t close = cls.body_close;
    if (!pending_instance.empty()) {
        const std::string run = "__runInitializers(this, " + pending_instance + ");";
        if (cls.ctor_insert != UINT32_MAX)
            insert(cls.ctor_insert, (cls.ctor_needs_semicolon ? "; " : " ") + run, cls.ctor_insert);
        else
            insert(close,
                   std::string(" constructor() { ") + (derived ? "super(...arguments); " : "") +
                       run + " } ",
                   close);
    }
    if (static_fields) {
        if (!pending_static.empty())
            insert(close, " static { __runInitializers(" + self + ", " + pending_static + "); } ",
                   close);
        if (class_decorated)
            insert(close, " static { __runInitializers(_classThis, _classExtraInitializers); } ",
                   close);
    }

    // Epilogue, after the class.
    const std::uint32_t end = prev_end_;
    std::string epilogue = class_decorated ? "; return " + name + " = _classThis; })()" : "; })()";
    if (!expression) epilogue += ";";
    if (default_export != UINT32_MAX) {
        blank(default_export, cls.class_kw);
        epilogue += " export default " + name + ";";
    }
    insert(end, epilogue, end);
}

} // namespace tsstrip::detail
