#include "embed/embed_format.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <functional>
#include <iterator>
#include <utility>
#include <zlib.h>

namespace vantorelle::embed {

// Spelled out character by character: no terminator, and no string literal that the compiler
// could place a second time.
const char EMBED_MARKER[embed_marker_size] = {'-', '-', '-', 'E', 'M', 'B', 'E', 'D', '-', 'Z', 'I',
                                              'P', '-', 'S', 'T', 'A', 'R', 'T', '-', '-', '-'};

std::optional<std::string_view> archive_after_marker(std::string_view file) {
    // Searching the reversed file for the reversed marker finds the last occurrence first,
    // and Horspool's skips keep a search through a large archive cheap.
    using Back = std::reverse_iterator<const char*>;
    const Back first(file.data() + file.size()), last(file.data());
    const std::boyer_moore_horspool_searcher searcher(Back(EMBED_MARKER + embed_marker_size),
                                                      Back(EMBED_MARKER));
    std::optional<std::string_view> newest;
    for (Back from = first;;) {
        const auto [hit, end] = searcher(from, last);
        if (hit == last) return newest;
        // `hit` stands on the marker's last byte; its base is the byte right after the marker.
        const auto after = file.substr(static_cast<std::size_t>(hit.base() - file.data()));
        if (!newest) newest = after;
        if (ZipReader::open(after)) return after;
        // Occurrences may overlap: the next one ends at least one byte earlier.
        from = std::next(hit);
    }
}

// ---- little-endian fields ----

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t get(std::string_view in, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}
std::uint16_t get16(std::string_view in, std::size_t at) {
    return static_cast<std::uint16_t>(get(in, at, 2));
}
std::uint32_t get32(std::string_view in, std::size_t at) {
    return static_cast<std::uint32_t>(get(in, at, 4));
}
std::uint64_t get64(std::string_view in, std::size_t at) {
    return get(in, at, 8);
}

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::uint16_t zip64_extra_id = 0x0001;

constexpr std::uint16_t version_made_by = 0x032E; // 4.6 on UNIX
constexpr std::uint16_t version_needed = 20;
constexpr std::uint16_t version_needed_zip64 = 45;
constexpr std::uint16_t utf8_name_flag = 0x0800;
constexpr std::uint32_t regular_file_attributes = 0100644u << 16;

constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t zip64_locator_size = 20;

constexpr std::uint64_t max16 = 0xFFFF;
constexpr std::uint64_t max32 = 0xFFFFFFFF;
constexpr std::uint64_t max64 = ~std::uint64_t{0};

} // namespace

// ---- writing ----

DosTime dos_time(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto day = floor<days>(moment);
    const year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    if (year < 1980 || year > 2107) return DosTime{.time = 0, .date = (1 << 5) | 1};
    const hh_mm_ss hms{floor<seconds>(moment - day)};
    return DosTime{
        .time = static_cast<std::uint16_t>(hms.hours().count() * 2048 + hms.minutes().count() * 32 +
                                           hms.seconds().count() / 2),
        .date = static_cast<std::uint16_t>((year - 1980) * 512 +
                                           static_cast<int>(unsigned(ymd.month())) * 32 +
                                           static_cast<int>(unsigned(ymd.day()))),
    };
}

std::string_view to_string(ZipWriteError error) {
    switch (error) {
    case ZipWriteError::NameTooLong:
        return "entry name longer than 65535 bytes";
    case ZipWriteError::FileTooLarge:
        return "file of 4 GiB or more";
    }
    return "zip write error";
}

ZipWriter::ZipWriter(std::chrono::system_clock::time_point modified) : time_(dos_time(modified)) {}

std::expected<void, ZipWriteError> ZipWriter::add_entry_header(std::string_view name,
                                                               std::string_view bytes) {
    if (name.size() > max16) return std::unexpected(ZipWriteError::NameTooLong);
    if (bytes.size() > max32) return std::unexpected(ZipWriteError::FileTooLarge);
    const bool non_ascii =
        std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const std::uint16_t flags = non_ascii ? utf8_name_flag : 0;
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    const auto size = static_cast<std::uint32_t>(bytes.size());

    // The CRC-32 and sizes are known before the header goes out, so no data descriptor is
    // needed.
    const std::uint64_t offset = handed_over_ + out_.size();
    put32(out_, local_header_signature);
    put16(out_, version_needed);
    put16(out_, flags);
    put16(out_, 0); // stored
    put16(out_, time_.time);
    put16(out_, time_.date);
    put32(out_, crc);
    put32(out_, size); // compressed size
    put32(out_, size); // uncompressed size
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0); // extra field length
    out_.append(name);
    handed_over_ += size; // the data, written by the caller
    entries_.push_back(Written{offset, crc, size, flags, std::string(name)});
    return {};
}

std::expected<void, ZipWriteError> ZipWriter::add_entry(std::string_view name,
                                                        std::string_view bytes) {
    auto header = add_entry_header(name, bytes);
    if (!header) return header;
    handed_over_ -= bytes.size();
    out_.append(bytes);
    return {};
}

std::string ZipWriter::take_written() {
    handed_over_ += out_.size();
    return std::exchange(out_, {});
}

std::string ZipWriter::finish() && {
    const std::uint64_t cd_offset = handed_over_ + out_.size();
    for (const Written& e : entries_) {
        const bool zip64_offset = e.local_header_offset > max32;
        put32(out_, central_header_signature);
        put16(out_, version_made_by);
        put16(out_, version_needed);
        put16(out_, e.flags);
        put16(out_, 0); // stored
        put16(out_, time_.time);
        put16(out_, time_.date);
        put32(out_, e.crc32);
        put32(out_, e.size);
        put32(out_, e.size);
        put16(out_, static_cast<std::uint16_t>(e.name.size()));
        put16(out_, zip64_offset ? 12 : 0); // extra field length
        put16(out_, 0);                     // comment length
        put16(out_, 0);                     // disk number start
        put16(out_, 0);                     // internal attributes
        put32(out_, regular_file_attributes);
        put32(out_, static_cast<std::uint32_t>(std::min(e.local_header_offset, max32)));
        out_.append(e.name);
        if (zip64_offset) {
            put16(out_, zip64_extra_id);
            put16(out_, 8);
            put64(out_, e.local_header_offset);
        }
    }
    const std::uint64_t cd_size = handed_over_ + out_.size() - cd_offset;
    const std::uint64_t count = entries_.size();

    if (count > max16 || cd_offset > max32 || cd_size > max32) {
        const std::uint64_t zip64_end_offset = handed_over_ + out_.size();
        put32(out_, zip64_end_signature);
        put64(out_, zip64_end_record_size - 12); // size of the rest of the record
        put16(out_, version_made_by);
        put16(out_, version_needed_zip64);
        put32(out_, 0); // this disk
        put32(out_, 0); // disk of the central directory
        put64(out_, count);
        put64(out_, count);
        put64(out_, cd_size);
        put64(out_, cd_offset);

        put32(out_, zip64_locator_signature);
        put32(out_, 0); // disk of the Zip64 end record
        put64(out_, zip64_end_offset);
        put32(out_, 1); // number of disks
    }

    put32(out_, end_signature);
    put16(out_, 0); // this disk
    put16(out_, 0); // disk of the central directory
    put16(out_, static_cast<std::uint16_t>(std::min(count, max16)));
    put16(out_, static_cast<std::uint16_t>(std::min(count, max16)));
    put32(out_, static_cast<std::uint32_t>(std::min(cd_size, max32)));
    put32(out_, static_cast<std::uint32_t>(std::min(cd_offset, max32)));
    put16(out_, 0); // comment length
    entries_.clear();
    return std::move(out_);
}

// ---- reading ----

std::string cp437_to_utf8(std::string_view bytes) {
    static constexpr char16_t high[] = u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
                                       u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                                       u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
    static_assert(std::size(high) == 128 + 1);
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        const char16_t cp = high[byte - 0x80];
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

void ZipEntryReader::Free::operator()(::archive* a) const {
    archive_read_free(a);
}

namespace {

std::string archive_error(::archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// Fills the Zip64 values of `entry` whose 32-bit fields are saturated, in the order the
// extended information field stores them; false for a field too short to hold them.
bool read_zip64_extra(std::string_view extra, bool need_size, bool need_compressed,
                      bool need_offset, ZipEntry& entry) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = get16(extra, at);
        const std::uint16_t length = get16(extra, at + 2);
        at += 4;
        if (length > extra.size() - at) return false;
        if (id == zip64_extra_id) {
            std::string_view field = extra.substr(at, length);
            std::size_t pos = 0;
            for (auto [needed, value] : {std::pair{need_size, &entry.size},
                                         std::pair{need_compressed, &entry.compressed_size},
                                         std::pair{need_offset, &entry.local_header_offset}}) {
                if (!needed) continue;
                if (pos + 8 > field.size()) return false;
                *value = get64(field, pos);
                pos += 8;
            }
            return true;
        }
        at += length;
    }
    // Without the field a saturated value is taken as it stands: a file of 4 GiB - 1 bytes
    // needs no Zip64 field.
    return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > max64 - a ? max64 : a + b;
}

// Entries that share bytes of the archive are how a small archive unpacks to far more than its
// size: one compressed stream listed many times. Each entry spans its local header, name, extra
// field and compressed data; no two spans may meet, and none may reach into the central
// directory. A local header that cannot be read counts for its fixed part only (opening that
// entry fails later anyway). The reason for a refusal, or nothing.
std::optional<std::string> overlapping_entries(std::string_view archive,
                                               const std::vector<ZipEntry>& entries,
                                               std::uint64_t cd_offset, std::uint64_t cd_size) {
    struct Span {
        std::uint64_t begin, end;
        std::size_t index; // entries.size() stands for the central directory
    };
    std::vector<Span> spans;
    spans.reserve(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        const std::uint64_t at = entry.local_header_offset;
        std::uint64_t header = local_header_size;
        if (archive.size() >= local_header_size && at <= archive.size() - local_header_size &&
            get32(archive, at) == local_header_signature)
            header += get16(archive, at + 26) + get16(archive, at + 28);
        spans.push_back({at, saturating_add(saturating_add(at, header), entry.compressed_size), i});
    }
    spans.push_back({cd_offset, cd_offset + cd_size, entries.size()});
    std::ranges::sort(spans, {}, &Span::begin);

    auto name = [&](std::size_t index) {
        return index == entries.size() ? std::string("the central directory")
                                       : "entry " + entries[index].name;
    };
    const Span* reach = &spans.front(); // the span that reaches furthest so far
    for (std::size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].begin < reach->end)
            return name(reach->index) + " and " + name(spans[k].index) + " overlap in the archive";
        if (spans[k].end > reach->end) reach = &spans[k];
    }
    return std::nullopt;
}

} // namespace

// libarchive decodes each entry's data, but the central directory is read here: libarchive
// visits entries in the order of their local headers and converts names through the process's
// locale, while the format asks for central-directory order and names decoded by each entry's
// own UTF-8 flag.
std::expected<ZipReader, std::string> ZipReader::open(std::string_view archive) {
    if (archive.size() < end_record_size)
        return std::unexpected("too short for a ZIP archive (" + std::to_string(archive.size()) +
                               " bytes)");

    // The end record is the last signature whose record (with its comment) fits in the bytes.
    std::optional<std::size_t> end;
    const std::size_t lowest =
        archive.size() - end_record_size - std::min(archive.size() - end_record_size, max16);
    for (std::size_t at = archive.size() - end_record_size + 1; at-- > lowest;) {
        if (get32(archive, at) == end_signature &&
            get16(archive, at + 20) <= archive.size() - end_record_size - at) {
            end = at;
            break;
        }
    }
    if (!end) return std::unexpected(std::string("end of central directory record not found"));

    if (get16(archive, *end + 4) != 0 || get16(archive, *end + 6) != 0 ||
        get16(archive, *end + 8) != get16(archive, *end + 10))
        return std::unexpected(std::string("multi-disk ZIP archives are not supported"));
    std::uint64_t count = get16(archive, *end + 10);
    std::uint64_t cd_size = get32(archive, *end + 12);
    std::uint64_t cd_offset = get32(archive, *end + 16);
    std::size_t cd_limit = *end; // the directory ends before the end records

    if (*end >= zip64_locator_size &&
        get32(archive, *end - zip64_locator_size) == zip64_locator_signature) {
        const std::size_t locator = *end - zip64_locator_size;
        const std::uint64_t record = get64(archive, locator + 8);
        if (record > locator || locator - record < zip64_end_record_size ||
            get32(archive, record) != zip64_end_signature)
            return std::unexpected(std::string("bad Zip64 end of central directory record"));
        count = get64(archive, record + 32);
        cd_size = get64(archive, record + 40);
        cd_offset = get64(archive, record + 48);
        cd_limit = static_cast<std::size_t>(record);
    }
    // Offsets count from the archive's first byte: bytes cut from a later point of an archive
    // have a directory that would start before them.
    if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
        return std::unexpected(std::string("central directory outside the archive"));

    ZipReader reader(archive);
    const std::string_view cd = archive.substr(cd_offset, cd_size);
    reader.entries_.reserve(std::min<std::uint64_t>(count, cd.size() / central_header_size));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cd.size() - at < central_header_size || get32(cd, at) != central_header_signature)
            return std::unexpected("bad central directory header for entry " + std::to_string(i));
        const std::size_t name_length = get16(cd, at + 28);
        const std::size_t extra_length = get16(cd, at + 30);
        const std::size_t comment_length = get16(cd, at + 32);
        if (cd.size() - at - central_header_size < name_length + extra_length + comment_length)
            return std::unexpected("truncated central directory header for entry " +
                                   std::to_string(i));
        ZipEntry entry{
            .name = {},
            .raw_name = std::string(cd.substr(at + central_header_size, name_length)),
            .flags = get16(cd, at + 8),
            .method = get16(cd, at + 10),
            .modified = {.time = get16(cd, at + 12), .date = get16(cd, at + 14)},
            .crc32 = get32(cd, at + 16),
            .compressed_size = get32(cd, at + 20),
            .size = get32(cd, at + 24),
            .local_header_offset = get32(cd, at + 42),
            .external_attributes = get32(cd, at + 38),
        };
        const std::string_view extra =
            cd.substr(at + central_header_size + name_length, extra_length);
        if (!read_zip64_extra(extra, entry.size == max32, entry.compressed_size == max32,
                              entry.local_header_offset == max32, entry))
            return std::unexpected("bad Zip64 extra field for entry " + std::to_string(i));
        entry.name = (entry.flags & utf8_name_flag) != 0 ? utf8_lossy(entry.raw_name)
                                                         : cp437_to_utf8(entry.raw_name);
        reader.entries_.push_back(std::move(entry));
        at += central_header_size + name_length + extra_length + comment_length;
    }
    if (auto overlap = overlapping_entries(archive, reader.entries_, cd_offset, cd_size))
        return std::unexpected(std::move(*overlap));
    return reader;
}

std::expected<ZipEntryReader, std::string> ZipReader::open_entry(std::size_t index) const {
    const ZipEntry& entry = entries_.at(index);
    if (entry.local_header_offset >= archive_.size())
        return std::unexpected(std::string("local header outside the archive"));

    // A streaming reader over the bytes from the entry's local header on reads that one entry.
    ZipEntryReader reader(archive_read_new());
    ::archive* a = reader.archive_.get();
    if (a == nullptr) return std::unexpected(std::string("out of memory"));
    const std::string_view from = archive_.substr(entry.local_header_offset);
    archive_read_support_format_zip_streamable(a);
    if (archive_read_open_memory(a, from.data(), from.size()) != ARCHIVE_OK)
        return std::unexpected(archive_error(a));
    archive_entry* header = nullptr;
    // A warning here only says that the name does not fit the locale; the name is ours anyway.
    const int r = archive_read_next_header(a, &header);
    if (r == ARCHIVE_EOF) return std::unexpected(std::string("missing local header"));
    if (r < ARCHIVE_WARN) return std::unexpected(archive_error(a));
    if (archive_entry_is_encrypted(header)) return std::unexpected(std::string("encrypted entry"));
    return reader;
}

std::expected<void, std::string> ZipEntryReader::read(const ZipSink& sink) {
    ::archive* a = archive_.get();
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &data, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return std::unexpected(archive_error(a));
        // A warning comes with the entry's last bytes and means they failed a check (CRC-32,
        // size): the bytes still go out, then the read fails.
        if (size != 0 && !sink(std::string_view(static_cast<const char*>(data), size)))
            return std::unexpected(std::string("the entry's bytes could not be stored"));
        if (r == ARCHIVE_WARN) return std::unexpected(archive_error(a));
    }
}

std::expected<std::string, std::string> ZipReader::read_all(std::size_t index) const {
    auto entry = open_entry(index);
    if (!entry) return std::unexpected(entry.error());
    std::string bytes;
    auto read = entry->read([&](std::string_view piece) {
        bytes.append(piece);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return bytes;
}

} // namespace vantorelle::embed
