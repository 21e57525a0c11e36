#include "tsstrip/tsstrip.hpp"

namespace tsstrip {

std::string Diagnostic::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<std::string, Diagnostic> transpile(std::string_view source, const Options&) {
    return std::string(source); // FIXME: the stripper proper
}

} // namespace tsstrip
