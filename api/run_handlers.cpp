// POST /api/run, /api/run/status, /api/run/stop and /api/run/stopAll: starting programs of the
// executable folder, reading what they wrote, ending them.
#include "api/handlers.hpp"
#include "api/processes.hpp"
#include "core/runtime.hpp"
#include "platform/text.hpp"

#include <system_error>
#include <thread>

namespace vantorelle::api {

namespace {

namespace fs = std::filesystem;

Response json_reply(http::status status, std::string json) {
    return make_response(status, "application/json", std::move(json));
}

Response run_failure(http::status status, std::string message) {
    RunReply reply;
    reply.message = std::move(message);
    return json_reply(status, serialize_run_reply(reply));
}

Response message_reply(http::status status, bool ok, std::string message) {
    return json_reply(status, serialize_message_reply({.ok = ok, .message = std::move(message)}));
}

std::vector<std::string> argument_list(const std::optional<ArgsField>& arguments) {
    if (!arguments) return {};
    if (const auto* list = std::get_if<std::vector<std::string>>(&arguments->value)) return *list;
    return split_arguments(std::get<std::string>(arguments->value));
}

// Hands both pipes of a started program to capture threads of their own. The threads are
// detached: each ends when its pipe does, holding the record alive until then.
std::expected<void, std::error_code> start_capture(const std::shared_ptr<ProcessRecord>& record) {
    std::lock_guard lock(record->mutex);
    auto out = record->child->take_stdout();
    auto err = record->child->take_stderr();
    try {
        if (out) std::thread(capture_pipe_output, std::move(*out), record, Stream::Stdout).detach();
        if (err) std::thread(capture_pipe_output, std::move(*err), record, Stream::Stderr).detach();
    } catch (const std::system_error& e) {
        // No thread to drain a pipe: a program writing to it would block for ever. End it; a
        // capture thread that did start reads to the end of its pipe and goes.
        (void)kill_and_reap(*record);
        return std::unexpected(e.code());
    }
    return {};
}

// The record of `id` under the registry's read access to its entry and the record's mutex, in
// that order; false when the id is unknown.
template <typename Fn>
bool with_record(const AppState& state, std::uint64_t id, Fn&& fn) {
    return state.processes->visit(id, [&](const std::shared_ptr<ProcessRecord>& record) {
        std::lock_guard lock(record->mutex);
        fn(*record);
    });
}

} // namespace

net::awaitable<Response> run_handler(const AppState& state, const Request&, RunReq body) {
    const std::string name(trim_white_space(body.executable_name));
    if (!is_plain_program_name(name))
        co_return run_failure(http::status::bad_request,
                              "executableName invalide (pas de répertoires, ni '..')");

    const fs::path files_folder = state.files_folder->get();
    const fs::path executable_folder = state.executable_folder->get();
    auto program = find_program(executable_folder, name);
    if (!program)
        co_return run_failure(http::status::not_found,
                              "Exécutable introuvable: " + path_text(program.error()));
    std::vector<std::string> args = argument_list(body.arguments);

    auto start = [program = *program, args, files_folder] {
        return spawn_child_process(program, args, files_folder);
    };
    auto started = co_await run_blocking_task("/api/run", std::move(start));
    if (!started) co_return run_failure(http::status::internal_server_error, started.error());
    if (!*started)
        co_return run_failure(http::status::internal_server_error,
                              "Échec de lancement: " + started->error().text());

    auto record = std::make_shared<ProcessRecord>();
    const auto pid = static_cast<std::uint32_t>((*started)->pid());
    record->group = (*started)->group();
    record->child.emplace(std::move(**started));
    record->name = name;
    record->args = std::move(args);
    record->pid = pid;
    if (auto captured = start_capture(record); !captured)
        co_return run_failure(http::status::internal_server_error,
                              "Échec de lancement: " +
                                  platform::error_text(captured.error().value()));

    // The id is taken only now, so that a start that failed anywhere leaves no gap; the record
    // is registered before the reply, so the caller can poll it at once.
    const std::uint64_t id = state.next_process_id->fetch_add(1);
    state.processes->insert_or_assign(id, std::move(record));
    RunReply reply;
    reply.ok = true;
    reply.message =
        "Processus lancé (id=" + std::to_string(id) + ", pid=" + std::to_string(pid) + ")";
    reply.id = id;
    reply.pid = pid;
    co_return json_reply(http::status::ok, serialize_run_reply(reply));
}

net::awaitable<Response> run_status_handler(const AppState& state, const Request&, ProcIdReq body) {
    auto status = http::status::ok;
    RunStatusReply reply;
    reply.ok = true;
    const bool known = with_record(state, body.id, [&](ProcessRecord& record) {
        reply.pid = record.pid;
        if (record.child) {
            // Never blocks: the program was reaped as it ended, and its status kept till now.
            auto polled = record.child->try_wait();
            if (!polled) {
                status = http::status::internal_server_error;
                reply.ok = false;
                reply.message = "try_wait error: " + polled.error().text();
                return;
            }
            if (!*polled) {
                reply.running = true;
                reply.message = "Toujours en cours";
            } else {
                // A program ended by a signal has no exit code of its own: 128 + the signal.
                record.exit_code = (*polled)->code();
                record.child.reset();
            }
        }
        if (!reply.running) {
            reply.status = record.exit_code;
            reply.message = "Processus terminé";
        }
        // Raw bytes: the reply writer replaces each invalid UTF-8 sequence with U+FFFD.
        reply.stdout_text = record.stdout_data.bytes();
        reply.stderr_text = record.stderr_data.bytes();
    });
    if (!known) {
        status = http::status::not_found;
        reply = RunStatusReply();
        reply.message = "id inconnu";
    }
    co_return json_reply(status, serialize_run_status_reply(reply));
}

net::awaitable<Response> run_stop_handler(const AppState& state, const Request&, ProcIdReq body) {
    Response response;
    const bool known = with_record(state, body.id, [&](ProcessRecord& record) {
        if (!record.child) {
            kill_leftovers(record);
            response = message_reply(http::status::ok, true, "Déjà terminé");
        } else if (auto killed = kill_and_reap(record); !killed) {
            response = message_reply(http::status::internal_server_error, false,
                                     "Échec kill: " + killed.error().text());
        } else {
            response = message_reply(http::status::ok, true, "Processus tué");
        }
    });
    if (!known) co_return message_reply(http::status::not_found, false, "id inconnu");
    co_return response;
}

net::awaitable<Response> stop_all_handler(const AppState& state, const Request&, std::string_view) {
    stop_all_processes(state);
    co_return message_reply(http::status::ok, true, "Tous les processus ont été arrêtés");
}

} // namespace vantorelle::api
