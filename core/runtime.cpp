#include "core/runtime.hpp"

#include "core/log_failure.hpp"

namespace vantorelle {

namespace {

unsigned worker_count(unsigned workers) {
    return workers ? workers : std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void run_logging_failures(net::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            // run() may be called again straight away: the handler that threw is gone.
            LogFailure{"task"}(std::current_exception());
        }
    }
}

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(worker_count(workers))),
      blocking_(std::make_shared<Pool>(BlockingPool::default_threads())) {
    workers = worker_count(workers);
    auto executors = std::make_shared<std::vector<net::any_io_executor>>();
    for (unsigned i = 0; i < workers; ++i) {
        connection_contexts_.push_back(std::make_unique<Context>(1));
        executors->push_back(connection_contexts_.back()->get_executor());
    }
    // Every context knows the same blocking pool, connection contexts and task context.
    std::vector<net::io_context*> contexts{&io_};
    for (auto& context : connection_contexts_)
        contexts.push_back(context.get());
    for (net::io_context* context : contexts) {
        net::make_service<BlockingPool>(*context, blocking_);
        net::make_service<ConnectionContexts>(*context, executors);
        net::make_service<TaskContext>(*context, io_.get_executor());
        work_.emplace_back(context->get_executor());
    }

    threads_.reserve(2 * workers);
    for (unsigned i = 0; i < workers; ++i)
        threads_.emplace_back([this] { run_logging_failures(io_); });
    for (auto& context : connection_contexts_)
        threads_.emplace_back([context = context.get()] { run_logging_failures(*context); });
}

Runtime::~Runtime() {
    work_.clear();
    io_.stop();
    for (auto& context : connection_contexts_)
        context->stop();
    for (auto& thread : threads_)
        thread.join();
    // Blocking work still running ends here, while the contexts it resumes still exist.
    blocking_->stop();
    blocking_->join();
    // Work queued on the pool that never ran still holds the coroutines waiting for it, whose
    // I/O objects need their contexts' services: it goes now, and the coroutines with it, in
    // the contexts' shutdown below.
    blocking_->shutdown();
    // Pending tasks refer across contexts (a session to its server's strand, an accept to the
    // socket it opens on a connection context), so every context destroys its pending work
    // before any context is destroyed: connections first, then the servers.
    for (auto& context : connection_contexts_)
        context->shutdown();
    io_.shutdown();
}

} // namespace vantorelle
