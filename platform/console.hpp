// Console lines. Each line goes out in one write so that lines from different threads never
// interleave; a missing or closed stream loses the line silently (a windowed program may have
// none).
#pragma once

#include <string_view>

namespace vantorelle::platform {

void print_out(std::string_view line);
void print_err(std::string_view line);

} // namespace vantorelle::platform
