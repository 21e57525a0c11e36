// The two built-in pages, stored in the program byte for byte (CRLF line ends).
#pragma once

#include <string_view>

namespace vantorelle::pages {

std::string_view index_html();
std::string_view explorer_html();

} // namespace vantorelle::pages
