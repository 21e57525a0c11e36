#include "core/runtime.hpp"

namespace vantorelle {

Runtime::Runtime(unsigned workers)
    : io_(static_cast<int>(workers ? workers : std::max(1u, std::thread::hardware_concurrency()))),
      work_(io_.get_executor()), blocking_(std::max(4u, std::thread::hardware_concurrency())) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_)
        worker.join();
    blocking_.stop();
    blocking_.join();
}

} // namespace vantorelle
