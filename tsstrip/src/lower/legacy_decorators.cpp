#include "helpers.hpp"
#include "lower.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tsstrip::detail {

// Decorators in the legacy form (experimentalDecorators), as TypeScript's output for ES2022 has
// them: __decorate calls after the class, appended on its last line. Each decorator expression is
// blanked in place and replayed there, with its own edits and source positions.

namespace {

// The decorators, then the parameters' ones wrapped in __param: the list of a __decorate call.
void replay_decorators(LowerContext& ctx, std::uint32_t pos, const std::vector<Decorator>& list,
                       const std::vector<ParamDecorator>& params) {
    ctx.replay_list(pos, list);
    bool first = list.empty();
    for (const auto& p : params) {
        if (!first) ctx.insert(pos, ", ", pos);
        first = false;
        ctx.need_helper(HelperParam);
        ctx.blank(p.decorator.at, p.decorator.expr.end);
        ctx.insert(pos, "__param(" + std::to_string(p.index) + ", ", pos);
        ctx.edits.replay(pos, p.decorator.expr.start, p.decorator.expr.end);
        ctx.insert(pos, ")", pos);
    }
}

} // namespace

void lower_legacy_decorators(LowerContext ctx, ClassFrame& cls, std::uint32_t default_export) {
    ctx.need_helper(HelperDecorate);
    const std::uint32_t end = cls.end;
    const bool class_level = !cls.decorators.empty() || !cls.ctor_params.empty();
    std::string name(cls.name);
    if (name.empty()) {
        name = "default_1";
        if (!class_level) ctx.insert(cls.class_kw + 5, " default_1", cls.class_kw);
    }
    if (class_level) {
        // `class C {}` becomes `let C = class C {};` so that the decorated class can replace it.
        if (default_export != UINT32_MAX) ctx.blank(default_export, cls.class_kw);
        ctx.insert(cls.class_kw, "let " + name + " = ", cls.class_kw);
        ctx.insert(end, ";", end);
        std::string alias;
        if (!cls.self_refs.empty()) {
            alias = name + "_1";
            ctx.insert(end, " var " + alias + ";", end);
            std::sort(cls.self_refs.begin(), cls.self_refs.end(),
                      [](const Ref& a, const Ref& b) { return a.start < b.start; });
            std::uint32_t last = UINT32_MAX; // a parse that backtracked saw some twice
            for (const auto& ref : cls.self_refs) {
                // A shorthand property keeps the class's inner name, as TypeScript's output does.
                if (std::exchange(last, ref.start) == ref.start || ref.shorthand) continue;
                ctx.overlay(ref.start, ref.end, alias);
            }
            ctx.insert(cls.body_open, " static { " + alias + " = this; }", cls.body_open);
        }
    }
    for (const bool statics : {false, true}) {
        for (const auto& m : cls.members) {
            if (m.is_static != statics) continue;
            if (m.decorators.empty() && m.params_decorators.empty()) continue;
            if (m.name_kind == NameKind::Private)
                ctx.fail(m.name.start, "Decorators are not valid on a private member here");
            std::string key;
            if (m.name_kind == NameKind::Identifier) {
                key = "\"" + std::string(ctx.text(m.name)) + "\"";
            } else if (m.name_kind == NameKind::Literal) {
                key = ctx.text(m.name);
            } else {
                // The key is computed once, into a temporary that the call reads again.
                key = "_" + name + "_key_" + std::to_string(++cls.temps);
                ctx.insert(end, " var " + key + ";", end);
                ctx.insert(m.name.start + 1, key + " = ", m.name.start + 1);
            }
            ctx.insert(end, " __decorate([", end);
            replay_decorators(ctx, end, m.decorators, m.params_decorators);
            const bool field = m.kind == MemberKind::Field;
            ctx.insert(end,
                       "], " + name + (statics ? "" : ".prototype") + ", " + key +
                           (field ? ", void 0);" : ", null);"),
                       end);
        }
    }
    if (class_level) {
        const std::string alias = cls.self_refs.empty() ? "" : name + "_1 = ";
        ctx.insert(end, " " + name + " = " + alias + "__decorate([", end);
        replay_decorators(ctx, end, cls.decorators, cls.ctor_params);
        ctx.insert(end, "], " + name + ");", end);
        if (default_export != UINT32_MAX) ctx.insert(end, " export default " + name + ";", end);
    }
}

} // namespace tsstrip::detail
