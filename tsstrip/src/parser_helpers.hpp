// What the parser's files share besides the class: scoped flags, small token tests and the
// lowering entry points. Private to the parser.
#pragma once

#include "lower/lower.hpp"
#include "parser.hpp"

#include <string>
#include <type_traits>

namespace tsstrip::detail {

// Restores a flag when the scope ends.
struct FlagScope {
    FlagScope(bool& flag, bool value) : ref(flag), saved(flag) { flag = value; }
    ~FlagScope() { ref = saved; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    bool& ref;
    bool saved;
};

// Where the parser stands and everything a parse records or points at from there on, so that a
// parse that turned out to be the wrong one leaves no trace. A parse that fails part-way never
// reaches the code that would have put its pointers back (an enum's context, the `using` frame
// of a statement list, the names a declaration collects): they would be left aimed at its dead
// locals, so they are taken back here too. Open classes leave the class table on their own
// (class_rest); what this adds to them, names that refer to them, goes with the rest.
// The scanner's work budget is not given back: backtracking spends it like any other parse,
// which is what bounds it.
class Parser::Checkpoint {
public:
    explicit Checkpoint(Parser& p)
        : p_(p), scan_(p.s_.save()), prev_end_(p.prev_end_), edits_(p.edits_.mark()),
          uses_(p.uses_.size()), namespaces_(p.namespaces_.size()),
          refs_(p.namespaces_.empty() ? 0 : p.namespaces_.back().refs.size()),
          locals_(p.locals_.size()), declared_(p.declared_.size()),
          pending_decorators_(p.pending_decorators_.size()), hoisted_vars_(p.hoisted_vars_.size()),
          scope_(p.scope_), list_item_(p.list_item_), last_removed_(p.last_removed_),
          ambient_(p.ambient_), helpers_(p.helpers_), fresh_names_(p.fresh_names_.mark()),
          using_count_(p.using_count_), using_env_(p.using_env_), enum_context_(p.enum_context_),
          collect_names_(p.collect_names_), using_frame_(p.using_frame_),
          using_names_(p.using_names_), param_decorators_(p.param_decorators_),
          using_head_(p.using_head_), var_binding_(p.var_binding_), using_async_(p.using_async_) {}
    ~Checkpoint() {
        if (!committed_) rewind();
    }
    Checkpoint(const Checkpoint&) = delete;
    Checkpoint& operator=(const Checkpoint&) = delete;

    // Keeps what was parsed since: the destructor then leaves the parser as it is.
    void commit() { committed_ = true; }

    // Back to where the checkpoint was made. Only shrinks what grew, so it cannot fail.
    void rewind() {
        Parser& p = p_;
        p.s_.restore(scan_);
        p.prev_end_ = prev_end_;
        truncate(p.edits_.list, edits_);
        truncate(p.uses_, uses_);
        // Frames opened since, then what the frame open here collected since.
        truncate(p.namespaces_, namespaces_);
        if (!p.namespaces_.empty()) truncate(p.namespaces_.back().refs, refs_);
        truncate(p.locals_, locals_);
        if (p.declared_.size() > declared_) p.forget_declarations(declared_);
        // A class parsed since takes the pending ones with it: nothing to give back then.
        truncate(p.pending_decorators_, pending_decorators_);
        truncate(p.hoisted_vars_, hoisted_vars_);
        if (p.decorator_form_ == DecoratorForm::Legacy) {
            // Names are recorded in source order: those from here on are the ones read since.
            for (auto& [name, frames] : p.classes_) {
                if (frames.empty()) continue;
                auto& refs = frames.back()->self_refs;
                while (!refs.empty() && refs.back().start >= scan_.tok.start)
                    refs.pop_back();
            }
        }
        p.scope_ = scope_;
        p.list_item_ = list_item_;
        p.last_removed_ = last_removed_;
        p.ambient_ = ambient_;
        p.helpers_ = helpers_;
        p.fresh_names_.rewind(fresh_names_);
        p.using_count_ = using_count_;
        p.using_env_ = using_env_;
        p.enum_context_ = enum_context_;
        p.collect_names_ = collect_names_;
        p.using_frame_ = using_frame_;
        p.using_names_ = using_names_;
        p.param_decorators_ = param_decorators_;
        p.using_head_ = using_head_;
        p.var_binding_ = var_binding_;
        p.using_async_ = using_async_;
    }

private:
    // Most rewinds find most lists as they were: a look at the size is all they cost then.
    template <class T>
    static void truncate(std::vector<T>& list, std::size_t size) {
        if (list.size() > size)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(size), list.end());
    }

    Parser& p_;
    Scanner::State scan_;
    std::uint32_t prev_end_;
    std::size_t edits_, uses_, namespaces_, refs_, locals_, declared_, pending_decorators_,
        hoisted_vars_;
    std::uint32_t scope_, list_item_, last_removed_;
    int ambient_;
    std::uint32_t helpers_, fresh_names_, using_count_, using_env_;
    const EnumContext* enum_context_;
    std::vector<std::string_view>* collect_names_;
    UsingFrame* using_frame_;
    UsingFrame* using_names_;
    std::vector<ParamDecorator>* param_decorators_;
    UsingHead using_head_;
    bool var_binding_, using_async_;
    bool committed_ = false;
};

// Runs `parse` under a checkpoint and keeps what it read when it succeeds: returns true, or
// whatever it returns when it returns a bool. When it fails with an ordinary ParseError or
// returns false, the parser goes back to where it was and attempt returns false. Limits (the
// stack depth's "Nesting too deep", the work budget) and NeedsLegacyDecorators are no answer to
// the question the attempt asks: they go through, after the same rewind.
template <class F>
bool Parser::attempt(F&& parse) {
    Checkpoint checkpoint(*this);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            parse();
        } else {
            if (!parse()) return false;
        }
    } catch (const ParseError& e) {
        if (e.fatal) throw;
        return false;
    }
    checkpoint.commit();
    return true;
}

inline bool is_assignment_operator(Tok k) {
    switch (k) {
    case Tok::Assign:
    case Tok::PlusAssign:
    case Tok::MinusAssign:
    case Tok::StarAssign:
    case Tok::SlashAssign:
    case Tok::PercentAssign:
    case Tok::StarStarAssign:
    case Tok::ShlAssign:
    case Tok::ShrAssign:
    case Tok::UShrAssign:
    case Tok::AmpAssign:
    case Tok::BarAssign:
    case Tok::CaretAssign:
    case Tok::AmpAmpAssign:
    case Tok::BarBarAssign:
    case Tok::QuestionQuestionAssign:
        return true;
    default:
        return false;
    }
}

inline bool is_ts_member_modifier(Kw k) {
    switch (k) {
    case Kw::Public:
    case Kw::Private:
    case Kw::Protected:
    case Kw::Readonly:
    case Kw::Override:
    case Kw::Declare:
    case Kw::Abstract:
        return true;
    default:
        return false;
    }
}

inline bool is_property_name_start(const Token& t) {
    switch (t.kind) {
    case Tok::Identifier:
    case Tok::String:
    case Tok::Number:
    case Tok::BigInt:
    case Tok::PrivateName:
    case Tok::LBracket:
        return true;
    default:
        return false;
    }
}

inline constexpr std::string_view keyword_text(Kw k) {
    switch (k) {
    case Kw::Var:
        return "var";
    default:
        return "let";
    }
}

} // namespace tsstrip::detail
