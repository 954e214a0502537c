// Test support for the rasterizers: a 320x200 ARGB1555 frame context with a
// coverage pair and a depth buffer, hand-made swizzled textures whose texels say
// where they were read, a phong table, the argument record of one call, and
// triangles aimed at the first rows of parts (slivers, meshes). Memory from
// the fixture's own arena; main thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/memarena.h"
#include "image/n3d_convert.h"
#include "image/n3d_phong.h"
#include "image/texel.h"
#include "n3d/n3d.h"
#include "raster/n3d_raster.h"
#include "support/raster_stream.h"
#include "support/test_arena.h"
#include "target/n3d_framebuffer.h"

// n3d_init registers the rasterizers once per process.
inline void raster_init_once()
{
    static qf_test_arena<1u << 16> a;
    static bool done = false;
    if (!done) {
        n3d_init(&a.arena);
        done = true;
    }
}

struct raster_fixture {
    qf_test_arena<64u << 20> mem;
    n3d_frame_context fc{};
    n3d_texture tex16{}, tex8{}, texuv{};
    uint8_t* phong = nullptr;  // entry 0 of a padded table
    n3d_texture* textures[1] = {nullptr};
    uint8_t* phong_luts[1] = {nullptr};
    alignas(16) float vbuf[3 * 7] = {};
    float gdx[5] = {}, gdy[5] = {};
    n3d_rasterizer_args args{};

    // Every texel and palette entry has bit 15 set, so a drawn pixel shows.
    // tex16 level 0: 0x8000 | (u >> 3) << 5 | (v >> 3); level (ud, vd) of its chain
    // 0x8000 | (ud + 1) << 10 | (vd + 1) << 5. texuv: (v << 8) | u, a pixel names its texel.
    // tex8: index (u + 3v) & 255 through palette 0x8000 | index x 0x55 & 0x7FFF; shade
    // table entry (t << 5) | s = 0x8000 | s << 10 | (t & 31).
    // Levels of heap_levels textures are separate heap blocks of their exact size,
    // so a read past one is an address-sanitizer report.
    std::vector<std::vector<uint8_t>> heap;
    bool heap_levels = false;

    explicit raster_fixture(int w_log2 = 8, int h_log2 = 8, bool exact_levels = false) : heap_levels(exact_levels)
    {
        raster_init_once();
        n3d_framecontext_init(&fc, &mem.arena, 320, 200, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555,
                              N3D_FRAMECONTEXT_COVERAGEBUFFER | N3D_FRAMECONTEXT_DEPTHBUFFER);
        make_texture(&tex16, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, w_log2, h_log2);
        make_texture(&tex8, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, w_log2, h_log2);
        make_texture(&texuv, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, w_log2, h_log2, true);
        phong = n3d_build_phong_lut(&mem.arena, 0.5f, 1);
        phong_luts[0] = phong;
        args.fc = &fc;
        args.vertices = vbuf;
        args.gradients_dx = gdx;
        args.gradients_dy = gdy;
        args.textures = textures;
        args.phong_luts = phong_luts;
        clear();
    }

    void make_texture(n3d_texture* t, int format, int w_log2, int h_log2, bool uv = false)
    {
        *t = n3d_texture{};
        t->format = format;
        t->w_log2 = w_log2;
        t->h_log2 = h_log2;
        t->min_u_level = w_log2 < 2 ? w_log2 : 2;
        t->min_v_level = h_log2 < 2 ? h_log2 : 2;
        t->mips = memarena_push_array_zeroed<uint8_t*>(&mem.arena, 1024);
        const bool b16 = format == N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555;
        for (int vd = 0; vd <= h_log2 - t->min_v_level; vd++)
            for (int ud = 0; ud <= w_log2 - t->min_u_level; ud++) {
                uint32_t lw = 1u << (w_log2 - ud), lh = 1u << (h_log2 - vd);
                uint32_t bytes = n3d_mipmap_size(format, 1, w_log2 - ud, h_log2 - vd);
                uint8_t* level;
                if (heap_levels) {
                    heap.emplace_back(bytes);
                    level = heap.back().data();
                } else {
                    level = static_cast<uint8_t*>(memarena_push_align(&mem.arena, bytes, 32));
                }
                memset(level, 0, bytes);
                for (uint32_t v = 0; v < lh; v++)
                    for (uint32_t u = 0; u < lw; u++) {
                        uint32_t i = n3d_swizzle_index_16bpp(u, v);
                        if (b16) {
                            uint16_t c = (ud | vd) ? static_cast<uint16_t>(0x8000 | (ud + 1) << 10 | (vd + 1) << 5)
                                                   : static_cast<uint16_t>(uv ? (v << 8) | u
                                                                              : 0x8000 | (u >> 3) << 5 | (v >> 3));
                            memcpy(level + 2 * i, &c, 2);
                        } else {
                            level[i] = static_cast<uint8_t>(u + 3 * v);
                        }
                    }
                t->mips[N3D_MIP_INDEX(ud, vd)] = level;
            }
        if (!b16) {
            uint16_t* pal = memarena_push_array<uint16_t>(&mem.arena, 256);
            uint16_t* shade = memarena_push_array<uint16_t>(&mem.arena, 256 * 32);
            for (int i = 0; i < 256; i++) {
                pal[i] = static_cast<uint16_t>(0x8000 | ((i * 0x55) & 0x7FFF));
                for (int s = 0; s < 32; s++)
                    shade[(i << 5) | s] = static_cast<uint16_t>(0x8000 | s << 10 | (i & 31));
            }
            t->palette = pal;
            t->shade_table = shade;
            t->colors_count = 256;
            t->shades_per_color = 32;
        }
    }

    void clear()
    {
        std::fill_n(static_cast<uint16_t*>(fc.fb->b), 320 * 200, uint16_t(0));
        n3d_coveragebuffer_clear(fc.cb);
        n3d_depthbuffer_clear(fc.db);
    }

    uint16_t px(int x, int y) const
    {
        uint16_t v;
        memcpy(&v, static_cast<const uint8_t*>(fc.fb->b) + y * fc.fb->row_bytes + 2 * x, 2);
        return v;
    }
    void set_px(int x, int y, uint16_t v)
    {
        memcpy(static_cast<uint8_t*>(fc.fb->b) + y * fc.fb->row_bytes + 2 * x, &v, 2);
    }
    int cov(int x, int y) const
    {
        uint32_t i = static_cast<uint32_t>(y * fc.cb->w + x);
        return (fc.cb->u32[i >> 5] >> (31 - (i & 31))) & 1;
    }
    uint16_t depth(int x, int y) const { return fc.db->u16[y * fc.db->w + x]; }

    // Draws t with the registered rasterizer of these flags (texture by its flags).
    int draw(int flags, const raster_tri& t, n3d_texture* texture = nullptr)
    {
        n3d_rasterizer* r = n3d_rasterizer_find(flags);
        args.rasterizer = r;
        textures[0] = texture ? texture : (flags & N3D_RASTERIZER_T0_I8ARGB1555) ? &tex8 : &tex16;
        raster_tri_vertices(&t, r->ps_count, vbuf);
        memcpy(gdx, t.gdx, sizeof gdx);
        memcpy(gdy, t.gdy, sizeof gdy);
        if (r->ps_count < t.ps_count) {  // the gradient of 1/w follows the parameters read
            gdx[r->ps_count] = t.gdx[t.ps_count];
            gdy[r->ps_count] = t.gdy[t.ps_count];
        }
        args.twice_area = t.twice_area;
        args.min_w = t.min_w;
        return r->func(&args);
    }
};

// A triangle from three screen points, each with (1/w, u, v, pu, pv), gradients as
// the benchmark computes them (parameters divided by w).
inline raster_tri raster_tri_make(const float p[3][7])
{
    raster_tri t{};
    float x[3], y[3], iw[3];
    for (int i = 0; i < 3; i++) {
        x[i] = p[i][0];
        y[i] = p[i][1];
        iw[i] = p[i][2];
    }
    float a = (y[0] - y[2]) * (x[1] - x[2]) - (y[1] - y[2]) * (x[0] - x[2]);
    float r = 1.0f / a;
    for (int k = 0; k <= 4; k++) {
        float q[3];
        for (int i = 0; i < 3; i++)
            q[i] = k < 4 ? iw[i] * p[i][3 + k] : iw[i];
        t.gdx[k] = ((y[0] - y[2]) * (q[1] - q[2]) - (y[1] - y[2]) * (q[0] - q[2])) * r;
        t.gdy[k] = -((x[0] - x[2]) * (q[1] - q[2]) - (x[1] - x[2]) * (q[0] - q[2])) * r;
        if (k < 4)
            for (int i = 0; i < 3; i++)
                t.v[i][3 + k] = q[i];
    }
    for (int i = 0; i < 3; i++) {
        t.v[i][0] = x[i];
        t.v[i][1] = y[i];
        t.v[i][2] = iw[i];
    }
    t.twice_area = a;
    t.ps_count = 4;
    float m = iw[0] > iw[1] ? iw[0] : iw[1];
    m = m > iw[2] ? m : iw[2];
    t.min_w = 1.0f / m;
    return t;
}

// A sliver with a nearly flat edge, aimed at the first row of a part: vertices
// whose y lies 1/512 to 1/256 pixel past a whole row (the part's first row is
// that row, while an edge starts from the vertex's y rounded up past it), one
// of them joined to a vertex 1 to 10^6 pixels to its left or right and less
// than 1.5 rows lower or higher, the third anywhere over a w x h target. Drawn
// in the winding the rasterizers take.
inline raster_tri raster_flat_sliver(pcg32_random_t* rng, float w, float h)
{
    auto past_row = [rng](float y) { return std::floor(y) + (1.0f + n3d_randf(rng)) / 512.0f; };
    for (;;) {
        float p[3][7];
        const float xa = n3d_randf(rng) * w, ya = past_row(1.0f + n3d_randf(rng) * (h - 2.0f));
        const float reach = std::pow(10.0f, n3d_randf(rng) * 6.0f) * (n3d_randf(rng) < 0.5f ? -1.0f : 1.0f);
        float yb = ya + (n3d_randf(rng) - 0.5f) * 3.0f;
        float yc = n3d_randf(rng) * h;
        if (n3d_randf(rng) < 0.5f)
            yb = past_row(yb);
        if (n3d_randf(rng) < 0.5f)
            yc = past_row(yc);
        const float pts[3][2] = {{xa, ya}, {xa + reach, yb}, {n3d_randf(rng) * 1.5f * w - 0.25f * w, yc}};
        for (int i = 0; i < 3; i++) {
            const float row[7] = {pts[i][0],
                                  pts[i][1],
                                  0.5f + 0.5f * n3d_randf(rng),
                                  n3d_randf(rng),
                                  n3d_randf(rng),
                                  n3d_randf(rng) - 0.5f,
                                  n3d_randf(rng) - 0.5f};
            memcpy(p[i], row, sizeof row);
        }
        raster_tri t = raster_tri_make(p);
        if (!(t.twice_area > 0.0f)) {
            float q[7];
            memcpy(q, p[1], sizeof q);
            memcpy(p[1], p[2], sizeof q);
            memcpy(p[2], q, sizeof q);
            t = raster_tri_make(p);
        }
        if (t.twice_area > 0.0f)
            return t;
    }
}

// A mesh that tiles a w x h target whole (its outline lies 6 pixels beyond
// every side), for the first rows of parts: kind 0 a grid whose inner rows of
// vertices are mostly pulled flat onto whole rows; kind 1 a fan around one
// vertex, most of its vertices on the left and right sides pulled onto the
// centre's row, the centre now and then in the target's last column; kind 2
// flat strips, a grid whose inner rows are all pulled flat 0 to 3 rows apart
// (two on one row make a strip under 1/8 pixel high). A pulled vertex lies
// 1/512 to 1/256 pixel below its row, so that the row is the first of the
// parts of the edges leaving it while it lies above their start at 24.8, or
// further, up to 1/8 pixel, so that short edges reach it from one of those;
// half of them lie 1/256 to 1/16 pixel right of a whole column.
// Positions lie on a 1/32768 grid (exact in floats below 512, so that a test
// can decide the fill rule exactly in integers), heights on a 1/2048 one: no
// edge's height rounds to 0 at x 1024, and no vertex's y rounds onto a whole
// row at 24.8, where its edges would start on the row itself with the first
// column the set-up's formula gives there. Each triangle is in the winding the
// rasterizers take; a vertex keeps its parameters in all of its triangles.
inline void raster_mesh_make(pcg32_random_t* rng, int kind, float w, float h, std::vector<raster_tri>* out)
{
    const float pad = 6.0f;
    auto on_grid = [](float v) { return std::round(v * 32768.0f) / 32768.0f; };
    // In 1/2048 pixel below the row, within [lo, hi): 4 to 7, 8 to 23 or 24 to 256.
    auto pulled = [rng](float row, int lo, int hi) {
        const float u = n3d_randf(rng);
        int a = u < 0.5f ? 4 : (u < 0.75f ? 8 : 24), b = u < 0.5f ? 8 : (u < 0.75f ? 24 : 257);
        a = a > lo ? a : lo;
        b = b < hi ? b : hi;
        if (a >= b) {
            a = lo;
            b = hi;
        }
        return row + static_cast<float>(a + static_cast<int>(n3d_randf(rng) * static_cast<float>(b - a))) / 2048.0f;
    };
    auto pulled_x = [rng, on_grid](float x) {
        return n3d_randf(rng) < 0.5f
                   ? std::floor(x) + static_cast<float>(1 + static_cast<int>(n3d_randf(rng) * 16.0f)) / 256.0f
                   : on_grid(x);
    };
    // A y of a vertex that is not pulled: on the 1/2048 grid, not rounding onto a row at 24.8.
    auto free_y = [](float y) {
        y = std::round(y * 2048.0f) / 2048.0f;
        while (std::lround(y * 256.0f) % 256 == 0)
            y += 1.0f / 2048.0f;
        return y;
    };
    std::vector<std::array<float, 7>> v;  // x, y, 1/w, u, v, pu, pv
    auto vertex = [&](float x, float y) {
        v.push_back({x, y, 0.5f + 0.5f * n3d_randf(rng), n3d_randf(rng), n3d_randf(rng), n3d_randf(rng) - 0.5f,
                     n3d_randf(rng) - 0.5f});
        return static_cast<int>(v.size()) - 1;
    };
    // Twice the signed area of three vertices on the grid, exactly: positive in
    // the rasterizers' winding.
    auto twice_area = [&v](int i, int j, int k) {
        const int64_t x[3] = {std::llround(double(v[i][0]) * 32768.0), std::llround(double(v[j][0]) * 32768.0),
                              std::llround(double(v[k][0]) * 32768.0)};
        const int64_t y[3] = {std::llround(double(v[i][1]) * 32768.0), std::llround(double(v[j][1]) * 32768.0),
                              std::llround(double(v[k][1]) * 32768.0)};
        return (y[0] - y[2]) * (x[1] - x[2]) - (y[1] - y[2]) * (x[0] - x[2]);
    };
    std::vector<std::array<int, 3>> tris;
    if (kind == 1) {
        const float row = std::floor(4.0f + n3d_randf(rng) * (h - 8.0f));
        const float cx = pulled_x(n3d_randf(rng) < 0.2f ? w - n3d_randf(rng) : 4.0f + n3d_randf(rng) * (w - 8.0f));
        const int c = vertex(cx, pulled(row, 4, 257));
        std::vector<std::pair<double, int>> ring;  // angle around the centre, vertex
        auto on_ring = [&](float x, float y) {
            const int i = vertex(x, y);
            ring.push_back({std::atan2(double(y) - v[c][1], double(x) - v[c][0]), i});
        };
        on_ring(-pad, -pad);
        on_ring(w + pad, -pad);
        on_ring(w + pad, h + pad);
        on_ring(-pad, h + pad);
        const int n = 3 + static_cast<int>(n3d_randf(rng) * 10.0f);
        for (int i = 0; i < n; i++) {
            const int side = static_cast<int>(n3d_randf(rng) * 4.0f);
            if (side < 2)
                on_ring(side ? w + pad : -pad, n3d_randf(rng) < 0.7f
                                                   ? pulled(row, 4, 257)
                                                   : free_y(-pad + 1.0f + n3d_randf(rng) * (h + 2.0f * pad - 2.0f)));
            else
                on_ring(on_grid(-pad + 1.0f + n3d_randf(rng) * (w + 2.0f * pad - 2.0f)), side == 2 ? -pad : h + pad);
        }
        std::sort(ring.begin(), ring.end());
        for (size_t i = 0; i < ring.size(); i++) {
            const int a = ring[i].second, b = ring[(i + 1) % ring.size()].second;
            if (v[a][0] != v[b][0] || v[a][1] != v[b][1])
                tris.push_back({c, a, b});
        }
    } else {
        struct level {
            float row;
            bool pulled;
            int lo, hi;  // the band of a pulled level, in 1/2048 pixel below its row
        };
        std::vector<level> lv = {{-pad, false, 0, 0}};
        if (kind == 0) {
            const int rows = 2 + static_cast<int>(n3d_randf(rng) * 4.0f);
            for (int j = 1; j < rows; j++)
                lv.push_back({std::floor(-pad + static_cast<float>(j) * (h + 2.0f * pad) / static_cast<float>(rows)),
                              n3d_randf(rng) < 0.7f, 4, 257});
        } else {
            float row = std::floor(2.0f + n3d_randf(rng) * h * 0.6f);
            const int k = 2 + static_cast<int>(n3d_randf(rng) * 6.0f);
            for (int i = 0; i < k; i++) {
                const int gap = static_cast<int>(n3d_randf(rng) * 4.0f);
                level& up = lv.back();
                if (i > 0 && gap == 0 && up.hi == 257 && up.lo < 250) {
                    // One row for two levels: the upper one's band above the lower one's.
                    const int cut = up.lo + 1 + static_cast<int>(n3d_randf(rng) * static_cast<float>(256 - up.lo));
                    up.hi = cut;
                    lv.push_back({row, true, cut, 257});
                } else {
                    row += i > 0 ? static_cast<float>(gap > 0 ? gap : 1) : 0.0f;
                    lv.push_back({row, true, 4, 257});
                }
            }
        }
        lv.push_back({h + pad, false, 0, 0});
        const int cols = 3 + static_cast<int>(n3d_randf(rng) * 6.0f), levels = static_cast<int>(lv.size());
        const float cw = (w + 2.0f * pad) / static_cast<float>(cols);
        std::vector<int> at(static_cast<size_t>(levels) * (cols + 1));
        for (int j = 0; j < levels; j++)
            for (int i = 0; i <= cols; i++) {
                float x = -pad + static_cast<float>(i) * cw, y = lv[j].row;
                if (i > 0 && i < cols)
                    x += (n3d_randf(rng) - 0.5f) * 0.6f * cw;
                if (lv[j].pulled) {
                    y = pulled(y, lv[j].lo, lv[j].hi);
                    x = i > 0 && i < cols ? pulled_x(x) : x;
                } else if (j > 0 && j < levels - 1) {
                    y = free_y(y + (n3d_randf(rng) - 0.5f) * 4.0f);
                }
                at[static_cast<size_t>(j) * (cols + 1) + i] = vertex(on_grid(x), y);
            }
        for (int j = 0; j + 1 < levels; j++)
            for (int i = 0; i < cols; i++) {
                const int a = at[static_cast<size_t>(j) * (cols + 1) + i], b = a + 1;
                const int c = at[static_cast<size_t>(j + 1) * (cols + 1) + i], d = c + 1;
                // A cell of a flat strip need not be convex: a diagonal is taken
                // only where the other two corners lie strictly on either side.
                auto apart = [](int64_t p, int64_t q) { return (p < 0 && q > 0) || (p > 0 && q < 0); };
                const bool ad = apart(twice_area(a, d, b), twice_area(a, d, c));
                const bool bc = apart(twice_area(b, c, a), twice_area(b, c, d));
                if (!bc || (ad && n3d_randf(rng) < 0.5f)) {
                    tris.push_back({a, b, d});
                    tris.push_back({a, d, c});
                } else {
                    tris.push_back({a, b, c});
                    tris.push_back({b, d, c});
                }
            }
    }
    out->clear();
    for (std::array<int, 3> t : tris) {
        const int64_t a = twice_area(t[0], t[1], t[2]);
        if (a == 0)
            continue;
        if (a < 0)
            std::swap(t[1], t[2]);
        float p[3][7];
        for (int i = 0; i < 3; i++)
            memcpy(p[i], v[t[i]].data(), sizeof p[i]);
        out->push_back(raster_tri_make(p));
    }
}
