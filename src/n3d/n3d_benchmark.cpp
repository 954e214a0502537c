// The rasterizer benchmark: random set-up triangles straight into one
// registered rasterizer, bypassing the draw paths, on two targets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/crash.h"
#include "core/cycles_measure.h"
#include "core/memarena.h"
#include "core/pcg_basic.h"
#include "image/bitmap.h"
#include "image/n3d_convert.h"
#include "image/n3d_phong.h"
#include "image/texel.h"
#include "n3d/n3d.h"
#include "raster/n3d_raster.h"
#include "target/n3d_framebuffer.h"

// With 0 each measurement runs for BENCH_RUN_MS; a positive value stops it after that many drawn
// triangles instead.
int n3d_benchmark_run_triangles = 0;

namespace {

// Pairs a frame context with the label printed for it; is_vram only changes that label.
struct n3d_bench_target {
    int is_vram;  // 1: over the emulated video memory; 0: ordinary memory
    n3d_frame_context* fc;
};

// Scales for the random positions and texture coordinates; larger targets are only drawn in this
// 320 x 200 area.
constexpr float BENCH_MAX_X = 320.0f, BENCH_MAX_Y = 200.0f;
constexpr float BENCH_MAX_U = 1.0f, BENCH_MAX_V = 1.0f;
constexpr float BENCH_Z_NEAR = 1.0f, BENCH_Z_FAR = 2.0f;  // 1/w in [0.5, 1.0)
// Counted in drawn triangles, so buffers are cleared before triangle 0, 100, 200 and so on.
constexpr int BENCH_CLEAR_EVERY = 100;
constexpr double BENCH_RUN_MS = 5000.0;
constexpr uint64_t BENCH_TMP_ARENA_BYTES = 0x600000;
// Only the registered rasterizer with exactly this name is measured; all others are skipped.
constexpr const char* BENCH_RASTERIZER =
    "n3d_render_triangle_v8_phong_argb1555_t0i8argb1555_covrw01_zbuffrw11_wip_rsqr_large_spans";

// One rasterizer on one target for BENCH_RUN_MS, or for n3d_benchmark_run_triangles
// drawn triangles when that is set; the same triangles every time, since the
// generator starts from its initial value.
template <int PS>
void bench_measure(n3d_rasterizer* r, n3d_bench_target* target, int target_index, int* target_counter,
                   n3d_texture** t0_i8, n3d_texture** t0_argb, uint8_t** phong_luts)
{
    using vertex = typename std::conditional<PS == 4, n3d_vertex_ex4, n3d_vertex_ex2>::type;
    const bool phong = (r->flags & N3D_RASTERIZER_PHONG) != 0;
    pcg32_random_t rng = PCG32_INITIALIZER;
    int count = 0;
    double pixels = 0.0;
    vertex v[3];
    // One gradient per parameter plus a final slot for 1/w.
    float gdx[PS + 1], gdy[PS + 1];
    n3d_rasterizer_args args;
    memset(&args, 0, sizeof args);
    args.rasterizer = r;
    args.fc = target->fc;
    args.vertices = v;
    args.gradients_dx = gdx;
    args.gradients_dy = gdy;
    args.phong_luts = phong_luts;
    const cycles_t t0 = cycles_measure_get();
    for (;;) {
        float x[3], y[3], iw[3];
        x[0] = n3d_randf(&rng) * BENCH_MAX_X;
        y[0] = n3d_randf(&rng) * BENCH_MAX_Y;
        x[1] = n3d_randf(&rng) * BENCH_MAX_X;
        y[1] = n3d_randf(&rng) * BENCH_MAX_Y;
        x[2] = n3d_randf(&rng) * BENCH_MAX_X;
        y[2] = n3d_randf(&rng) * BENCH_MAX_Y;
        // 1/w is drawn between 1/BENCH_Z_FAR and 1/BENCH_Z_NEAR, so w stays between 1 and 2.
        for (int i = 0; i < 3; ++i)
            iw[i] = 1.0f / BENCH_Z_FAR + n3d_randf(&rng) * (1.0f / BENCH_Z_NEAR - 1.0f / BENCH_Z_FAR);
        // Twice the signed area: (0,0), (0,10), (10,0) give 100 and are drawn; swapping the last
        // two vertices gives -100 and the triangle is skipped.
        const float A = (y[0] - y[2]) * (x[1] - x[2]) - (y[1] - y[2]) * (x[0] - x[2]);
        // Tested after the positions are drawn and before the area test, on every pass including
        // skipped ones.
        if (n3d_benchmark_run_triangles > 0 ? count >= n3d_benchmark_run_triangles
                                            : cycles_to_ms(cycles_measure_get_delta(t0)) > BENCH_RUN_MS)
            break;
        // Skipped triangles have still used their random numbers, so every rasterizer sees the
        // same sequence of accepted triangles.
        if (A <= 0.000001f)
            continue;
        if ((r->flags & N3D_RASTERIZER_COVERAGE_READ) && count % BENCH_CLEAR_EVERY == 0)
            n3d_coveragebuffer_clear(target->fc->cb);
        if ((r->flags & N3D_RASTERIZER_ZBUFFER_READ) && count % BENCH_CLEAR_EVERY == 0)
            n3d_depthbuffer_clear(target->fc->db);
        // primitive_id wraps at 4096; the counter belongs to the target and carries over between
        // rasterizers measured on it.
        args.primitive_id = *target_counter % 4096;
        *target_counter += 1;
        // The texture set follows the rasterizer's flags; one needing neither texel format aborts.
        if (r->flags & N3D_RASTERIZER_T0_I8ARGB1555)
            args.textures = t0_i8;
        else if (r->flags & N3D_RASTERIZER_T0_ARGB1555)
            args.textures = t0_argb;
        else
            n3d_crash("src/n3d", phong ? 1929 : 1977,
                      "n3d_benchmark only supports N3D_RASTERIZER_T0_I8ARGB1555 N3D_RASTERIZER_T0_ARGB1555 so far\n");
        for (int i = 0; i < 3; ++i) {
            v[i].x = x[i];
            v[i].y = y[i];
            v[i].w = iw[i];
            v[i].ps[0] = n3d_randf(&rng) * BENCH_MAX_U;
            v[i].ps[1] = n3d_randf(&rng) * BENCH_MAX_V;
            // The two extra phong parameters are centred on zero.
            if constexpr (PS == 4) {
                v[i].ps[2] = -0.5f + n3d_randf(&rng) * 1.0f;
                v[i].ps[3] = -0.5f + n3d_randf(&rng) * 1.0f;
            }
        }
        // Gradients of the perspective-divided parameters, then of 1/w itself.
        const float rcp = 1.0f / A;
        // Plane-equation gradients of each parameter times 1/w over screen x and y, divided by
        // twice the area; the last pass, k == PS, takes 1/w itself.
        for (int k = 0; k <= PS; ++k) {
            const float p0 = k < PS ? iw[0] * v[0].ps[k] : iw[0];
            const float p1 = k < PS ? iw[1] * v[1].ps[k] : iw[1];
            const float p2 = k < PS ? iw[2] * v[2].ps[k] : iw[2];
            gdx[k] = ((y[0] - y[2]) * (p1 - p2) - (y[1] - y[2]) * (p0 - p2)) * rcp;
            gdy[k] = -((x[0] - x[2]) * (p1 - p2) - (x[1] - x[2]) * (p0 - p2)) * rcp;
            // Scaled only after its gradient is taken: p0 to p2 already multiply by iw, so scaling
            // first would apply 1/w twice.
            if (k < PS)
                for (int i = 0; i < 3; ++i)
                    v[i].ps[k] *= iw[i];
        }
        args.twice_area = A;
        float max_iw = iw[0] > iw[1] ? iw[0] : iw[1];
        max_iw = max_iw > iw[2] ? max_iw : iw[2];
        // The smallest w of the three vertices: 1/w of 0.5, 0.8 and 0.6 give min_w = 1 / 0.8 =
        // 1.25.
        args.min_w = 1.0f / max_iw;
        r->func(&args);
        count += 1;
        // Half of twice the area; partly covered edge pixels are not counted.
        pixels += (double)A / 2.0;
    }
    const double t = cycles_to_ms(cycles_measure_get_delta(t0));
    // t is in milliseconds, so 1000 * value / t gives a rate per second.
    printf("%.2f ~pixels/sec: %.2f triangles/sec\t[%d]\t%s\n", 1000.0 * pixels / t, 1000.0 * (double)count / t,
           target_index, r->name);
}

}  // namespace

void n3d_benchmark(memarena* arena, n3d_frame_context* fc_8bpp, n3d_frame_context* fc_16bpp)
{
    (void)fc_8bpp;
    // A single phong table, placed where the rasterizer arguments expect an array of tables.
    uint8_t** phong_luts = memarena_push_array<uint8_t*>(arena, 1);
    phong_luts[0] = n3d_build_phong_lut(arena, 0.5f, 1);

    bitmap flare;
    bitmap_init(&flare, arena, 256, 256, BITMAP_FLAG_SRGB | BITMAP_FLAG_RGBA);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bitmap_flare(&flare, white);

    // Scratch for texture building only; reset between the two builds and freed once both textures
    // sit in arena.
    void* tmp_block = malloc(BENCH_TMP_ARENA_BYTES);
    memarena tmp_arena;
    memarena_init(&tmp_arena, "n3d_benchmark_tmp_arena", BENCH_TMP_ARENA_BYTES, tmp_block);

    n3d_texture* texture_i8 = memarena_push_array_zeroed<n3d_texture>(arena, 1);
    n3d_texture* texture_argb = memarena_push_array_zeroed<n3d_texture>(arena, 1);
    n3d_make_texture_from_bitmap(texture_i8, arena, &tmp_arena, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, 1, 1, 0, 3,
                                 &flare, nullptr, 0, 0.0f);
    memarena_reset(&tmp_arena);
    n3d_make_texture_from_bitmap(texture_argb, arena, &tmp_arena, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, 1, 1, 0,
                                 3, &flare, nullptr, 0, 0.0f);
    // Only the texture building needs the scratch: both textures live in arena.
    free(tmp_block);
    n3d_texture** t0_i8 = memarena_push_array<n3d_texture*>(arena, 1);
    n3d_texture** t0_argb = memarena_push_array<n3d_texture*>(arena, 1);
    t0_i8[0] = texture_i8;
    t0_argb[0] = texture_argb;

    // The second target: 320 x 200 in ordinary memory, with a coverage buffer.
    n3d_frame_context* fc_ram = memarena_push_array_zeroed<n3d_frame_context>(arena, 1);
    n3d_framecontext_init(fc_ram, arena, 320, 200, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555,
                          N3D_FRAMECONTEXT_COVERAGEBUFFER);
    n3d_bench_target targets[2] = {{1, fc_16bpp}, {0, fc_ram}};
    for (n3d_bench_target& t : targets) {
        // Targets without a depth buffer get one sized to their framebuffer before any
        // measurement.
        if (!t.fc->db) {
            t.fc->db = memarena_push_array_zeroed<n3d_depthbuffer>(arena, 1);
            n3d_depthbuffer_init(t.fc->db, t.fc->fb->w, t.fc->fb->h, arena);
        }
    }

    printf("n3d_benchmark v102\n");
    printf("- each rasterizer starts with same random seed draws random triangles for 5s (in 320x200 area regardless "
           "of target dimensions)\n");
    printf("- pixels/s is sum of triangle area (underestimates for small triangles)\n");
    printf("- texture is 256x256 tiled, zbuffer is 16bit\n");
    printf("- coverage buffer and zbuffer is cleared every 100 triangels (if rasterizer uses it)\n");
    printf("- v102: fixed bug was not dividing vertex attributes by w\n");
    printf("- v101: texture is a flare now instead of a 2 color checkerboard pattern, as the latter makes shade_table "
           "only accessed in 2 color entries for phong\n");
    for (int i = 0; i < 2; ++i)
        printf("[%d]: %dx%d %s (only draws in %dx%d)\n", i, targets[i].fc->fb->w, targets[i].fc->fb->h,
               targets[i].is_vram ? "vram" : "ram", (int)BENCH_MAX_X, (int)BENCH_MAX_Y);

    for (int i = 0; i < 2; ++i) {
        // The primitive counter restarts for each target.
        int target_counter = 0;
        for (int k = 0; k < g_n3d_rasterizers_count; ++k) {
            n3d_rasterizer* r = &g_n3d_rasterizers[k];
            if (strcmp(r->name, BENCH_RASTERIZER) != 0)
                continue;
            const bool phong = (r->flags & N3D_RASTERIZER_PHONG) != 0;
            // The parameter count must match the vertex type the chosen template uses, or the run
            // aborts.
            if (r->ps_count != (phong ? 4 : 2))
                n3d_crash("src/n3d", phong ? 1932 : 1980, "?\n");
            if (phong)
                bench_measure<4>(r, &targets[i], i, &target_counter, t0_i8, t0_argb, phong_luts);
            else
                bench_measure<2>(r, &targets[i], i, &target_counter, t0_i8, t0_argb, phong_luts);
        }
    }
}
