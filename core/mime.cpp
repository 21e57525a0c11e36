#include "core/mime.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace vantorelle {

namespace {

struct MimeRow {
    std::string_view extension; // lower case
    std::string_view type;
};

// A short table of the types that web code uses, sorted by extension. A full system database
// would answer differently from one machine to the next, and these rows are part of what the
// pages see, so they are fixed here. Extensions whose type must be "application/octet-stream"
// (exe, tsx, cts) are simply absent.
constexpr auto mime_rows = std::to_array<MimeRow>({
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"jsx", "text/javascript"},
    {"map", "text/plain"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mts", "video/vnd.dlna.mpeg-tts"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
});

static_assert(std::ranges::is_sorted(mime_rows, {}, &MimeRow::extension));

constexpr std::string_view octet_stream = "application/octet-stream";

} // namespace

std::optional<std::string_view> file_extension(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

std::string_view mime_type_for_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it = std::ranges::lower_bound(mime_rows, std::string_view(lower), {}, &MimeRow::extension);
    if (it == mime_rows.end() || it->extension != lower) return octet_stream;
    return it->type;
}

std::string_view mime_type_for_file_name(std::string_view file_name) {
    auto extension = file_extension(file_name);
    return extension ? mime_type_for_extension(*extension) : octet_stream;
}

} // namespace vantorelle
