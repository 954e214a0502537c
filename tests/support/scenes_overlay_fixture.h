// Test support for the overlay and colour-table scene tests (tests/vexil/
// test_scenes_overlay.cpp and test_scenes_clut.cpp): the small production every
// case plays (palettes, a texture, images, stencils, a run-length image, palette
// animations and scene ini files, written with the pack writer), a handle on it
// while it runs (the overlay's pixels and coverage, its back buffers and
// stencils, both colour tables, the scenes, a step of the clock), and the case
// of a kind through the sequencer: its rows and the checks at each step. Header
// only; each production runs in a child process of its own, which exits 3 when
// a check failed there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/io.h"
#include "image/n3d_convert.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/scene_production.h"
#include "support/vexil_fixture.h"
#include "target/n3d_framebuffer.h"
#include "vexil/vexil_image.h"
#include "vexil/vexil_rle_image.h"

// The overlay page's size; set_cov takes OW as the coverage row width, and the "full" stencil
// covers exactly this area.
constexpr int OW = 640, OH = 480;
// Audio positions in samples: 22050 at 1000 ms is 22.05 samples per ms, so 2000 ms gives 44100.
constexpr int S = 22050, E = 44100;  // rows at 1000 .. 2000 ms
// 22050 + 11025 = 33075, which is 1500 ms, halfway through a 1000 .. 2000 ms row.
constexpr int MID = S + 11025;       // local_t 0.5
// 44100 + 735 = 44835; 735 samples is about 33.3 ms at 22.05 samples per ms.
constexpr int AFTER = E + 735;       // the first update past the end

// ---- asset records ----------------------------------------------------------

inline vexil_fixture_payload palette_payload(const std::string& name, int offset,
                                             const std::vector<std::array<uint8_t, 4>>& c)
{
    // The colours flattened to RGBA bytes in order: two entries give 8 bytes.
    std::vector<uint8_t> bytes;
    for (auto& e : c)
        bytes.insert(bytes.end(), e.begin(), e.end());
    // p points into bytes, which lives until record has stored the palette.
    palette p{offset, (int)c.size(), bytes.data()};
    // The lambda takes p by reference, so it must run inside record, before p and bytes go out of
    // scope.
    return {name, VEXIL_RSRC_KIND_PALETTE,
            record([&](uint8_t* b) { return palette_io_store(b, &p, IO_ENDIAN_NATIVE); }), 0};
}

// An unswizzled index8 texture without mips, texel (x, y) from f.
struct texture_data {
    // t points into this object's vectors and mips array, so t is valid only while this
    // texture_data lives.
    n3d_texture t{};
    // Zero-filled tables sized to match colors_count 256 and shades_per_color 32 set below.
    std::vector<uint8_t> texels, pal = std::vector<uint8_t>(256), shades = std::vector<uint8_t>(256 * 32);
    uint8_t* mips[1];
    texture_data(int w_log2, int h_log2, const std::function<uint8_t(int, int)>& f)
    {
        // Sizes from the logs: w_log2 6 gives 64 texels across.
        int w = 1 << w_log2, h = 1 << h_log2;
        texels.resize((size_t)w * h);
        // Texels are stored row-major with no swizzling, matching not_swizzled = 1.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                texels[(size_t)y * w + x] = f(x, y);
        mips[0] = texels.data();
        t.format = N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8;
        t.not_swizzled = 1;
        t.w_log2 = w_log2;
        t.h_log2 = h_log2;
        t.min_u_level = w_log2;
        t.min_v_level = h_log2;
        t.mips = mips;
        t.colors_count = 256;
        t.shades_per_color = 32;
        t.palette = pal.data();
        t.shade_table = shades.data();
    }
};

inline vexil_fixture_payload texture_payload(const std::string& name, int w_log2, int h_log2,
                                             const std::function<uint8_t(int, int)>& f)
{
    // td stays in scope through record, so the texture's pointers are still valid while it is
    // stored.
    texture_data td(w_log2, h_log2, f);
    return {name, VEXIL_RSRC_KIND_TEXTURE,
            record([&](uint8_t* b) { return n3d_io_texture_store(b, &td.t, IO_ENDIAN_NATIVE); }), 0};
}

// The image's w and h may differ from the texture's power-of-two size: narrowimg is 48 wide on a
// 64-wide texture, and flatimg has height 0.
inline vexil_fixture_payload image_payload(const std::string& name, int w, int h, int w_log2, int h_log2,
                                           const std::function<uint8_t(int, int)>& f)
{
    texture_data td(w_log2, h_log2, f);
    vexil_image img{};
    img.w = w;
    img.h = h;
    // The copied texture still points into td, which lives until the store below has run.
    img.texture = td.t;
    return {name, VEXIL_RSRC_KIND_IMAGE,
            record([&](uint8_t* b) { return vexil_image_store(b, &img, IO_ENDIAN_NATIVE); }), 0};
}

// 8 x 2: row 0 = 3 pixels of 9, 2 skipped, 3 pixels of 9; row 1 empty.
constexpr int RLE_W = 8, RLE_H = 2;
inline vexil_fixture_payload rle_payload(const std::string& name)
{
    // Static, so img.runs stays valid during the store. With rle_coloured below: x 0..2 coloured,
    // 3..4 skipped, 5..7 coloured, 8 pixels in all, matching RLE_W.
    static uint8_t runs[] = {3, 9, 128, 2, 3, 9, 0};
    // The run count comes from sizeof runs: 7 bytes.
    vexil_rle_image img{RLE_W, RLE_H, (int)sizeof runs, runs};
    return {name, VEXIL_RSRC_KIND_RLE_IMAGE,
            record([&](uint8_t* b) { return vexil_rle_image_store(b, &img, IO_ENDIAN_NATIVE); }), 0};
}
// The pixels the run-length image colours; checks compare the overlay against this.
inline bool rle_coloured(int x, int y) { return y == 0 && (x < 3 || x >= 5); }

// 64 x 8, index 10 + x % 4, frames f of 4 colours at 10: (50 f + k, 100 + f, 200 - k, 255).
inline vexil_fixture_payload panim_payload(const std::string& name, int frames)
{
    // Every pixel holds 10 + x % 4, so each row cycles through indices 10..13, the four entries
    // each frame's palette replaces.
    std::vector<uint8_t> image(64 * 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 64; x++)
            image[(size_t)y * 64 + x] = (uint8_t)(10 + x % 4);
    // The outer vectors are sized up front, so each frame's byte data stays where it is once its
    // palette points to it.
    std::vector<std::vector<uint8_t>> colours(frames);
    std::vector<palette> pals(frames);
    for (int f = 0; f < frames; f++) {
        for (int k = 0; k < 4; k++)
            colours[f].insert(colours[f].end(), {(uint8_t)(50 * f + k), (uint8_t)(100 + f), (uint8_t)(200 - k), 255});
        // Each frame's palette starts at index 10 and has 4 entries, pointing at that frame's
        // bytes.
        pals[f] = {10, 4, colours[f].data()};
    }
    palette_animation pa{64, 8, frames, image.data(), pals.data()};
    return {name, VEXIL_RSRC_KIND_PALETTE_ANIMATION,
            record([&](uint8_t* b) { return palette_animation_io_store(b, &pa, IO_ENDIAN_NATIVE); }), 0};
}
// The same formula as the payload, so checks can predict the colour of frame f, entry k.
inline std::array<uint8_t, 4> panim_colour(int f, int k)
{
    return {(uint8_t)(50 * f + k), (uint8_t)(100 + f), (uint8_t)(200 - k), 255};
}

// Stroke drawing order: 0 in every 16th column, else 1..255.
inline uint8_t stroke_order(int x, int y) { return x % 16 == 0 ? 0 : (uint8_t)(1 + (x * 4 + y * 9) % 255); }
// The value is 1 + (x + 16 y) % 250, always between 1 and 250; on the 16 x 16 texture, (15, 15)
// gives 255 % 250 + 1 = 6.
inline uint8_t scale_texel(int x, int y) { return (uint8_t)(1 + (x + 16 * y) % 250); }

inline std::vector<vexil_fixture_payload> common_payloads()
{
    // The ini texts name palettes, images and stencils by the names given above, so renaming a
    // payload means changing the ini text too. progressfar differs from progress only in its last
    // integer, 2147483647.
    return {
        palette_payload("spal", 100,
                        {{0, 0, 0, 255},
                         {1, 1, 1, 255},
                         {2, 2, 2, 255},
                         {3, 3, 3, 255},
                         {4, 4, 4, 255},
                         {5, 5, 5, 255},
                         {6, 6, 6, 255},
                         {7, 7, 7, 255}}),
        palette_payload("lpal", 32, {{0, 0, 0, 255}, {250, 10, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}),
        palette_payload("pal3", 40, {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}}),
        rle_payload("rle"),
        texture_payload("tex", 4, 4, scale_texel),
        image_payload("strokeimg", 64, 16, 6, 4, stroke_order),
        image_payload("narrowimg", 48, 16, 6, 4, stroke_order),
        image_payload("flatimg", 64, 0, 6, 4, stroke_order),
        image_payload("icon0", 16, 8, 4, 3, [](int, int) { return (uint8_t)50; }),
        image_payload("icon1", 16, 8, 4, 3, [](int, int) { return (uint8_t)51; }),
        stencil_payload("st", 64, 8, [](int x, int y) { return (x + y) % 3 == 0; }),
        stencil_payload("st0", 64, 16, [](int, int y) { return y == 0; }),
        stencil_payload("st1", 64, 16, [](int x, int) { return x == 0; }),
        stencil_payload("full", OW, OH, [](int, int) { return 1; }),
        panim_payload("panim", 3),
        panim_payload("nopanim", 0),
        vexil_fixture_text("progress.ini", "floats = [ 10 ]\npalettes = [ lpal ]\nimages = [ icon0 icon1 ]\n"
                                           "integers = [ 255 0 0 100 200 200 10 ]\n"),
        vexil_fixture_text("stanim.ini", "floats = [ 2 ]\nstencils = [ st0 st1 ]\nintegers = [ 44 ]\n"),
        vexil_fixture_text("progressfar.ini", "floats = [ 10 ]\npalettes = [ lpal ]\nimages = [ icon0 icon1 ]\n"
                                              "integers = [ 255 0 0 100 200 200 2147483647 ]\n"),
        vexil_fixture_text("stars.ini", "palettes = [ spal ]\nfloats = [ 0 0 ]\nintegers = [ -1 1000 0 7 0 0 ]\n"),
    };
}

// ---- driving the production ----------------------------------------------------

struct prod {
    vexil_fixture_host h;
    vexil* d() { return &h.ds->vexil; }
    // One byte per overlay pixel, rows rowbytes apart.
    uint8_t& px(int x, int y) { return h.video.overlay.b[(size_t)y * h.video.overlay.rowbytes + x]; }
    uint8_t& bb(int i, int x, int y)
    {
        // Back buffer i of the vexil's overlay back buffers, addressed by row_bytes.
        n3d_framebuffer* fb = d()->fc_overlay_backbuffers[i].fb;
        return static_cast<uint8_t*>(fb->b)[(size_t)y * fb->row_bytes + x];
    }
    static int bit(const n3d_coveragebuffer* cb, int x, int y)
    {
        // Bits are packed most significant first, as in stencil_payload: (33, 0) reads word 1,
        // shifted right by 30.
        return (cb->u32[(size_t)(y * cb->w + x) / 32] >> (31 - (x & 31))) & 1;
    }
    int cov(int x, int y) { return bit(h.ds->overlay.cb, x, y); }
    // Takes OW as the row width rather than cb->w, so it holds only while the overlay coverage is
    // 640 wide.
    void set_cov(int x, int y) { h.ds->overlay.cb->u32[(size_t)(y * OW + x) / 32] |= 0x80000000u >> (x & 31); }
    std::array<uint8_t, 4> clut(int i)
    {
        // Emulated colour table entries are 4 bytes each, RGBA, so entry i starts at byte 4 i.
        const uint8_t* p = emulate_valkyrie_overlay_clut.rgba8888 + 4 * i;
        return {p[0], p[1], p[2], p[3]};
    }
    std::array<uint8_t, 4> vclut(int i)
    {
        const uint8_t* p = emulate_valkyrie_video_clut.rgba8888 + 4 * i;
        return {p[0], p[1], p[2], p[3]};
    }
    vexil_scene* scene(int i) { return &d()->scenes[i]; }
    // kinds: 1 loop pass, 2 vertical blank, 3 both (loop pass first).
    void at(int pos, int kinds = 3)
    {
        // The position is stored before either update runs, so both passes see the same clock.
        vexil_audio_position.store(pos);
        if (kinds & 1)
            vexil_fixture_update(&h, 0);
        if (kinds & 2)
            vexil_fixture_update(&h, 1);
    }
};

// A row over [start_ms, end_ms).
inline std::string row(int start_ms, int end_ms, const std::string& func_and_args, int prep_ms = 0)
{
    // The fields follow the sequence header: row(1000, 2000, "f,a") gives
    // "abs,prev,1000,0,abs,prev,2000,f,a".
    return "abs,prev," + std::to_string(start_ms) + "," + std::to_string(prep_ms) + ",abs,prev," +
           std::to_string(end_ms) + "," + func_and_args;
}

// pos is the audio position the step sets, kinds is passed to prod::at, and when labels the trace
// around check.
struct step {
    int pos;
    int kinds;
    const char* when;
    std::function<void(prod&)> check;
};

struct scene_case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<step> steps;
    // Runs on the started production before the first step, when it is set.
    std::function<void(prod&)> setup = nullptr;
};

inline captured_run run_production(const std::vector<std::string>& rows, const std::function<void(prod&)>& body,
                                   const std::vector<vexil_fixture_payload>& more = {})
{
    return run_scene_production<prod>(
        [&] {
            // Extra payloads go after the common ones; run_scene_production appends sequence.csv
            // after them.
            std::vector<vexil_fixture_payload> pak0 = common_payloads();
            pak0.insert(pak0.end(), more.begin(), more.end());
            return pak0;
        },
        rows, body);
}

inline void run_case(const scene_case& c)
{
    // The body runs in the child process, so a failed check there shows up as exit status 3.
    captured_run res = run_production(c.rows, [&](prod& p) {
        if (c.setup)
            c.setup(p);
        for (const step& s : c.steps) {
            // The step's clock is advanced before the trace is set, and the trace lasts only for
            // this step's check.
            p.at(s.pos, s.kinds);
            SCOPED_TRACE(std::string(c.name) + ": " + s.when);
            s.check(p);
        }
    });
    EXPECT_TRUE(res.exited) << c.name;
    // The child's captured output is attached so failures inside it are visible here.
    EXPECT_EQ(res.status, 0) << c.name << "\n" << res.out << res.err;
}

inline void expect_clut(prod& p, int i, std::array<uint8_t, 4> want, int tolerance = 0)
{
    // Only channels 0..2 are compared; alpha is not checked. tolerance is an absolute difference
    // per channel.
    auto got = p.clut(i);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], tolerance) << "entry " << i << " channel " << k;
}

// The shape of spal's entries: index i is (i, i, i, 255).
inline std::array<uint8_t, 4> grey(int i) { return {(uint8_t)i, (uint8_t)i, (uint8_t)i, 255}; }

// A test name from a case name: letters and digits, the rest as underscores.
inline std::string case_test_name(const char* name)
{
    std::string r;
    for (const char* p = name; *p; p++)
        r += isalnum((unsigned char)*p) ? *p : '_';
    return r;
}

// Lets gtest print a case parameter as its name rather than as raw bytes.
inline void PrintTo(const scene_case& c, std::ostream* os) { *os << c.name; }

class ScenesOverlayKind : public testing::TestWithParam<scene_case> {};
