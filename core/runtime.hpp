// The async runtime: one io_context run by a pool of worker threads (servers, connections,
// handlers), and a thread pool for blocking work (file reads, process starts, packing).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantorelle {

namespace net = boost::asio;

class Runtime {
public:
    // `workers` threads run the io_context; 0 means one per hardware thread.
    explicit Runtime(unsigned workers = 0);
    ~Runtime(); // stops the io_context and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    net::io_context& io() { return io_; }
    net::thread_pool& blocking_pool() { return blocking_; }

    // Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor
    // with the result; an exception thrown by `fn` is rethrown there.
    template <typename Fn>
    auto run_blocking(Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
        using Result = std::invoke_result_t<Fn>;
        co_return co_await net::co_spawn(
            blocking_.get_executor(),
            [fn = std::move(fn)]() mutable -> net::awaitable<Result> { co_return fn(); },
            net::use_awaitable);
    }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    net::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

} // namespace vantorelle
