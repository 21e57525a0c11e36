// The async runtime: one io_context run by a pool of worker threads (servers, connections,
// handlers), and a thread pool for blocking work (file reads, process starts, packing).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantorelle {

namespace net = boost::asio;

// The blocking pool of an execution context, kept as one of its services so that any coroutine
// finds the pool of the context it runs on (`run_blocking` below); a context that has none gets
// one on first use. Its threads are joined when the context shuts down.
class BlockingPool : public net::execution_context::service {
public:
    static inline net::execution_context::id id;

    explicit BlockingPool(net::execution_context& context)
        : BlockingPool(context, default_threads()) {}
    BlockingPool(net::execution_context& context, unsigned threads)
        : service(context), pool_(threads) {}

    net::thread_pool& pool() { return pool_; }

    static unsigned default_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

private:
    void shutdown() override {
        pool_.stop();
        pool_.join();
    }

    net::thread_pool pool_;
};

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with the result;
// an exception thrown by `fn` is rethrown there.
template <typename Fn>
auto run_on(net::thread_pool& pool, Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
    using Result = std::invoke_result_t<Fn>;
    co_return co_await net::co_spawn(
        pool.get_executor(),
        [fn = std::move(fn)]() mutable -> net::awaitable<Result> { co_return fn(); },
        net::use_awaitable);
}

// `run_on` the blocking pool of the awaiting coroutine's execution context.
template <typename Fn>
auto run_blocking(Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
    auto executor = co_await net::this_coro::executor;
    auto& context = net::query(executor, net::execution::context);
    co_return co_await run_on(net::use_service<BlockingPool>(context).pool(), std::move(fn));
}

class Runtime {
public:
    // `workers` threads run the io_context; 0 means one per hardware thread.
    explicit Runtime(unsigned workers = 0);
    ~Runtime(); // stops the io_context and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    net::io_context& io() { return io_; }
    net::thread_pool& blocking_pool() { return net::use_service<BlockingPool>(io_).pool(); }

    // Runs `fn` on this runtime's blocking pool; see `run_on`.
    template <typename Fn>
    auto run_blocking(Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
        return run_on(blocking_pool(), std::move(fn));
    }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

} // namespace vantorelle
