# Turns the built-in pages into a C++ source. The pages are stored with CRLF line ends whatever
# the checkout's line ends are.
function(embed_text out_var name file)
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(LENGTH "${text}" length)
  # Raw string chunks keep the source readable and avoid the 64K literal limit of some compilers.
  # Line ends go in as escapes: the compiler reads a CRLF inside a raw string as a bare LF.
  set(body "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${text}" ${offset} 8000 chunk)
    string(REPLACE "\n" ")vantorelle_page\" \"\\r\\n\"\nR\"vantorelle_page(" chunk "${chunk}")
    string(APPEND body "R\"vantorelle_page(${chunk})vantorelle_page\"\n")
    math(EXPR offset "${offset} + 8000")
  endwhile()
  set(${out_var} "${${out_var}}std::string_view ${name}() {\n    static constexpr char bytes[] =\n${body};\n    return {bytes, sizeof bytes - 1};\n}\n\n" PARENT_SCOPE)
endfunction()

set(source "// Generated from pages/*.html; do not edit.\n#include \"pages/pages.hpp\"\n\nnamespace vantorelle::pages {\n\n")
embed_text(source index_html "${SOURCE_DIR}/index.html")
embed_text(source explorer_html "${SOURCE_DIR}/explorer.html")
string(APPEND source "} // namespace vantorelle::pages\n")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
