// The standalone executable format: the program's own bytes, `EMBED_MARKER`, then a ZIP archive
// whose offsets count from its own first byte. The writer produces the archive the packer
// appends; the reader finds and opens the archive that a copy of the program carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive; // libarchive

namespace vantorelle::embed {

inline constexpr std::size_t embed_marker_size = 21;

// The marker between a standalone executable's own bytes and its archive. Its bytes exist in
// the program's file exactly once, at this object's address (defined in embed_format.cpp, not
// constexpr, so no copy of its value lands anywhere else); never spell them out elsewhere.
extern const char EMBED_MARKER[embed_marker_size];

inline std::string_view embed_marker() {
    return {EMBED_MARKER, embed_marker_size};
}

// The archive that `file` carries: the bytes after the last occurrence of the marker that are
// followed by an archive that opens (`ZipReader::open`). A packed file that itself holds the
// marker (a copy of the program) puts later occurrences inside the archive; the bytes after
// those fail to open, because the archive's offsets count from its own start. When no
// occurrence is followed by an archive, the bytes after the last one; nothing when `file`
// holds no marker.
std::optional<std::string_view> archive_after_marker(std::string_view file);

// ---- writing ----

// A modification time in MS-DOS form (local header and central directory fields).
struct DosTime {
    std::uint16_t time = 0; // hour * 2048 + minute * 32 + second / 2
    std::uint16_t date = 0; // (year - 1980) * 512 + month * 32 + day
    friend bool operator==(const DosTime&, const DosTime&) = default;
};

// `moment` in UTC, odd seconds rounded down; 1980-01-01 00:00:00 outside the years 1980..2107.
DosTime dos_time(std::chrono::system_clock::time_point moment);

enum class ZipWriteError {
    NameTooLong,  // more than 65,535 bytes
    FileTooLarge, // 4 GiB or more
};

std::string_view to_string(ZipWriteError error);

// Builds a ZIP archive in memory, one stored entry at a time, in exactly the layout that
// standalone executables carry. This is our own writer rather than libarchive's because the
// layout is fixed to the byte (version made by, flags, attributes, no extra field but Zip64's,
// no data descriptor, when Zip64 records appear), and a general writer promises none of those.
class ZipWriter {
public:
    // Every entry gets `modified` as its modification time.
    explicit ZipWriter(std::chrono::system_clock::time_point modified);

    // Appends one regular file. `name` is stored as given (UTF-8). A refused entry leaves the
    // archive as it was.
    std::expected<void, ZipWriteError> add_entry(std::string_view name, std::string_view bytes);

    // The same entry for an archive written out while it is built: the writer keeps the local
    // header but not the data, which the caller writes right after the header (that is, after
    // the bytes of `take_written()`).
    std::expected<void, ZipWriteError> add_entry_header(std::string_view name,
                                                        std::string_view bytes);

    // Hands over the bytes written so far and forgets them; later offsets still count from the
    // archive's first byte, and `finish` returns only what follows.
    std::string take_written();

    // Room for an archive of `bytes` in all, so that adding entries never moves what was
    // written (each entry takes 76 bytes plus twice its name besides its data).
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    // The rest of the archive, central directory and end records included; the writer is
    // spent afterwards.
    std::string finish() &&;

private:
    struct Written {
        std::uint64_t local_header_offset;
        std::uint32_t crc32;
        std::uint32_t size;
        std::uint16_t flags;
        std::string name;
    };

    DosTime time_;
    std::string out_;
    std::uint64_t handed_over_ = 0; // bytes of the archive that `out_` no longer holds
    std::vector<Written> entries_;
};

// ---- reading ----

// One entry as the central directory lists it.
struct ZipEntry {
    // UTF-8 when flag 0x0800 is set (invalid sequences as U+FFFD), code page 437 otherwise.
    std::string name;
    std::string raw_name; // as stored
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosTime modified;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;
};

// Receives an entry's decompressed bytes piece by piece; false stops the read.
using ZipSink = std::function<bool(std::string_view)>;

// One entry opened for reading: its local header has been read. Owns a libarchive reader over
// the archive's bytes, which must outlive it.
class ZipEntryReader {
public:
    // Decompresses the entry into `sink`. Fails with libarchive's text for damaged or truncated
    // data or a CRC-32 mismatch (found when the last bytes are read, after the sink got them
    // all), and when the sink refuses bytes.
    std::expected<void, std::string> read(const ZipSink& sink);

private:
    friend class ZipReader;
    struct Free {
        void operator()(::archive* a) const;
    };
    explicit ZipEntryReader(::archive* a) : archive_(a) {}

    std::unique_ptr<::archive, Free> archive_;
};

// An archive opened over bytes in memory, which must outlive the reader. Entries keep the
// order of the central directory. Stored, deflate, bzip2 and zstd entries are read, and each
// entry's CRC-32 is checked. An archive whose entries share bytes (or reach into the central
// directory) does not open.
class ZipReader {
public:
    static std::expected<ZipReader, std::string> open(std::string_view archive);
    // The reader keeps a view of the bytes: a temporary string would leave it dangling.
    static std::expected<ZipReader, std::string> open(std::string&&) = delete;

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Reads entry `index`'s local header. Fails for a damaged header and an encrypted entry.
    std::expected<ZipEntryReader, std::string> open_entry(std::size_t index) const;

    // The whole entry in memory.
    std::expected<std::string, std::string> read_all(std::size_t index) const;

private:
    explicit ZipReader(std::string_view archive) : archive_(archive) {}

    std::string_view archive_;
    std::vector<ZipEntry> entries_;
};

// A name in code page 437, as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

} // namespace vantorelle::embed
