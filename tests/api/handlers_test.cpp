// What every control handler shares: the JSON route that reads the request value before the
// handler runs, and the answer to a blocking task that ends without a result.
#include "api/handlers.hpp"
#include "api/json_route.hpp"
#include "tests/src/support.hpp"

#include <expected>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace vantorelle {
namespace {

using namespace test;

// Answers the path that it was handed, so that a test sees what the route read.
net::awaitable<Response> echo_path(const AppState&, const Request&, api::ExplorerReq body) {
    co_return make_response(http::status::ok, "application/json", body.path);
}

constexpr Route echo_routes[] = {api::json_route<echo_path>("/echo")};

TEST(JsonRoute, HandsTheHandlerItsValueOrRefusesTheBodyWithoutRunningIt) {
    TempFolder code;
    const Router router(state_for(code.path()), echo_routes);
    const std::string json = "application/json";
    const std::string buffer = "Failed to buffer the request body: ";
    struct Case {
        const char* what;
        std::optional<std::string> content_type;
        std::string body;
        bool over_limit = false;
        std::optional<std::string> unreadable;
        unsigned status;
        std::string text; // the echoed path, or the refusal
    };
    const Case cases[] = {
        {"read", json, R"({"path":"a/b"})", false, std::nullopt, 200, "a/b"},
        {"not JSON by its type", "text/plain", R"({"path":"a"})", false, std::nullopt, 415,
         "Expected request with `Content-Type: application/json`"},
        {"not the request type", json, R"({"path":1})", false, std::nullopt, 422,
         "Failed to deserialize the JSON body into the target type: path: invalid type: "
         "integer `1`, expected a string at line 1 column 9"},
        {"over the limit", json, R"({"path":"a"})", true, std::nullopt, 413,
         buffer + "length limit exceeded"},
        {"unreadable", json, "", false, "broken chunk", 400, buffer + "broken chunk"},
        {"unreadable, and not JSON by its type", std::nullopt, "", false, "broken chunk", 415,
         "Expected request with `Content-Type: application/json`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request request = make_request(http::verb::post, "/echo", c.body, c.content_type);
        request.body_over_limit = c.over_limit;
        request.body_error = c.unreadable;
        const Response response = run_to_end(router.handle(request));
        EXPECT_EQ(response.result_int(), c.status);
        EXPECT_EQ(response.body(), c.text);
        EXPECT_EQ(response[http::field::content_type],
                  c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
    }
}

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
