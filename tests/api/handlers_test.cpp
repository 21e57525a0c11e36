// What every control handler shares: the answer to a blocking task that ends without a result.
#include "api/handlers.hpp"
#include "tests/http/support.hpp"

#include <expected>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace vantorelle {
namespace {

using namespace test;

// A result that cannot be made empty: what the pool gives back must still carry it.
struct Started {
    explicit Started(int id) : id(std::make_unique<int>(id)) {}
    std::unique_ptr<int> id;
};

// The id that `fn` started, through `run_blocking_task` (what a test's context gives back
// must be default-constructible itself).
template <typename Fn>
net::awaitable<std::expected<int, std::string>> started_id(Fn fn) {
    auto started = co_await api::run_blocking_task("/test/start", std::move(fn));
    if (!started) co_return std::unexpected(started.error());
    co_return *started->id;
}

TEST(RunBlockingTask, GivesTheResultOrTheJoinErrorOfWhatTheTaskThrew) {
    auto start = [] { return Started(7); };
    EXPECT_EQ(run_to_end(started_id(std::move(start))), 7);

    auto fail = []() -> Started { throw std::runtime_error("no memory left"); };
    testing::internal::CaptureStderr();
    auto failed = run_to_end(started_id(std::move(fail)));
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Join error: background task failed");
    EXPECT_NE(logged.find("❌ /test/start: no memory left"), std::string::npos) << logged;
}

} // namespace
} // namespace vantorelle
