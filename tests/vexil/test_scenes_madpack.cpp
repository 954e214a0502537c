// The datapack scene kinds driven through the real sequencer with a scripted
// clock against the small production of tests/support/scenes_video_fixture.h:
// the datapack's view against a float projection of its vertices, the head its
// second animation draws, the free camera's key and the frame's timed blocks in
// the exit report; the greetings' split text, their dot matrix over the
// backdrop, the backdrop on each page as the datapack draws it and their second
// lane. Then the pieces on their own: the free camera's keys, the name joining
// and animation checks, and the shade-table cache. Each case that plays a
// production runs in a child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/cycles_measure.h"
#include "n3d/n3d.h"
#include "raster/n3d_raster.h"
#include "support/capture.h"
#include "support/scenes_video_fixture.h"
#include "support/test_arena.h"
#include "support/video_texture.h"
#include "target/n3d_framebuffer.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_scenes_video.h"

namespace {

// ---- the datapack ---------------------------------------------------------------------

struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void add(float x, float y)
    {
        x0 = std::min(x0, (int)std::floor(x)), y0 = std::min(y0, (int)std::floor(y));
        x1 = std::max(x1, (int)std::floor(x)), y1 = std::max(y1, (int)std::floor(y));
    }
    bool empty() const { return x1 < 0; }
};

// The bounds of the object pixels (all but the sky) inside [x_lo, x_hi). The sky
// pass marks coverage too, so the page's pixels tell the objects apart.
box covered(prod& p, int x_lo, int x_hi)
{
    box b;
    for (int y = 0; y < PH; y++)
        for (int x = x_lo; x < x_hi; x++)
            if (p.px(x, y) != SKY_COLOR)
                b.add((float)x, (float)y);
    return b;
}

// The pixels whose centres lie inside a square of half size h centred at (cx, cy,
// cz), seen from (0, 0, eye_z) looking down -z with vertical field of view fov:
// its corners projected in double precision (pixel centres at +0.5).
box projected(double cx, double cy, double cz, double h, double eye_z, double fov)
{
    double f = 1.0 / tan(fov / 2), aspect = (double)PW / PH;
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (double sx : {-h, h})
        for (double sy : {-h, h}) {
            double vz = cz - eye_z;
            double nx = f / aspect * (cx + sx) / -vz, ny = f * (cy + sy) / -vz;
            double p[2] = {PW / 2.0 + nx * PW / 2.0 + 0.5, PH / 2.0 - ny * PH / 2.0 + 0.5};
            for (int k = 0; k < 2; k++)
                lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        }
    box b;
    b.x0 = (int)std::ceil(lo[0] - 0.5), b.x1 = (int)std::ceil(hi[0] - 0.5) - 1;
    b.y0 = (int)std::ceil(lo[1] - 0.5), b.y1 = (int)std::ceil(hi[1] - 0.5) - 1;
    return b;
}

void expect_box_near(const box& got, const box& want, const char* what)
{
    EXPECT_FALSE(got.empty()) << what;
    EXPECT_NEAR(got.x0, want.x0, 1) << what;
    EXPECT_NEAR(got.x1, want.x1, 1) << what;
    EXPECT_NEAR(got.y0, want.y0, 1) << what;
    EXPECT_NEAR(got.y1, want.y1, 1) << what;
}

TEST(ScenesVideo, MadpackCameraViewMatchesAFloatProjection)
{
    expect_clean(run_production({row(1000, 3000, "video_madpack,pack,0,1,move,cam,sky,head,nod")}, [](prod& p) {
        p.at(S);
        p.at(S + 735);
        expect_box_near(covered(p, 0, 219), projected(0, 0, OBJ_Z, OBJ_HALF, CAM_Z, CAM_YFOV), "object");
        expect_box_near(covered(p, 219, PW), projected(HEAD_X, 0, OBJ_Z, HEAD_HALF, CAM_Z, CAM_YFOV), "head");
        // The sky fills what no object covered, without shading; objects are shaded texels.
        EXPECT_EQ(p.px(5, 5), SKY_COLOR);
        EXPECT_EQ(p.px(PW - 3, PH - 3), SKY_COLOR);
        EXPECT_NE(p.px(PW / 2, PH / 2), SKY_COLOR);
        EXPECT_TRUE(p.px(PW / 2, PH / 2) & 0x8000);
        // One shade table for the one object texture.
        EXPECT_EQ(p.d()->shade_table_cache_count, 1);
    }));
}

TEST(ScenesVideo, MadpackWithoutSecondAnimationLeavesTheHeadUndrawn)
{
    expect_clean(run_production({row(1000, 3000, "video_madpack,pack,0,1,move,cam,sky,head,0")}, [](prod& p) {
        p.at(S);
        p.at(S + 735);
        EXPECT_FALSE(covered(p, 0, 219).empty());
        EXPECT_TRUE(covered(p, 219, PW).empty());
    }));
}

TEST(ScenesVideo, KeyTwoTogglesTheFreeCameraAtTheOrigin)
{
    expect_clean(run_production({row(1000, 9000, "video_madpack,pack,0,1,move,cam,sky,head,nod")}, [](prod& p) {
        p.at(S);
        ASSERT_EQ(wasd_move_enable, 0);
        p.h.keys['2'] = 1;
        p.at(S + 735);
        EXPECT_EQ(wasd_move_enable, 1);
        // From the origin looking down -z, field of view pi/4.
        expect_box_near(covered(p, 0, 270), projected(0, 0, OBJ_Z, OBJ_HALF, 0, M_PI / 4), "free camera");
        p.at(S + 2 * 735);  // still held: no new press
        EXPECT_EQ(wasd_move_enable, 1);
        p.h.keys['2'] = 0;
        p.at(S + 3 * 735);
        p.h.keys['2'] = 1;
        p.at(S + 4 * 735);
        EXPECT_EQ(wasd_move_enable, 0);
        expect_box_near(covered(p, 0, 219), projected(0, 0, OBJ_Z, OBJ_HALF, CAM_Z, CAM_YFOV), "datapack camera");
    }));
}

// The datapack scene's frame reaches the report the program prints at exit
// through the blocks its pieces time: both passes' draw-path set-ups (one per
// command: object, head, sky) and vertex batches, the coverage and depth clears,
// and the two rasterizers' profiles (190 the objects, 81 the sky). A
// vertical-blank call adds nothing.
TEST(ScenesVideo, MadpackFrameReachesTheExitReport)
{
    captured_run r = run_production({row(1000, 3000, "video_madpack,pack,0,1,move,cam,sky,head,nod")}, [](prod& p) {
        p.at(S);  // prepare
        auto raster_hits = [](int flags) { return n3d_rasterizer_find(flags)->profileblocks[0].hits; };
        struct counts {
            uint32_t setup, batches, clears, objects, sky;
        };
        auto now = [&] {
            return counts{g_cycles_block_hits[BLOCK_RENDER_MESH_TRANSFORM_VERTICES_SETUP],
                          g_cycles_block_hits[BLOCK_RENDER_MESH_TRANSFORM_VERTICES],
                          g_cycles_block_hits[BLOCK_CLEAR_COVERAGE], raster_hits(190), raster_hits(81)};
        };
        counts c0 = now();
        p.at(S + 735, 1);
        counts c1 = now();
        EXPECT_EQ(c1.setup - c0.setup, 3u);
        EXPECT_GE(c1.batches - c0.batches, 3u);
        EXPECT_EQ(c1.clears - c0.clears, 2u);
        EXPECT_GT(c1.objects - c0.objects, 0u);
        EXPECT_GT(c1.sky - c0.sky, 0u);
        p.at(S + 2 * 735, 2);
        counts c2 = now();
        EXPECT_EQ(c2.setup, c1.setup);
        EXPECT_EQ(c2.objects, c1.objects);
        EXPECT_EQ(c2.sky, c1.sky);
        cycles_print();
        n3d_profile_print();
    });
    expect_clean(r);
    for (const char* line :
         {"[BLOCK_RENDER_MESH_TRANSFORM_VERTICES_SETUP]", "[BLOCK_RENDER_MESH_TRANSFORM_VERTICES]",
          "[BLOCK_CLEAR_COVERAGE]", "[setup - n3d_render_triangle_v8_phong_argb1555_t0i8argb1555_covrw01_zbuffrw11]",
          "[inner - n3d_render_triangle_v8_phong_argb1555_t0i8argb1555_covrw01_zbuffrw11]",
          "[setup - n3d_render_triangle_v8_argb1555_t0argb1555_covrw10]",
          "[inner - n3d_render_triangle_v8_argb1555_t0argb1555_covrw10]"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// ---- greetings -------------------------------------------------------------------------

const char* k_greets_row = "video_madpack_greets,pack,0,1,move,cam,sky,head,nod";

TEST(ScenesVideo, GreetingsSplitSkipsEmptyLinesAndTheUnendedTail)
{
    expect_clean(
        run_production({row(1000, 3000, k_greets_row), row(3000, 4000, k_greets_row + std::string(",x"))}, [](prod& p) {
            p.at(S);
            ASSERT_EQ(greets_count, 3);
            EXPECT_STREQ(greets_array[0], "alpha");
            EXPECT_STREQ(greets_array[1], "beta");
            EXPECT_STREQ(greets_array[2], "gamma");
            EXPECT_EQ(alpha_to_argb1555[255], 0xFFFF);
            EXPECT_EQ(alpha_to_argb1555[8], 0x8000 | 1 << 10 | 1 << 5 | 1);
            // The second row's parse finds the text split already.
            p.at(3 * 22050);
            EXPECT_EQ(greets_count, 0);
        }));
}

TEST(ScenesVideo, GreetingsDotMatrixOverTheBackdrop)
{
    expect_clean(run_production({row(1000, 30000, k_greets_row)}, [](prod& p) {
        p.at(S);
        // What the backdrop holds between the odd rows' dots, on each page.
        std::vector<uint16_t> between[2];
        for (int page = 0; page < 2; page++)
            for (int y = 47; y <= 153; y += 2)
                for (int x = 100; x <= 222; x += 2)
                    between[page].push_back(p.page_px(page, x, y));
        p.at(S + 735);  // local_t 1/30: lane 0 at x 60 - 58/30, y 22 + 5 sin(2 pi 0.2/30)
        // Lane 0's first glyph covers grid columns 58..61, rows 22..27.
        for (int page = 0; page < 2; page++) {
            EXPECT_EQ(p.page_px(page, 5, 5), SKY_COLOR) << "the backdrop on page " << page;
        }
        EXPECT_EQ(p.px(99 + 2 * 59, 48 + 2 * 23), 0xFFFF);      // a grid pixel of the glyph
        EXPECT_EQ(p.px(99 + 2 * 59 + 1, 48 + 2 * 23), 0x8000);  // the dot's black neighbour
        EXPECT_EQ(p.px(99 + 2 * 59, 47 + 2 * 23), 0x8000);      // an odd row's dot
        EXPECT_EQ(p.px(99 + 2 * 20, 48 + 2 * 23), 0x0000);      // an empty grid pixel is written
        EXPECT_EQ(p.px(97, 48), SKY_COLOR);                     // left of the grid
        EXPECT_EQ(p.px(223, 48), SKY_COLOR);                    // right of it
        // Odd rows: black at the dots' columns, the backdrop kept between them.
        const int shown = p.fc() == &p.h.ds->videos[0] ? 0 : 1;
        size_t k = 0;
        int kept = 0, black = 0;
        for (int y = 47; y <= 153; y += 2) {
            for (int x = 100; x <= 222; x += 2)
                kept += p.px(x, y) == between[shown][k++];
            for (int x = 99; x <= 221; x += 2)
                black += p.px(x, y) == 0x8000;
        }
        EXPECT_EQ(kept, 54 * 62);
        EXPECT_EQ(black, 54 * 62);
        EXPECT_NE(p.px(100, 47 + 2 * 23), 0x8000);  // the backdrop there is not the dots' black
    }));
}

// The greetings' first call puts the backdrop on both pages: each page must be as
// the datapack scene's own draw into it at that time leaves it (pixels, coverage
// and the shared depth), from pages of different contents and stale coverage and
// depth, with a sky that leaves part of each page as it was, under the
// datapack's camera and under the free camera moving forward on every draw.
TEST(ScenesVideo, GreetingsBackdropOnEachPageAsTheDatapackDrawsIt)
{
    struct page_state {
        std::vector<uint16_t> px;
        std::vector<uint32_t> cb;
    };
    for (int free_camera : {0, 1}) {
        SCOPED_TRACE(free_camera ? "free camera" : "datapack camera");
        expect_clean(
            run_production({row(1000, 30000, "video_madpack_greets,smallsky,0,1,move,cam,sky,head,nod")}, [&](prod& p) {
                wasd_move_enable = free_camera;
                p.h.keys['w'] = (uint8_t)free_camera;  // held: the camera moves on every draw
                demosys* ds = p.h.ds;
                n3d_depthbuffer* db = ds->videos[0].db;
                ASSERT_EQ(db, ds->videos[1].db);
                auto fill = [&](int page, uint32_t seed) {
                    for (int y = 0; y < PH; y++)
                        for (int x = 0; x < PW; x++)
                            p.page_px(page, x, y) = (uint16_t)(((uint32_t)(x * 7 + y * 131) * seed) >> 8);
                    n3d_coveragebuffer* cb = ds->videos[page].cb;
                    for (size_t i = 0; i < (size_t)cb->w * cb->h / 32; i++)
                        cb->u32[i] = (uint32_t)(i * seed);
                };
                auto stale_depth = [&] {
                    for (int i = 0; i < db->w * db->h; i++)
                        db->u16[i] = (uint16_t)(i * 40503u);
                    for (int y = 0; y < db->h; y++)
                        db->cb_cache_zeroed.u32[y * db->cb_cache_zeroed.w / 32] = 0xA5A5A5A5u;
                };
                auto save = [&](int page) {
                    page_state st;
                    for (int y = 0; y < PH; y++)
                        for (int x = 0; x < PW; x++)
                            st.px.push_back(p.page_px(page, x, y));
                    const n3d_coveragebuffer* cb = ds->videos[page].cb;
                    st.cb.assign(cb->u32, cb->u32 + (size_t)cb->w * cb->h / 32);
                    return st;
                };
                auto depth = [&] {
                    std::vector<uint16_t> v;
                    for (int y = 0; y < PH; y++)
                        for (int x = 0; x < PW; x++)
                            v.push_back(n3d_depthbuffer_value(db, x, y));
                    return v;
                };
                auto restore = [&](int page, const page_state& st) {
                    for (int y = 0; y < PH; y++)
                        for (int x = 0; x < PW; x++)
                            p.page_px(page, x, y) = st.px[(size_t)y * PW + x];
                };
                fill(0, 0x9E3779B1u);
                fill(1, 0x85EBCA77u);
                stale_depth();
                const page_state before[2] = {save(0), save(1)};

                p.at(S);  // the prepare call and the first running call
                ASSERT_EQ(p.scene(0)->is_first_run, 0);
                const page_state got[2] = {save(0), save(1)};
                const std::vector<uint16_t> got_depth = depth();
                const int shown = ds->video == &ds->videos[1] ? 1 : 0;

                // The datapack scene's draw into each page in turn, from the same states.
                const vec3 origin = {0.0f, 0.0f, 0.0f};
                fps_camera_init(&camera, origin, 0.0f);  // as the prepare call left it
                fill(1, 0x85EBCA77u);
                stale_depth();
                vexil_args args;
                memset(&args, 0, sizeof args);
                args.d = p.d();
                args.arena = &ds->arena;
                args.video = &p.h.video;
                args.fc_overlay = &ds->overlay;
                args.fc_videos = ds->videos;
                args.keys_ascii = p.h.keys;
                const page_state* want[2];
                page_state drawn[2];
                std::vector<uint16_t> want_depth;
                for (int page = 0; page < 2; page++) {
                    restore(page, before[page]);
                    args.fc = &ds->videos[page];
                    scene_video_madpack(p.scene(0), &args);
                    drawn[page] = save(page);
                    want[page] = &drawn[page];
                }
                want_depth = depth();

                int kept = 0;
                for (int page = 0; page < 2; page++) {
                    SCOPED_TRACE(page);
                    EXPECT_EQ(got[page].cb, want[page]->cb) << "coverage";
                    for (int y = 0; y < PH; y++)
                        for (int x = 0; x < PW; x++) {
                            // The dot matrix lies over the shown page's backdrop.
                            if (page == shown && y >= 47 && y < 154 && x >= 99 && x < 223)
                                continue;
                            const size_t i = (size_t)y * PW + x;
                            ASSERT_EQ(got[page].px[i], want[page]->px[i]) << x << "," << y;
                            kept += want[page]->px[i] == before[page].px[i];
                        }
                }
                EXPECT_GT(kept, PW * PH / 2) << "the small sky leaves most pixels as they were";
                EXPECT_EQ(got_depth, want_depth);
            }));
    }
    wasd_move_enable = 0;
}

// Lane 1 starts 3 s in at x 60 and y about 45: with one greeting it stays dark.
int lane1_lit(prod& p)
{
    int n = 0;
    for (int y = 48 + 2 * 40; y < 48 + 2 * 52; y += 2)
        for (int x = 99; x < 221; x += 2)
            n += p.px(x, y) == 0xFFFF;
    return n;
}

TEST(ScenesVideo, GreetingsSecondLaneShowsTheOddGreetings)
{
    for (const char* text : {"alpha\nbeta\n", "alpha\n"}) {
        const bool two = std::string(text) == "alpha\nbeta\n";
        expect_clean(run_production(
            {row(1000, 30000, k_greets_row)},
            [&](prod& p) {
                p.at(S);
                p.at(S + 735);
                p.at(S + 22050 * 4);  // lane 1 at x 60 - 55 = 5
                EXPECT_EQ(lane1_lit(p) > 0, two) << text;
                EXPECT_EQ(p.scene(0)->state.greet_states[1].counter, 1);
            },
            text));
    }
}

// ---- pieces ----------------------------------------------------------------------------

TEST(ScenesVideoPieces, FreeCameraKeysAndPitchLimit)
{
    fps_camera c;
    const vec3 at = {1, 2, 3};
    fps_camera_init(&c, at, 90.0f);
    EXPECT_FLOAT_EQ(c.yaw, 1.5707963f);
    EXPECT_EQ(c.mouse_sens, 0.025f);
    EXPECT_EQ(c.prev_mouse_x, -1);
    struct {
        const char* keys;
        float dx, dz;  // position change at yaw 0 after one 0.5 s step at speed 2
    } cases[] = {
        {"w", 0, -1}, {"s", 0, 1}, {"ws", 0, 1}, {"a", -1, 0}, {"d", 1, 0}, {"z", -2, 0}, {"c", 2, 0}, {"ac", 2, 0},
    };
    for (auto& k : cases) {
        fps_camera_init(&c, at, 0.0f);
        uint8_t keys[256] = {};
        for (const char* q = k.keys; *q; q++)
            keys[(uint8_t)*q] = 1;
        int rel[2] = {0, 0};
        mat4x4 v;
        fps_camera_move_wasd_mouse(&c, keys, rel, 0.5f, v);
        EXPECT_NEAR(c.position[0] - 1, k.dx, 1e-5) << k.keys;
        EXPECT_NEAR(c.position[2] - 3, k.dz, 1e-5) << k.keys;
        // The view matrix puts the camera at the origin.
        vec4 p = {c.position[0], c.position[1], c.position[2], 1}, r;
        mat4x4_mul_vec4(r, v, p);
        EXPECT_NEAR(r[0], 0, 1e-5);
        EXPECT_NEAR(r[2], 0, 1e-5);
    }
    uint8_t none[256] = {};
    int up[2] = {0, -100000};
    mat4x4 v;
    fps_camera_move_wasd_mouse(&c, none, up, 0.0f, v);
    EXPECT_FLOAT_EQ(c.pitch, 1.5607964f);
}

TEST(ScenesVideoPieces, StrCatAndMadfxChecks)
{
    qf_test_arena<1u << 16> a;
    EXPECT_STREQ(str_cat(&a.arena, "objtex", ".tmap"), "objtex.tmap");
    EXPECT_STREQ(str_cat(&a.arena, "", ""), "");
    captured_run r = capture_run([] {
        vexil_madfx fx{3, 2, {0, 1, 2}, {0, -1}};
        vexil_madfx_validate(&fx);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("animation_index_lut[1] is null!\n"), std::string::npos) << r.err;
}

TEST(ScenesVideoPieces, ShadeTableCacheOneTablePerTextureAndTenAtMost)
{
    captured_run r = capture_run([] {
        static vexil d{};
        qf_test_arena<4u << 20> a;
        std::vector<video_texture*> t;
        for (int i = 0; i < 11; i++)
            t.push_back(new video_texture(1, 3, 3, [](int, int) { return 0u; }));
        vexil_shade_table_cache_bind(&d, &t[0]->t, &a.arena);
        void* first = t[0]->t.shade_table;
        vexil_shade_table_cache_bind(&d, &t[0]->t, &a.arena);
        if (t[0]->t.shade_table != first || d.shade_table_cache_count != 1)
            crash_exit(5);
        for (int i = 1; i < 11; i++)
            vexil_shade_table_cache_bind(&d, &t[i]->t, &a.arena);
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("exhausted VEXIL_SHADE_TABLE_CACHE_MAX (10)\n"), std::string::npos) << r.err;
}

}  // namespace
