#include "core/runtime.hpp"

namespace vantorelle {

namespace {

unsigned worker_count(unsigned workers) {
    return workers ? workers : std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(worker_count(workers))), work_(io_.get_executor()) {
    net::make_service<BlockingPool>(io_, BlockingPool::default_threads());
    workers = worker_count(workers);
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_)
        worker.join();
    // The io_context's destructor shuts the blocking pool down and joins its threads.
}

} // namespace vantorelle
