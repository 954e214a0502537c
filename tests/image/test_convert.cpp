// Texture building: every texel format from a small fixture, swizzled and row by
// row, with its two-dimensional mip chain; the requirements; the histogram
// palette (ties to the lower key), the shade tables and the reverse palette; the
// alpha key and alpha fitting; validation and the debug comparison; and the
// time the benchmark's two textures take to build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/memarena.h"
#include "image/bitmap.h"
#include "image/n3d_convert.h"
#include "image/palette.h"
#include "image/texel.h"
#include "support/capture.h"
#include "support/crash_site.h"
#include "support/test_arena.h"
#include "target/n3d_framebuffer.h"

namespace {

using test_arena = qf_test_arena<32u << 20>;

struct rgba {
    uint8_t r, g, b, a;
    bool operator==(const rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// Writes one pixel at byte offset y * row_bytes + x * 4, assuming four bytes per pixel in r, g, b,
// a order. Nothing checks bounds, so x and y must lie inside the bitmap; for example, x 3 and y 2
// in a 16-wide bitmap with row_bytes 64 land at byte 140.
void set_px(bitmap& b, uint32_t x, uint32_t y, rgba c)
{
    uint8_t* p = b.data + y * b.row_bytes + x * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

// Reads back the same four-byte layout that set_px writes, so the two helpers round-trip exactly.
rgba get_px(const bitmap& b, uint32_t x, uint32_t y)
{
    const uint8_t* p = b.data + y * b.row_bytes + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Every fixture colour is opaque (alpha 255), so any alpha handling in the builder cannot alter
// these expected values.
const rgba RED = {255, 0, 0, 255}, BLUE = {0, 0, 255, 255}, GREEN = {0, 255, 0, 255}, WHITE = {255, 255, 255, 255};

// Quadrants of primaries: each quadrant stays a whole number of texels down to
// 4x4, and box or Lanczos averages inside one colour give that colour, so every
// level of the chain must decode to the same quadrants.
rgba quadrant(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Halves by integer division: for w 16, x 0 to 7 is left and 8 to 15 is right; for w 4, x 2 is
    // already right. This keeps the pattern exact on each even size down to 4.
    bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? WHITE : GREEN) : (right ? BLUE : RED);
}

// The bitmap's storage comes from the given arena, so it lives only as long as that arena is not
// reset; RequirementsStopTheProgram deliberately puts its source in the scratch arena.
void make_quadrants(bitmap& b, memarena* arena, uint32_t w, uint32_t h)
{
    bitmap_init(&b, arena, w, h, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            set_px(b, x, y, quadrant(x, y, w, h));
}

// The display colour table: CLUT indices 16 to 23 hold the primaries and greys.
palette make_clut(memarena* arena)
{
    palette p;
    // The checks read this table as CLUT indices 16 to 23, and the shade-table size check reports
    // 24 colours, the first index plus the count.
    palette_init(&p, arena, 16, 8);
    const rgba entries[8] = {{0, 0, 0, 255},      RED, GREEN, BLUE, WHITE, {128, 128, 128, 255}, {64, 64, 64, 255},
                             {192, 192, 192, 255}};
    // The copy relies on rgba being four packed bytes in the same r, g, b, a order as rgba8888.
    for (int k = 0; k < 8; k++)
        memcpy(p.rgba8888 + 4 * k, &entries[k], 4);
    return p;
}

int chain_levels(const n3d_texture& t)
{
    int n = 0;
    // The checks elsewhere read a mip slot i as u-down in its low 7 bits and v-down above them.
    // The last slot is therefore the smallest level's index; for 256x64 stopping at 4x4, that is
    // N3D_MIP_INDEX(6, 4), giving 519 slots.
    int entries = N3D_MIP_INDEX(t.w_log2 - t.min_u_level, t.h_log2 - t.min_v_level) + 1;
    for (int i = 0; i < entries; i++)
        n += t.mips[i] != nullptr;
    return n;
}

// ---- every format -----------------------------------------------------------

TEST(TextureBuild, EveryFormatSwizzledAndNotWithMips)
{
    // The texture goes into a and the builder's scratch into tmp, which must be back at zero after
    // every build.
    test_arena a, tmp;
    palette clut = make_clut(&a.arena);
    bitmap src;
    // 16x32 gives w_log2 4 and h_log2 5, so the u and v chains have different lengths.
    make_quadrants(src, &a.arena, 16, 32);
    // Only format 3 is given the CLUT; formats 1 and 2 must build without one, and format 2
    // carries no colour table at all.
    for (int format : {1, 2, 3}) {
        for (int swizzle : {0, 1}) {
            for (int mips : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " swizzle " << swizzle << " mips " << mips);
                n3d_texture t;
                // The trailing -1 and 0.0f are the alpha-key arguments.
                // KeyedTexelsAndTheSourceBitmap passes a key of 7 and 0.5 here instead, and
                // expects keyed texels.
                n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, format, swizzle, mips, 0, 2, &src,
                                             format == 3 ? &clut : nullptr, -1, 0.0f);
                EXPECT_EQ(tmp.arena.sp, 0u) << "temporary arena rewound";
                EXPECT_EQ(t.format, format);
                EXPECT_EQ(t.not_swizzled, !swizzle);
                EXPECT_EQ(t.w_log2, 4);
                EXPECT_EQ(t.h_log2, 5);
                // With mips the chain stops at 4 texels (log2 2); without them the minimum equals
                // the size's log2, so only level 0 exists.
                EXPECT_EQ(t.min_u_level, mips ? 2 : 4);
                EXPECT_EQ(t.min_v_level, mips ? 2 : 5);
                // u goes 4, 3, 2 (3 sizes) and v goes 5, 4, 3, 2 (4 sizes), so 12 levels, every
                // non-square pair included.
                EXPECT_EQ(chain_levels(t), mips ? 3 * 4 : 1);
                // Indexed formats are expected to carry 256 colours by 32 shades; format 2 reports
                // none of either.
                EXPECT_EQ(t.colors_count, format == 2 ? 0 : 256);
                EXPECT_EQ(t.shades_per_color, format == 2 ? 0 : 32);
                for (int ud = 0; ud <= t.w_log2 - t.min_u_level; ud++) {
                    for (int vd = 0; vd <= t.h_log2 - t.min_v_level; vd++) {
                        bitmap back;
                        // Each level, including non-square ones such as 8x32, is decoded to sRGB
                        // RGBA so it can be compared with the quadrant pattern computed afresh at
                        // that level's size.
                        n3d_texture_to_bitmap(&back, &t, &clut, &a.arena, ud, vd, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
                        ASSERT_EQ(back.width, 16u >> ud);
                        ASSERT_EQ(back.height, 32u >> vd);
                        // Exact equality is expected because each quadrant holds one flat colour
                        // at every size down to 4x4, where each quadrant is 2x2.
                        for (uint32_t y = 0; y < back.height; y++)
                            for (uint32_t x = 0; x < back.width; x++)
                                ASSERT_EQ(get_px(back, x, y), quadrant(x, y, back.width, back.height))
                                    << "level " << ud << "," << vd << " texel " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(TextureBuild, SwizzledLevelIsAPermutationOfTheRows)
{
    test_arena a, tmp;
    palette clut = make_clut(&a.arena);
    bitmap src;
    bitmap_init(&src, &a.arena, 128, 8, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    // A fixed seed makes the random texels the same on every run, so a failing position can be
    // reproduced.
    std::mt19937 rng(3);
    const rgba colours[4] = {RED, GREEN, BLUE, WHITE};
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 128; x++)
            set_px(src, x, y, colours[rng() & 3]);
    for (int format : {1, 2, 3}) {
        SCOPED_TRACE(format);
        n3d_texture rows, swz;
        // Both builds use the same source, no mips and a CLUT for every format; only the swizzle
        // flag differs.
        n3d_make_texture_from_bitmap(&rows, &a.arena, &tmp.arena, format, 0, 0, 0, 2, &src, &clut, -1, 0.0f);
        n3d_make_texture_from_bitmap(&swz, &a.arena, &tmp.arena, format, 1, 0, 0, 2, &src, &clut, -1, 0.0f);
        // Format 2 texels are 16-bit; the indexed formats use one byte per texel.
        int bpp = format == 2 ? 2 : 1;
        for (uint32_t v = 0; v < 8; v++) {
            for (uint32_t u = 0; u < 128; u++) {
                // The swizzled layout's own formula: 4 rows per word, 64-wide bands.
                uint32_t index = (v & 3) | (u & 63) << 2 | ((v >> 2) & 63) << 8 | ((u >> 6) & 3) << 14;
                // Texel (u, v) of the swizzled level must equal texel (u, v) of the row-major
                // level, at byte v * 128 + u times bpp.
                ASSERT_EQ(memcmp(swz.mips[0] + index * bpp, rows.mips[0] + (v * 128 + u) * bpp, bpp), 0)
                    << u << "," << v;
            }
        }
    }
}

TEST(TextureBuild, BumpmapTexels)
{
    struct row {
        rgba px;
        uint32_t texel;
        const char* why;
    } rows[] = {
        {{255, 128, 128, 255}, 0x7F00FF7Fu, "normal (1, 0, 0): bytes 127, 0, 255, 127"},
        {{0, 128, 128, 255}, 0x8100FF7Fu, "normal (-1, 0, 0): x byte -127"},
        {{128, 0, 128, 255}, 0x0081FF7Fu, "normal (0, -1, 0)"},
        {{153, 153, 255, 255}, 0x1818140Au, "tilted: squared length 20, squares 5 + 5"},
    };
    test_arena a, tmp;
    bitmap src;
    bitmap_init(&src, &a.arena, 4, 4, BITMAP_FLAG_RGBA);  // normals carry no sRGB flag
    // Each row repeats the four sample pixels, so pixel i uses rows[i % 4] and each column holds
    // one normal.
    for (uint32_t i = 0; i < 16; i++)
        set_px(src, i % 4, i / 4, rows[i % 4].px);
    n3d_texture t;
    // The texture is not swizzled and has no mips, so texel i sits at byte 4 * i of level 0 in
    // row-major order.
    n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, N3D_TEXEL_FORMAT_BUMPMAP, 0, 0, 0, 2, &src, nullptr, -1,
                                 0.0f);
    for (uint32_t i = 0; i < 16; i++) {
        SCOPED_TRACE(rows[i % 4].why);
        uint32_t texel;
        // Copying the 4 bytes into an integer avoids assuming the level pointer is aligned for a
        // uint32_t read.
        memcpy(&texel, t.mips[0] + 4 * i, 4);
        EXPECT_EQ(texel, rows[i % 4].texel);
    }
}

TEST(TextureBuild, ChainOfANonSquareTexture)
{
    test_arena a, tmp;
    bitmap src;
    make_quadrants(src, &a.arena, 256, 64);
    n3d_texture t;
    // The texture is format 2, swizzled, with mips; the fourth flag is 1 here, where the other
    // builds pass 0.
    n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 2, 1, 1, 1, 2, &src, nullptr, -1, 0.0f);
    // 256 down to 4 is u_down 0 to 6 (7 values) and 64 down to 4 is v_down 0 to 4 (5 values), so 7
    // x 5 = 35 levels.
    EXPECT_EQ(chain_levels(t), 35) << "u_down 0..6 by v_down 0..4";
    int entries = N3D_MIP_INDEX(6, 4) + 1;
    // Exactly the slots inside the 7 x 5 rectangle must be filled; for example, slot 7, which
    // would be u_down 7, must stay null.
    for (int i = 0; i < entries; i++)
        EXPECT_EQ(t.mips[i] != nullptr, (i & 127) <= 6 && (i >> 7) <= 4) << i;
    // Sampled from the base: the 4x4 level still shows the quadrants.
    bitmap back;
    // Level (6, 4) is 256 >> 6 by 64 >> 4, so it is 4x4, the smallest level that still shows the
    // quadrants.
    n3d_texture_to_bitmap(&back, &t, nullptr, &a.arena, 6, 4, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(get_px(back, x, y), quadrant(x, y, 4, 4));
}

TEST(TextureBuild, RequirementsStopTheProgram)
{
    struct row {
        uint32_t w, h;
        int format, swizzle;
        bool clut, ok;
        const char* why;
    } rows[] = {
        {2, 8, 2, 0, false, false, "narrower than 4"},
        {300, 256, 2, 0, false, false, "width not a power of two"},
        {512, 512, 2, 1, false, false, "swizzled above 256"},
        {512, 512, 2, 0, false, true, "512 only without swizzle"},
        {8, 8, 5, 0, false, false, "format 5"},
        {8, 8, 0, 0, false, false, "format 0"},
        {8, 8, 3, 0, false, false, "format 3 without a display_clut"},
        {8, 8, 3, 0, true, true, "format 3 with a display_clut"},
        {8, 8, 4, 1, false, false, "swizzled BUMPMAP"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        // capture_run runs the build apart from the test and keeps its exit status and output,
        // because a failed requirement is expected to end the program with status 1.
        captured_run run = capture_run([&] {
            // The source bitmap goes into tmp, beside the builder's scratch, so a large source
            // does not take space from the texture's arena.
            test_arena a(8u << 20), tmp(24u << 20);
            palette clut = make_clut(&a.arena);
            bitmap src;
            make_quadrants(src, &tmp.arena, r.w, r.h);
            n3d_texture t;
            n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, r.format, r.swizzle, 0, 0, 2, &src,
                                         r.clut ? &clut : nullptr, -1, 0.0f);
        });
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, r.ok ? 0 : 1);
        // Swizzled format 4 reports "not implemented" instead of the general requirements message,
        // so the expected text depends on the row.
        const char* msg = r.format == 4 ? "not implemented texture format 4\n"
                                        : "cannot create texture, did not meet requirements, see above logs\n";
        // The message must appear exactly when the row is expected to fail, and a passing build
        // must print neither message.
        EXPECT_EQ(run.err.find(msg) != std::string::npos, !r.ok) << run.err;
    }
}

// The texture goes to arena and the builder's working copies to tmp_arena,
// rewound on return: given one arena for both, the texture would lie in memory
// the rewind hands back. The builder refuses that before it pushes anything, as
// one more requirement, reported beside any other that fails.
TEST(TextureBuild, OneArenaForTextureAndScratchIsRefused)
{
    struct row {
        int format;
        bool clut;
        const char* other;  // another broken requirement's line, or null
        const char* why;
    } rows[] = {
        {1, false, nullptr, "index8 with a fitted palette"},
        {2, false, nullptr, "ARGB1555"},
        {3, true, nullptr, "index8 against a display_clut"},
        {3, false, "texture format 3 needs a display_clut\n", "and no display_clut"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        captured_run run = capture_run([&] {
            // One test_arena is passed as both the texture arena and the scratch arena, which is
            // the case being refused.
            test_arena a;
            palette clut = make_clut(&a.arena);
            bitmap src;
            make_quadrants(src, &a.arena, 16, 16);
            n3d_texture t;
            // Mips are on, so a build that went ahead would push several levels into the shared
            // arena.
            n3d_make_texture_from_bitmap(&t, &a.arena, &a.arena, r.format, 0, 1, 0, 2, &src, r.clut ? &clut : nullptr,
                                         -1, 0.0f);
            // This line could print only if the builder returned; status 1 with no size line shows
            // it stopped first.
            printf("built\n");
        });
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1) << run.out;
        // The reason goes to standard output, while the final "cannot create texture" line goes to
        // standard error.
        EXPECT_NE(run.out.find("arena and tmp_arena are the same arena: the texture would lie in the scratch "
                               "rewound on return\n"),
                  std::string::npos)
            << run.out;
        // The last row also lacks a CLUT, so both failed requirements must be reported in one run.
        if (r.other) {
            EXPECT_NE(run.out.find(r.other), std::string::npos) << run.out;
        }
        // A successful build prints its "bitmap wh:" size line (see PrintsItsSizeOnce), so its
        // absence means nothing was built.
        EXPECT_EQ(run.out.find("bitmap wh:"), std::string::npos) << "nothing built: " << run.out;
        // Both texts go through crash_site the same way, and rfind(…, 0) == 0 checks that the
        // error output starts with the expected crash header.
        EXPECT_EQ(crash_site(run.err).rfind(crash_site("crash at src/n3d_convert:"), 0), 0u) << run.err;
        EXPECT_NE(run.err.find("cannot create texture, did not meet requirements, see above logs\n"), std::string::npos)
            << run.err;
    }
}

// The level writer's own stops: which message, in which crash form. A width
// that is not a power of two addresses by bytes per texel, so an unknown format
// stops there; a power-of-two width stops at the texel index.
TEST(TextureBuild, LevelWriterStops)
{
    struct row {
        int format, w, swizzle;
        const char* header;
        const char* message;
    } rows[] = {
        {3, 8, 0, "crash at src/n3d_convert:", "must provide display_clut (was nil) for format 3\n"},
        {1, 8, 0, "crash at src/n3d_convert:", "must provide reverse_palette (was nil) for format 1\n"},
        {2, 12, 1, "crash at src/n3d_convert:", "can only swizzle when width is pow2! width is: 12\n"},
        {7, 8, 0, "crash at src/n3d_convert:", "not implemented texture format 7\n"},
        {7, 12, 0, "crash in  at src/n3d_convert:", "bad N3D_TEXEL_FORMAT 7?\n"},
        {0, 12, 0, "crash in  at src/n3d_convert:", "bad N3D_TEXEL_FORMAT 0?\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        captured_run run = capture_run([&] {
            test_arena a(1u << 20);
            bitmap src;
            make_quadrants(src, &a.arena, static_cast<uint32_t>(r.w), 4);
            // The largest row is 12 wide by 4 high at 4 bytes per texel, 192 bytes, so 4096 bytes
            // always hold the level being written.
            std::vector<uint8_t> level(4096);
            n3d_framebuffer fb = {};
            fb.w = r.w;
            fb.h = 4;
            fb.row_bytes = 4 * r.w;
            fb.b = level.data();
            // Both palette arguments are null, so format 3 and format 1 each stop on the table
            // they need.
            n3d_framebuffer_from_bitmap(&fb, r.format, r.swizzle, nullptr, nullptr, &src, -1, 0.0f);
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(crash_site(run.err).rfind(crash_site(r.header), 0), 0u) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    }
}

TEST(TextureBuild, PrintsItsSizeOnce)
{
    captured_run run = capture_run([] {
        test_arena a, tmp;
        bitmap src;
        // The 256x256 source goes into tmp, so a holds only the textures.
        make_quadrants(src, &tmp.arena, 256, 256);
        n3d_texture t;
        // Format 1 is built swizzled with mips, then again without mips, in one run, so the output
        // shows how many size lines each build prints.
        n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 1, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
        // Each levels line follows its build's size line, so output with more than one size line
        // per build would not match the expected text.
        printf("levels %d\n", chain_levels(t));
        n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 1, 1, 0, 0, 2, &src, nullptr, -1, 0.0f);
        printf("levels %d\n", chain_levels(t));
    });
    ASSERT_EQ(run.status, 0) << run.err;
    // 7 x 7 levels; a 2^u x 2^v swizzled 8-bit level ends at index(2^u - 1, 2^v - 1) + 1.
    long total = 0;
    // This sums all 7 x 7 level sizes, u and v each running from 8 down to 2.
    for (int u = 8; u >= 2; u--)
        for (int v = 8; v >= 2; v--)
            total += n3d_swizzle_size_8bpp((1u << u) - 1, (1u << v) - 1);
    char line[160];
    // The expected first lines are built with the same %.2f of total / 1 MiB as the printed line.
    snprintf(line, sizeof line, "bitmap wh: 256 256 => texture (mips: 1) total bytes: %ld => %.2f mb\nlevels 49\n",
             total, total / 1024.0 / 1024.0);
    EXPECT_EQ(run.out.substr(0, strlen(line)), line);
    // A single 256x256 8-bit level is 65536 bytes, and 65536 / 1048576 = 0.0625, printed as 0.06.
    EXPECT_NE(run.out.find("bitmap wh: 256 256 => texture (mips: 0) total bytes: 65536 => 0.06 mb\nlevels 1\n"),
              std::string::npos)
        << run.out;
}

// ---- palette, shade tables, reverse palette ---------------------------------

// The sRGB byte whose 5-bit code (truncated) is c, away from the code's edges.
uint8_t byte_for_code(int c) { return c == 31 ? 255 : static_cast<uint8_t>(std::lround((c + 0.5) * 255.0 / 31.0)); }

TEST(TexturePalette, MostFrequentFirstTiesToTheLowerKey)
{
    test_arena a, tmp;
    std::mt19937 rng(17);
    // 301 distinct opaque colours: one of 848 pixels, 200 of 5 pixels and 100
    // of 2 pixels, 2048 pixels in all, in shuffled places. The last 55 entries
    // must be the 55 lowest keys of the 2-pixel colours.
    std::vector<uint16_t> keys;
    std::map<uint16_t, int> seen;
    while (keys.size() < 301) {
        // Each key has the top (opaque) bit and 15 random colour bits; the map drops repeats, so
        // exactly 301 distinct keys are kept.
        uint16_t k = static_cast<uint16_t>(0x8000u | (rng() & 0x7FFFu));
        if (seen.emplace(k, 0).second)
            keys.push_back(k);
    }
    std::vector<uint16_t> pixels;
    for (int i = 0; i < 301; i++) {
        // 848 + 200 x 5 + 100 x 2 = 2048. Entry 0 is the 848-pixel colour, entries 1 to 200 are
        // the 5-pixel colours, and entries 201 to 255 are 55 of the 100 two-pixel colours.
        int freq = i == 0 ? 848 : (i <= 200 ? 5 : 2);
        seen[keys[i]] = freq;
        pixels.insert(pixels.end(), freq, keys[i]);
    }
    ASSERT_EQ(pixels.size(), 2048u);
    // Shuffling the places means order of appearance cannot settle ties; only the key can.
    std::shuffle(pixels.begin(), pixels.end(), rng);
    bitmap src;
    bitmap_init(&src, &a.arena, 64, 32, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    for (uint32_t i = 0; i < 2048; i++) {
        uint16_t k = pixels[i];
        // Each 5-bit field passes through byte_for_code, so quantising the pixel should give back
        // its key exactly.
        set_px(src, i % 64, i / 64,
               {byte_for_code(k >> 10 & 31), byte_for_code(k >> 5 & 31), byte_for_code(k & 31), 255});
    }
    std::vector<std::pair<int, uint16_t>> expect;  // (-freq, key) sorts the rule
    for (auto& kv : seen)
        expect.push_back({-kv.second, kv.first});
    // Ascending order of (-freq, key) puts the most frequent first and, among equal counts, the
    // lower key first.
    std::sort(expect.begin(), expect.end());

    uint16_t pal[256];
    // The temporary arena must be back at zero after the palette is built.
    n3d_texture_build_palette_asrgb1555(pal, 256, &tmp.arena, &src);
    EXPECT_EQ(tmp.arena.sp, 0u);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pal[i], expect[i].second) << "entry " << i;
}

TEST(TexturePalette, OneColourAndTransparentPixels)
{
    test_arena a, tmp;
    bitmap src;
    bitmap_init(&src, &a.arena, 4, 4, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    for (uint32_t i = 0; i < 16; i++)
        set_px(src, i % 4, i / 4, {byte_for_code(20), byte_for_code(3), byte_for_code(31), 255});
    uint16_t pal[256];
    // 0xAA filler makes any entry the builder leaves unwritten show up as a mismatch.
    memset(pal, 0xAA, sizeof pal);
    n3d_texture_build_palette_asrgb1555(pal, 256, &tmp.arena, &src);
    EXPECT_EQ(pal[0], 0x8000 | 20 << 10 | 3 << 5 | 31);
    // With one colour, every remaining entry is expected to be 0x0000, not left over.
    for (int i = 1; i < 256; i++)
        ASSERT_EQ(pal[i], 0x0000) << i;
    // Entries 1 to 254 are 0x0000, whose colour is black: colours nearer
    // black than the one colour map to entry 1, the rest to entry 0.
    uint8_t reverse[N3D_REVERSE_PALETTE_SIZE];
    // The reverse palette maps each of the N3D_REVERSE_PALETTE_SIZE colour codes to a palette
    // entry.
    n3d_build_reverse_palette_argb1555(reverse, &tmp.arena, pal, 256);
    EXPECT_EQ(reverse[(20 << 10 | 3 << 5 | 31)], 0);
    // Black picks entry 1, the lowest of the equal 0x0000 entries; values above 1 are ruled out
    // for every colour.
    EXPECT_EQ(reverse[0], 1);
    for (int i = 0; i < N3D_REVERSE_PALETTE_SIZE; i++)
        ASSERT_LE(reverse[i], 1) << i;
    // A black image: entry 0 is black itself and wins every tie with the zeros.
    for (uint32_t i = 0; i < 16; i++)
        set_px(src, i % 4, i / 4, {0, 0, 0, 255});
    n3d_texture_build_palette_asrgb1555(pal, 256, &tmp.arena, &src);
    // Opaque black encodes as 0x8000, only the alpha bit, so every colour ties between entry 0 and
    // the zero entries, and entry 0 wins.
    EXPECT_EQ(pal[0], 0x8000);
    n3d_build_reverse_palette_argb1555(reverse, &tmp.arena, pal, 256);
    for (int i = 0; i < N3D_REVERSE_PALETTE_SIZE; i++)
        ASSERT_EQ(reverse[i], 0) << i;

    // Partly transparent pixels: the premultiplied colour, alpha bit clear.
    for (uint32_t i = 0; i < 16; i++)
        set_px(src, i % 4, i / 4, i < 10 ? rgba{255, 255, 255, 128} : rgba{255, 255, 255, 255});
    n3d_texture_build_palette_asrgb1555(pal, 256, &tmp.arena, &src);
    EXPECT_EQ(pal[0] & 0x8000, 0) << "the 10 half-transparent pixels come first";
    // The expected red field is the premultiplied linear value 128/255 (0.50196) put through
    // n3d_linear_to_srgb, times 31 and truncated.
    EXPECT_EQ(pal[0] >> 10 & 31, static_cast<int>(31 * n3d_linear_to_srgb(0.50196f)));
    // The six opaque white pixels give 0xFFFF as the second entry.
    EXPECT_EQ(pal[1], 0xFFFF);
}

TEST(TexturePalette, ReversePaletteNearestOfTheFirst255)
{
    test_arena tmp;
    std::mt19937 rng(23);
    uint16_t pal[256];
    // All 256 entries are opaque random colours from a fixed seed.
    for (int i = 0; i < 256; i++)
        pal[i] = static_cast<uint16_t>(0x8000u | (rng() & 0x7FFFu));
    pal[9] = pal[5];        // duplicates: the lower entry wins
    pal[255] = 0xFFFF;      // white only at 255, which the search leaves out
    pal[3] = 0xFFFF & ~1u;  // nearly white
    uint8_t reverse[N3D_REVERSE_PALETTE_SIZE];
    n3d_build_reverse_palette_argb1555(reverse, &tmp.arena, pal, 256);
    EXPECT_EQ(tmp.arena.sp, 0u);
    // Pure white exists only at entry 255, which the search excludes, so white must fall to entry
    // 3, which differs only in blue's lowest bit.
    EXPECT_EQ(reverse[0x7FFF], 3);
    EXPECT_EQ(reverse[pal[5] & 0x7FFF], 5);
    // No colour may map to 255, the entry the search excludes.
    for (int i = 0; i < N3D_REVERSE_PALETTE_SIZE; i++)
        ASSERT_NE(reverse[i], 255);

    vec4 lin[256];
    for (int i = 0; i < 256; i++)
        n3d_argb1555_to_linear_pma(lin[i], pal[i]);
    auto dist = [&](const vec4 c, int k) {
        float d = 0;
        // Only the three colour channels count; alpha is not part of the distance.
        for (int j = 0; j < 3; j++)
            d += (c[j] - lin[k][j]) * (c[j] - lin[k][j]);
        return d;
    };
    // Every seventh colour code is checked, each forced opaque with 0x8000.
    for (int colour = 0; colour < N3D_REVERSE_PALETTE_SIZE; colour += 7) {
        vec4 c;
        n3d_argb1555_to_linear_pma(c, static_cast<uint16_t>(0x8000 | colour));
        int got = reverse[colour];
        // A brute-force check over entries 0 to 254: the chosen entry is never farther than any
        // other and is strictly nearer than every lower entry, which is the lower-entry-wins tie
        // rule.
        for (int k = 0; k < 255; k++) {
            ASSERT_LE(dist(c, got), dist(c, k)) << colour << " entry " << k;
            if (k < got) {
                ASSERT_LT(dist(c, got), dist(c, k)) << "a lower entry at the same distance wins";
            }
        }
    }
}

TEST(TextureShadeTable, Argb1555ShadesAtTheEnds)
{
    test_arena tmp;
    // The entries are opaque white, an opaque mid colour, 0x7FFF (alpha bit clear) and opaque
    // black.
    const uint16_t pal[4] = {0xFFFF, 0x8000 | 16 << 10 | 8 << 5 | 31, 0x7FFF, 0x8000};
    uint16_t table[4 * 32];
    n3d_texture_build_shade_table_argb1555(table, 32, 4, pal, &tmp.arena);
    for (int c = 0; c < 4; c++) {
        SCOPED_TRACE(c);
        // Shade 31 keeps an opaque entry unchanged; an entry without the alpha bit becomes 0.
        EXPECT_EQ(table[c * 32 + 31], pal[c] & 0x8000 ? pal[c] : 0) << "shade 31 is the colour itself";
        vec4 l, expect;
        n3d_argb1555_to_linear_pma(l, pal[c]);
        for (int j = 0; j < 3; j++)
            expect[j] = l[j] / 32.0f;
        expect[3] = l[3];
        EXPECT_EQ(table[c * 32], n3d_argb1555_from_linear_pma(expect)) << "shade 0 is 1/32 of it";
    }
    EXPECT_NE(table[0], 0x8000) << "shade 0 of white is not black";
    for (int s = 0; s < 32; s++)
        EXPECT_EQ(table[2 * 32 + s], 0x0000) << "a transparent entry is 0 in every shade";
    // In white's shades the blue field must never fall as the shade rises.
    for (int s = 1; s < 32; s++)
        EXPECT_GE(table[s] & 0x1F, table[s - 1] & 0x1F) << "brightness grows with the shade";
}

TEST(TextureShadeTable, Index8AgainstTheDisplayClut)
{
    test_arena a, tmp;
    palette clut = make_clut(&a.arena);
    uint8_t table[256 * 32];
    // 0xAA marks any byte the builder does not write.
    memset(table, 0xAA, sizeof table);
    n3d_texture_build_shade_table_index8(table, 32, 256, &tmp.arena, &clut);
    EXPECT_EQ(tmp.arena.sp, 0u);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(table[(16 + k) * 32 + 31], 16 + k) << "full brightness is the entry itself";
    EXPECT_EQ(table[16 * 32 + 0], 16) << "black stays black";
    EXPECT_EQ(table[20 * 32 + 0], 22) << "white at 1/32 (linear 0.031) is nearest the sRGB 64 grey (0.051)";
    EXPECT_EQ(table[20 * 32 + 15], 23) << "white at half linear light is nearest the sRGB 192 grey (0.527)";
    // Colour 0 lies outside the CLUT's indices 16 to 23, so its row is left as filled.
    EXPECT_EQ(table[0], 0xAA) << "entries outside the CLUT are not written";

    struct row {
        int colors_count;
        const char* msg;
    } rows[] = {{257, "max colors count is 256 (can't use more in an 8bpp trexture...)\n"},
                {23, "palette uses 24 colors but max is 23!\n"}};
    for (const row& r : rows) {
        captured_run run =
            capture_run([&] { n3d_texture_build_shade_table_index8(table, 32, r.colors_count, &tmp.arena, &clut); });
        // Each bad count ends the run with status 1 and the matching message.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.msg), std::string::npos) << run.err;
    }
}

TEST(TextureShadeTable, IndexedBlocksStartZeroed)
{
    test_arena a, tmp;
    // Filling a's whole block with 0xAA means any byte of the texture the builder does not write
    // stays 0xAA.
    memset(a.block.data(), 0xAA, a.block.size());
    palette clut = make_clut(&tmp.arena);
    bitmap src;
    make_quadrants(src, &tmp.arena, 8, 8);
    n3d_texture t;
    // The texture is format 3, swizzled, with mips, against the CLUT; the source and CLUT live in
    // tmp so only the texture lands in a.
    n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 3, 1, 1, 0, 2, &src, &clut, -1, 0.0f);
    const uint8_t* pal = static_cast<const uint8_t*>(t.palette);
    const uint8_t* shades = static_cast<const uint8_t*>(t.shade_table);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pal[i], 0) << "palette byte " << i;
    for (int c = 0; c < 256; c++)
        for (int s = 0; s < 32; s++)
            if (c < 16 || c >= 24) {
                ASSERT_EQ(shades[c * 32 + s], 0) << "colour " << c << " shade " << s;
            }
}

// ---- alpha keys ---------------------------------------------------------------

TEST(TextureAlpha, CountingDoesNotTouchTheBitmap)
{
    test_arena a;
    bitmap b;
    bitmap_init(&b, &a.arena, 4, 1, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB | BITMAP_FLAG_PMA);
    // Colour above alpha: a decode and re-encode would rewrite these bytes.
    set_px(b, 0, 0, {200, 100, 0, 100});
    set_px(b, 1, 0, {10, 10, 10, 0});
    set_px(b, 2, 0, {255, 255, 255, 255});
    set_px(b, 3, 0, {30, 20, 10, 127});
    std::vector<uint8_t> before(b.data, b.data + 16);
    struct row {
        float threshold;
        int count;
    } rows[] = {{0.0f, 0}, {0.001f, 1}, {0.4f, 2}, {0.5f, 3}, {1.0f, 3}, {1.01f, 4}};
    for (const row& r : rows)
        EXPECT_EQ(n3d_convert_count_alpha_keys(&b, r.threshold), r.count) << r.threshold;
    // The counting pass must leave all 16 bytes exactly as they were.
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 16), before);
}

TEST(TextureAlpha, ScaleKeepsThePremultipliedColour)
{
    test_arena a;
    bitmap b;
    // Without the PMA flag, the colour bytes are straight (not premultiplied).
    bitmap_init(&b, &a.arena, 2, 1, BITMAP_FLAG_RGBA);
    set_px(b, 0, 0, {100, 50, 0, 200});
    set_px(b, 1, 0, {200, 50, 0, 200});
    // Alpha 200 becomes 100; to keep colour times alpha the same, 100 becomes 200 and 50 becomes
    // 100, while 200 would become 400 and is clamped.
    n3d_convert_scale_alpha(&b, 0.5f);
    EXPECT_EQ(get_px(b, 0, 0), (rgba{200, 100, 0, 100})) << "straight colour grows by 1/c";
    EXPECT_EQ(get_px(b, 1, 0), (rgba{255, 100, 0, 100})) << "limited to 255";
}

TEST(TextureAlpha, KeyedTexelsAndTheSourceBitmap)
{
    test_arena a, tmp;
    palette clut = make_clut(&a.arena);
    bitmap src;
    bitmap_init(&src, &a.arena, 16, 16, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB | BITMAP_FLAG_PMA);
    // Left half transparent with colour above alpha, right half opaque red.
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++)
            set_px(src, x, y, x < 8 ? rgba{200, 100, 0, 20} : RED);
    // A snapshot of every source byte, so any write to the source shows up after each build.
    std::vector<uint8_t> before(src.data, src.data + src.row_bytes * src.height);
    for (int format : {1, 3}) {
        SCOPED_TRACE(format);
        n3d_texture t;
        // The alpha key is 7 with threshold 0.5; the left half's alpha 20 (about 0.078) is below
        // it, and the right half's 255 is not.
        n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, format, 0, 1, 0, 2, &src, &clut, 7, 0.5f);
        EXPECT_EQ(std::vector<uint8_t>(src.data, src.data + before.size()), before) << "the source is unchanged";
        for (int level = 0; level < 3; level++) {
            uint32_t w = 16u >> level;
            // Square levels (0,0), (1,1) and (2,2) are 16, 8 and 4 wide; unswizzled, so texels are
            // read row-major.
            const uint8_t* texels = t.mips[N3D_MIP_INDEX(level, level)];
            for (uint32_t y = 0; y < w; y++) {
                for (uint32_t x = 0; x < w; x++) {
                    uint8_t texel = texels[y * w + x];
                    // The boundary stays at w / 2 at every level, so keying must follow the halves
                    // down to 4x4.
                    if (x < w / 2)
                        ASSERT_EQ(texel, 7) << "keyed, level " << level;
                    else
                        ASSERT_NE(texel, 7) << "not keyed, level " << level;
                }
            }
        }
    }
}

TEST(TextureAlpha, ZeroThresholdKeysNothingAndFitsInOneRound)
{
    captured_run run = capture_run([] {
        test_arena a, tmp;
        bitmap src;
        bitmap_init(&src, &a.arena, 8, 8, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
        for (uint32_t i = 0; i < 64; i++)
            set_px(src, i % 8, i / 8, i % 3 ? rgba{255, 255, 255, 0} : RED);
        n3d_texture t;
        // Key 5 with threshold 0: no alpha is strictly below 0, so no texel may be keyed.
        n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 1, 0, 1, 0, 2, &src, nullptr, 5, 0.0f);
        int keyed = 0;
        for (int ud = 0; ud <= 1; ud++)
            for (int vd = 0; vd <= 1; vd++)
                for (uint32_t i = 0; i < (64u >> (ud + vd)); i++)
                    keyed += t.mips[N3D_MIP_INDEX(ud, vd)][i] == 5;
        printf("keyed %d\n", keyed);
    });
    ASSERT_EQ(run.status, 0) << run.err;
    // No "iter[" line may appear in the output.
    EXPECT_EQ(run.out.find("iter["), std::string::npos) << "every level stops in its first round";
    EXPECT_NE(run.out.find("keyed 0\n"), std::string::npos) << run.out;
}

TEST(TextureAlpha, Argb1555TexturesAreOpaque)
{
    test_arena a, tmp;
    bitmap src;
    bitmap_init(&src, &a.arena, 8, 8, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    for (uint32_t i = 0; i < 64; i++)
        set_px(src, i % 8, i / 8, {255, 255, 255, static_cast<uint8_t>(i * 4)});
    n3d_texture t;
    // Format 2, swizzled, with mips, with alpha key 0 and threshold 0.5; every texel still must
    // have its top bit set.
    n3d_make_texture_from_bitmap(&t, &a.arena, &tmp.arena, 2, 1, 1, 0, 2, &src, nullptr, 0, 0.5f);
    for (int ud = 0; ud <= 1; ud++) {
        for (int vd = 0; vd <= 1; vd++) {
            const uint8_t* level = t.mips[N3D_MIP_INDEX(ud, vd)];
            for (uint32_t v = 0; v < (8u >> vd); v++) {
                for (uint32_t u = 0; u < (8u >> ud); u++) {
                    uint16_t texel;
                    // n3d_swizzle_offset_16bpp gives the byte offset of (u, v) in a swizzled
                    // 16-bit level.
                    memcpy(&texel, level + n3d_swizzle_offset_16bpp(u, v), 2);
                    ASSERT_TRUE(texel & 0x8000) << u << "," << v;
                }
            }
        }
    }
    uint16_t transparent;
    // The first two bytes of level 0 are expected to be texel (0,0), whose alpha is 0.
    memcpy(&transparent, t.mips[0], 2);
    EXPECT_EQ(transparent, 0x8000) << "alpha 0: the premultiplied colour is black";
}

// ---- validation and comparison -------------------------------------------------

TEST(TextureCheck, Validate)
{
    struct row {
        int format, w_log2, h_log2, result;
    } rows[] = {{1, 8, 8, 0}, {2, 2, 8, 0}, {2, 9, 8, 1}, {1, 8, 9, 1}, {3, 4, 4, 1}, {4, 4, 4, 1}, {0, 4, 4, 1}};
    for (const row& r : rows) {
        n3d_texture t = {};
        t.format = r.format, t.w_log2 = r.w_log2, t.h_log2 = r.h_log2;
        EXPECT_EQ(n3d_validate_texture(&t), r.result) << r.format << " " << r.w_log2 << "x" << r.h_log2;
    }
}

TEST(TextureCheck, DebugComparison)
{
    test_arena a, tmp;
    bitmap src;
    make_quadrants(src, &a.arena, 8, 8);
    n3d_texture x, y, z;
    // Two separate builds of one bitmap: format 1, swizzled, with mips.
    n3d_make_texture_from_bitmap(&x, &a.arena, &tmp.arena, 1, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
    n3d_make_texture_from_bitmap(&y, &a.arena, &tmp.arena, 1, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
    EXPECT_EQ(n3d_textures_dbg_cmp(&x, &y), 1) << "two builds of one bitmap agree";
    // A flipped texel bit and a flipped palette bit still compare as 1 (equal).
    y.mips[0][0] ^= 1;
    static_cast<uint16_t*>(y.palette)[0] ^= 1;
    EXPECT_EQ(n3d_textures_dbg_cmp(&x, &y), 1) << "levels and palettes are not compared";

    struct change {
        void (*apply)(n3d_texture*);
        const char* why;
    } changes[] = {
        {[](n3d_texture* t) { t->format = 3; }, "format"},
        {[](n3d_texture* t) { t->not_swizzled = 1; }, "not_swizzled"},
        {[](n3d_texture* t) { t->w_log2 = 4; }, "w_log2"},
        {[](n3d_texture* t) { t->h_log2 = 2; }, "h_log2"},
        {[](n3d_texture* t) { t->colors_count = 255; }, "colors_count"},
        {[](n3d_texture* t) { t->shades_per_color = 16; }, "shades_per_color"},
        {[](n3d_texture* t) { static_cast<uint16_t*>(t->shade_table)[256 * 32 - 1] ^= 0x100; }, "last shade entry"},
        {[](n3d_texture* t) { t->shade_table = nullptr; }, "one shade table missing"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.why);
        // Each change starts from a fresh build, so only one field differs from x.
        n3d_make_texture_from_bitmap(&z, &a.arena, &tmp.arena, 1, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
        c.apply(&z);
        // Both argument orders must report a difference.
        EXPECT_EQ(n3d_textures_dbg_cmp(&x, &z), 0);
        EXPECT_EQ(n3d_textures_dbg_cmp(&z, &x), 0);
    }
    n3d_texture p = x, q = x;
    // Two indexed textures with no shade tables compare as 0.
    p.shade_table = q.shade_table = nullptr;
    EXPECT_EQ(n3d_textures_dbg_cmp(&p, &q), 0) << "indexed without shade tables";
    n3d_make_texture_from_bitmap(&p, &a.arena, &tmp.arena, 2, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
    n3d_make_texture_from_bitmap(&q, &a.arena, &tmp.arena, 2, 1, 1, 0, 2, &src, nullptr, -1, 0.0f);
    // Format 2 textures have no shade tables yet compare as 1.
    EXPECT_EQ(n3d_textures_dbg_cmp(&p, &q), 1) << "ARGB1555 without shade tables";
}

// ---- the benchmark's textures ---------------------------------------------------

TEST(TextureBuild, BenchmarkTexturesAndTheirTime)
{
    test_arena a, tmp;
    bitmap flare;
    bitmap_init(&flare, &a.arena, 256, 256, BITMAP_FLAG_RGBA | BITMAP_FLAG_SRGB);
    const float white[4] = {1, 1, 1, 1};
    // bitmap_flare is expected to return 0 and fill the 256x256 source.
    ASSERT_EQ(bitmap_flare(&flare, white), 0);
    n3d_texture t1, t2;
    auto start = std::chrono::steady_clock::now();
    // Format 1, then format 2, both swizzled with mips, alpha key 0 and threshold 0; the fifth
    // argument is 3 here where the other builds pass 2.
    n3d_make_texture_from_bitmap(&t1, &a.arena, &tmp.arena, 1, 1, 1, 0, 3, &flare, nullptr, 0, 0.0f);
    auto mid = std::chrono::steady_clock::now();
    // Resetting tmp between builds gives the format 2 build the same empty scratch arena.
    memarena_reset(&tmp.arena);
    n3d_make_texture_from_bitmap(&t2, &a.arena, &tmp.arena, 2, 1, 1, 0, 3, &flare, nullptr, 0, 0.0f);
    auto end = std::chrono::steady_clock::now();
    // The timings are only printed; nothing asserts on them.
    printf("[ timing ] benchmark textures: format 1 (palette, shades, reverse palette) %.1f ms, format 2 %.1f ms\n",
           std::chrono::duration<double, std::milli>(mid - start).count(),
           std::chrono::duration<double, std::milli>(end - mid).count());
    // 256 down to 4 is 7 sizes per axis, so 7 x 7 = 49 levels.
    EXPECT_EQ(chain_levels(t1), 49);
    EXPECT_EQ(chain_levels(t2), 49);
    // The flare's centre is opaque white, its corners transparent (black).
    const uint16_t* shades = static_cast<const uint16_t*>(t1.shade_table);
    // The centre texel's palette index selects its shade row, and shade 31 must be opaque white.
    EXPECT_EQ(shades[t1.mips[0][n3d_swizzle_index_8bpp(128, 128)] * 32 + 31], 0xFFFF);
    // Only the colour bits are checked at the transparent corner, masked with 0x7FFF.
    EXPECT_EQ(shades[t1.mips[0][n3d_swizzle_index_8bpp(0, 0)] * 32 + 31] & 0x7FFF, 0);
    uint16_t centre;
    // For format 2, the centre texel is read directly at its swizzled byte offset.
    memcpy(&centre, t2.mips[0] + n3d_swizzle_offset_16bpp(128, 128), 2);
    EXPECT_EQ(centre, 0xFFFF);
}

}  // namespace
