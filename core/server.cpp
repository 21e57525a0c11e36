#include "core/server.hpp"

#include "core/log_failure.hpp"
#include "core/request_guard.hpp"
#include "core/transfer_coding.hpp"
#include "platform/descriptors.hpp"
#include "platform/system.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace vantorelle {

namespace {

namespace beast = boost::beast;
using boost::system::error_code;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Beast reads no more at a time than the buffer has room for, and a buffer sized by headers
// alone would take a large body 512 bytes per read.
constexpr std::size_t body_read_size = 64 * 1024;

// `Connection::idle_since` of a connection that the accept loop chose to close.
constexpr std::int64_t shed_mark = -1;

// One open connection, as the server's stop and its accept loop see it. `stream` is touched
// only through `strand`: a strand, or a context run by a single thread.
struct Connection {
    explicit Connection(net::any_io_executor strand) : strand(std::move(strand)) {}

    net::any_io_executor strand;
    beast::tcp_stream* stream = nullptr; // null once the session has ended
    // While the session waits for the next request's header: since when (steady clock ticks,
    // never 0), or `shed_mark` once the accept loop has claimed it. 0 while a request is served.
    std::atomic<std::int64_t> idle_since = 0;
};

// The open connections of one server, so that a stop can close the idle ones and wait for the
// others. `drained` is cancelled on the serving coroutine's strand when the last connection of
// a stopping server leaves. The serving coroutine owns it: sessions, which may outlive that
// coroutine's context when a runtime is torn down, hold no I/O object of that context.
struct Connections {
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<Connection>> open;
    std::size_t max_open = SIZE_MAX; // past this many, the longest-idle connection is closed
    std::atomic<bool> stopping = false;
    net::strand<net::any_io_executor> serving;
    std::weak_ptr<net::steady_timer> drained;

    explicit Connections(net::strand<net::any_io_executor> strand) : serving(std::move(strand)) {}
};

// Removes a connection from its server's set when its session ends, however it ends.
struct Registration {
    std::shared_ptr<Connections> all;
    std::shared_ptr<Connection> connection;

    Registration(std::shared_ptr<Connections> all, std::shared_ptr<Connection> connection)
        : all(std::move(all)), connection(std::move(connection)) {}
    Registration(Registration&&) = default;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    ~Registration() {
        if (!connection) return; // moved from
        connection->stream = nullptr;
        std::lock_guard lock(all->mutex);
        all->open.erase(connection);
        if (!all->stopping || !all->open.empty()) return;
        if (auto drained = all->drained.lock())
            net::post(all->serving, [drained] { drained->cancel(); });
    }
};

bool is_http_error(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

bool expects_continue(const http::request_header<>& header) {
    auto it = header.find(http::field::expect);
    return it != header.end() && equals_ignoring_case(it->value(), "100-continue");
}

Response plain_error(http::status status) {
    Response response = make_response(status, "text/plain", "");
    response.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                      std::string(http::obsolete_reason(status));
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

// Reads and drops what the peer still sends, for a while, after our side has stopped sending,
// so that closing does not reset the connection before the peer has read the answer.
net::awaitable<void> linger(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(timeout);
    char sink[16384];
    for (;;) {
        auto [ec, n] = co_await stream.async_read_some(net::buffer(sink), use_tuple);
        if (ec) break;
    }
}

// Answers a request that could not be read with `status`, then closes the connection.
net::awaitable<void> refuse_and_close(beast::tcp_stream& stream, http::status status,
                                      const ServerLimits& limits) {
    Response answer = plain_error(status);
    stream.expires_after(limits.io_timeout);
    co_await http::async_write(stream, answer, use_tuple);
    co_await linger(stream, limits.linger_timeout);
}

net::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<const Router> router,
                             Registration registration, std::uint16_t port,
                             std::shared_ptr<const ServerLimits> limits) {
    Connection& connection = *registration.connection;
    connection.stream = &stream;
    beast::flat_buffer buffer;

    for (;;) {
        if (registration.all->stopping) break;

        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits->header_limit));
        parser.body_limit(boost::none); // chosen by path once the header is in
        stream.expires_after(limits->idle_timeout);
        connection.idle_since =
            std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
        auto [read_error, header_bytes] =
            co_await http::async_read_header(stream, buffer, parser, use_tuple);
        connection.idle_since = 0;
        if (read_error == http::error::header_limit) {
            co_await refuse_and_close(stream, http::status::request_header_fields_too_large,
                                      *limits);
            co_return;
        }
        if (is_http_error(read_error) && read_error != http::error::end_of_stream &&
            read_error != http::error::partial_message) {
            co_await refuse_and_close(stream, http::status::bad_request, *limits);
            co_return;
        }
        if (read_error) break; // the peer closed, went quiet, or the server is stopping
        if (auto refusal = refuse_transfer_coding(parser.get().base())) {
            co_await refuse_and_close(stream, *refusal, *limits);
            co_return;
        }

        const http::request_header<>& header = parser.get().base();
        const http::verb method = header.method();
        bool keep_alive = parser.get().keep_alive();
        bool body_unread = !parser.is_done();
        Response response;

        if (auto refusal = guard_request(header, port)) {
            response = std::move(*refusal);
            response.prepare_payload();
            if (method == http::verb::head) response.body().clear();
        } else {
            const std::string_view path = request_path(header.target());
            const auto limit = router->body_limit(path);
            bool over_limit = limit && parser.content_length() && *parser.content_length() > *limit;
            std::optional<std::string> body_error;
            if (body_unread && !over_limit) {
                if (expects_continue(header)) {
                    http::response<http::empty_body> go_on{http::status::continue_, 11};
                    stream.expires_after(limits->io_timeout);
                    auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple);
                    if (ec) break;
                }
                parser.body_limit(limit ? boost::optional<std::uint64_t>(*limit) : boost::none);
                if (parser.content_length().value_or(body_read_size) >= body_read_size)
                    buffer.reserve(body_read_size);
                stream.expires_after(limits->io_timeout);
                auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
                if (ec == http::error::body_limit) {
                    over_limit = true;
                } else if (is_http_error(ec) && ec != http::error::partial_message) {
                    // Some routes answer a body they cannot read in their own words.
                    if (!router->answers_unreadable_body(path)) {
                        co_await refuse_and_close(stream, http::status::bad_request, *limits);
                        co_return;
                    }
                    body_error = ec.message();
                } else if (ec) {
                    break;
                } else {
                    body_unread = false;
                }
            }
            Request request{parser.release(), over_limit, std::move(body_error)};
            response = co_await router->handle(request);
        }

        keep_alive = keep_alive && !body_unread && !registration.all->stopping;
        response.keep_alive(keep_alive);
        stream.expires_after(limits->io_timeout);
        auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
        if (write_error) break;
        if (!keep_alive) {
            if (body_unread) co_await linger(stream, limits->linger_timeout);
            break;
        }
    }

    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Errors of one connection attempt that leave the listener usable.
bool is_transient_accept_error(const error_code& ec) {
    return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
           ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec == net::error::interrupted || ec.value() == ENFILE ||
           ec.value() == EPROTO || ec.value() == EPERM;
}

// Where a new connection runs: a connection context of the runtime when there is one (a single
// thread, so the connection needs no strand of its own), else a strand of the listener's context.
net::any_io_executor connection_executor(tcp::acceptor& listener) {
    auto& context = net::query(listener.get_executor(), net::execution::context);
    if (net::has_service<ConnectionContexts>(context))
        if (auto executor = net::use_service<ConnectionContexts>(context).next()) return *executor;
    return net::make_strand(listener.get_executor());
}

// The open connections that a server keeps when the process may open `descriptors` in all:
// the rest is left for files, pipes and the window.
std::size_t connection_room(std::uint64_t descriptors) {
    if (descriptors == 0) return SIZE_MAX; // unknown
    const std::uint64_t reserve = std::clamp<std::uint64_t>(descriptors / 16, 32, 256);
    return static_cast<std::size_t>(descriptors > 2 * reserve ? descriptors - reserve
                                                              : descriptors / 2);
}

// Closes the connection that has waited longest for its next request, to make room for a new
// one. False when no connection is idle.
bool shed_longest_idle(Connections& all) {
    std::shared_ptr<Connection> oldest;
    std::int64_t since = 0;
    {
        std::lock_guard lock(all.mutex);
        for (const auto& connection : all.open) {
            const std::int64_t t = connection->idle_since.load(std::memory_order_relaxed);
            if (t > 0 && (!oldest || t < since)) {
                oldest = connection;
                since = t;
            }
        }
    }
    // A connection whose request arrived meanwhile is left alone, here or on its strand.
    if (!oldest || !oldest->idle_since.compare_exchange_strong(since, shed_mark)) return false;
    net::post(oldest->strand, [oldest] {
        if (oldest->stream && oldest->idle_since == shed_mark) oldest->stream->cancel();
    });
    return true;
}

net::awaitable<void> accept_loop(tcp::acceptor& listener, std::shared_ptr<const Router> router,
                                 std::shared_ptr<Connections> all,
                                 std::shared_ptr<const ServerLimits> limits, std::uint16_t port) {
    auto executor = co_await net::this_coro::executor;
    for (;;) {
        auto [ec, socket] =
            co_await listener.async_accept(connection_executor(listener), use_tuple);
        if (ec) {
            if (!is_transient_accept_error(ec)) throw boost::system::system_error(ec);
            // Out of descriptors: close the longest-idle connection and try again soon (the new
            // client waits in the listen queue meanwhile); else give the open connections a
            // moment to end.
            const bool shed = (ec == net::error::no_descriptors || ec.value() == ENFILE) &&
                              shed_longest_idle(*all);
            net::steady_timer pause(executor, std::chrono::milliseconds(shed ? 2 : 50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Asio opens sockets without close-on-exec; no program that we start may hold one.
        (void)platform::set_close_on_exec(socket.native_handle());
        beast::tcp_stream stream(std::move(socket));
        auto connection = std::make_shared<Connection>(stream.get_executor());
        bool crowded = false;
        {
            std::lock_guard lock(all->mutex);
            all->open.insert(connection);
            crowded = all->open.size() > all->max_open;
        }
        // Near the descriptor limit a new client is served before an idle one that may never
        // send again.
        if (crowded) shed_longest_idle(*all);
        // An exception out of a session ends only that session: its socket closes with it.
        net::co_spawn(
            connection->strand,
            session(std::move(stream), router, Registration{all, connection}, port, limits),
            LogFailure{"connection"});
    }
}

net::awaitable<void> never_stop() {
    net::steady_timer forever(co_await net::this_coro::executor,
                              net::steady_timer::time_point::max());
    co_await forever.async_wait(use_tuple);
}

net::awaitable<void> serve_on_strand(tcp::acceptor listener, std::shared_ptr<const Router> router,
                                     StopSignal stop, std::shared_ptr<const ServerLimits> limits,
                                     net::strand<net::any_io_executor> strand) {
    using namespace net::experimental::awaitable_operators;
    const std::uint16_t port = listener.local_endpoint().port();
    // A started program that held the listener would keep the port taken after we close it.
    (void)platform::set_close_on_exec(listener.native_handle());
    auto all = std::make_shared<Connections>(strand);
    all->max_open = connection_room(platform::descriptor_limit());
    auto drained =
        std::make_shared<net::steady_timer>(strand, net::steady_timer::time_point::max());
    all->drained = drained;

    // Ends with an exception when accepting fails, or when `stop` completes.
    // (Named first: g++ 12 mishandles temporaries inside a co_await expression.)
    auto accepting = accept_loop(listener, router, all, limits, port);
    auto stopped = stop ? stop() : never_stop();
    co_await (std::move(accepting) || std::move(stopped));
    listener.close();

    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(all->mutex);
        all->stopping = true;
        open.assign(all->open.begin(), all->open.end());
    }
    for (auto& connection : open) {
        // Only the connection's own strand may touch its socket.
        net::post(connection->strand, [connection] {
            if (connection->stream && connection->idle_since != 0) connection->stream->cancel();
        });
    }
    for (;;) {
        {
            std::lock_guard lock(all->mutex);
            if (all->open.empty()) break;
        }
        co_await drained->async_wait(use_tuple);
    }
}

} // namespace

net::awaitable<void> serve(tcp::acceptor listener, std::shared_ptr<const Router> router,
                           StopSignal stop, ServerLimits limits) {
    // The accept loop and the stop signal race each other: both run on one strand so that the
    // loser's cancellation never meets the winner on another thread.
    auto strand = net::make_strand(co_await net::this_coro::executor);
    co_await net::co_spawn(strand,
                           serve_on_strand(std::move(listener), std::move(router), std::move(stop),
                                           std::make_shared<const ServerLimits>(limits), strand),
                           net::use_awaitable);
}

std::expected<tcp::acceptor, error_code> bind_listener(net::any_io_executor executor,
                                                       std::string_view host, std::uint16_t port) {
    tcp::resolver resolver(executor);
    error_code ec;
    auto results =
        resolver.resolve(host, std::to_string(port),
                         tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
    if (ec) return std::unexpected(ec);
    error_code last = net::error::host_not_found;
    for (const auto& entry : results) {
        tcp::acceptor listener(executor);
        listener.open(entry.endpoint().protocol(), last);
        if (!last) listener.set_option(net::socket_base::reuse_address(true), last);
        if (!last) listener.bind(entry.endpoint(), last);
        if (!last) listener.listen(net::socket_base::max_listen_connections, last);
        if (!last) return listener;
    }
    return std::unexpected(last);
}

} // namespace vantorelle
