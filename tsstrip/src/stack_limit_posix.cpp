#include "stack_limit.hpp"

#include <algorithm>
#include <cstddef>
#include <pthread.h>

namespace tsstrip::detail {
namespace {

// Left unused below the limit: the frames that run past the last check before the next one, and
// throwing the error, with room for frames that a sanitizer build makes several times larger.
constexpr std::uintptr_t margin = 256 * 1024;
// A thread whose stack cannot be learnt may descend this far below the frame that starts a parse:
// the smallest default stack of a secondary thread among the usual systems.
constexpr std::uintptr_t unknown_room = 512 * 1024;

// The lowest usable address of the calling thread's stack (the stack grows down), learnt once
// per thread: for the main thread glibc reads /proc/self/maps to find it.
std::uintptr_t stack_bottom(std::uintptr_t& size) {
    thread_local std::uintptr_t bottom = 0, bytes = 0;
    thread_local bool known = false;
    if (!known) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t length = 0;
            if (pthread_attr_getstack(&attr, &address, &length) == 0) {
                bottom = reinterpret_cast<std::uintptr_t>(address);
                bytes = length;
            }
            pthread_attr_destroy(&attr);
        }
        known = true;
    }
    size = bytes;
    return bottom;
}

} // namespace

StackLimit::StackLimit() {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t size = 0;
    const std::uintptr_t bottom = stack_bottom(size);
    if (bottom == 0 || here < bottom || here - bottom > size) {
        limit_ = here > unknown_room ? here - unknown_room + margin : here;
        return;
    }
    // A small stack keeps three quarters of itself for the parse.
    limit_ = bottom + std::min(margin, size / 4);
}

} // namespace tsstrip::detail
