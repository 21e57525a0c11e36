/*
 * Blanks each decorator in a list where it stands and replays its expression at one position,
 * comma-separated.
 */
#include "context.hpp"

namespace tsstrip::detail {

void LowerContext::replay_list(std::uint32_t pos, const std::vector<Decorator>& list) {
    bool first = true;
    for (const auto& d : list) {
        if (!first) insert(pos, ", ", pos);
        first = false;
        blank(d.at, d.expr.end);
        edits.replay(pos, d.expr.start, d.expr.end);
    }
}

} // namespace tsstrip::detail
