// What the parser records about classes, their members and `using` declarations while it reads
// them, for the lowering in lower/ to rewrite once it has seen enough.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tsstrip::detail {

// TypeScript's `experimentalDecorators` form (Legacy) or the standard one. A parameter decorator
// exists only in the legacy form.
enum class DecoratorForm : std::uint8_t { Standard, Legacy };

struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// A use of a name: where it stands, and in which scope (a name bound in between hides another).
struct Ref {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t scope;
    bool shorthand;
};

// `@expression`: the "@" and the expression after it.
struct Decorator {
    std::uint32_t at;
    Range expr;
};

struct ParamDecorator {
    std::uint32_t index; // of the parameter
    Decorator decorator;
};

enum class MemberKind : std::uint8_t { Field, Accessor, Method, Getter, Setter };
enum class NameKind : std::uint8_t { Identifier, Literal, Private, Computed };

// A class member that lowering must see: decorated, a field, an `accessor` field, or one with a
// computed name.
struct Member {
    MemberKind kind = MemberKind::Field;
    NameKind name_kind = NameKind::Identifier;
    bool is_static = false;
    bool is_async = false;
    bool is_generator = false;
    Range name;                // a computed name with its brackets
    std::uint32_t head = 0;    // after the modifiers: `async`, `*`, `get`, or the name
    std::uint32_t params = 0;  // a method's "("
    Range init{UINT32_MAX, 0}; // a field's initialiser
    std::uint32_t end = 0;     // a method's "}", a field's last token
    std::vector<Decorator> decorators;
    std::vector<ParamDecorator> params_decorators;
    std::string base; // standard form: the member's part of its helper variables' names
};

struct ClassFrame {
    std::string_view name; // empty when anonymous
    std::uint32_t class_kw;
    std::uint32_t body_open;           // after "{"
    std::vector<Decorator> decorators; // the class's own
    std::vector<ParamDecorator> ctor_params;
    std::vector<Member> members;
    std::vector<Ref> self_refs;   // the class's name inside its body
    std::uint32_t temps = 0;      // computed keys held in temporaries
    Range extends{UINT32_MAX, 0}; // the expression after `extends`
    std::uint32_t extends_kw_end = 0;
    std::uint32_t ctor_insert = UINT32_MAX; // in the constructor, where field set-up may go
    bool ctor_needs_semicolon = false;
    std::uint32_t body_close = 0;   // the closing "}"
    std::uint32_t end = 0;          // after it
    std::string_view inferred_name; // `const C = class {}`: "C"
    // Standard form: the helper-variable bases in use, and for each base the next number worth
    // trying after it (so that a thousand members of one name cost no more than one).
    std::unordered_set<std::string> bases;
    std::unordered_map<std::string, int> next_suffix;
};

// The `using` declarations of one statement list: they share one disposal environment, whose try
// statement spans the list.
struct UsingFrame {
    std::uint32_t id = 0;                       // names env_<id>; 0 until a `using` is seen
    bool async = false;                         // an `await using` among them
    std::uint32_t open = 0;                     // where the try statement starts
    std::unordered_set<std::string_view> names; // bound by its `using` declarations
};

} // namespace tsstrip::detail
