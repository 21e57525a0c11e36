// The process's limit of open descriptors (files, sockets, pipes).
#pragma once

#include <cstdint>

namespace vantorelle::platform {

// Raises the soft limit to the hard limit, so that a server can hold as many connections as
// the system lets it; returns the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();

// The soft limit in force.
std::uint64_t descriptor_limit();

} // namespace vantorelle::platform
