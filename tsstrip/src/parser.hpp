// One pass of recursive descent over the token stream, with no syntax tree: the parser walks
// every statement, expression and type and records what must change (Edits). Types are skipped
// rather than parsed into anything; imports, exports and namespace-local names that need the
// whole file are settled in `finish()`.
//
// One class, defined by concern: parser.cpp (tokens, edits, scopes, the module loop),
// parser_statements.cpp, parser_classes.cpp (classes, members, decorators), parser_using.cpp
// (`using` declarations and the exports after a top-level one), parser_modules.cpp (imports and
// exports), parser_declarations.cpp (TypeScript-only declarations), parser_expressions.cpp,
// parser_types.cpp and parser_finish.cpp. What decorators, `accessor` fields and `using`
// declarations become is written by lower/ (lower/lower.hpp), from the frames the parser records
// (lower/frames.hpp) and through a LowerContext, never through the parser itself.
#pragma once

#include "constants.hpp"
#include "edits.hpp"
#include "lower/context.hpp"
#include "lower/frames.hpp"
#include "lower/names.hpp"
#include "precedence.hpp"
#include "scanner.hpp"
#include "stack_limit.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tsstrip::detail {

enum class SourceKind : std::uint8_t { Module, Declaration };

// Thrown by a parse in the standard form at the first parameter decorator: the file must be
// parsed again in the legacy form.
struct NeedsLegacyDecorators {};

class Parser {
public:
    // `text` holds `size` bytes of source followed by at least 4 NUL bytes.
    Parser(const char* text, std::uint32_t size, SourceKind kind, bool record_tokens,
           DecoratorForm decorators = DecoratorForm::Standard);

    // Parses the whole module; throws ParseError.
    void run();

    Edits& edits() { return edits_; }
    const std::vector<std::uint32_t>& token_starts() { return s_.starts(); }
    // Code to append after the module: "export {};" when every import and export went away, and
    // the helper functions that lowered constructs call (declarations, so hoisted).
    std::string_view trailer() const { return trailer_; }

private:
    enum class Ctx : std::uint8_t { Module, Namespace, Block };

    struct Expr {
        std::uint32_t start;
        bool identifier; // a lone identifier: may still turn into an arrow parameter or a label
        // An anonymous function, arrow function or class and nothing more: a binding it
        // initialises names it.
        bool anonymous = false;
    };

    struct Specifier {
        Range range;         // the whole specifier
        Range local;         // the local name (imports) or the referenced name (exports)
        std::uint32_t comma; // offset of the comma after it, or 0
        bool type_only;
        bool keep;
    };

    struct ImportDecl {
        Range stmt;
        Range default_name;   // empty when absent
        Range namespace_name; // `* as ns`: the whole clause in `namespace_clause`
        Range namespace_clause;
        Range braces; // the named imports, braces included; empty when absent
        std::vector<Specifier> specifiers;
        bool hazard = false; // removing it whole would join the statements around it
    };

    struct ExportDecl {
        Range stmt;
        bool has_from;
        std::vector<Specifier> specifiers;
        bool hazard = false;
        bool is_default = false; // `export default name`
    };

    struct AliasDecl {
        Range stmt;
        Range keyword; // `import`
        Range name;
        bool hazard = false;
    };

    struct NamespaceFrame {
        std::string_view name;
        std::vector<std::string_view> exported_vars;
        std::vector<Ref> refs;
        bool has_values = false;
    };

    struct EnumContext {
        std::string_view name;
        const EnumMembers* members;
    };

    struct CtorContext {
        std::vector<std::string_view> properties;
        std::uint32_t insert_at = 0;
        bool needs_semicolon = false;
        bool found_super = false;
        bool in_prologue = true;
    };

    // The entry of every recursive function: fails with "Nesting too deep" where the thread's
    // stack would not hold one more level.
    void nest() const {
        if (stack_.reached()) throw ParseError{t().start, "Nesting too deep", true};
    }

    // tokens
    const Token& t() const { return s_.tok(); }
    bool at(Tok k) const { return t().kind == k; }
    bool at_kw(Kw k) const { return t().kind == Tok::Identifier && t().kw == k; }
    bool is_identifier() const {
        return t().kind == Tok::Identifier && (t().kw == Kw::None || t().kw >= Kw::FirstContextual);
    }
    void next() {
        prev_end_ = t().end;
        s_.next();
    }
    bool eat(Tok k) {
        if (!at(k)) return false;
        next();
        return true;
    }
    void expect(Tok k, const char* what);
    void expect_kw(Kw k, const char* what);
    [[noreturn]] void fail(const char* message) const { s_.fail(t().start, message); }
    [[noreturn]] void fail_expected(const char* what) const;
    Token peek();
    void consume_semicolon();
    // Speculative parsing (parser_helpers.hpp): a Checkpoint takes the parser back to where it
    // was made unless committed; attempt() runs a parse that may turn out to be the wrong one.
    class Checkpoint;
    template <class F>
    bool attempt(F&& parse);
    std::string_view text(Range r) const { return s_.text(r.start, r.end); }
    std::string_view text(std::uint32_t a, std::uint32_t b) const { return s_.text(a, b); }
    bool has_line_break(std::uint32_t a, std::uint32_t b) const;

    // edits (dropped inside ambient declarations, which go away whole)
    bool quiet() const { return ambient_ > 0; }
    void blank(std::uint32_t start, std::uint32_t end) {
        if (!quiet() && start < end) edits_.overlay(start, end);
    }
    void overlay(std::uint32_t start, std::uint32_t end, std::string_view text) {
        if (!quiet()) edits_.overlay(start, end, text);
    }
    void insert(std::uint32_t pos, std::string_view text, std::uint32_t origin) {
        if (!quiet()) edits_.insert(pos, text, origin);
    }
    void remove_statement(std::uint32_t start, std::size_t mark);
    // Turns the blank edit that starts at `start` into ";".
    void semicolon_into_blank(std::uint32_t start);
    bool statement_hazard() const;
    void use(std::uint32_t start, std::uint32_t end, bool shorthand);
    void unuse(std::uint32_t start);
    void declare_name(std::string_view name);
    // Scopes nest by id (0 is the module); names bound inside namespaces are kept with theirs.
    // A `var` belongs to the function around it (a namespace body is one too).
    enum class ScopeKind : std::uint8_t { Block, Function };
    void open_scope(ScopeKind kind = ScopeKind::Block);
    void close_scope() { scope_ = scope_parent_[scope_]; }
    void bind_local(std::string_view name);
    bool declared_in_scope(std::string_view name) const;

    // statements
    void statement(Ctx ctx);
    bool keyword_statement(Ctx ctx, std::uint32_t start);
    void block();
    void statements_until_brace(Ctx ctx, CtorContext* ctor);
    void expression_statement();
    void var_statement(Ctx ctx);
    void declarations(bool no_in, Ctx ctx);
    void binding_target(Ctx ctx);
    void binding_element(Ctx ctx);
    bool function_declaration(std::uint32_t stmt_start, Ctx ctx, bool exported, bool is_default);
    bool function_rest(std::string_view* name_out);
    void parameters(CtorContext* ctor);
    void function_body(CtorContext* ctor);
    void class_declaration(std::uint32_t stmt_start, Ctx ctx, bool exported, bool is_default);
    void class_rest(std::string_view* name_out, std::uint32_t default_export = UINT32_MAX);
    void class_member(ClassFrame& cls);
    bool is_index_signature();
    Decorator decorator();
    void decorators_before_class(); // into pending_decorators_
    // What the lowering in lower/ may read and write, for a call made here.
    LowerContext lowering() {
        return {s_, edits_, helpers_, fresh_names_, hoisted_vars_, decorator_form_, quiet()};
    }
    std::string fresh_name(std::string_view suffix) { return fresh_names_.next(suffix); }
    void need_helper(std::uint32_t bit) { helpers_ |= bit; }

    // using declarations
    std::uint32_t using_keyword(UsingFrame& frame, bool opens_here);
    std::string tail_alias(std::string_view exported);
    void tail_move(std::uint32_t start, std::size_t decl);
    void tail_default(std::uint32_t export_kw, std::uint32_t default_end);
    void close_module_using();
    void parenthesized_expression();
    void if_statement();
    void for_statement();
    void try_statement();
    void switch_statement();
    void import_declaration(std::uint32_t start, Ctx ctx);
    void import_equals(std::uint32_t start, std::uint32_t import_kw, Ctx ctx, bool exported,
                       bool type_only);
    void import_attributes();
    void named_specifiers(std::vector<Specifier>& out, bool imports);
    void export_declaration(std::uint32_t start, Ctx ctx);
    void interface_declaration(std::uint32_t start, Ctx ctx);
    void type_alias(std::uint32_t start, Ctx ctx);
    void enum_declaration(std::uint32_t start, Ctx ctx, bool exported);
    void namespace_declaration(std::uint32_t start, Ctx ctx, bool exported);
    bool body_declares(std::string_view name);
    const std::unordered_set<std::string_view>& source_words();
    void declare_statement(std::uint32_t start, Ctx ctx);
    // Where the variables of an exported `var`, `let` or `const` live when they cannot be
    // exported where declared: on the namespace object, or (after a top-level `using`, whose try
    // block holds the rest of the module) in an `export let` or `export var` before the try.
    enum class ExportedVarsHome : std::uint8_t { Namespace, BeforeUsing };
    void exported_vars(std::uint32_t start, ExportedVarsHome home);
    void after_namespace_export(std::uint32_t stmt_start, std::string_view name);

    // expressions
    Expr expression();
    Expr assignment();
    Expr conditional();
    Expr binary(Precedence min_precedence);
    Precedence binary_precedence() const; // of the current token, `in` and `as` included
    Expr unary();
    Expr lhs();
    Expr call_tail(Expr e);
    Expr new_expression();
    Expr primary();
    void name_after_dot();
    void arguments();
    void template_literal();
    void array_literal();
    void object_literal();
    void property_name();
    void method_rest(CtorContext* ctor);
    Expr paren_or_arrow();
    Expr type_assertion_or_generic_arrow();
    bool try_async_arrow();
    void arrow_signature();
    bool generic_arrow_signature();
    void arrow_body();
    bool try_type_arguments();
    bool can_follow_type_arguments() const;
    bool can_start_expression() const;
    enum class ArrowGuess : std::uint8_t { No, Yes, Maybe };
    ArrowGuess guess_arrow();

    // types (skipped, never built)
    void skip_type(bool allow_conditional = true);
    void union_type();
    void intersection_type();
    void type_operator();
    void primary_type();
    bool starts_function_type();
    void skip_return_type();
    bool can_start_type() const;
    void type_annotation();
    void type_parameters();
    bool skip_balanced(bool angles);
    void note_computed_key();

    void finish();

    Scanner s_;
    SourceKind kind_;
    Edits edits_;
    std::uint32_t prev_end_ = 0;
    StackLimit stack_;
    // Where the statement being read directly in a statement list starts (a `using` must be one).
    std::uint32_t list_item_ = UINT32_MAX;
    int ambient_ = 0;
    bool no_in_ = false;
    bool no_conditional_ = false; // in the `extends` part of a conditional type
    std::uint32_t last_removed_ = UINT32_MAX;

    std::vector<Range> uses_;
    std::vector<NamespaceFrame> namespaces_;
    const EnumContext* enum_context_ = nullptr;
    KnownEnums enums_; // for constants that name members of earlier enums
    // While skip_balanced looks for a declaration of this name at its first level.
    std::string_view watch_name_;
    bool watch_found_ = false;
    std::vector<std::unique_ptr<std::string>> owned_names_; // generated names that views point into
    SourceWords words_;
    FreshNames fresh_names_{words_};
    std::vector<std::string> hoisted_vars_; // declared with `var` in the trailer
    std::vector<std::string_view>* collect_names_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::string_view>> declared_; // (scope, name)
    struct ScopedNameHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& p) const {
            return std::hash<std::string_view>()(p.second) ^ (p.first * 0x9E3779B97F4A7C15u);
        }
    };
    // declared_, looked up by name
    std::unordered_multiset<std::pair<std::uint32_t, std::string_view>, ScopedNameHash>
        declared_set_;
    void forget_declarations(std::size_t mark);
    std::uint32_t scope_ = 0;
    std::uint32_t next_scope_ = 1;
    std::vector<std::uint32_t> scope_parent_{0};
    std::vector<ScopeKind> scope_kind_{ScopeKind::Function};
    bool var_binding_ = false; // the declarations ahead are `var`s
    std::vector<std::pair<std::uint32_t, std::string_view>> locals_; // (scope, name)

    std::vector<ImportDecl> imports_;
    std::vector<ExportDecl> exports_;
    std::vector<AliasDecl> aliases_;
    std::vector<std::string_view> type_names_; // module scope: types only, unless also a value
    std::vector<std::string_view> value_names_;
    DecoratorForm decorator_form_;
    UsingFrame* using_frame_ = nullptr; // the statement list being read, if `using` may stand there
    UsingFrame module_using_;
    std::uint32_t using_count_ = 0;
    // Exports after a top-level `using`, whose statements run inside its try block: the bindings
    // they export live before it, at module level.
    std::string tail_lets_;      // `export let` of exported variables, assigned where declared
    std::string tail_vars_;      // the same for `var`
    std::string tail_aliases_;   // module-level copies of exported functions and classes
    std::string tail_specs_;     // `copy as name` for each of them
    std::string tail_try_start_; // first in the try block: copies of functions, hoisted there
    // Export lists and re-exports, moved after the try; an export list's index in exports_.
    std::vector<std::pair<Range, std::size_t>> tail_moved_;
    // Names that top-level statements after the `using` declare, by the keyword that declares
    // them (Export when already at module level), and where their statement ends.
    struct TailName {
        Kw kind;
        std::uint32_t end;
    };
    std::unordered_map<std::string_view, TailName> tail_names_;
    Kw tail_decl_kw_ = Kw::None; // what an export statement after the `using` declared
    void tail_export_list(const ExportDecl& decl,
                          std::unordered_map<std::string_view, std::string>& copies);
    std::uint32_t using_env_ = 0; // while declarations() reads a `using`: its env's id
    // While declarations() reads a `using`: where it stands, and the frame its names join.
    enum class UsingHead : std::uint8_t { None, Statement, ForOf };
    UsingHead using_head_ = UsingHead::None;
    UsingFrame* using_names_ = nullptr;
    bool in_static_block_ = false; // directly in a class's static block, not in a function
    bool using_async_ = false;
    std::vector<Decorator> pending_decorators_; // before a class, until class_rest takes them
    std::vector<ParamDecorator>* param_decorators_ = nullptr; // where parameters() puts them
    // Named classes being parsed, by name, innermost last.
    std::unordered_map<std::string_view, std::vector<ClassFrame*>> classes_;
    std::uint32_t helpers_ = 0;                 // Helper bits, see helpers.hpp
    std::uint32_t default_export_ = UINT32_MAX; // `export default` ahead of a class
    bool async_anonymous_ = false; // try_async_arrow read an arrow or an anonymous function
    // The last anonymous class expression that no lowering wraps: its keyword and body.
    std::uint32_t anonymous_class_kw_ = UINT32_MAX;
    std::uint32_t anonymous_class_open_ = 0;
    std::string_view binding_name_; // the variable whose initialiser starts at binding_init_
    std::uint32_t binding_init_ = UINT32_MAX;
    bool module_syntax_ = false;      // the source has imports or exports
    bool kept_module_syntax_ = false; // the output still does
    std::string trailer_;
};

} // namespace tsstrip::detail
