// The Content-Type of a served file, guessed from its name's extension.
#pragma once

#include <optional>
#include <string_view>

namespace vantorelle {

// The extension of a file name: the text after its last ".", when that dot is not the first
// character (".env" and "Makefile" have none, "a." has an empty one).
std::optional<std::string_view> file_extension(std::string_view file_name);

// The type for an extension, letter case ignored, without parameters;
// "application/octet-stream" for one the table lacks.
std::string_view mime_type_for_extension(std::string_view extension);

// The type for a file name, by its extension; "application/octet-stream" without one.
std::string_view mime_type_for_file_name(std::string_view file_name);

} // namespace vantorelle
