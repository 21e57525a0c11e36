// Compile-time values of enum members: what the initializers evaluate to when they are made of
// literals, operators and earlier members, and how such values are written back as JavaScript.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tsstrip::detail {

class Scanner;
class StackLimit;

struct ConstantValue {
    bool is_string = false;
    double number = 0;
    std::u16string string;
};

struct EnumMember {
    std::u16string name;
    std::optional<ConstantValue> value; // empty when the initializer is not constant
};

// The members of one enum so far, found by name: the last member of a name wins.
struct EnumMembers {
    std::vector<EnumMember> list;
    std::unordered_map<std::u16string, std::size_t> index;

    const EnumMember* find(const std::u16string& name) const {
        const auto it = index.find(name);
        return it == index.end() ? nullptr : &list[it->second];
    }
    void add(EnumMember member) {
        index[member.name] = list.size();
        list.push_back(std::move(member));
    }
};

// The enums declared earlier in the file, by name: each with the members of all its declarations.
using KnownEnums = std::unordered_map<std::string_view, EnumMembers>;

// Evaluates the source range [start, end) as a constant expression. `members` are the members
// declared so far in enum `enum_name`; they may be named bare or as E.A / E["A"]. Members of the
// `others` are named O.A / O["A"]. Throws ParseError "Nesting too deep" past `stack`.
std::optional<ConstantValue> evaluate_constant(Scanner& scanner, std::uint32_t start,
                                               std::uint32_t end, std::string_view enum_name,
                                               const EnumMembers& members, const KnownEnums& others,
                                               const StackLimit& stack);

// The value of a numeric literal as written (separators, hex, octal and binary forms).
double numeric_literal_value(std::string_view text);
// The value of a string literal, quotes included in `text`; escapes decoded into UTF-16.
std::u16string string_literal_value(std::string_view text);
// The value of a template literal without substitutions, backquotes included.
std::u16string template_literal_value(std::string_view text);
// A number as JavaScript's Number.prototype.toString writes it.
std::string number_to_js(double value);
// A string literal (double quotes) for `value`, in UTF-8.
std::string quote_js(const std::u16string& value);
std::u16string to_utf16(std::string_view utf8);

} // namespace tsstrip::detail
