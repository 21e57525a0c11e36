#include "helpers.hpp"
#include "lower.hpp"

#include <string>
#include <vector>

namespace tsstrip::detail {

// Decorators in the standard form, as TypeScript's output for ES2022 has them. A decorated class
// becomes an arrow function called at once, which holds the decorators and the lists of
// initialisers:
//
//   let C = (() => { let _m_decorators; ...; return class C {
//       static { const _metadata = ...; _m_decorators = [dec]; __esDecorate(this, ...); ... }
//       ...members, fields running their initialisers...
//   }; })();
//
// The prologue goes on the class's first line and the epilogue after its "}", so the members keep
// their lines. Decorator expressions are evaluated in source order: in the first computed key
// that follows them (so that keys and decorators interleave as written), else in the static block.
// Each is blanked in place and replayed, with its own edits and source positions, where it runs.
//
// The phases below run in order; several write at the same position (the body's "{"), where what
// is written first comes first.

namespace {

// What the phases share about the class being lowered.
struct StandardClass {
    LowerContext& ctx;
    ClassFrame& cls;
    std::uint32_t default_export; // where `export default` starts, or UINT32_MAX
    bool expression;              // a class expression, not a declaration
    bool class_decorated;
    bool derived;
    std::string name; // the class's binding
    std::string self; // the class in static code: after a class decorator, the class it returned
    bool instance_methods = false; // decorated ones: they need _instanceExtraInitializers
    bool static_methods = false;
    bool static_fields = false; // decorated or not
    // Decorated members whose decorators wait for a place to be evaluated, in source order.
    std::vector<const Member*> unevaluated;
};

bool is_field(const Member& m) {
    return m.kind == MemberKind::Field || m.kind == MemberKind::Accessor;
}

// The name of one of a member's helper variables: `_<base>_<what>`.
std::string var(const Member& m, const char* what) {
    return "_" + m.base + "_" + what;
}

// Which lists of extra initialisers the class needs, and whether __propKey is called.
void survey_members(StandardClass& c) {
    for (const auto& m : c.cls.members) {
        if (is_field(m) && m.is_static) c.static_fields = true;
        if (!m.decorators.empty() && !is_field(m))
            (m.is_static ? c.static_methods : c.instance_methods) = true;
        if (!m.decorators.empty() && m.name_kind == NameKind::Computed)
            c.ctx.need_helper(HelperPropKey);
    }
}

// Before `class`: `let C = (() => {`, the class's decorators, its superclass in `_classSuper`,
// the helper variables of each decorated member, then `return` or, for a decorated class,
// `var C =` (the binding that the class's decorators replace).
void open_wrapper(StandardClass& c) {
    LowerContext& ctx = c.ctx;
    const ClassFrame& cls = c.cls;
    const std::uint32_t at = cls.class_kw;
    std::string head = c.expression ? "" : "let " + c.name + " = ";
    head += "(() => {";
    if (c.class_decorated) {
        ctx.insert(at, head + " let _classDecorators = [", at);
        ctx.replay_list(at, cls.decorators);
        head = "]; let _classDescriptor; let _classExtraInitializers = []; let _classThis;";
    }
    if (c.derived) {
        ctx.insert(at, head + " let _classSuper = ", at);
        ctx.edits.replay(at, cls.extends.start, cls.extends.end);
        // From the keyword on: the expression's own edits belong to its replay.
        ctx.overlay(cls.extends_kw_end, cls.extends.end, " _classSuper");
        head = ";";
    }
    if (c.static_methods) head += " let _staticExtraInitializers = [];";
    if (c.instance_methods) head += " let _instanceExtraInitializers = [];";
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
    if (c.class_decorated) {
        head += " var " + c.name + " = ";
        if (!cls.name.empty()) {
            const auto name_at = static_cast<std::uint32_t>(cls.name.data() - ctx.source.data());
            ctx.blank(name_at, name_at + static_cast<std::uint32_t>(cls.name.size()));
        }
    } else {
        head += " return ";
    }
    ctx.insert(at, head, at);
}

// At `pos`: `_m_decorators = [dec, ...], ` for each member still waiting.
void evaluate_waiting(StandardClass& c, std::uint32_t pos) {
    for (const Member* m : c.unevaluated) {
        c.ctx.insert(pos, var(*m, "decorators") + " = [", pos);
        c.ctx.replay_list(pos, m->decorators);
        c.ctx.insert(pos, "], ", pos);
    }
    c.unevaluated.clear();
}

// In each computed key that follows decorators: `[(_m_decorators = [...], key)]`, and a
// decorated member's own key kept in `_m_key` through __propKey.
void evaluate_in_keys(StandardClass& c) {
    for (const auto& m : c.cls.members) {
        if (!m.decorators.empty()) c.unevaluated.push_back(&m);
        if (m.name_kind != NameKind::Computed) continue;
        const bool decorated = !m.decorators.empty();
        if (c.unevaluated.empty() && !decorated) continue;
        const std::uint32_t key = m.name.start + 1, key_end = m.name.end - 1;
        c.ctx.insert(key, "(", key);
        evaluate_waiting(c, key);
        if (decorated) c.ctx.insert(key, var(m, "key") + " = __propKey(", key);
        c.ctx.insert(key_end, decorated ? "))" : ")", key_end);
    }
}

// First in the body: `static { _classThis = this; }` for a decorated class, and the name that
// TypeScript's output gives an anonymous class: the variable's for a class expression, "default"
// for a default export decorated after `export default`, else the name of the binding that holds
// it ("default_1").
void name_class(StandardClass& c) {
    LowerContext& ctx = c.ctx;
    const ClassFrame& cls = c.cls;
    const std::uint32_t open = cls.body_open;
    if (c.class_decorated) ctx.insert(open, " static { _classThis = this; }", open);
    if (!cls.name.empty()) return;
    std::string shown;
    if (c.expression && !c.class_decorated)
        shown = cls.inferred_name;
    else if (!c.expression && c.class_decorated && cls.decorators.front().at > c.default_export)
        shown = "default";
    else if (!c.expression && !c.class_decorated)
        ctx.insert(cls.class_kw + 5, " " + c.name, cls.class_kw);
    if (!shown.empty()) {
        ctx.need_helper(HelperSetFunctionName);
        ctx.insert(open, " static { __setFunctionName(" + c.self + ", \"" + shown + "\"); }", open);
    }
}

// A private method, getter, setter or accessor moves into `_m_descriptor`, which the decorators
// may replace; the member reads it from there. Writes the descriptor's assignment at `open` and,
// but for an accessor (whose methods come with its initialiser), a stub in the member's place.
void private_descriptor(StandardClass& c, const Member& m, std::uint32_t open) {
    LowerContext& ctx = c.ctx;
    const std::string_view n = ctx.text(m.name);
    ctx.need_helper(HelperSetFunctionName);
    const std::string descriptor = var(m, "descriptor");
    const std::string label = "\"" + std::string(n) + "\"";
    if (m.kind == MemberKind::Accessor) {
        std::string storage = "this.#";
        storage += n.substr(1);
        storage += "_accessor_storage";
        ctx.insert(open,
                   descriptor + " = { get: __setFunctionName(function () { return " + storage +
                       "; }, " + label + ", \"get\"), set: __setFunctionName(function (value) { " +
                       storage + " = value; }, " + label + ", \"set\") }, ",
                   open);
        return;
    }
    const char* slot = m.kind == MemberKind::Getter   ? "get"
                       : m.kind == MemberKind::Setter ? "set"
                                                      : "value";
    std::string fn = m.is_async ? "async function" : "function";
    if (m.is_generator) fn += "*";
    ctx.insert(open, descriptor + " = { " + slot + ": __setFunctionName(" + fn + " ", open);
    ctx.edits.replay(open, m.params, m.end);
    ctx.insert(
        open,
        ", " + label +
            (m.kind == MemberKind::Method ? std::string() : std::string(", \"") + slot + "\"") +
            ") }, ",
        open);
    std::string stub;
    if (m.kind == MemberKind::Method)
        stub = "get " + std::string(n) + "() { return " + descriptor + ".value; }";
    else if (m.kind == MemberKind::Getter)
        stub = "get " + std::string(n) + "() { return " + descriptor + ".get.call(this); }";
    else
        stub = "set " + std::string(n) + "(value) { return " + descriptor +
               ".set.call(this, value); }";
    ctx.overlay(m.head, m.end, stub);
}

// `__esDecorate(...)` for one decorated member, in the static block: its kind, its key, how to
// reach it (`access`), and the lists its initialisers go into.
void decorate_member(StandardClass& c, const Member& m, std::uint32_t open) {
    LowerContext& ctx = c.ctx;
    const std::string_view n = ctx.text(m.name);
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
    ctx.insert(open,
               std::string(" __esDecorate(") + (m.kind == MemberKind::Field ? "null" : "this") +
                   ", ",
               open);
    if (is_private && m.kind != MemberKind::Field)
        private_descriptor(c, m, open);
    else
        ctx.insert(open, "null, ", open);
    ctx.insert(open,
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
}

// The static block that applies the decorators: `_metadata`, the decorators no computed key
// evaluated, __esDecorate for each member (methods and accessors, static ones first, then
// fields, static ones first) and for the class, which then takes the class's place, and
// Symbol.metadata. Without static fields, the extra initialisers run at its end.
void decorate_in_static_block(StandardClass& c) {
    LowerContext& ctx = c.ctx;
    const ClassFrame& cls = c.cls;
    const std::uint32_t open = cls.body_open;
    ctx.insert(open,
               std::string(" static { const _metadata = typeof Symbol === \"function\" && "
                           "Symbol.metadata ? Object.create(") +
                   (c.derived ? "_classSuper[Symbol.metadata] ?? null" : "null") + ") : void 0;",
               open);
    if (!c.unevaluated.empty()) {
        ctx.insert(open, " ", open);
        evaluate_waiting(c, open);
        // evaluate_waiting() separates with ", ": as a statement, the last one ends the list.
        ctx.insert(open, "void 0;", open);
    }
    for (const bool fields : {false, true})
        for (const bool statics : {true, false})
            for (const auto& m : cls.members)
                if (!m.decorators.empty() && (m.kind == MemberKind::Field) == fields &&
                    m.is_static == statics)
                    decorate_member(c, m, open);
    std::string tail;
    if (c.class_decorated)
        tail += " __esDecorate(null, _classDescriptor = { value: _classThis }, _classDecorators, "
                "{ kind: \"class\", name: _classThis.name, metadata: _metadata }, null, "
                "_classExtraInitializers); " +
                c.name + " = _classThis = _classDescriptor.value;";
    tail += " if (_metadata) Object.defineProperty(" + c.self +
            ", Symbol.metadata, { enumerable: true, configurable: true, writable: true, value: "
            "_metadata });";
    if (!c.static_fields) {
        if (c.static_methods)
            tail += " __runInitializers(" + c.self + ", _staticExtraInitializers);";
        if (c.class_decorated) tail += " __runInitializers(_classThis, _classExtraInitializers);";
    }
    ctx.insert(open, tail + " }", open);
}

// Fields run the initialisers of their decorators, each after the extra initialisers of what came
// before it; the extra initialisers still pending at the end run in the constructor (instance
// ones) or in static blocks at the end of the body (static ones, then the class's).
void run_initializers(StandardClass& c) {
    LowerContext& ctx = c.ctx;
    const ClassFrame& cls = c.cls;
    std::string pending_instance = c.instance_methods ? "_instanceExtraInitializers" : "";
    std::string pending_static = c.static_methods ? "_staticExtraInitializers" : "";
    for (const auto& m : cls.members) {
        if (!is_field(m)) continue;
        std::string& pending = m.is_static ? pending_static : pending_instance;
        const std::string target = m.is_static ? c.self : "this";
        const bool decorated = !m.decorators.empty();
        const std::string before =
            pending.empty() ? "" : "__runInitializers(" + target + ", " + pending + "), ";
        if (decorated || !before.empty()) {
            const std::string run =
                decorated ? "__runInitializers(" + target + ", " + var(m, "initializers") + ", "
                          : "";
            if (m.init.start != UINT32_MAX) {
                ctx.insert(m.init.start, "(" + before + run, m.init.start);
                ctx.insert(m.init.end, decorated ? "))" : ")", m.init.end);
            } else {
                // Ended by a line break alone, the new initialiser could run on into the next
                // member (`[key]() {}`).
                const char* end = ctx.ends_with_semicolon(m.end) ? "" : ";";
                ctx.insert(m.name.end,
                           decorated
                               ? " = (" + before + run + "void 0))" + end
                               : " = __runInitializers(" + target + ", " + pending + ")" + end,
                           m.name.end);
            }
        }
        pending = decorated ? var(m, "extraInitializers") : "";
        if (m.kind == MemberKind::Accessor && decorated)
            ctx.insert(m.end, accessor_methods(ctx, cls, m), m.name.start);
    }
    const std::uint32_t close = cls.body_close;
    if (!pending_instance.empty()) {
        const std::string run = "__runInitializers(this, " + pending_instance + ");";
        if (cls.ctor_insert != UINT32_MAX)
            ctx.insert(cls.ctor_insert, (cls.ctor_needs_semicolon ? "; " : " ") + run,
                       cls.ctor_insert);
        else
            ctx.insert(close,
                       std::string(" constructor() { ") +
                           (c.derived ? "super(...arguments); " : "") + run + " } ",
                       close);
    }
    if (c.static_fields) {
        if (!pending_static.empty())
            ctx.insert(close,
                       " static { __runInitializers(" + c.self + ", " + pending_static + "); } ",
                       close);
        if (c.class_decorated)
            ctx.insert(close,
                       " static { __runInitializers(_classThis, _classExtraInitializers); } ",
                       close);
    }
}

// After the class: the end of the arrow function, which returns the class (the decorated one),
// and calls it; `export default C;` for a default export.
void close_wrapper(StandardClass& c) {
    const std::uint32_t end = c.cls.end;
    std::string epilogue =
        c.class_decorated ? "; return " + c.name + " = _classThis; })()" : "; })()";
    if (!c.expression) epilogue += ";";
    if (c.default_export != UINT32_MAX) {
        c.ctx.blank(c.default_export, c.cls.class_kw);
        epilogue += " export default " + c.name + ";";
    }
    c.ctx.insert(end, epilogue, end);
}

} // namespace

void lower_standard_decorators(LowerContext ctx, ClassFrame& cls, std::uint32_t default_export,
                               bool expression) {
    ctx.need_helper(HelperEsDecorate | HelperRunInitializers);
    StandardClass c{.ctx = ctx,
                    .cls = cls,
                    .default_export = default_export,
                    .expression = expression,
                    .class_decorated = !cls.decorators.empty(),
                    .derived = cls.extends.start != UINT32_MAX,
                    .name = std::string(cls.name.empty() ? cls.inferred_name : cls.name),
                    .self = {},
                    .unevaluated = {}};
    if (c.name.empty()) c.name = expression ? "class_1" : "default_1";
    c.self = c.class_decorated ? "_classThis" : "this";
    survey_members(c);
    open_wrapper(c);
    evaluate_in_keys(c);
    name_class(c);
    decorate_in_static_block(c);
    run_initializers(c);
    close_wrapper(c);
}

} // namespace tsstrip::detail
