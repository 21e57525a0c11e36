/*
 * Once the whole source is parsed, decides which recorded imports, `import =` aliases and export
 * specifiers survive, then builds the trailer. An import binding or alias is kept only when a
 * recorded use reads its name. An export specifier is dropped when it is type-only or, without
 * `from`, names something known only as a type. Dropped parts become overlays on edits_, cut
 * together with their commas and clauses so the rest stays valid, and a statement that loses
 * everything is removed whole. The trailer then gets `export {};` when all module syntax was
 * removed, a `var` line for hoisted variables, and the helpers.
 */
#include "helpers.hpp"
#include "parser_helpers.hpp"

#include <unordered_map>
#include <unordered_set>

namespace tsstrip::detail {

// What needs the whole file: imports used only as types, exports of types, the module marker.

void Parser::finish() {
    if (!imports_.empty() || !aliases_.empty()) {
        // Maps each name that an import or alias binds to whether any recorded use reads it.
        // emplace keeps the first entry for a repeated name, and type-only specifiers are never
        // entered.
        std::unordered_map<std::string_view, bool> imported;
        for (const auto& decl : imports_) {
            if (decl.default_name.end) imported.emplace(text(decl.default_name), false);
            if (decl.namespace_name.end) imported.emplace(text(decl.namespace_name), false);
            for (const auto& spec : decl.specifiers)
                if (!spec.type_only) imported.emplace(text(spec.local), false);
        }
        for (const auto& alias : aliases_)
            imported.emplace(text(alias.name), false);
        // A cheap filter on length and first letter before the hash lookup.
        std::uint64_t filter = 0;
        // Picks one of 64 bits from the first byte and the length. For "a" (byte 97, length 1):
        // 97*7+1 = 680, and 680 & 63 = 40. A clear bit proves that no imported name shares that
        // bit, so most uses skip the hash lookup. A set bit may be a collision and still goes to
        // find.
        auto bit = [](std::string_view n) {
            return std::uint64_t{1} << ((static_cast<unsigned char>(n[0]) * 7 + n.size()) & 63);
        };
        for (const auto& [name, used] : imported)
            filter |= bit(name);
        for (const Range& u : uses_) {
            const std::string_view name = text(u);
            if (!(filter & bit(name))) continue;
            if (auto it = imported.find(name); it != imported.end()) it->second = true;
        }
        // operator[] on a name entered above only reads its flag. Type-only specifiers never reach
        // it, because their test short-circuits first.
        auto used = [&](Range r) { return imported[text(r)]; };

        for (auto& decl : imports_) {
            const bool keep_default = decl.default_name.end && used(decl.default_name);
            const bool keep_namespace = decl.namespace_name.end && used(decl.namespace_name);
            std::size_t kept = 0;
            for (auto& spec : decl.specifiers) {
                spec.keep = !spec.type_only && used(spec.local);
                kept += spec.keep;
            }
            // Nothing bound here is read, so the whole statement goes, leaving a lone ';' when its
            // hazard flag is set.
            if (!keep_default && !keep_namespace && kept == 0) {
                edits_.overlay(decl.stmt.start, decl.stmt.end, decl.hazard ? ";" : "");
                continue;
            }
            // Something survives, so the output still has module syntax and needs no `export {};`
            // trailer.
            kept_module_syntax_ = true;
            // Marks where the clause after `A,` begins. Cutting the default name from its start up
            // to here takes its comma too, so `import A, { b }` becomes `import { b }`.
            const std::uint32_t second_start =
                decl.braces.end ? decl.braces.start : decl.namespace_clause.start;
            if (decl.default_name.end && !keep_default)
                edits_.overlay(decl.default_name.start, second_start);
            // When the default is kept, the cut starts at its end, so the comma before `* as N`
            // goes as well.
            if (decl.namespace_name.end && !keep_namespace)
                edits_.overlay(keep_default ? decl.default_name.end : decl.namespace_clause.start,
                               decl.namespace_clause.end);
            // Braces with nothing kept reach here only when the default name survives; otherwise
            // the statement was removed above. So `import A, { b }` loses `, { b }` from A's end.
            if (decl.braces.end && kept == 0) {
                edits_.overlay(keep_default ? decl.default_name.end : decl.braces.start,
                               decl.braces.end);
            } else if (decl.braces.end) {
                // Keep the comma after each kept specifier but the last; drop the rest.
                std::size_t remaining = kept;
                // Example: `{ a, b, C }` with C unused. a keeps its comma; b is the last kept, so
                // its comma is cut; C has no comma and goes alone, leaving `{ a, b }` up to
                // spacing.
                for (const auto& spec : decl.specifiers) {
                    if (spec.keep) {
                        --remaining;
                        if (spec.comma && remaining == 0)
                            edits_.overlay(spec.comma, spec.comma + 1);
                    } else {
                        edits_.overlay(spec.range.start, spec.range.end);
                        if (spec.comma) edits_.overlay(spec.comma, spec.comma + 1);
                    }
                }
            }
        }
        // A used alias stays as a variable: its `import` keyword is overlaid with `var`, so
        // `import A = N.B;` becomes `var A = N.B;`.
        for (const auto& alias : aliases_) {
            if (used(alias.name))
                edits_.overlay(alias.keyword.start, alias.keyword.end, "var");
            else
                edits_.overlay(alias.stmt.start, alias.stmt.end, alias.hazard ? ";" : "");
        }
    }
    if (!exports_.empty()) {
        // A name declared both as a value and as a type counts as a value, so only pure type names
        // enter types.
        std::unordered_set<std::string_view> values(value_names_.begin(), value_names_.end());
        std::unordered_set<std::string_view> types;
        for (auto n : type_names_)
            if (!values.count(n)) types.insert(n);
        for (auto& decl : exports_) {
            std::size_t kept = 0;
            for (auto& spec : decl.specifiers) {
                // A re-export with `from` names something in another module, which can't be
                // checked here, so only its own `type` marker drops it. A local export is dropped
                // when its name is known only as a type.
                spec.keep = !spec.type_only && (decl.has_from || !types.count(text(spec.local)));
                kept += spec.keep;
            }
            if (kept == 0) {
                edits_.overlay(decl.stmt.start, decl.stmt.end, decl.hazard ? ";" : "");
                continue;
            }
            kept_module_syntax_ = true;
            std::size_t remaining = kept;
            for (const auto& spec : decl.specifiers) {
                if (spec.keep) {
                    --remaining;
                    if (spec.comma && remaining == 0) edits_.overlay(spec.comma, spec.comma + 1);
                } else {
                    edits_.overlay(spec.range.start, spec.range.end);
                    if (spec.comma) edits_.overlay(spec.comma, spec.comma + 1);
                }
            }
        }
    }
    // Module syntax was read but all of it was removed, so `export {};` keeps the output a module.
    if (module_syntax_ && !kept_module_syntax_) trailer_ = "export {};";
    // Variables collected during the parse are declared once at the end. Hoisted names x and y
    // give `var x, y;`, after a line break if the marker line came first.
    if (!hoisted_vars_.empty()) {
        if (!trailer_.empty()) trailer_ += '\n';
        trailer_ += "var ";
        for (std::size_t i = 0; i < hoisted_vars_.size(); ++i)
            trailer_ += (i ? ", " : "") + hoisted_vars_[i];
        trailer_ += ';';
    }
    if (helpers_) {
        if (!trailer_.empty()) trailer_ += '\n';
        append_helpers(trailer_, helpers_);
        trailer_.pop_back(); // the last line break
    }
}

} // namespace tsstrip::detail
