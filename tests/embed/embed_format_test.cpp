/*
 * Tests the embedded-archive format: DOS time packing, the ZIP writer's exact byte layout and its
 * Zip64 end records, and the reader's methods, name decoding and handling of damaged or
 * overlapping archives. It also tests the search for the archive behind the marker in a program
 * file. Archives come from three sources: ZipWriter itself, raw_zip below (which writes headers by
 * hand for methods and flags the writer never emits), and Python's zipfile. Several tests shell
 * out to unzip and python3, so both must be on the path. Fields are read back with the
 * little-endian helper le, so each one is checked by its offset alone.
 */
#include "embed/embed_format.hpp"
#include "helpers.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

namespace vantorelle::embed {
namespace {

using namespace std::chrono;
using namespace std::literals;
using vantorelle::test::TempFolder;
using vantorelle::testing::le;
namespace fs = std::filesystem;

// Builds a UTC time point from civil fields through sys_days, so the DOS packing tests do not
// depend on the local time zone; the time of day defaults to midnight.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Standard CRC-32 as ZIP stores it, computed by zlib from an initial value of 0; the expected CRCs
// of the layout test and of raw_zip come from here.
std::uint32_t crc_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The time field is hour * 2048 + minute * 32 + second / 2 and the date field is (year - 1980) *
// 512 + month * 32 + day, so 2024-03-05 12:34:57 gives seconds 57 / 2 = 28 and year 44. Years
// outside 1980 to 2107, the range a 7-bit year offset holds, fall back to 1980-01-01 00:00, whose
// date field is 1 * 32 + 1 = 0x0021.
TEST(DosTime, PacksUtcFieldsAndClampsToTheRepresentableYears) {
    struct Case {
        system_clock::time_point moment;
        DosTime expected;
    };
    const Case cases[] = {
        // Odd seconds lose their last second.
        {utc(2024, 3, 5, 12, 34, 57), {12 * 2048 + 34 * 32 + 28, 44 * 512 + 3 * 32 + 5}},
        {utc(2024, 3, 5, 12, 34, 56), {12 * 2048 + 34 * 32 + 28, 44 * 512 + 3 * 32 + 5}},
        {utc(1980, 1, 1), {0, 0x0021}},
        {utc(2107, 12, 31, 23, 59, 59), {23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31}},
        {utc(1979, 12, 31, 23, 59, 59), {0, 0x0021}},
        {utc(2108, 1, 1), {0, 0x0021}},
        {system_clock::time_point{}, {0, 0x0021}}, // 1970
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos_time(c.moment), c.expected) << c.moment.time_since_epoch().count();
    // Sub-second parts are dropped, not rounded.
    EXPECT_EQ(dos_time(utc(2000, 6, 1, 0, 0, 1) + milliseconds(999)).time, 0);
}

// Checks each field of both local headers, both central headers and the end record at its offset.
// Only the second name is non-ASCII UTF-8, so only it carries flag 0x0800. Both entries share the
// other fields: version 20 needed, method 0 (stored), no extra field, and equal compressed and
// uncompressed sizes.
TEST(ZipWriter, WritesTheFixedLayoutFieldByField) {
    ZipWriter writer(utc(2024, 3, 5, 12, 34, 57));
    ASSERT_TRUE(writer.add_entry("code/a.txt", "hello"));
    ASSERT_TRUE(writer.add_entry("code/\xC3\xA9.txt", ""));
    // finish is called on an rvalue, consuming the writer, and returns the whole archive.
    const std::string zip = std::move(writer).finish();
    const std::uint16_t time = 12 * 2048 + 34 * 32 + 28, date = 44 * 512 + 3 * 32 + 5;

    struct Local {
        std::string name, data;
        std::uint16_t flags;
    };
    const Local locals[] = {{"code/a.txt", "hello", 0}, {"code/\xC3\xA9.txt", "", 0x0800}};
    std::size_t at = 0;
    // Start of each local header, which the matching central header must give as its local header
    // offset.
    std::vector<std::size_t> offsets;
    for (const auto& l : locals) {
        offsets.push_back(at);
        EXPECT_EQ(le(zip, at, 4), 0x04034B50u);
        EXPECT_EQ(le(zip, at + 4, 2), 20u);
        EXPECT_EQ(le(zip, at + 6, 2), l.flags);
        EXPECT_EQ(le(zip, at + 8, 2), 0u);
        EXPECT_EQ(le(zip, at + 10, 2), time);
        EXPECT_EQ(le(zip, at + 12, 2), date);
        EXPECT_EQ(le(zip, at + 14, 4), crc_of(l.data));
        EXPECT_EQ(le(zip, at + 18, 4), l.data.size());
        EXPECT_EQ(le(zip, at + 22, 4), l.data.size());
        EXPECT_EQ(le(zip, at + 26, 2), l.name.size());
        EXPECT_EQ(le(zip, at + 28, 2), 0u);
        EXPECT_EQ(zip.substr(at + 30, l.name.size()), l.name);
        EXPECT_EQ(zip.substr(at + 30 + l.name.size(), l.data.size()), l.data);
        // Skips the 30-byte fixed header, the name and the stored data to reach the next local
        // header or the central directory.
        at += 30 + l.name.size() + l.data.size();
    }
    // Pins the first entry's CRC to a fixed value as well, so the check does not rest only on
    // crc_of.
    EXPECT_EQ(le(zip, 14, 4), 0x3610A686u); // CRC-32 of "hello"

    const std::size_t cd_offset = at;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& l = locals[i];
        EXPECT_EQ(le(zip, at, 4), 0x02014B50u);
        // Version made by: high byte 3 (Unix), the create_system value that the Python check below
        // asserts.
        EXPECT_EQ(le(zip, at + 4, 2), 0x032Eu);
        EXPECT_EQ(le(zip, at + 6, 2), 20u);
        EXPECT_EQ(le(zip, at + 8, 2), l.flags);
        EXPECT_EQ(le(zip, at + 10, 2), 0u);
        EXPECT_EQ(le(zip, at + 12, 2), time);
        EXPECT_EQ(le(zip, at + 14, 2), date);
        EXPECT_EQ(le(zip, at + 16, 4), crc_of(l.data));
        EXPECT_EQ(le(zip, at + 20, 4), l.data.size());
        EXPECT_EQ(le(zip, at + 24, 4), l.data.size());
        EXPECT_EQ(le(zip, at + 28, 2), l.name.size());
        EXPECT_EQ(le(zip, at + 30, 2), 0u); // extra
        EXPECT_EQ(le(zip, at + 32, 2), 0u); // comment
        EXPECT_EQ(le(zip, at + 34, 2), 0u); // disk
        EXPECT_EQ(le(zip, at + 36, 2), 0u); // internal attributes
        // External attributes: a regular file with mode 0644 in the high 16 bits, the 0o100644 <<
        // 16 that the Python check expects.
        EXPECT_EQ(le(zip, at + 38, 4), 0x81A40000u);
        EXPECT_EQ(le(zip, at + 42, 4), offsets[i]);
        EXPECT_EQ(zip.substr(at + 46, l.name.size()), l.name);
        at += 46 + l.name.size();
    }
    // Each central header takes 46 bytes plus its name, so the directory is 46 + 10 + 46 + 11
    // bytes here.
    const std::size_t cd_size = at - cd_offset;

    EXPECT_EQ(le(zip, at, 4), 0x06054B50u);
    EXPECT_EQ(le(zip, at + 4, 2), 0u);
    EXPECT_EQ(le(zip, at + 6, 2), 0u);
    EXPECT_EQ(le(zip, at + 8, 2), 2u);
    EXPECT_EQ(le(zip, at + 10, 2), 2u);
    EXPECT_EQ(le(zip, at + 12, 4), cd_size);
    EXPECT_EQ(le(zip, at + 16, 4), cd_offset);
    EXPECT_EQ(le(zip, at + 20, 2), 0u);
    EXPECT_EQ(zip.size(), at + 22);
    // The size that `reserve` documents: 76 bytes and twice the name per entry, the data, 22.
    EXPECT_EQ(zip.size(), 2 * 76 + 2 * (10 + 11) + 5 + 22);
}

// With no entries the archive is only the 22-byte end record: its signature, then 18 zero bytes
// for disk numbers, counts, directory size, offset and comment length. The reader must accept it
// and list nothing.
TEST(ZipWriter, AnEmptyArchiveIsTheEndRecordAlone) {
    const std::string zip = ZipWriter(system_clock::now()).finish();
    EXPECT_EQ(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE(reader->entries().empty());
}

TEST(ZipWriter, RefusesOversizedEntriesAndKeepsTheArchive) {
    ZipWriter writer(system_clock::now());
    ASSERT_TRUE(writer.add_entry("a", "1"));
    // A name longer than the 16-bit name length field's maximum of 65535 is refused.
    EXPECT_EQ(writer.add_entry(std::string(65536, 'n'), "x").error(), ZipWriteError::NameTooLong);
    // The size is refused before a byte is read, so the view need not be backed.
    const char byte = 0;
    // 2^32 bytes is one more than a 32-bit size field holds.
    const std::string_view four_gib(&byte, std::size_t{1} << 32);
    EXPECT_EQ(writer.add_entry("big", four_gib).error(), ZipWriteError::FileTooLarge);
    // 65535, the longest name the field holds, is accepted.
    EXPECT_TRUE(writer.add_entry(std::string(65535, 'n'), "2"));

    // The refused calls left no trace: only the two accepted entries, in order, are in the
    // archive.
    const std::string zip = std::move(writer).finish();
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), 2u);
    EXPECT_EQ(reader->read_all(0).value(), "1");
    EXPECT_EQ(reader->read_all(1).value(), "2");
}

// add_entry_header queues only the local header, which take_written hands over, and the caller
// appends the data itself. finish then returns what remains: the central directory and end record.
// Concatenated, these must equal the archive that add_entry builds for the same time and files,
// which include an empty entry and one of 70000 bytes.
TEST(ZipWriter, AnArchiveWrittenOutAsItIsBuiltHasTheSameBytes) {
    const auto when = utc(2026, 12, 16, 10, 0, 0);
    const std::pair<std::string, std::string> files[] = {{"code/a.txt", "alpha"},
                                                         {"code/\xC3\xA9.txt", ""},
                                                         {"executable/b", std::string(70000, 'b')}};
    ZipWriter whole(when), streamed(when);
    std::string out;
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(whole.add_entry(name, bytes));
        ASSERT_TRUE(streamed.add_entry_header(name, bytes));
        // A refused entry between two others changes nothing.
        EXPECT_FALSE(streamed.add_entry_header(std::string(65536, 'n'), bytes));
        out += streamed.take_written();
        out += bytes;
    }
    out += std::move(streamed).finish();
    EXPECT_EQ(out, std::move(whole).finish());
}

// 65536 entries overflow the 16-bit counts of the end record. These must then hold 0xFFFF and
// defer to a Zip64 end record and locator placed before it.
TEST(ZipWriter, MoreThan65535EntriesGetZip64EndRecords) {
    ZipWriter writer(system_clock::now());
    const std::size_t count = 65536;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(writer.add_entry("f" + std::to_string(i), i == count - 1 ? "last" : ""));
    const std::string zip = std::move(writer).finish();

    // Counting back from the end of the file: the 22-byte end record, before it the 20-byte Zip64
    // locator, and before that the 56-byte Zip64 end record (a 12-byte signature and size prefix,
    // then the 44 bytes its size field declares).
    const std::size_t end = zip.size() - 22, locator = end - 20, record = locator - 56;
    EXPECT_EQ(le(zip, end + 8, 2), 0xFFFFu);
    EXPECT_EQ(le(zip, end + 10, 2), 0xFFFFu);
    EXPECT_EQ(le(zip, locator, 4), 0x07064B50u);
    // The locator gives the Zip64 record's offset and a total of one disk.
    EXPECT_EQ(le(zip, locator + 8, 8), record);
    EXPECT_EQ(le(zip, locator + 16, 4), 1u);
    EXPECT_EQ(le(zip, record, 4), 0x06064B50u);
    EXPECT_EQ(le(zip, record + 4, 8), 44u);
    EXPECT_EQ(le(zip, record + 24, 8), count);
    EXPECT_EQ(le(zip, record + 32, 8), count);
    const std::uint64_t cd_size = le(zip, record + 40, 8), cd_offset = le(zip, record + 48, 8);
    // The Zip64 record directly follows the central directory, and the classic end record still
    // carries the size and offset, since both fit in 32 bits.
    EXPECT_EQ(cd_offset + cd_size, record);
    EXPECT_EQ(le(zip, end + 12, 4), cd_size);
    EXPECT_EQ(le(zip, end + 16, 4), cd_offset);
    // No central header needs the Zip64 extra field: every offset fits in 32 bits.
    EXPECT_EQ(le(zip, cd_offset + 30, 2), 0u);

    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), count);
    EXPECT_EQ(reader->entries().back().name, "f65535");
    EXPECT_EQ(reader->read_all(count - 1).value(), "last");
}

// Our writer's archive must satisfy readers written by others.
TEST(ZipWriter, ArchivesPassIndependentReaders) {
    // Writes the archive and, under expected/, each entry's bytes, then runs unzip and a Python
    // script that checks every entry's CRC, method, origin, mode, UTF-8 flag and bytes. The
    // 70000-byte entry uses i * 7919 % 256; since 7919 is odd, every byte value occurs.
    TempFolder dir;
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>(i * 7919 % 256));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"code/index.html", "<p>bonjour</p>\r\n"},
        {"code/sub/deep/b.txt", "b"},
        {"code/vide.txt", ""},
        {"code/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9"},
        {"executable/tool.bin", binary},
    };
    const fs::path zip = dir / "out.zip";
    vantorelle::testing::write(zip, vantorelle::testing::zip_of(files));
    for (const auto& [name, bytes] : files)
        vantorelle::testing::write(dir / "expected" / name, bytes);

    // unzip -tq tests every entry and exits 0 only if all pass; its output is discarded.
    EXPECT_EQ(vantorelle::testing::run("unzip -tq '" + zip.native() + "' > /dev/null"), 0);
    const std::string script = R"(
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_STORED and i.create_system == 3, i
    assert i.external_attr == 0o100644 << 16, i
    assert (i.flag_bits & 0x800 != 0) == (not i.filename.isascii()), i
    with open(os.path.join(sys.argv[2], i.filename), 'rb') as f:
        assert z.read(i) == f.read(), i
print(len(z.infolist()))
)";
    vantorelle::testing::write(dir / "check.py", script);
    EXPECT_EQ(vantorelle::testing::run("python3 '" + (dir / "check.py").native() + "' '" +
                                       zip.native() + "' '" + (dir / "expected").native() +
                                       "' > '" + (dir / "count").native() + "'"),
              0);
    // The count reaches the file only if every assertion passed, since a failing assertion ends
    // the script before it prints.
    EXPECT_EQ(vantorelle::testing::read(dir / "count"), "5\n");
}

// ---- reading ----

// An archive written by hand, for methods and flags that our writer never uses.
struct RawEntry {
    std::string name; // raw bytes
    // General purpose flags, written to both headers, such as 0x0800 for a UTF-8 name or 0x0001
    // for encryption.
    std::uint16_t flags;
    // A method number that compress handles: 0, 8, 12 or 93.
    std::uint16_t method;
    std::string data; // uncompressed
};

// Compresses data with the given ZIP method number. Method 0 is stored as is, 8 is raw deflate
// (negative window bits, so no zlib header or trailer), 12 is bzip2 with block size 9, and 93 is
// zstd at level 3. Each output buffer is sized from the library's bound or a generous margin and
// cut to the length produced.
std::string compress(std::uint16_t method, const std::string& data) {
    std::string out;
    switch (method) {
    case 0:
        return data;
    case 8: {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        out.resize(deflateBound(&z, data.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // One Z_FINISH call is enough because the buffer holds deflateBound bytes.
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
    case 12: {
        // Twice the input plus 600 bytes leaves room for bzip2's expansion of incompressible
        // input; the call overwrites size with the length written.
        unsigned int size = static_cast<unsigned int>(data.size() * 2 + 600);
        out.resize(size);
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                           static_cast<unsigned int>(data.size()), 9, 0, 0),
                  BZ_OK);
        out.resize(size);
        return out;
    }
    case 93: {
        out.resize(ZSTD_compressBound(data.size()));
        const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        EXPECT_FALSE(ZSTD_isError(size));
        out.resize(size);
        return out;
    }
    }
    // An unhandled method records a test failure and yields empty data.
    ADD_FAILURE() << "no compressor for method " << method;
    return out;
}

// Writes an archive by hand. For each entry, the local header, followed by the compressed data,
// and the central header are emitted from one field list, with the central header adding version
// made by and its trailing fields. Version needed is 63, and time 0 with date 0x21 means
// 1980-01-01 00:00. The central directory is collected separately and appended after all data,
// then the end record.
std::string raw_zip(const std::vector<RawEntry>& entries) {
    std::string zip, cd;
    // Appends v as width little-endian bytes; a width of 6 with v = 0 writes three zero 2-byte
    // fields at once.
    auto put = [](std::string& out, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (const auto& e : entries) {
        const std::string packed = compress(e.method, e.data);
        const std::uint32_t crc = crc_of(e.data);
        // Offset of this entry's local header, taken before the header is written.
        const std::size_t offset = zip.size();
        for (std::string* out : {&zip, &cd}) {
            const bool central = out == &cd;
            put(*out, central ? 0x02014B50 : 0x04034B50, 4);
            if (central) put(*out, 0x031E, 2);
            put(*out, 63, 2);
            put(*out, e.flags, 2);
            put(*out, e.method, 2);
            put(*out, 0, 2);
            put(*out, 0x21, 2);
            put(*out, crc, 4);
            put(*out, packed.size(), 4);
            put(*out, e.data.size(), 4);
            put(*out, e.name.size(), 2);
            put(*out, 0, 2);
            if (central) {
                // Comment length, disk number start and internal attributes, all zero.
                put(*out, 0, 2 + 2 + 2);
                put(*out, 0x81A40000u, 4);
                put(*out, offset, 4);
            }
            out->append(e.name);
        }
        // Only the local copy is followed by the data.
        zip.append(packed);
    }
    const std::size_t cd_offset = zip.size();
    zip.append(cd);
    // End record: signature, two zero disk numbers, both entry counts, directory size and offset,
    // no comment.
    put(zip, 0x06054B50, 4);
    put(zip, 0, 4);
    put(zip, entries.size(), 2);
    put(zip, entries.size(), 2);
    put(zip, cd.size(), 4);
    put(zip, cd_offset, 4);
    put(zip, 0, 2);
    return zip;
}

// 2000 numbered lines mixing ASCII and UTF-8: repetitive enough for every method to compress, and
// long enough that byte 100 of the data lies well inside it.
std::string sample_text() {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "ligne " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
    return text;
}

// The same text under each of the four methods must read back unchanged. Names without flag 0x0800
// are decoded as code page 437 into name, while raw_name keeps the stored bytes. Names with the
// flag are taken as UTF-8, and invalid UTF-8 gets the replacement character U+FFFD.
TEST(ZipReader, ReadsEveryMethodAndDecodesNamesByTheirFlag) {
    const std::string text = sample_text();
    const std::string zip = raw_zip({
        {"stored.txt", 0, 0, text},
        {"deflate.txt", 0, 8, text},
        {"bzip2.txt", 0, 12, text},
        {"zstd.txt", 0, 93, text},
        {"code/caf\x82.txt", 0, 0, "cp437"},          // 0x82 is é in code page 437
        {"code/caf\xC3\xA9.txt", 0x0800, 0, "utf-8"}, // the flag says UTF-8
        {"code/\xFF\xE0\xB0.txt", 0, 0, ""},          // ÿ, α and ░
        {"code/bad\xFF.txt", 0x0800, 0, ""},          // invalid UTF-8
    });
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    const auto& entries = reader->entries();
    ASSERT_EQ(entries.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        auto bytes = reader->read_all(i);
        ASSERT_TRUE(bytes) << entries[i].name << ": " << bytes.error();
        EXPECT_EQ(*bytes, text) << entries[i].name;
    }
    EXPECT_EQ(entries[4].name, "code/caf\xC3\xA9.txt");
    EXPECT_EQ(entries[4].raw_name, "code/caf\x82.txt");
    EXPECT_EQ(reader->read_all(4).value(), "cp437");
    EXPECT_EQ(entries[5].name, "code/caf\xC3\xA9.txt");
    EXPECT_EQ(reader->read_all(5).value(), "utf-8");
    EXPECT_EQ(entries[6].name, "code/\xC2\xA0\xCE\xB1\xE2\x96\x91.txt");
    EXPECT_EQ(entries[7].name, "code/bad\xEF\xBF\xBD.txt");
}

// Decodes all 256 byte values with cp437_to_utf8 and has Python compare the result with its own
// cp437 codec. The script exits 0 only on a match, since sys.exit(False) exits with 0.
TEST(Cp437, AgreesWithAnotherDecoderOnEveryByte) {
    TempFolder dir;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    vantorelle::testing::write(dir / "ours", cp437_to_utf8(all));
    EXPECT_EQ(vantorelle::testing::run(
                  "python3 -c \"import sys; sys.exit(open(sys.argv[1], 'rb').read() != "
                  "bytes(range(256)).decode('cp437').encode())\" '" +
                  (dir / "ours").native() + "'"),
              0);
}

// Python's zipfile writes a deflate entry, a bzip2 entry and a non-ASCII name that it flags as
// UTF-8. The reader must report both methods and the decoded name, and inflate both texts.
TEST(ZipReader, ReadsDeflateAndBzip2FromAnotherWriter) {
    TempFolder dir;
    const std::string text = sample_text();
    vantorelle::testing::write(dir / "text", text);
    const std::string script = R"(
import sys, zipfile
data = open(sys.argv[1], 'rb').read()
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    z.writestr('code/deflate.txt', data, zipfile.ZIP_DEFLATED)
    z.writestr('code/bzip2.txt', data, zipfile.ZIP_BZIP2)
    z.writestr('code/\u00e9t\u00e9.txt', b'x', zipfile.ZIP_DEFLATED)
)";
    vantorelle::testing::write(dir / "make.py", script);
    ASSERT_EQ(vantorelle::testing::run("python3 '" + (dir / "make.py").native() + "' '" +
                                       (dir / "text").native() + "' '" + (dir / "py.zip").native() +
                                       "'"),
              0);
    const std::string zip = vantorelle::testing::read(dir / "py.zip");
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), 3u);
    EXPECT_EQ(reader->entries()[0].method, 8);
    EXPECT_EQ(reader->entries()[1].method, 12);
    EXPECT_EQ(reader->read_all(0).value(), text);
    EXPECT_EQ(reader->read_all(1).value(), text);
    EXPECT_EQ(reader->entries()[2].name, "code/\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(reader->read_all(2).value(), "x");
}

TEST(ZipReader, TakesSaturatedFieldsFromTheZip64ExtraField) {
    // Our writer's one-entry archive, its central header rewritten the way an offset past
    // 4 GiB is stored: 0xFFFFFFFF in the header and the real offset in the Zip64 field.
    const std::string plain = vantorelle::testing::zip_of({{"a.txt", "abc"}});
    // 30 + 5 + 3 = 38: the local header, the 5-byte name "a.txt" and the 3 bytes of data, so the
    // central header starts at 38.
    const std::size_t cd = 30 + 5 + 3;
    std::string zip = plain.substr(0, cd + 46 + 5);
    zip[cd + 30] = 12;                           // extra field length
    zip.replace(cd + 42, 4, "\xFF\xFF\xFF\xFF"); // local header offset
    // Zip64 extra field: ID 0x0001, data size 8, then the 8-byte offset 0.
    zip.append("\x01\x00\x08\x00"s + std::string(8, '\0'));
    std::string end = plain.substr(cd + 46 + 5);
    // 46 + 5 + 12 = 63 still fits in the low byte, so only end[12] changes.
    end[12] = static_cast<char>(46 + 5 + 12); // central directory size
    zip.append(end);

    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->entries()[0].local_header_offset, 0u);
    EXPECT_EQ(reader->read_all(0).value(), "abc");

    // A field too short for the value it must hold.
    std::string cut = zip;
    // The Zip64 field now declares 4 data bytes, too few for the 8-byte offset that the saturated
    // field calls for.
    cut[cd + 46 + 5 + 2] = 4;
    EXPECT_FALSE(ZipReader::open(cut));
}

TEST(ZipReader, ACorruptedEntryFailsItsCrcAfterDeliveringItsBytes) {
    const std::string text = sample_text();
    for (std::uint16_t method : {0, 8}) {
        std::string zip = raw_zip({{"a.txt", 0, method, text}});
        // One flipped data byte: a stored entry fails its CRC-32; a deflate stream may break
        // before that, and the read must fail either way.
        zip[30 + 5 + 100] ^= 0x01;
        auto reader = ZipReader::open(zip);
        ASSERT_TRUE(reader) << reader.error();
        auto entry = reader->open_entry(0);
        ASSERT_TRUE(entry) << entry.error();
        std::string got;
        // read passes the entry's bytes to the sink in pieces; returning true asks for more.
        auto read = entry->read([&](std::string_view piece) {
            got.append(piece);
            return true;
        });
        ASSERT_FALSE(read) << "method " << method;
        if (method == 0) {
            EXPECT_NE(read.error().find("CRC"), std::string::npos) << read.error();
            // The stored entry delivers every byte through the sink before the CRC mismatch is
            // reported.
            EXPECT_EQ(got.size(), text.size());
        }
    }
}

// Flag 0x0001 marks an encrypted entry. In both cases open succeeds on the intact central
// directory, and the refusal comes from open_entry.
TEST(ZipReader, RefusesEncryptedEntriesAndDamagedLocalHeaders) {
    {
        const std::string zip = raw_zip({{"secret.txt", 0x0001, 0, "xxxxxxxxxxxxxxxx"}});
        auto reader = ZipReader::open(zip);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_FALSE(reader->open_entry(0));
    }
    {
        std::string zip = raw_zip({{"a.txt", 0, 0, "a"}});
        // Overwrites the first byte of the local header's signature.
        zip[0] = 'X';
        auto reader = ZipReader::open(zip);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_FALSE(reader->open_entry(0));
    }
}

TEST(ZipReader, SinkRefusalStopsTheRead) {
    const std::string zip = vantorelle::testing::zip_of({{"a", "abc"}});
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    auto entry = reader->open_entry(0);
    ASSERT_TRUE(entry) << entry.error();
    // A sink that returns false makes read fail.
    EXPECT_FALSE(entry->read([](std::string_view) { return false; }));
}

// 1 MiB of zeros deflates to far fewer bytes, and listed_times lists that one stream several
// times, so a small archive would unpack to far more than its size. Every case must fail with an
// error naming the overlap, while the unmodified archives open.
TEST(ZipReader, RefusesEntriesThatShareBytes) {
    using vantorelle::testing::listed_times;
    const std::string zeros(1 << 20, '\0');
    const std::string one = raw_zip({{"code/zeros.bin", 0, 8, zeros}});
    const std::string two = vantorelle::testing::zip_of({{"code/a.txt", "aaaa"}, {"code/b", "b"}});
    // Offset of two's central directory: before the 22-byte end record lie two 46-byte central
    // headers with names of 10 and 6 bytes.
    const std::size_t cd = two.size() - 22 - 2 * 46 - 10 - 6;
    std::string second_inside_first = two; // entry 1's local header inside entry 0's name
    // Entry 1's local header offset becomes 5, a point within entry 0's bytes.
    second_inside_first[cd + 46 + 10 + 42] = 5;
    std::string reaching_the_directory = two; // entry 1's data runs into the central directory
    // Entry 1's compressed size becomes 2 instead of 1. Its one byte of data is the last before
    // the directory, so the extra byte is the directory's first.
    reaching_the_directory[cd + 46 + 10 + 20] = 2;
    struct Case {
        const char* what;
        std::string zip;
    };
    const Case cases[] = {
        {"one stream listed eight times", listed_times(one, 8)},
        {"one stream listed twice", listed_times(vantorelle::testing::zip_of({{"a", "a"}}), 2)},
        {"a header inside another entry", second_inside_first},
        {"data into the central directory", reaching_the_directory},
    };
    for (const Case& c : cases) {
        auto reader = ZipReader::open(c.zip);
        ASSERT_FALSE(reader) << c.what;
        EXPECT_NE(reader.error().find("overlap"), std::string::npos) << reader.error();
    }
    EXPECT_TRUE(ZipReader::open(one));
    EXPECT_TRUE(ZipReader::open(two));
}

TEST(ZipReader, BadBytesNeverOpenOrCrash) {
    const std::string zip = vantorelle::testing::zip_of({{"code/a.txt", "hello"}, {"b", "x"}});
    const std::string zeros(100000, '\0');
    // Empty input, plain text and zeros contain no end record at all.
    EXPECT_FALSE(ZipReader::open(""sv));
    EXPECT_FALSE(ZipReader::open("garbage that is not an archive at all"sv));
    EXPECT_FALSE(ZipReader::open(zeros));
    // Every cut of the archive: the end record is gone or points past the bytes.
    for (std::size_t n = 0; n < zip.size(); ++n)
        EXPECT_FALSE(ZipReader::open(std::string_view(zip).substr(0, n))) << n;
    // Bytes taken from a later point: the directory would start before them.
    for (std::size_t n = 1; n < zip.size() - 22; ++n)
        EXPECT_FALSE(ZipReader::open(std::string_view(zip).substr(n))) << n;
    // Any single damaged byte either fails to open or fails cleanly when read.
    for (std::size_t i = 0; i < zip.size(); ++i) {
        // Flips the lowest bit, the highest bit, then all bits. Read results are ignored; only a
        // crash would fail the test.
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string bad = zip;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            auto reader = ZipReader::open(bad);
            if (!reader) continue;
            for (std::size_t e = 0; e < reader->entries().size(); ++e)
                (void)reader->read_all(e);
        }
    }
}

// archive_after_marker gives a view of the bytes after the marker, or nothing when no complete
// marker occurs. Partial markers, including one missing its first byte, do not count. With several
// markers the bytes after the last one are taken, and a marker at the very end gives an empty
// view.
TEST(ArchiveAfterMarker, TakesTheBytesAfterTheLastMarker) {
    const std::string m(embed_marker());
    struct Case {
        std::string file;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {m.substr(0, 20), std::nullopt},
        {"program bytes", std::nullopt},
        {m.substr(1) + "x", std::nullopt},
        {m, ""},
        {m + "zip", "zip"},
        {"prog" + m + "old" + m + "new", "new"},
        {"prog" + m + m, ""},
        {"--" + m.substr(0, 10) + m + "z", "z"},
    };
    for (const auto& c : cases) {
        auto after = archive_after_marker(c.file);
        // The view is copied into an optional string, so that a missing result and an empty one
        // compare differently.
        EXPECT_EQ(after ? std::optional<std::string>(*after) : std::nullopt, c.after) << c.file;
    }
}

// The archive must be found right after the packer's marker even when the program before it holds
// markers or a whole packed program. The same holds when the archive's stored entries hold markers
// or archives of their own.
TEST(ArchiveAfterMarker, PassesOverMarkersInsideTheArchive) {
    using vantorelle::testing::packed;
    using vantorelle::testing::zip_of;
    const std::string m(embed_marker());
    const std::string old_archive = zip_of({{"code/old.txt", "old"}});
    const std::string old_program = packed("prog", old_archive);
    // Stored entries keep their bytes, so each of these puts occurrences of the marker (and
    // whole archives) after the real marker.
    const std::string holders[] = {
        zip_of({{"executable/prog", "prog" + m + "rest of the program"}}),
        zip_of({{"code/a.txt", "a"}, {"executable/packed", old_program}, {"z.txt", "z"}}),
        zip_of({{"executable/packed", old_program}}),
        zip_of({{"a", m}, {"b", m + m}, {"c", m + old_archive}}),
    };
    for (const std::string& archive : holders) {
        for (const std::string& program : {std::string("prog"), old_program, "prog" + m}) {
            const std::string file = packed(program, archive);
            const auto after = archive_after_marker(file);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->size(), archive.size());
            // Compares addresses, not contents: the view must point into file itself, at
            // program.size() + m.size().
            EXPECT_EQ(after->data(), file.data() + program.size() + m.size());
        }
    }
}

} // namespace
} // namespace vantorelle::embed
