// The async runtime: one io_context run by a pool of worker threads (start-up tasks, servers'
// accept loops), connection contexts of one thread each (HTTP connections and their handlers),
// and a thread pool for blocking work (file reads, process starts, packing).
#pragma once

#include <atomic>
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
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantorelle {

namespace net = boost::asio;

// The blocking pool of an execution context, kept as one of its services so that any coroutine
// finds the pool of the context it runs on (`run_blocking` below); a context that has none gets
// a pool of its own on first use. The runtime's contexts share one. The pool's threads are
// joined when the last context holding it shuts down.
class BlockingPool : public net::execution_context::service {
public:
    static inline net::execution_context::id id;

    explicit BlockingPool(net::execution_context& context)
        : BlockingPool(context, std::make_shared<net::thread_pool>(default_threads())) {}
    BlockingPool(net::execution_context& context, std::shared_ptr<net::thread_pool> pool)
        : service(context), pool_(std::move(pool)) {}

    net::thread_pool& pool() { return *pool_; }

    static unsigned default_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

private:
    void shutdown() override {
        if (pool_.use_count() > 1) return; // another context still uses it
        pool_->stop();
        pool_->join();
    }

    std::shared_ptr<net::thread_pool> pool_;
};

// Where a server runs its connections: the runtime's connection contexts, handed out in turn.
// A context that has none of its own (a test's io_context) runs connections itself.
class ConnectionContexts : public net::execution_context::service {
public:
    static inline net::execution_context::id id;

    explicit ConnectionContexts(net::execution_context& context) : service(context) {}
    ConnectionContexts(net::execution_context& context,
                       std::shared_ptr<const std::vector<net::any_io_executor>> executors)
        : service(context), executors_(std::move(executors)) {}

    // The next connection context (run by one thread), or nullopt when there are none.
    std::optional<net::any_io_executor> next() {
        if (!executors_ || executors_->empty()) return std::nullopt;
        return (*executors_)[turn_.fetch_add(1, std::memory_order_relaxed) % executors_->size()];
    }

private:
    void shutdown() override {}

    std::shared_ptr<const std::vector<net::any_io_executor>> executors_;
    std::atomic<std::size_t> turn_ = 0;
};

// Where a runtime runs its long-lived tasks (the launch task, the servers' accept loops), known
// to every context of the runtime so that a handler on a connection context can start such a
// task there.
class TaskContext : public net::execution_context::service {
public:
    static inline net::execution_context::id id;

    explicit TaskContext(net::execution_context& context) : service(context) {}
    TaskContext(net::execution_context& context, net::any_io_executor executor)
        : service(context), executor_(std::move(executor)) {}

    // Empty when the context belongs to no runtime.
    const net::any_io_executor& executor() const { return executor_; }

private:
    void shutdown() override {}

    net::any_io_executor executor_;
};

// The executor for long-lived tasks of the context that `executor` belongs to: its runtime's
// task context, or `executor` itself outside a runtime (a test's io_context).
inline net::any_io_executor task_executor(const net::any_io_executor& executor) {
    auto& context = net::query(executor, net::execution::context);
    if (!net::has_service<TaskContext>(context)) return executor;
    const auto& tasks = net::use_service<TaskContext>(context).executor();
    return tasks ? tasks : executor;
}

// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with the result;
// an exception thrown by `fn` is rethrown there.
template <typename Fn>
auto run_on(net::thread_pool& pool, Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
    using Result = std::invoke_result_t<Fn>;
    // Not a coroutine itself: the function object goes straight into the spawned frame.
    return net::co_spawn(
        pool.get_executor(),
        [fn = std::move(fn)]() mutable -> net::awaitable<Result> { co_return fn(); },
        net::use_awaitable);
}

// `run_on` the blocking pool of the awaiting coroutine's execution context.
//
// NB: g++ 12 destroys a temporary twice when it is created inside a co_await expression, so a
// function object that owns anything must be named before it is passed:
//     auto read = [path] { return platform::read_file(path); };
//     auto bytes = co_await run_blocking(std::move(read));
template <typename Fn>
auto run_blocking(Fn fn) -> net::awaitable<std::invoke_result_t<Fn>> {
    auto executor = co_await net::this_coro::executor;
    auto& context = net::query(executor, net::execution::context);
    co_return co_await run_on(net::use_service<BlockingPool>(context).pool(), std::move(fn));
}

// Runs `context` on the calling thread until it stops. A handler that throws loses only its own
// task (its operation and the coroutine waiting on it are destroyed, so a connection's socket
// closes): the exception is written as one line on standard error ("❌ task: " + its text, as
// `LogFailure` writes it) and the context runs on.
void run_logging_failures(net::io_context& context);

class Runtime {
public:
    // `workers` threads run the io_context and as many connection contexts run one thread each;
    // 0 means one per hardware thread.
    explicit Runtime(unsigned workers = 0);
    ~Runtime(); // stops every context and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    net::io_context& io() { return io_; }
    net::thread_pool& blocking_pool() { return *blocking_; }

private:
    using WorkGuard = net::executor_work_guard<net::io_context::executor_type>;

    // An io_context whose pending work the runtime can destroy before any context goes.
    struct Context : net::io_context {
        using net::execution_context::shutdown;
        using net::io_context::io_context;
    };

    // A thread pool whose queued work the runtime can destroy in the same way.
    struct Pool : net::thread_pool {
        using net::execution_context::shutdown;
        using net::thread_pool::thread_pool;
    };

    Context io_;
    // One io_context run by many threads wakes a sleeping thread for nearly every handler it
    // queues, and those wake-ups cost more than serving a small file. Connections therefore
    // live on contexts of one thread each, which never hand work to each other.
    std::vector<std::unique_ptr<Context>> connection_contexts_;
    std::shared_ptr<Pool> blocking_;
    std::vector<WorkGuard> work_;
    std::vector<std::thread> threads_;
};

} // namespace vantorelle
