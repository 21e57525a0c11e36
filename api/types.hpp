// The vocabulary of the control interface: request types read from JSON bodies (with the
// refusals that are sent instead of running a handler) and reply types written as compact JSON.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorelle::api {

// ---- requests ----

struct EmbedReqAny {
    std::optional<std::string> code;
    std::optional<std::string> executable;
    std::string output;
};

struct UseConfigReq {
    std::string code;
    std::string executable;
};

struct CurrentDirReq {
    std::string path;
};

// `arguments` of a run request: an argument list, or one command line to split.
struct ArgsField {
    std::variant<std::vector<std::string>, std::string> value;
};

struct RunReq {
    std::string executable_name; // "executableName"
    std::optional<ArgsField> arguments;
};

struct ProcIdReq {
    std::uint64_t id = 0;
};

struct ExplorerReq {
    std::string path;
};

struct NewServerReq {
    std::string code;
    std::string executable;
    std::optional<std::uint16_t> port;
};

struct StopServerReq {
    std::optional<std::uint16_t> port;
};

// A body that was not turned into a request value: the status and the text/plain body to send.
struct Refusal {
    unsigned status = 400;
    std::string text;
};

inline constexpr std::size_t max_json_body = 2 * 1024 * 1024;

// The longest body that the file interface takes: the whole body is held in memory before it is
// written, so a request must not be able to ask for more than the machine can give.
inline constexpr std::size_t max_file_body = std::size_t{1} << 30;

// Reads a request type from a JSON body. `content_type` is the Content-Type header (absent when
// the request has none); `body_over_limit` tells that the server stopped reading the body after
// `max_json_body` bytes. Refusals are checked in the order: media type (415), length (413),
// JSON text (400), fit to the type (422). Defined for the eight request types above.
template <typename T>
std::expected<T, Refusal> extract_json(std::optional<std::string_view> content_type,
                                       std::string_view body, bool body_over_limit);

// The refusal (413) of a body longer than its route takes:
// "Failed to buffer the request body: length limit exceeded".
Refusal body_length_refusal();

// The refusal (400) of a body that could not be read for another reason than its length:
// "Failed to buffer the request body: " + reason.
Refusal body_read_refusal(std::string_view reason);

// The refusal of a body that could not be read because of `reason`, for a route that reads
// JSON: the media type is checked first (415), as `extract_json` does, then `body_read_refusal`.
Refusal unread_body_refusal(std::optional<std::string_view> content_type, std::string_view reason);

// ---- replies ----

struct MessageReply {
    bool ok = false;
    std::string message;
};

struct ConfigReply {
    bool ok = false;
    std::string code;
    std::string executable;
    std::string file_base; // "fileBase"
};

struct CurrentDirReply {
    bool ok = false;
    std::string message;
    std::string current;
};

struct RunReply {
    bool ok = false;
    std::optional<std::int32_t> status;
    std::string message;
    std::string stdout_text; // "stdout"
    std::string stderr_text; // "stderr"
    std::optional<std::uint64_t> id;
    std::optional<std::uint32_t> pid;
};

struct RunStatusReply {
    bool ok = false;
    bool running = false;
    std::optional<std::int32_t> status;
    std::optional<std::uint32_t> pid;
    std::string stdout_text;
    std::string stderr_text;
    std::string message;
};

struct ServerReply {
    bool ok = false;
    std::optional<std::uint16_t> port;
    std::string message;
};

struct FileWriteReply {
    bool ok = false;
    std::string message;
    std::string path;
};

struct ExplorerElement {
    std::string name;
    std::string path;
};

// Compact JSON, keys in the order above ("ok" first), every key always written.
std::string serialize_message_reply(const MessageReply& reply);
std::string serialize_config_reply(const ConfigReply& reply);
std::string serialize_current_dir_reply(const CurrentDirReply& reply);
std::string serialize_run_reply(const RunReply& reply);
std::string serialize_run_status_reply(const RunStatusReply& reply);
std::string serialize_server_reply(const ServerReply& reply);
std::string serialize_file_write_reply(const FileWriteReply& reply);

// {"name": ..., "path": ...} as a value, for the folder listing to hold; written with
// boost::json::serialize, it follows the same rules as the writers above.
boost::json::value explorer_element_to_value(const ExplorerElement& element);

} // namespace vantorelle::api
