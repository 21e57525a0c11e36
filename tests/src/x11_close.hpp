#pragma once

namespace vantorelle::test_support {

// Sends a top-level window what a window manager sends when the user clicks its close button
// (WM_DELETE_WINDOW), so that no window manager is needed.
bool request_close(unsigned long window);

} // namespace vantorelle::test_support
