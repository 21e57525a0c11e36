// The one guard of every recursive descent in the library (statements, expressions, types,
// classes, templates, constant folding, the emitter's replays): each checks, on entry, that the
// thread's stack still has room, and a parse that would go deeper fails with "Nesting too deep"
// instead of overflowing it. The room is what the running thread really has, not a count of
// levels: a connection thread, a blocking-pool thread and a program's main thread differ, and
// so does the size of a frame between a plain and a sanitizer build.
#pragma once

#include <cstdint>

namespace tsstrip::detail {

class StackLimit {
public:
    // The limit of the calling thread; an object is used on that thread only.
    StackLimit();

    // Whether the caller's frame is past the limit. The frame's own address, not a local's:
    // a sanitizer may move locals to a heap-allocated frame.
    bool reached() const {
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit_;
    }

private:
    std::uintptr_t limit_;
};

} // namespace tsstrip::detail
