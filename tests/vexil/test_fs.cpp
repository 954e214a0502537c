// Pack files: directory layout written by the pack writer, reading back in both
// byte orders, the checks on a damaged directory, and the resource cache over
// three packs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io.h"
#include "image/palette.h"
#include "support/capture.h"
#include "support/crash_site.h"
#include "support/vexil_fixture.h"
#include "vexil/vexil.h"
#include "vexil/vexil_fs.h"
#include "vexil/vexil_rsrc.h"

namespace {

// Owns a zero-filled heap block, 8 MiB unless a size is given, and an arena set up over that
// block's storage in the constructor body, after the block has been sized; the arena refers into
// this object's block, so each test keeps its test_arena in place rather than copying it.
struct test_arena {
    std::vector<uint8_t> block;
    memarena arena;
    explicit test_arena(size_t size = 8 << 20) : block(size)
    {
        memarena_init(&arena, "test_arena", block.size(), block.data());
    }
};

// Writes the payloads as a pack in the given byte order to one fixed path in the capture temp
// directory and returns the whole file as bytes; every call overwrites the same file, so the
// returned string is the copy a test keeps and opens.
std::string pack_bytes(const std::vector<vexil_fixture_payload>& payloads, int endian = IO_ENDIAN_NATIVE)
{
    std::string path = capture_temp_dir() + "/pack.vxf";
    vexil_fixture_write_pack(path, payloads, endian);
    return vexil_fixture_read_file(path);
}

// Reads four bytes at offset at in the given byte order; the caller keeps at + 4 within the
// string, since nothing here checks the size.
uint32_t load32(const std::string& b, size_t at, int endian)
{
    uint32_t v;
    io_load32(&v, reinterpret_cast<const uint8_t*>(b.data()) + at, endian);
    return v;
}

// Two-byte counterpart of load32, with the same rule that at + 2 lies inside the string.
uint16_t load16(const std::string& b, size_t at, int endian)
{
    uint16_t v;
    io_load16(&v, reinterpret_cast<const uint8_t*>(b.data()) + at, endian);
    return v;
}

// The layout is an 8-byte header (marker, entry count), then one 16-byte entry per payload (flags
// u32, tag u16, name_size u16, offset u32, size u32), then the NUL-terminated names, then the
// payloads back to back: 8 + 2 * 16 = 40, plus "a\0" and "bb\0" gives 45.
TEST(VexilFsPack, TwoShortNamesGiveA45ByteDirectoryAndTheFirstPayloadAt45)
{
    std::string bytes = pack_bytes({{"a", VEXIL_RSRC_KIND_TEXT, "xyz", 1}, {"bb", VEXIL_RSRC_KIND_MUSIC, "12", 0}});
    // 45 bytes of directory, then "xyz" with its one pad byte (4) and "12" (2): 51 bytes.
    ASSERT_EQ(bytes.size(), 45u + 4 + 2);
    const int e = IO_ENDIAN_NATIVE;
    EXPECT_EQ(load32(bytes, 0, e), IO_ENDIAN_MARKER);
    EXPECT_EQ(load32(bytes, 4, e), 2u);
    // entry 0: flags, tag, name_size, offset, size
    EXPECT_EQ(load32(bytes, 8, e), 0u);
    EXPECT_EQ(load16(bytes, 12, e), VEXIL_RSRC_KIND_TEXT);
    EXPECT_EQ(load16(bytes, 14, e), 2);
    EXPECT_EQ(load32(bytes, 16, e), 45u);
    EXPECT_EQ(load32(bytes, 20, e), 4u);  // 3 bytes and one pad byte
    // Entry 1 starts at 24, so its tag is at 28, its name size at 30 and its offset at 32; its
    // flags at 24 go unchecked.
    EXPECT_EQ(load16(bytes, 28, e), VEXIL_RSRC_KIND_MUSIC);
    EXPECT_EQ(load16(bytes, 30, e), 3);
    // The second payload follows the first with no alignment: 45 + 4 = 49.
    EXPECT_EQ(load32(bytes, 32, e), 49u);
    EXPECT_EQ(load32(bytes, 36, e), 2u);
    // The names fill bytes 40 to 44, each counted with its NUL in name_size (2 and 3).
    EXPECT_EQ(bytes.substr(40, 5), std::string("a\0bb\0", 5));
    EXPECT_EQ(bytes.substr(45), std::string("xyz\0"
                                            "12",
                                            6));

    // The writer sizes its pack from the names and source files before writing anything; both
    // entries read the same 1-byte file, with 0 and then 3 as the trailing argument.
    vexil_fs_pack pack;
    vexil_fs_pack_begin(&pack, IO_ENDIAN_NATIVE);
    test_arena a;
    std::string dir = capture_temp_dir();
    vexil_fixture_write_file(dir + "/one", "1");
    vexil_fs_pack_add_file(&pack, &a.arena, 9, 0, "a", (dir + "/one").c_str());
    vexil_fs_pack_add_file(&pack, &a.arena, 9, 3, "bb", (dir + "/one").c_str());
    // The same two names as above give the same 45-byte directory, whatever the payloads hold.
    EXPECT_EQ(vexil_fs_header_size(&pack), 45u);
    // 1 byte from the first entry, and 1 byte plus 3 from the second: 5.
    EXPECT_EQ(vexil_fs_payload_size(&pack), 1u + 4u);
}

TEST(VexilFsPack, ReadsBackInBothByteOrders)
{
    // The directory records the byte order it was written in, and every field reads back the same
    // in either order.
    for (int endian : {IO_ENDIAN_NATIVE, IO_ENDIAN_SWAPPED}) {
        SCOPED_TRACE(endian);
        std::vector<vexil_fixture_payload> payloads = {
            {"sequence.csv", VEXIL_RSRC_KIND_TEXT, "header\n", 2},
            {"tex", VEXIL_RSRC_KIND_TEXTURE, std::string(300, '\x5a'), 0},
            {"empty", VEXIL_RSRC_KIND_MUSIC, "", 0},
            {"tex", VEXIL_RSRC_KIND_PALETTE, "pal", 0},
            {"tex", VEXIL_RSRC_KIND_TEXTURE, "second with the same name", 0},
        };
        std::string bytes = pack_bytes(payloads, endian);
        test_arena a;
        vexil_fs fs;
        vexil_fs_open(&fs, bytes.data(), bytes.size(), &a.arena);
        EXPECT_EQ(fs.header.endian, endian);
        ASSERT_EQ(fs.header.entries_count, 5);
        // First payload offset: 8 + 5 * 16 = 88, plus the names "sequence.csv\0" (13), "tex\0"
        // (4), "empty\0" (6) and "tex\0" twice (4 + 4): 119.
        uint32_t expect_offset = (uint32_t)(8 + 5 * 16 + 13 + 4 + 6 + 4 + 4);
        for (int i = 0; i < 5; i++) {
            const vexil_fs_entry& e = fs.header.entries[i];
            EXPECT_STREQ(e.name, payloads[i].name.c_str());
            EXPECT_EQ(e.tag, payloads[i].kind);
            EXPECT_EQ(e.name_size, payloads[i].name.size() + 1);
            EXPECT_EQ(e.offset, expect_offset);
            EXPECT_EQ(e.size, payloads[i].bytes.size() + payloads[i].pad);
            // The entry's data points into the caller's buffer, not into a copy, so bytes must
            // outlive fs.
            EXPECT_EQ(e.data, reinterpret_cast<uint8_t*>(bytes.data()) + e.offset);
            // Payloads are consecutive: 9 (7 bytes and 2 pad), 300, 0, 3, 25.
            expect_offset += e.size;
        }

        // A sentinel size, so that the test sees vexil_fs_get write the size on a hit.
        size_t size = 12345;
        // The first entry in directory order with that tag and exactly that name.
        uint8_t* p = vexil_fs_get(&fs, VEXIL_RSRC_KIND_TEXTURE, "tex", &size);
        // Entries 1 and 4 share tag and name and entry 3 shares the name under another tag; entry
        // 1 wins as the first in directory order.
        EXPECT_EQ(p, fs.header.entries[1].data);
        EXPECT_EQ(size, 300u);
        p = vexil_fs_get(&fs, VEXIL_RSRC_KIND_PALETTE, "tex", &size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), "pal");
        p = vexil_fs_get(&fs, VEXIL_RSRC_KIND_TEXT, "sequence.csv", &size);
        // The reported size counts the pad: 7 text bytes and 2 zero bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), std::string("header\n\0\0", 9));
        // On a miss the size is left as it was, which the check after the three misses relies on.
        size = 777;
        // Names match exactly: neither a prefix nor a longer name finds "sequence.csv".
        EXPECT_EQ(vexil_fs_get(&fs, VEXIL_RSRC_KIND_TEXT, "sequence", &size), nullptr);
        EXPECT_EQ(vexil_fs_get(&fs, VEXIL_RSRC_KIND_TEXT, "sequence.csv2", &size), nullptr);
        EXPECT_EQ(vexil_fs_get(&fs, VEXIL_RSRC_KIND_IMAGE, "tex", &size), nullptr);
        EXPECT_EQ(size, 777u);
    }
}

TEST(VexilFsPack, AlignRoundsUpToPowersOfTwo)
{
    // Each row is value, alignment, expected result: the smallest multiple of the alignment not
    // below the value, with 0 staying 0 and alignment 1 changing nothing.
    const size_t cases[][3] = {{0, 8, 0},   {1, 8, 8},   {8, 8, 8},         {9, 8, 16},
                               {45, 4, 48}, {45, 1, 45}, {4097, 4096, 8192}};
    for (const auto& c : cases)
        EXPECT_EQ(vexil_fs_align(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// A damaged directory stops with its message before anything is read out of
// bounds: the image lies in a block of exactly its size, so the sanitizer build
// reports any byte read past it.
TEST(VexilFsPack, DamagedDirectoriesFailWithTheirMessage)
{
    // 8 + 2 * 16 = 40; "ab\0" ends at 43, "cde\0" at 47, "text" and its pad byte at 52, "m" at 53.
    std::string good = pack_bytes({{"ab", VEXIL_RSRC_KIND_TEXT, "text", 1}, {"cde", VEXIL_RSRC_KIND_MUSIC, "m", 0}});
    ASSERT_EQ(good.size(), 8u + 32 + 3 + 4 + 5 + 1);
    // Overwrites bytes in place, so every damaged image keeps the 53-byte length of good unless a
    // case cuts it with substr.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // Encodes in native order, the order good was written in, so a patched field is read as the
    // intended number.
    auto u32 = [](uint32_t v) {
        uint8_t b[4];
        io_store32(b, v, IO_ENDIAN_NATIVE);
        return std::string(reinterpret_cast<char*>(b), 4);
    };
    auto u16 = [](uint16_t v) {
        uint8_t b[2];
        io_store16(b, v, IO_ENDIAN_NATIVE);
        return std::string(reinterpret_cast<char*>(b), 2);
    };
    // Patched offsets: 4 is the count, 14 and 30 the name sizes of entries 0 and 1, 16 the offset
    // of entry 0, 36 the size of entry 1, 42 the NUL of "ab"; count 5 needs 8 + 80 bytes, entry 1
    // at 52 with size 2 ends at 54, and 0xFFFFFFF0 + 5 wraps 32 bits to a small end.
    struct {
        const char* why;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty file", "", "too short for its directory"},
        {"marker only", good.substr(0, 7), "too short for its directory"},
        {"unknown marker", with(0, u32(0x12345678)), "invalid endian marker 0x12345678"},
        {"marker of the wrong width", with(0, u32(0xABCD0000)), "invalid endian marker"},
        {"count past the file", with(4, u32(5)), "does not fit in a file of 53 bytes"},
        {"huge count", with(4, u32(0xFFFFFFFF)), "does not fit"},
        {"directory cut inside the entries", good.substr(0, 30), "does not fit"},
        {"names cut off", good.substr(0, 42), "not terminated inside the directory"},
        {"name without its NUL", with(42, std::string("X")), "not terminated inside the directory"},
        {"name size too small", with(14, u16(2)), "not terminated inside the directory"},
        {"name size zero", with(14, u16(0)), "not terminated inside the directory"},
        {"name size past the file", with(30, u16(60000)), "not terminated inside the directory"},
        {"payload offset past the file", with(16, u32(60)), "lies outside the file of 53 bytes"},
        {"payload size past the file", with(36, u32(2)), "lies outside the file"},
        {"offset and size wrapping 32 bits", with(16, u32(0xFFFFFFF0)), "lies outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        captured_run r = capture_run([&] {
            // A block of exactly the image's size (one byte for the empty file, as malloc(0) may
            // return null) so a read past it is reported; it is never freed because every case
            // expects vexil_fs_open to end the run with status 1.
            uint8_t* exact = static_cast<uint8_t*>(malloc(c.bytes.size() ? c.bytes.size() : 1));
            memcpy(exact, c.bytes.data(), c.bytes.size());
            test_arena a(1 << 16);
            vexil_fs fs;
            vexil_fs_open(&fs, exact, c.bytes.size(), &a.arena);
        });
        EXPECT_EQ(r.exited, 1);
        EXPECT_EQ(r.status, 1);
        // Both sides go through crash_site so they compare in the same form; the crash must be
        // placed in src/vexil_fs, where the directory is checked.
        EXPECT_NE(crash_site(r.err).find(crash_site("crash in  at src/vexil_fs:")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(VexilFsPack, MissingFileFailsWithItsPath)
{
    captured_run r = capture_run([] {
        test_arena a(1 << 16);
        vexil_fs fs;
        // Reading a pack that does not exist ends the run with status 1, the quoted path following
        // "failed read".
        vexil_fs_open_file(&fs, "/nonexistent/pak0.vxf", &a.arena);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed read \"/nonexistent/pak0.vxf\"\n"), std::string::npos) << r.err;
}

TEST(VexilFsPack, WriterReportsAMissingSourceFile)
{
    captured_run r = capture_run([] {
        test_arena a(1 << 16);
        vexil_fs_pack pack;
        vexil_fs_pack_begin(&pack, IO_ENDIAN_NATIVE);
        // The writer opens each source as it is added, so a missing one stops it at
        // vexil_fs_pack_add_file with "failed open" and the path.
        vexil_fs_pack_add_file(&pack, &a.arena, 9, 1, "x", "/nonexistent/x.txt");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed open \"/nonexistent/x.txt\"\n"), std::string::npos) << r.err;
}

// ---- resource cache over three packs ----

struct cache_fixture {
    // A 16 MiB arena for the opened packs and loaded objects and a 1 MiB scratch arena given to
    // the loader as its tmp_arena.
    test_arena a{16 << 20};
    test_arena t{1 << 20};
    std::string images[3];
    vexil_fs paks[3];
    vexil d;

    explicit cache_fixture(const std::vector<std::vector<vexil_fixture_payload>>& packs, int endian = IO_ENDIAN_NATIVE)
    {
        // Zeroed so every field of the vexil not set here, the resource cache included, starts at
        // zero.
        memset(&d, 0, sizeof d);
        d.arena = &a.arena;
        d.tmp_arena = &t.arena;
        for (int i = 0; i < 3; i++) {
            // Packs that were not given are opened as empty ones, so the loader always sees three;
            // images keeps the bytes, since the opened packs point into them.
            images[i] = pack_bytes(i < (int)packs.size() ? packs[i] : std::vector<vexil_fixture_payload>{}, endian);
            vexil_fs_open(&paks[i], images[i].data(), images[i].size(), &a.arena);
        }
        // d refers to this fixture's own paks array, so the fixture stays where it was built.
        d.paks = paks;
        d.paks_count = 3;
    }
};

// Serializes a palette of rgba.size() / 4 colours starting at offset into a 4096-byte stack buffer
// and wraps it as a resource in the given byte order; eight bytes such as {1, ..., 8} give a count
// of 2.
std::string palette_asset(int offset, std::vector<uint8_t> rgba, int endian = IO_ENDIAN_NATIVE)
{
    palette p;
    p.offset = offset;
    p.count = (int)rgba.size() / 4;
    p.rgba8888 = rgba.data();
    uint8_t buf[4096];
    uint8_t* end = palette_io_store(buf, &p, endian);
    return vexil_fixture_asset(std::string(reinterpret_cast<char*>(buf), (size_t)(end - buf)), endian);
}

TEST(VexilResourceCache, LaterPacksOverrideEarlierOnesAndOtherKindsDoNotHide)
{
    cache_fixture f({
        {vexil_fixture_text("both", "from pak0"), vexil_fixture_text("kinds", "text in pak0")},
        {vexil_fixture_text("middle", "from pak1")},
        {vexil_fixture_text("both", "from pak2"), {"kinds", VEXIL_RSRC_KIND_MUSIC, "music in pak2", 0}},
    });
    // "both" is in pak0 and pak2, and the later pack answers.
    EXPECT_STREQ(static_cast<char*>(vexil_load_resource(&f.d, "both", VEXIL_RSRC_KIND_TEXT)), "from pak2");
    EXPECT_STREQ(static_cast<char*>(vexil_load_resource(&f.d, "middle", VEXIL_RSRC_KIND_TEXT)), "from pak1");
    // pak2 holds "kinds" as music: the text entry of pak0 is still found.
    char* text = static_cast<char*>(vexil_load_resource(&f.d, "kinds", VEXIL_RSRC_KIND_TEXT));
    EXPECT_STREQ(text, "text in pak0");
    // A text resource is handed back as a pointer into pak0's own image, with no copy.
    EXPECT_EQ(text, reinterpret_cast<char*>(f.paks[0].header.entries[1].data));  // used in place
}

TEST(VexilResourceCache, ASecondRequestReturnsTheSameObjectWithoutThePacks)
{
    cache_fixture f({{{"pal", VEXIL_RSRC_KIND_PALETTE, palette_asset(16, {1, 2, 3, 4, 5, 6, 7, 8}), 0},
                      {"song", VEXIL_RSRC_KIND_MUSIC, std::string("\x12\x34\x56", 3), 0}}});
    palette* p = vexil_load_palette(&f.d, "pal");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->offset, 16);
    ASSERT_EQ(p->count, 2);
    EXPECT_EQ(std::vector<uint8_t>(p->rgba8888, p->rgba8888 + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    vexil_music* m = vexil_load_music(&f.d, "song");
    EXPECT_EQ(m->size, 3u);
    // Music is used in place as well: the buffer is the payload inside the pack.
    EXPECT_EQ(m->buffer, f.paks[0].header.entries[1].data);

    // With the packs emptied, the cache alone answers.
    for (auto& pak : f.paks)
        pak.header.entries_count = 0;
    // With every pack's entry count at zero the packs cannot answer, so the same pointers must
    // come from the cache.
    EXPECT_EQ(vexil_load_palette(&f.d, "pal"), p);
    EXPECT_EQ(vexil_load_music(&f.d, "song"), m);
    // The scratch stack pointer is back to zero after both decodes.
    EXPECT_EQ(f.t.arena.sp, 0u);  // scratch rewound after every decode
}

TEST(VexilResourceCache, PaletteDecodesInTheFirstPacksByteOrder)
{
    // Both the pack and the palette record are written swapped, so decoding in native order would
    // misread the offset 200 and the count.
    cache_fixture f({{{"pal", VEXIL_RSRC_KIND_PALETTE, palette_asset(200, {9, 8, 7, 6}, IO_ENDIAN_SWAPPED), 0}}},
                    IO_ENDIAN_SWAPPED);
    palette* p = vexil_load_palette(&f.d, "pal");
    EXPECT_EQ(p->offset, 200);
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(p->rgba8888[0], 9);
}

TEST(VexilResourceCache, TextPayloadsEndAtTheirPadding)
{
    // Each pad length leaves the text followed by that many zero bytes, and the nonzero "zzzz"
    // payload comes right after, so the string must end inside its own padding.
    for (size_t pad : {1, 2, 7}) {
        cache_fixture f({{{"t", VEXIL_RSRC_KIND_TEXT, "abc\ndef", pad}, {"after", VEXIL_RSRC_KIND_MUSIC, "zzzz", 0}}});
        EXPECT_STREQ(static_cast<char*>(vexil_load_resource(&f.d, "t", VEXIL_RSRC_KIND_TEXT)), "abc\ndef") << pad;
    }
}

TEST(VexilResourceCache, FailuresStopWithTheirMessages)
{
    struct {
        const char* why;
        vexil_fixture_payload payload;
        const char* name;
        int kind;
        const char* message;
        int loaded_first_as = -1;  // a request for the same name made before, with this kind
        const char* reason = "";   // the line on standard output that says why
    } cases[] = {
        {"missing name", vexil_fixture_text("x", "x"), "y", VEXIL_RSRC_KIND_TEXT,
         "could not find \"y\" with kind 9 in pak file!\n"},
        {"missing kind", vexil_fixture_text("x", "x"), "x", VEXIL_RSRC_KIND_IMAGE,
         "could not find \"x\" with kind 5 in pak file!\n"},
        {"unknown kind", {"odd", 10, "data", 0}, "odd", 10, "kind 10??\n"},
        // A damaged record inside a pack is named by the cache, not by the loader.
        {"bad palette record",
         {"pal", VEXIL_RSRC_KIND_PALETTE, vexil_fixture_asset("\x01"), 0},
         "pal",
         VEXIL_RSRC_KIND_PALETTE,
         "failed load \"pal\" tag 3\n"},
        {"palette reaching past 256 entries",
         {"pal", VEXIL_RSRC_KIND_PALETTE, vexil_fixture_asset(std::string("\xFF\x00\x02\x00", 4) + std::string(8, 'c')),
          0},
         "pal",
         VEXIL_RSRC_KIND_PALETTE,
         "failed load \"pal\" tag 3\n"},
        {"bad palette animation record",
         {"pa", VEXIL_RSRC_KIND_PALETTE_ANIMATION, vexil_fixture_asset("\x01"), 0},
         "pa",
         VEXIL_RSRC_KIND_PALETTE_ANIMATION,
         "failed load \"pa\" tag 2\n"},
        {"asset payload shorter than its marker",
         {"pal", VEXIL_RSRC_KIND_PALETTE, "ab", 0},
         "pal",
         VEXIL_RSRC_KIND_PALETTE,
         "failed load \"pal\" tag 3\n",
         -1,
         "palette record refused: payload of 2 bytes has no room for its 4-byte endian marker\n"},
        {"text without its zero byte",
         {"t", VEXIL_RSRC_KIND_TEXT, "no end", 0},
         "t",
         VEXIL_RSRC_KIND_TEXT,
         "not terminated inside its payload"},
        // The cache is keyed by name: the text must not come back as a palette record.
        {"a cached text asked for as a palette", vexil_fixture_text("pal", std::string(64, 'A')), "pal",
         VEXIL_RSRC_KIND_PALETTE, "\"pal\" was loaded with kind 9 and cannot be used with kind 3\n",
         VEXIL_RSRC_KIND_TEXT},
        {"a cached palette asked for as text",
         {"pal", VEXIL_RSRC_KIND_PALETTE, palette_asset(16, {1, 2, 3, 4}), 0},
         "pal",
         VEXIL_RSRC_KIND_TEXT,
         "\"pal\" was loaded with kind 3 and cannot be used with kind 9\n",
         VEXIL_RSRC_KIND_PALETTE},
    };
    // Each case runs in a fresh fixture whose first pack holds only that case's payload, so
    // nothing cached by one case reaches the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        captured_run r = capture_run([&] {
            cache_fixture f({{c.payload}});
            if (c.loaded_first_as >= 0)
                vexil_load_resource(&f.d, c.name, c.loaded_first_as);
            // With loaded_first_as set, this second request for the same name meets the object
            // cached under the other kind.
            vexil_load_resource(&f.d, c.name, c.kind);
        });
        EXPECT_EQ(r.status, 1);
        // The message is looked for on either stream, since some cases print it on standard output
        // and others on standard error.
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        // An empty reason is found at position 0 of any output, so only the cases that give one
        // check standard output.
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
}

// A decoder reads only its own payload: a record cut short fails even when the
// bytes of the next payload follow it in the file.
TEST(VexilResourceCache, AnAssetIsDecodedFromItsPayloadAlone)
{
    std::string whole = palette_asset(16, {1, 2, 3, 4, 5, 6, 7, 8});
    // Removing the last 4 bytes removes one RGBA colour while the record still announces two.
    std::string cut = whole.substr(0, whole.size() - 4);  // two colours announced, one there
    captured_run r = capture_run([&] {
        // A 64-byte text follows the cut record in the pack, so reading past the payload would
        // find bytes instead of its end.
        cache_fixture f({{{"pal", VEXIL_RSRC_KIND_PALETTE, cut, 0}, vexil_fixture_text("next", std::string(64, 'x'))}});
        vexil_load_palette(&f.d, "pal");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed load \"pal\" tag 3\n"), std::string::npos) << r.out << r.err;
    // The failure is named as a bad record, not as a file that could not be loaded.
    EXPECT_EQ(r.out.find("failed load file"), std::string::npos) << r.out;
    // The whole record, with the same neighbour after it, loads and gives both colours, so the cut
    // alone makes the case above fail.
    cache_fixture f({{{"pal", VEXIL_RSRC_KIND_PALETTE, whole, 0}, vexil_fixture_text("next", std::string(64, 'x'))}});
    EXPECT_EQ(vexil_load_palette(&f.d, "pal")->count, 2);
}

}  // namespace

namespace {

// All packs of a production share the first pack's byte order: a pack in the
// other order stops the first loading step instead of being misread.
TEST(VexilResourceCache, APackInAnotherByteOrderThanTheFirstStopsLoading)
{
    // Pak0 stays native while pak1 or pak2 is rewritten swapped.
    for (int odd_one : {1, 2}) {
        SCOPED_TRACE(odd_one);
        captured_run r = capture_run([&] {
            std::string dir = capture_temp_dir();
            vexil_fixture_write_production(dir, {{vexil_fixture_text("sequence.csv", "h\n")}});
            // Rewrites only the odd pack over the one the production writer made, in the other
            // byte order.
            vexil_fixture_write_pack(vexil_fixture_asset_dir(dir) + "/pak" + std::to_string(odd_one) + ".vxf",
                                     {vexil_fixture_text("x", "y")}, IO_ENDIAN_SWAPPED);
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
        });
        EXPECT_EQ(r.status, 1);
        // The message names the odd pack by its path under the asset directory and compares it
        // with pak0.
        EXPECT_NE(r.err.find("\"assets/vexil/le/pak" + std::to_string(odd_one) +
                             ".vxf\" has another byte order than \"pak0.vxf\"\n"),
                  std::string::npos)
            << r.err;
    }
    // All three swapped is a production of that byte order.
    captured_run r = capture_run([] {
        std::string dir = capture_temp_dir();
        // The whole production is written swapped, so all three packs agree and loading goes on.
        vexil_fixture_write_production(
            dir, {{vexil_fixture_text("sequence.csv", "h\nabs,prev,0,0,abs,prev,1,video_clut_reset\n")}},
            IO_ENDIAN_SWAPPED);
        vexil_fixture_host h;
        vexil_fixture_start(&h, dir);
        // Printed from inside the run so the test outside can check that the one sequence row
        // loaded and which byte order pak0 holds.
        printf("rows %d endian %x\n", h.ds->vexil.sequence.rows_count, h.ds->vexil.paks[0].header.endian);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rows 1 endian 4321\n"), std::string::npos) << r.out;
}

}  // namespace
