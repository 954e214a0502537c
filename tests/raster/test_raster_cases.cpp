// The rasterizers' edge cases as tables on a small fixture: vertex order and
// ties, the edge walk, span splits, the depth-ratio rejection, texture
// coordinates at 0 and 1, index8 against ARGB1555, the v gain, coverage and
// depth, shading, the phong index, the per-triangle mip level, and the mended
// faults (slivers, reads outside a level or the phong table, wide depth buffers).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "raster/n3d_rasterizers.h"
#include "raster/n3d_tri_ex.h"
#include "support/capture.h"
#include "support/raster_fixture.h"

namespace {

// Vertex rows: x, y, 1/w, u, v, pu, pv.
raster_tri tri3(std::initializer_list<std::initializer_list<float>> rows)
{
    float p[3][7] = {};
    int i = 0;
    for (auto& r : rows) {
        int k = 0;
        for (float f : r)
            p[i][k++] = f;
        if (k < 3)
            p[i][2] = 1.0f;
        i++;
    }
    return raster_tri_make(p);
}

raster_tri rotated(const raster_tri& src, int by)
{
    float p[3][7];
    for (int i = 0; i < 3; i++) {
        const float* v = src.v[(i + by) % 3];
        float iw = v[2];
        float q[7] = {v[0], v[1], iw, v[3] / iw, v[4] / iw, v[5] / iw, v[6] / iw};
        memcpy(p[i], q, sizeof q);
    }
    return raster_tri_make(p);
}

std::vector<int> drawn_set(raster_fixture& f)
{
    std::vector<int> d;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (f.px(x, y) & 0x8000)
                d.push_back(y * 320 + x);
    return d;
}

TEST(RasterCases, ExactTiesFollowTheFillRuleInEveryVertexOrder)
{
    auto f = std::make_unique<raster_fixture>();
    struct {
        const char* what;
        raster_tri t;
    } cases[] = {
        {"corner", tri3({{10, 10}, {10, 14}, {14, 10}})},
        {"square's other half", tri3({{14, 10}, {10, 14}, {14, 14}})},
        {"flat top, equal y", tri3({{20, 5}, {25, 15}, {30, 5}})},
        {"flat bottom", tri3({{40, 5}, {35, 15}, {50, 15}})},
        {"tall sliver", tri3({{60, 0}, {60, 30}, {61, 0}})},
        {"half-pixel vertices", tri3({{70.5f, 3.5f}, {66.5f, 9.5f}, {77.5f, 12.5f}})},
    };
    for (auto& c : cases) {
        for (int flags : {80, 190, 1214, 336}) {
            std::vector<int> first;
            for (int rot = 0; rot < 3; rot++) {
                f->clear();
                f->draw(flags, rotated(c.t, rot));
                std::vector<int> d = drawn_set(*f);
                // The reference form of the rule, sample by sample.
                std::vector<int> ref;
                const raster_tri& t = c.t;
                for (int y = 0; y < 200; y++)
                    for (int x = 0; x < 320; x++)
                        if (n3d_is_inside_triangle_convention_topleft(x, y, t.v[0][0], t.v[0][1], t.v[1][0], t.v[1][1],
                                                                      t.v[2][0], t.v[2][1]))
                            ref.push_back(y * 320 + x);
                EXPECT_EQ(d, ref) << c.what << " variant " << flags << " rotation " << rot;
            }
        }
    }
    // The two halves of the square share their diagonal without overlap.
    f->clear();
    f->draw(80, cases[0].t);
    f->draw(81, cases[1].t);  // reads coverage: a pixel of the first stays
    int n = 0;
    for (int y = 10; y < 14; y++)
        for (int x = 10; x < 14; x++)
            n += f->cov(x, y);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(f->cov(14, 12), 0);
    EXPECT_EQ(f->cov(12, 14), 0);
}

// Two triangles of a mesh that share a vertex 1/512 to 1/256 pixel below a
// whole row: that row is the first of a part of each, above the start of the
// edges leaving the vertex, and those edges start it at the vertex's x
// rounded up, whatever their slope. Across both triangles each pixel of
// [x0, x1) in the row is drawn once and no other one there, and no pixel
// anywhere is drawn twice.
// First: a short edge (to a vertex 0.08 pixel lower) and a long one leave
// (103.0117, 60.0027), both starting part 0's one row, beside a sliver whose
// parts both begin on row 60 (103 was drawn by both). Second: a flat strip
// under a triangle whose part 1 would begin on row 72; the strip's short
// edges leave (55.0117, 72.0020) and (89.2332, 72.0030) (89 was drawn by
// neither, 55 by the strip).
TEST(RasterCases, SharedVertexJustBelowARowStartsItsEdgesInOneColumn)
{
    struct pair_case {
        float a[3][2], b[3][2];
        int row, x0, x1;
    };
    const pair_case cases[] = {
        {{{103.011719f, 60.0027084f}, {101.169388f, 60.0791931f}, {31.3413181f, 80.0035858f}},
         {{103.011719f, 60.0027084f}, {102.827133f, 60.0034103f}, {48.0132103f, 60.3511353f}},
         60,
         103,
         104},
        {{{90.0117188f, 62.6774483f}, {55.0117188f, 72.001976f}, {89.2332306f, 72.0030136f}},
         {{55.0117188f, 72.001976f}, {85.0039062f, 72.0040131f}, {89.2332306f, 72.0030136f}},
         72,
         56,
         90},
    };
    auto f = std::make_unique<raster_fixture>();
    const int saved = cpu_level();
    for (const pair_case& c : cases) {
        raster_tri t[2];
        for (int k = 0; k < 2; k++) {
            float p[3][7];
            for (int i = 0; i < 3; i++) {
                const float* xy = k ? c.b[i] : c.a[i];
                const float row[7] = {xy[0], xy[1], 0.6f + 0.1f * i, 0.2f + 0.3f * i, 0.7f - 0.2f * i, 0.1f, -0.2f};
                memcpy(p[i], row, sizeof row);
            }
            t[k] = raster_tri_make(p);
            ASSERT_GT(t[k].twice_area, 0.0f) << "row " << c.row << ", triangle " << k;
        }
        for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
            if (level > saved)
                break;
            cpu_level_set(level);
            for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                std::vector<int> drawn(320 * 200, 0);
                for (const raster_tri& tk : t) {
                    f->clear();
                    ASSERT_EQ(f->draw(var.flags, tk), 1);
                    for (int i : drawn_set(*f))
                        drawn[i]++;
                }
                const std::string where = "row " + std::to_string(c.row) + ", variant " + std::to_string(var.flags) +
                                          ", path " + cpu_level_name(level);
                for (int x = 0; x < 320; x++)
                    EXPECT_EQ(drawn[c.row * 320 + x], x >= c.x0 && x < c.x1) << where << ": column " << x;
                int twice = 0, first = -1;
                for (int i = 0; i < 320 * 200; i++)
                    if (drawn[i] > 1 && twice++ == 0)
                        first = i;
                EXPECT_EQ(twice, 0) << where << ": drawn twice, the first (" << first % 320 << ", " << first / 320
                                    << ")";
            }
        }
    }
    cpu_level_set(saved);
}

TEST(RasterCases, EdgeWalkFirstColumns)
{
    auto f = std::make_unique<raster_fixture>();
    struct {
        raster_tri t;
        int row0;
        std::vector<int> first;  // left edges: first pixel drawn
        std::vector<int> end;    // right edges: first pixel not drawn (-1: not checked)
    } cases[] = {
        {tri3({{2, 0.5f}, {0, 4.5f}, {10, 4.5f}}), 1, {2, 2, 1, 1}, {-1, -1, -1, -1}},
        {tri3({{0, 0}, {4, 4}, {8, 0}}), 0, {0, 1, 2, 3}, {-1, -1, -1, -1}},
        {tri3({{4, 0}, {0, 4}, {8, 4}}), 1, {-1, -1, -1}, {5, 6, 7}},
    };
    for (auto& c : cases) {
        f->clear();
        f->draw(80, c.t);
        for (size_t i = 0; i < c.first.size(); i++) {
            int y = c.row0 + (int)i, x0 = -1, x1 = -1;
            for (int x = 0; x < 320; x++)
                if (f->cov(x, y)) {
                    if (x0 < 0)
                        x0 = x;
                    x1 = x + 1;
                }
            if (c.first[i] >= 0) {
                EXPECT_EQ(x0, c.first[i]) << "row " << y;
            }
            if (c.end[i] >= 0) {
                EXPECT_EQ(x1, c.end[i]) << "row " << y;
            }
        }
    }
}

// Row y of the triangle (0,0) (0,22) (22,0) holds the 22 - y pixels [0, 22 - y);
// u grows 64 texels a pixel. Spans wrap at 256 texels, single pixels clamp at
// 255, so the last pixels of a row show which path drew them.
TEST(RasterCases, RowsSplitIntoSpansAndSinglePixels)
{
    auto f = std::make_unique<raster_fixture>();
    const float ue = 64.0f * 22.0f / 255.0f;
    raster_tri t = tri3({{0, 0, 1, 0, 0}, {0, 22, 1, 0, 0}, {22, 0, 1, ue, 0}});
    f->clear();
    f->draw(336, t, &f->texuv);
    // Pixels drawn in spans for rows of 1..21 pixels.
    const int span_pixels[22] = {0, 0, 0, 0, 0, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 16, 16, 18, 18, 20};
    for (int n = 1; n <= 21; n++) {
        int y = 22 - n;
        for (int i = 0; i < n; i++) {
            int expect = i < span_pixels[n] ? (64 * i) & 255 : std::min(64 * i, 255);
            EXPECT_EQ(f->px(i, y) & 255, expect) << "row of " << n << " pixel " << i;
        }
        EXPECT_EQ(f->cov(n, y), 0);
    }
}

TEST(RasterCases, DepthRatioRejection)
{
    auto f = std::make_unique<raster_fixture>();
    struct {
        float iw_near, iw_far;
        int drawn;
    } cases[] = {{1.0f, 1.0f / 11.0f, 0}, {1.0f, 1.0f / 9.0f, 1}, {0.01f, 0.01f, 0}, {0.02f, 0.02f, 1}};
    for (auto& c : cases)
        for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
            const int flags = var.flags;
            raster_tri t =
                tri3({{10, 10, c.iw_near, 0.5f, 0.5f}, {10, 50, c.iw_far, 0.5f, 0.5f}, {50, 10, c.iw_far, 0.5f, 0.5f}});
            f->clear();
            int expect = flags == 336 ? 1 : c.drawn;
            EXPECT_EQ(f->draw(flags, t), expect) << flags << " " << c.iw_far;
            EXPECT_EQ(f->px(15, 15) >> 15, expect) << flags;
        }
}

TEST(RasterCases, TextureCoordinatesAtZeroAndOne)
{
    for (int wl : {8, 6}) {
        auto f = std::make_unique<raster_fixture>(wl, wl);
        const int top = (1 << wl) - 1;
        for (float c : {0.0f, 1.0f})
            for (int flags : {336, 80, 81}) {
                // The affine variant reads the parameters divided by w as they are.
                const bool affine = flags == 336;
                raster_tri t = tri3({{10, 10, affine ? 1.0f : 0.9f, c, c},
                                     {10, 60, affine ? 1.0f : 0.6f, c, c},
                                     {90, 10, affine ? 1.0f : 0.7f, c, c}});
                f->clear();
                f->draw(flags, t, &f->texuv);
                int expect = c == 0.0f ? 0 : top;
                for (int y = 11; y < 40; y += 3)
                    for (int x = 11; x < 40; x += 1) {
                        uint16_t p = f->px(x, y);
                        ASSERT_EQ(p & 255, expect) << wl << " " << flags << " " << x << "," << y;
                        ASSERT_EQ(p >> 8, expect) << wl << " " << flags << " " << x << "," << y;
                    }
            }
    }
}

TEST(RasterCases, Index8AndArgb1555OfTheSameImageDrawTheSame)
{
    auto f = std::make_unique<raster_fixture>();
    // The 16-bit texture whose texels are the palette entries of the index8 one.
    n3d_texture same = f->tex16;
    same.mips = memarena_push_array_zeroed<uint8_t*>(&f->mem.arena, 1024);
    uint32_t bytes = n3d_mipmap_size(2, 1, 8, 8);
    uint8_t* level = static_cast<uint8_t*>(memarena_push_align(&f->mem.arena, bytes, 32));
    for (uint32_t i = 0; i < 65536; i++) {
        uint16_t c = static_cast<const uint16_t*>(f->tex8.palette)[f->tex8.mips[0][i]];
        memcpy(level + 2 * i, &c, 2);
    }
    same.mips[0] = level;
    pcg32_random_t rng = PCG32_INITIALIZER;
    for (int n = 0; n < 40; n++) {
        raster_tri t;
        raster_stream_next(&rng, 2, &t);
        f->clear();
        f->draw(48, t);
        std::vector<uint16_t> a(static_cast<uint16_t*>(f->fc.fb->b), static_cast<uint16_t*>(f->fc.fb->b) + 64000);
        f->clear();
        f->draw(80, t, &same);
        std::vector<uint16_t> b(static_cast<uint16_t*>(f->fc.fb->b), static_cast<uint16_t*>(f->fc.fb->b) + 64000);
        ASSERT_EQ(a, b) << "triangle " << n;
    }
}

// Row 5 of a large triangle, u at 200 - x texels, v at 10 + 5/16 texels: with u
// falling v gains 1/16 texel a pixel inside a span and passes texel 11 after four.
TEST(RasterCases, VGainsInsideSpansWhileUFalls)
{
    auto f = std::make_unique<raster_fixture>();
    const float v = (10.0f + 5.0f / 16.0f) / 255.0f;
    for (bool falling : {true, false}) {
        float u0 = falling ? 200.0f / 255.0f : 20.0f / 255.0f, u1 = falling ? 100.0f / 255.0f : 120.0f / 255.0f;
        raster_tri t = tri3({{0, 0, 1, u0, v}, {0, 40, 1, u0, v}, {100, 0, 1, u1, v}});
        f->clear();
        f->draw(336, t, &f->texuv);
        const int gain[16] = {10, 10, 10, 10, 11, 11, 11, 11, 10, 10, 10, 10, 11, 11, 11, 11};
        for (int x = 0; x < 16; x++) {
            uint16_t p = f->px(x, 5);
            EXPECT_EQ(p & 255, falling ? 200 - x : 20 + x) << x;
            EXPECT_EQ(p >> 8, falling ? gain[x] : 10) << (falling ? "falling" : "rising") << " pixel " << x;
        }
    }
}

TEST(RasterCases, CoverageSpanMasks)
{
    struct {
        int x0, x1;
        uint32_t w[3];
    } cases[] = {
        {5, 69, {0x07FFFFFFu, 0xFFFFFFFFu, 0xF8000000u}},
        {32, 64, {0, 0xFFFFFFFFu, 0}},
        {3, 4, {0x10000000u, 0, 0}},
        {0, 32, {0xFFFFFFFFu, 0, 0}},
        {31, 33, {0x00000001u, 0x80000000u, 0}},
    };
    for (auto& c : cases) {
        uint32_t row[3] = {};
        n3d_tri::coverage_write_span(row, c.x0, c.x1);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(row[i], c.w[i]) << c.x0 << ".." << c.x1 << " word " << i;
    }
}

TEST(RasterCases, LazyDepthClearZeroesEachLineOnce)
{
    alignas(32) uint16_t zrow[64];
    std::fill_n(zrow, 64, uint16_t(0xFFFF));
    uint32_t mask = 0;
    n3d_tri::depth_lazy_clear(zrow, &mask, 20, 41);  // depths 20..40
    EXPECT_EQ(mask, 0x60000000u);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(zrow[i], (i >= 16 && i < 48) ? 0 : 0xFFFF) << i;
    std::fill_n(zrow, 64, uint16_t(0x1234));
    n3d_tri::depth_lazy_clear(zrow, &mask, 20, 41);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(zrow[i], 0x1234) << i;
}

TEST(RasterCases, CoverageReadKeepsEarlierPixels)
{
    auto f = std::make_unique<raster_fixture>();
    raster_tri t = tri3({{10, 10, 0.8f, 0.1f, 0.2f}, {20, 90, 0.7f, 0.9f, 0.3f}, {150, 30, 0.6f, 0.5f, 0.8f}});
    struct {
        int first, second;
    } cases[] = {{81, 81}, {51, 51}, {179, 179}, {50, 49}};
    for (auto& c : cases) {
        f->clear();
        f->draw(c.first, t);
        std::vector<int> d = drawn_set(*f);
        ASSERT_GT(d.size(), 1000u);
        std::fill_n(static_cast<uint16_t*>(f->fc.fb->b), 64000, uint16_t(0));
        f->draw(c.second, t);
        EXPECT_TRUE(drawn_set(*f).empty()) << c.first << " then " << c.second;
    }
}

TEST(RasterCases, EqualDepthDoesNotPass)
{
    auto f = std::make_unique<raster_fixture>();
    for (int flags : {190, 1214}) {
        raster_tri t = tri3({{10, 10, 0.8f, 0.1f, 0.2f}, {20, 90, 0.7f, 0.9f, 0.3f}, {150, 30, 0.6f, 0.5f, 0.8f}});
        raster_tri nearer =
            tri3({{10, 10, 0.81f, 0.1f, 0.2f}, {20, 90, 0.71f, 0.9f, 0.3f}, {150, 30, 0.61f, 0.5f, 0.8f}});
        f->clear();
        f->draw(flags, t);
        size_t n = drawn_set(*f).size();
        std::fill_n(static_cast<uint16_t*>(f->fc.fb->b), 64000, uint16_t(0));
        f->draw(flags, t);
        EXPECT_TRUE(drawn_set(*f).empty()) << flags;
        f->draw(flags, nearer);
        EXPECT_EQ(drawn_set(*f).size(), n) << flags;
    }
}

TEST(RasterCases, Argb1555ShadeMultiply)
{
    EXPECT_EQ(n3d_tri::shade_argb1555(0x1234, 0), 0x8000u);
    EXPECT_EQ(n3d_tri::shade_argb1555(0xFFFF, 31), 0xFBDEu);
    for (uint32_t c = 0; c < 0x8000; c += 37)
        for (uint32_t s = 0; s < 32; s++) {
            uint32_t r = ((c >> 10) & 31) * s >> 5, g = ((c >> 5) & 31) * s >> 5, b = (c & 31) * s >> 5;
            ASSERT_EQ(n3d_tri::shade_argb1555(c, s), 0x8000u | r << 10 | g << 5 | b) << c << " " << s;
        }
}

// With w = 1 and phong coordinates linear in screen space, the phong index at a
// pixel is 128 (pu^2 + pv^2) up to the fixed-point scale (the table's reciprocal
// of 480 and the truncated square lose about 1.2%). Two phong tables read the
// index's low and high five bits back through the shade table of the fixture.
// The cubic variant's unshifted 32-bit product holds indices below 128 only, so
// it gets the same triangle with its radius scaled down.
TEST(RasterCases, PhongIndexFollowsTheSquaredRadius)
{
    auto f = std::make_unique<raster_fixture>();
    std::vector<uint8_t> lo(N3D_PHONG_LUT_BYTES), hi(N3D_PHONG_LUT_BYTES);
    for (int i = -N3D_PHONG_LUT_PAD; i < N3D_PHONG_LUT_ENTRIES + N3D_PHONG_LUT_PAD; i++) {
        int k = i < 0 ? 0 : i;
        lo[i + N3D_PHONG_LUT_PAD] = static_cast<uint8_t>(k & 31);
        hi[i + N3D_PHONG_LUT_PAD] = static_cast<uint8_t>(k >> 5);
    }
    for (int flags : {178, 190, 1214, 176}) {
        const float k = flags == 1214 ? 0.7f : 1.0f;
        raster_tri t = tri3({{5, 3, 1, 0.1f, 0.1f, -0.9f * k, 0.2f * k},
                             {30, 190, 1, 0.2f, 0.2f, 0.3f * k, -0.8f * k},
                             {300, 60, 1, 0.3f, 0.3f, 0.85f * k, 0.75f * k}});
        std::vector<int> idx(64000, -1);
        for (int pass = 0; pass < 2; pass++) {
            f->phong_luts[0] = (pass ? hi : lo).data() + N3D_PHONG_LUT_PAD;
            f->clear();
            f->draw(flags, t);
            for (int i = 0; i < 64000; i++) {
                uint16_t p = static_cast<uint16_t*>(f->fc.fb->b)[i];
                if (p & 0x8000)
                    idx[i] = pass ? idx[i] + (((p >> 10) & 31) << 5) : ((p >> 10) & 31);
            }
        }
        f->phong_luts[0] = f->phong;
        int judged = 0;
        double worst = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                if (idx[y * 320 + x] < 0)
                    continue;
                double l[3];
                double x0 = t.v[0][0], y0 = t.v[0][1], x1 = t.v[1][0], y1 = t.v[1][1], x2 = t.v[2][0], y2 = t.v[2][1];
                double d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
                l[0] = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / d;
                l[1] = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / d;
                l[2] = 1 - l[0] - l[1];
                double pu = l[0] * t.v[0][5] + l[1] * t.v[1][5] + l[2] * t.v[2][5];
                double pv = l[0] * t.v[0][6] + l[1] * t.v[1][6] + l[2] * t.v[2][6];
                double expect = 128.0 * (pu * pu + pv * pv);
                double err = std::fabs(idx[y * 320 + x] - expect);
                worst = std::max(worst, err);
                ASSERT_LE(err, 1.5 + 0.015 * expect) << flags << " at " << x << "," << y << " expect " << expect;
                judged++;
            }
        EXPECT_GT(judged, 20000) << flags;
        EXPECT_GT(worst, 0.5) << flags;  // the index is the pixel's own, not a constant
    }
}

// Level (ud, vd) of tex16's chain shades (with every table entry 31) to red ud,
// green vd; level 0 to red 0.
TEST(RasterCases, MipConstChoosesOneLevelFromTheXGradients)
{
    auto f = std::make_unique<raster_fixture>();
    std::vector<uint8_t> full(N3D_PHONG_LUT_BYTES, 31);
    f->phong_luts[0] = full.data() + N3D_PHONG_LUT_PAD;
    struct {
        float du, dv;  // u and v change per pixel along x
        int ud, vd;
    } cases[] = {{0.01f, 0.01f, 0, 0},
                 {100.0f, 0.01f, 2, 0},
                 {0.01f, 100.0f, 0, 2},
                 {3000.0f, 3000.0f, 6, 6},
                 {-100.0f, 0.01f, 2, 0}};
    for (auto& c : cases) {
        raster_tri t =
            tri3({{10, 10, 1, 0.5f, 0.5f}, {10, 30, 1, 0.5f, 0.5f}, {30, 10, 1, 0.5f + 20 * c.du, 0.5f + 20 * c.dv}});
        f->clear();
        f->draw(466, t);
        uint16_t p = f->px(12, 15);
        ASSERT_TRUE(p & 0x8000);
        if (c.ud == 0 && c.vd == 0) {
            EXPECT_EQ((p >> 10) & 31, 0) << c.du;
        } else {
            EXPECT_EQ((p >> 10) & 31, c.ud) << c.du << " " << c.dv;
            EXPECT_EQ((p >> 5) & 31, c.vd) << c.du << " " << c.dv;
        }
    }
}

// Rows the rasterizer counts from its 1/256-pixel row starts but whose edge is
// too short to walk: nothing is drawn there, and the result is the reference's.
TEST(RasterCases, SliverEdgesDrawNothingInTheirRows)
{
    auto f = std::make_unique<raster_fixture>();
    const float yt = 768.9f / 256.0f, ym = 769.0f / 256.0f;
    raster_tri left = tri3({{10, yt, 0.9f, 0.2f, 0.2f}, {2, ym, 0.9f, 0.3f, 0.3f}, {30, 20, 0.9f, 0.4f, 0.4f}});
    raster_tri right = tri3({{10, yt, 0.9f, 0.2f, 0.2f}, {2, 20, 0.9f, 0.3f, 0.3f}, {20, ym, 0.9f, 0.4f, 0.4f}});
    for (const raster_tri* t : {&left, &right})
        for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
            const int flags = var.flags;
            f->clear();
            ASSERT_GT(t->twice_area, 0.0f);
            f->draw(flags, *t);
            std::vector<int> d = drawn_set(*f), ref;
            for (int y = 0; y < 200; y++)
                for (int x = 0; x < 320; x++)
                    if (n3d_is_inside_triangle_convention_topleft(x, y, t->v[0][0], t->v[0][1], t->v[1][0], t->v[1][1],
                                                                  t->v[2][0], t->v[2][1]))
                        ref.push_back(y * 320 + x);
            EXPECT_GT(ref.size(), 50u);
            EXPECT_EQ(d, ref) << flags;
        }
}

// Texture coordinates far outside [0, 1] and phong coordinates far beyond the
// table, on a 16x16 texture whose levels are heap blocks of their exact size:
// every read stays inside (the address sanitizer sees any that does not), and
// an ARGB1555 pixel names a texel of the level.
TEST(RasterCases, ReadsStayInsideTheLevelAndThePhongTable)
{
    auto f = std::make_unique<raster_fixture>(4, 4, true);
    std::vector<uint8_t> lut(N3D_PHONG_LUT_BYTES, 7);
    f->phong_luts[0] = lut.data() + N3D_PHONG_LUT_PAD;
    pcg32_random_t rng = PCG32_INITIALIZER;
    for (int n = 0; n < 60; n++) {
        raster_tri s;
        raster_stream_next(&rng, 4, &s);
        float p[3][7];
        for (int i = 0; i < 3; i++) {
            float iw = s.v[i][2];
            float q[7] = {s.v[i][0],
                          s.v[i][1],
                          iw,
                          (s.v[i][3] / iw - 0.5f) * 9.0f,
                          (s.v[i][4] / iw - 0.5f) * 9.0f,
                          s.v[i][5] / iw * 12.0f,
                          s.v[i][6] / iw * 12.0f};
            memcpy(p[i], q, sizeof q);
        }
        raster_tri t = raster_tri_make(p);
        for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
            const int flags = var.flags;
            f->clear();
            f->draw(flags, t,
                    (flags & N3D_RASTERIZER_T0_I8ARGB1555)         ? &f->tex8
                    : (flags == 80 || flags == 336 || flags == 81) ? &f->texuv
                                                                   : &f->tex16);
            if (flags == 80 || flags == 336 || flags == 81)
                for (int i = 0; i < 64000; i++) {
                    uint16_t c = static_cast<uint16_t*>(f->fc.fb->b)[i];
                    ASSERT_LT(c & 255, 16);
                    ASSERT_LT(c >> 8, 16);
                }
        }
    }
}

TEST(RasterCases, DepthBufferWiderThanTheMaskWordStops)
{
    captured_run r = capture_run([] {
        auto f = std::make_unique<raster_fixture>();
        n3d_frame_context wide{};
        n3d_framecontext_init(&wide, &f->mem.arena, 544, 8, 2, N3D_FRAMECONTEXT_COVERAGEBUFFER);
        // n3d_depthbuffer_init refuses this width: a record made by hand
        // reaches the rasterizer's own check.
        n3d_depthbuffer db = *f->fc.db;
        db.w = 544;
        wide.db = &db;
        f->args.fc = &wide;
        f->draw(190, tri3({{1, 1, 0.9f}, {1, 6, 0.9f}, {6, 1, 0.9f}}));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(
            "depth buffer 544 wide: the depth rasterizers serve widths that are multiples of 16 from 16 to 512\n"),
        std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// The report after real calls: one line per timed block of the called variant
// (never "span_setup"), hits counted per triangle, per part and per row.
TEST(RasterCases, ProfileReportAfterCalls)
{
    captured_run r = capture_run([] {
        auto f = std::make_unique<raster_fixture>();
        n3d_rasterizer* e = n3d_rasterizer_find(80);
        for (int i = 0; i < g_n3d_rasterizers_count; i++)  // earlier tests of this program drew too
            for (auto& b : g_n3d_rasterizers[i].profileblocks)
                b = n3d_profileblock{};
        for (int i = 0; i < 3; i++)
            f->draw(80, tri3({{10, 10, 0.9f, 0.1f, 0.1f}, {20, 50, 0.8f, 0.5f, 0.2f}, {60, 20, 0.7f, 0.3f, 0.9f}}));
        g_cycles_block_total[0] = e->profileblocks[1].sum * 4;
        printf("rows %u parts %u\n", e->profileblocks[3].hits, e->profileblocks[2].hits);
        n3d_profile_print();
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = "n3d_render_triangle_v8_argb1555_t0argb1555]\n";
    EXPECT_NE(r.out.find("[hits:           3][cycles: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[setup - " + name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[ 25.00%][hits:           3]"), std::string::npos)
        << r.out;  // inner is a quarter of the total
    EXPECT_NE(r.out.find("[inner - " + name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[hits:           6][cycles: "), std::string::npos) << r.out;  // two parts a triangle
    EXPECT_NE(r.out.find("[inner_row - " + name), std::string::npos) << r.out;
    // Rows 11 to 49, three times: row 10 holds only the top vertex, an empty span.
    EXPECT_NE(r.out.find("rows 117 parts 6\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[hits:         117][cycles: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[inner_scanline - " + name), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("span_setup"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("t0i8"), std::string::npos) << r.out;  // variants never called print nothing
}

}  // namespace
