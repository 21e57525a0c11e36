// The handlers of the control interface, one per route under /api/ (the router attaches them;
// /api/newServer and /api/stop are the child servers' own, in src/child_servers.hpp). Each
// receives a clone of its server's state and the request (see `Handler` in core/router.hpp);
// a route that reads JSON hands its handler the request value already read from the body
// (api/json_route.hpp), and the other handlers receive the route's capture.
#pragma once

#include "api/types.hpp"
#include "core/app_state.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantorelle::api {

net::awaitable<Response> embed_handler(const AppState& state, const Request& request,
                                       EmbedReqAny body);
net::awaitable<Response> use_config_handler(const AppState& state, const Request& request,
                                            UseConfigReq body);
net::awaitable<Response> get_config_handler(const AppState& state, const Request& request,
                                            std::string_view);
// `file`: the capture after "/api/file/", percent-decoded and valid UTF-8.
net::awaitable<Response> file_handler(const AppState& state, const Request& request,
                                      std::string_view file);
// The file interface's answer to a body that could not be read (a broken chunk): 400 with
// "Erreur lecture flux: " + `reason`.
Response file_body_unreadable(const Request& request, std::string_view reason);
net::awaitable<Response> current_directory_handler(const AppState& state, const Request& request,
                                                   CurrentDirReq body);
net::awaitable<Response> run_handler(const AppState& state, const Request& request, RunReq body);
net::awaitable<Response> run_status_handler(const AppState& state, const Request& request,
                                            ProcIdReq body);
net::awaitable<Response> run_stop_handler(const AppState& state, const Request& request,
                                          ProcIdReq body);
net::awaitable<Response> stop_all_handler(const AppState& state, const Request& request,
                                          std::string_view);
net::awaitable<Response> explorer_handler(const AppState& state, const Request& request,
                                          ExplorerReq body);

// The message of a reply to a task on the blocking pool that ended without a result:
// "Join error: background task failed". What it threw goes to standard error after `route`,
// never into a reply.
std::string join_error_message(std::string_view route, std::exception_ptr failure);

// `run_blocking(fn)` for a handler that answers a task ending without a result itself: what
// `fn` returned, or the `join_error_message` of what it threw (and of a pool that could not
// run it). `route` names the route on standard error; it must outlive the wait.
template <typename Fn>
auto run_blocking_task(std::string_view route, Fn fn)
    -> net::awaitable<std::expected<std::invoke_result_t<Fn>, std::string>> {
    using Result = std::invoke_result_t<Fn>;
    // Through an optional: the pool's result must be default-constructible, and `Result` need
    // not be.
    auto task = [fn = std::move(fn)]() mutable -> std::optional<Result> { return fn(); };
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
        result = co_await run_blocking(std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return std::unexpected(join_error_message(route, failure));
    co_return std::move(*result);
}

// The answer to a request body that was refused before its handler ran.
Response refusal_response(const Refusal& refusal);

} // namespace vantorelle::api
