// The runtime's teardown with work still pending on its blocking pool.
#include "core/runtime.hpp"

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// A coroutine that holds an I/O object of the runtime and waits for blocking work that never
// runs, because the runtime goes first: the work is dropped, and the coroutine with it, while the
// services that its I/O object uses still exist.
TEST(Runtime, TeardownDropsBlockingWorkThatNeverRan) {
    const unsigned threads = BlockingPool::default_threads();
    std::atomic<bool> release = false;
    std::latch busy(threads);
    std::atomic<bool> waiting = false;
    {
        Runtime runtime(1);
        for (unsigned i = 0; i < threads; ++i)
            net::post(runtime.blocking_pool(), [&] {
                busy.count_down();
                while (!release)
                    std::this_thread::sleep_for(1ms);
            });
        busy.wait();
        net::co_spawn(
            runtime.io(),
            [&]() -> net::awaitable<void> {
                net::steady_timer timer(co_await net::this_coro::executor);
                auto never_runs = [] {};
                waiting = true;
                co_await run_blocking(std::move(never_runs));
                ADD_FAILURE() << "the blocking work ran";
            },
            net::detached);
        while (!waiting)
            std::this_thread::sleep_for(1ms);
        // The pool's threads finish their work only once the teardown has stopped the pool.
        std::thread([&] {
            std::this_thread::sleep_for(200ms);
            release = true;
        }).detach();
    }
}

} // namespace
} // namespace vantorelle
