// Writing files named from outside beneath a folder, without following links: an archive
// unpacked into a folder that holds links (to files or folders elsewhere) must not write
// through them.
#pragma once

#include "platform/system.hpp"

#include <expected>
#include <filesystem>

namespace vantorelle::platform {

// Creates, or truncates, the file `relative` beneath `root` and the folders on its way that are
// missing. `relative` is made of plain names (no root, no ".." part). No part of it is followed
// when it is a link: such a part fails with an error for which `is_link_in_path` holds, and
// nothing is written. `root` itself may be reached through links.
std::expected<OutputFile, SysError> create_file_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative);

// Whether `error` says that a path went through a link where none may be followed.
bool is_link_in_path(const SysError& error);

} // namespace vantorelle::platform
