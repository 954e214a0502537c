// Triangles that the draw paths hand over legitimately but whose set-up
// arithmetic reaches past the target: a fan triangle whose lower edge starts a
// hair below its first row, right edges that end exactly on the target's last
// column, and slivers whose phong walk leaves what their vertices span. Each is
// drawn by every variant that can serve the target, on every pixel path the
// processor has, into pixels, coverage, depths and depth-line words of exactly
// the target's size, so that any access outside is an address-sanitizer report.
// Meshes that tile such a target, their vertices just below whole rows, are
// drawn there too: a fixed set from seeded generators, each pixel exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "n3d/n3d.h"
#include "raster/n3d_rasterizers.h"
#include "support/raster_fixture.h"

namespace {

// A frame context whose pixels, coverage words, depths and depth-line words
// are separate heap blocks of exactly the entries their records describe (the
// depths 32-byte aligned); a record 0 or less wide or high gets a block of no
// entries, which any access reports.
struct tight_target {
    int w, h;
    std::unique_ptr<uint16_t[]> px;
    std::unique_ptr<uint32_t[]> cov, zmask;
    size_t n_px, n_cov, n_z, n_zmask;
    uint16_t* z;
    n3d_framebuffer fb{};
    n3d_coveragebuffer cb{};
    n3d_depthbuffer db{};
    n3d_frame_context fc{};

    static size_t entries(int a, int b) { return a > 0 && b > 0 ? static_cast<size_t>(a) * b : 0; }

    tight_target(int w_, int h_) : tight_target(w_, h_, w_, h_, w_, h_) {}
    // Framebuffer, coverage buffer and depth buffer of their own sizes.
    tight_target(int fb_w, int fb_h, int cb_w, int cb_h, int db_w, int db_h)
        : w(fb_w),
          h(fb_h),
          n_px(entries(fb_w, fb_h)),
          n_cov(entries(cb_w, cb_h) / 32),
          n_z(entries(db_w, db_h)),
          n_zmask(entries(1, db_h)),
          // Aligned new rather than aligned_alloc, which the Windows C runtime lacks.
          z(static_cast<uint16_t*>(::operator new(n_z * 2, std::align_val_t(32))))
    {
        px.reset(new uint16_t[n_px]);
        cov.reset(new uint32_t[n_cov]);
        zmask.reset(new uint32_t[n_zmask]);
        fb = n3d_framebuffer{0, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, fb_w, fb_h, 2 * fb_w, px.get()};
        cb = n3d_coveragebuffer{cov.get(), cb_w, cb_h};
        db = n3d_depthbuffer{z, db_w, db_h, n3d_coveragebuffer{zmask.get(), 32, db_h}};
        fc.fb = &fb;
        fc.cb = &cb;
        fc.db = &db;
        clear();
    }
    ~tight_target() { ::operator delete(z, std::align_val_t(32)); }
    tight_target(const tight_target&) = delete;
    tight_target& operator=(const tight_target&) = delete;

    void clear()
    {
        std::fill_n(px.get(), n_px, uint16_t(0));
        std::fill_n(cov.get(), n_cov, 0u);
        std::fill_n(z, n_z, uint16_t(0));
        std::fill_n(zmask.get(), n_zmask, 0u);
    }
    // Whether any pixel, coverage word, depth or depth-line word was written.
    bool touched() const
    {
        for (size_t i = 0; i < n_px; i++)
            if (px[i])
                return true;
        for (size_t i = 0; i < n_cov; i++)
            if (cov[i])
                return true;
        for (size_t i = 0; i < n_z; i++)
            if (z[i])
                return true;
        for (size_t i = 0; i < n_zmask; i++)
            if (zmask[i])
                return true;
        return false;
    }
    uint16_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Distance of (x, y) from the nearest of the triangle's sides, as segments: a
// point near the line of a nearly flat side but far beyond its ends is far.
double edge_distance(const raster_tri& t, double x, double y)
{
    double d = 1e300;
    for (int i = 0; i < 3; i++) {
        const double ax = t.v[i][0], ay = t.v[i][1];
        const double ex = t.v[(i + 1) % 3][0] - ax, ey = t.v[(i + 1) % 3][1] - ay;
        const double len2 = ex * ex + ey * ey;
        double s = len2 > 0 ? ((x - ax) * ex + (y - ay) * ey) / len2 : 0.0;
        s = s < 0 ? 0 : (s > 1 ? 1 : s);
        d = std::fmin(d, std::hypot(x - ax - s * ex, y - ay - s * ey));
    }
    return d;
}

enum { CHECK_FILL, CHECK_SHADE };

struct target_case {
    const char* what;
    int w, h;
    float v[3][7];  // x, y, 1/w, u, v, pu, pv
    int check;
};

// The fan triangle of a 256x128 target: its lower edge from (0, 85.0019531) is
// nearly flat, and the first row of its part lies 1/256 pixel above the edge's
// rounded start. A right edge from a top vertex just left of x = 320 down to
// (320, 240), and one ending at (640, 480): the rounding of the top x and of the
// edge delta puts the edge past the last column on the last rows. A sliver whose
// three vertices share the dark phong coordinates (0.72, 0.05), drawn at
// depth ratios whose gradients the walk multiplies into far larger values. A
// lower edge nearly flat from (600, 10.00234375), whose part's first row, 10,
// lies 1/256 pixel above the edge's rounded start: walked back from there the
// edge reached column -7,200, and row 10 was drawn across the whole target.
const target_case CASES[] = {
    {"fan triangle, lower edge above its first row",
     256,
     128,
     {{235.356201f, 0.0f, 2.0f, 0.3f, 0.2f, 0.1f, 0.1f},
      {0.0f, 85.0019531f, 1.00194931f, 0.1f, 0.8f, 0.1f, 0.1f},
      {256.0f, 86.0f, 2.0f, 0.9f, 0.9f, 0.1f, 0.1f}},
     CHECK_FILL},
    {"right edge ending on the last column, 320x240",
     320,
     240,
     {{320.0f, 240.0f, 0.9f, 0.9f, 0.9f, 0.2f, 0.1f},
      {319.533203f, 0.0f, 0.8f, 0.5f, 0.1f, 0.2f, 0.1f},
      {0.5f, 240.0f, 0.7f, 0.1f, 0.9f, 0.2f, 0.1f}},
     CHECK_FILL},
    {"right edge ending on the last pixel, 640x480",
     640,
     480,
     {{639.498f, 0.0f, 0.9f, 0.5f, 0.1f, 0.2f, 0.1f},
      {0.0f, 480.0f, 0.7f, 0.1f, 0.9f, 0.2f, 0.1f},
      {640.0f, 480.0f, 0.8f, 0.9f, 0.9f, 0.2f, 0.1f}},
     CHECK_FILL},
    {"sliver with dark phong coordinates",
     64,
     160,
     {{0x1.f05c12p+4f, 0x1.284f2cp+7f, 0x1.009f78p-2f, 0x1.ccccccp-1f, 0x1.ccccccp-1f, 0x1.6fe1e6p-1f, 0x1.88f4fp-5f},
      {0x1.f97fb4p+4f, 0x1.2aa184p+7f, 0x1.51c6d8p-2f, 0x1.ccccccp-1f, 0x1.ccccccp-1f, 0x1.7510c4p-1f, 0x1.ad12eap-5f},
      {0x1.d2856p+4f, 0x1.0e8652p+7f, 0x1.16ae34p-2f, 0x1.ccccccp-1f, 0x1.ccccccp-1f, 0x1.742c3cp-1f, 0x1.ac7842p-5f}},
     CHECK_SHADE},
    {"flat lower edge starting just below its part's first row",
     640,
     16,
     {{600.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.1f, 0.1f},
      {600.0f, 10.00234375f, 1.0f, 0.5f, 0.6f, 0.1f, 0.1f},
      {1000000.0f, 10.5f, 1.0f, 0.6f, 0.6f, 0.1f, 0.1f}},
     CHECK_FILL},
};

TEST(RasterTargetEdges, NothingOutsideTheTargetAndSliversShadeLikeTheirVertices)
{
    auto f = std::make_unique<raster_fixture>();
    // Indices below 40 are bright (shade 31), the rest dark (shade 0); the
    // sliver's vertices all sit near index 66.
    std::vector<uint8_t> lut(N3D_PHONG_LUT_BYTES, 0);
    std::fill_n(lut.begin(), N3D_PHONG_LUT_PAD + 40, uint8_t(31));
    f->phong_luts[0] = lut.data() + N3D_PHONG_LUT_PAD;
    const int saved = cpu_level();
    for (const target_case& c : CASES) {
        tight_target tt(c.w, c.h);
        f->args.fc = &tt.fc;
        const raster_tri t = raster_tri_make(c.v);
        ASSERT_GT(t.twice_area, 0.0f) << c.what;
        for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
            if (level > saved)
                break;
            cpu_level_set(level);
            for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                const int flags = var.flags;
                const bool phong = (flags & N3D_RASTERIZER_PHONG) != 0;
                if (c.check == CHECK_SHADE && !phong)
                    continue;
                if ((flags & N3D_RASTERIZER_ZBUFFER_READ) && c.w > 512)
                    continue;
                tt.clear();
                EXPECT_EQ(f->draw(flags, t), 1) << c.what << ", variant " << flags;
                int drawn = 0, wrong = 0;
                for (int y = 0; y < c.h; y++)
                    for (int x = 0; x < c.w; x++) {
                        const uint16_t p = tt.at(x, y);
                        const bool in = (p & 0x8000) != 0;
                        drawn += in;
                        if (c.check == CHECK_FILL) {
                            // The fixed-point walk may differ from the exact rule only
                            // at pixel centres within 1/64 pixel of an edge.
                            const bool ref =
                                n3d_is_inside_triangle_convention_topleft(x, y, t.v[0][0], t.v[0][1], t.v[1][0],
                                                                          t.v[1][1], t.v[2][0], t.v[2][1]) != 0;
                            wrong += in != ref && edge_distance(t, x, y) > 1.0 / 64;
                        } else if (in) {
                            // Shade 0: ARGB1555 texels turn opaque black, the fixture's
                            // shade table keeps the shade in bits 10-14.
                            const bool argb = (flags & N3D_RASTERIZER_T0_ARGB1555) != 0;
                            wrong += argb ? p != 0x8000 : (p & 0x7C00) != 0;
                        }
                    }
                EXPECT_GT(drawn, 0) << c.what << ", variant " << flags << ", path " << cpu_level_name(level);
                EXPECT_EQ(wrong, 0) << c.what << ", variant " << flags << ", path " << cpu_level_name(level);
            }
        }
    }
    cpu_level_set(saved);
}

// Whether pixel centre (x, y) lies inside t, in double precision.
bool inside_in_doubles(const raster_tri& t, double x, double y)
{
    double s[3];
    for (int i = 0; i < 3; i++) {
        const float* a = t.v[i];
        const float* b = t.v[(i + 1) % 3];
        s[i] = (double(b[0]) - a[0]) * (y - a[1]) - (double(b[1]) - a[1]) * (x - a[0]);
    }
    return (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0);
}

// Triangles handed straight to a rasterizer whose positions a 32-bit set-up
// cannot walk: a sliver whose lowest vertex lies thousands of rows below the
// target (the products of its edge set-up pass 2^31, though every x is
// inside), the same reaching far above, and positions that are not finite or
// too far out to be held at all. The tall ones draw inside the target exactly
// the pixel centres that lie inside them (bar those within 1/64 pixel of an
// edge) and nothing else; the others are refused (result 0) and draw nothing.
TEST(RasterTargetEdges, TallAndUnholdableTrianglesStayInside)
{
    struct tall_case {
        const char* what;
        float v[3][2];
        int result;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const tall_case cases[] = {
        {"lowest vertex 13,291 rows down", {{160.999f, 13291.0f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 1},
        {"lowest vertex 14,000 rows down", {{160.999f, 14000.0f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 1},
        {"lowest vertex a million rows down", {{160.999f, 1.0e6f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 1},
        {"top vertex 50,000 rows up", {{161.5f, -50000.0f}, {40.0f, 230.0f}, {300.0f, 120.0f}}, 1},
        {"a vertex past 2^20 rows", {{160.999f, 2.0e6f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 0},
        {"a vertex at 10^12", {{160.999f, 1.0e12f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 0},
        {"an infinite vertex", {{160.999f, inf}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 0},
        {"a vertex at minus infinity", {{-inf, 100.0f}, {300.0f, 3.0f}, {310.0f, 200.0f}}, 0},
        {"a NaN x", {{nan, 100.0f}, {160.999f, 3.0f}, {159.998f, -0.5f}}, 0},
        {"a NaN y", {{10.0f, 100.0f}, {160.999f, nan}, {159.998f, -0.5f}}, 0},
    };
    auto f = std::make_unique<raster_fixture>();
    const int saved = cpu_level();
    tight_target tt(320, 240);
    f->args.fc = &tt.fc;
    for (const tall_case& c : cases) {
        float p[3][7];
        for (int i = 0; i < 3; i++) {
            const float row[7] = {c.v[i][0], c.v[i][1], 0.5f + 0.2f * i, 0.3f * i, 0.9f - 0.4f * i, 0.1f, 0.2f};
            memcpy(p[i], row, sizeof row);
        }
        const raster_tri t = raster_tri_make(p);
        for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
            if (level > saved)
                break;
            cpu_level_set(level);
            for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                tt.clear();
                EXPECT_EQ(f->draw(var.flags, t), c.result)
                    << c.what << ", variant " << var.flags << ", path " << cpu_level_name(level);
                int drawn = 0, wrong = 0;
                for (int y = 0; y < tt.h; y++)
                    for (int x = 0; x < tt.w; x++) {
                        const bool in = (tt.at(x, y) & 0x8000) != 0;
                        drawn += tt.at(x, y) != 0;
                        wrong += c.result == 1 && in != inside_in_doubles(t, x, y) && edge_distance(t, x, y) > 1.0 / 64;
                    }
                if (c.result == 0)
                    EXPECT_EQ(drawn, 0) << c.what << ", variant " << var.flags;
                else
                    EXPECT_GT(drawn, 0) << c.what << ", variant " << var.flags;
                EXPECT_EQ(wrong, 0) << c.what << ", variant " << var.flags << ", path " << cpu_level_name(level);
            }
        }
    }
    cpu_level_set(saved);
}

// Targets without pixels: records made by hand 0 or less wide or high, all of
// them or one under a plane of pixels (a depth buffer 0 wide under a 320-wide
// page). A rasterizer whose target, the smallest of the buffers it uses, has
// no pixels draws nothing and writes no coverage, depth or depth-line word;
// the others draw as ever. The triangle's rows cross column 0, so in a target
// 0 wide every row would be a cut row with nothing inside.
TEST(RasterTargetEdges, TargetsWithoutPixelsDrawNothing)
{
    struct empty_case {
        const char* what;
        int fb_w, fb_h, cb_w, cb_h, db_w, db_h;
    };
    const empty_case cases[] = {
        {"everything 0 wide", 0, 8, 0, 8, 0, 8},
        {"everything 0 high", 320, 0, 320, 0, 320, 0},
        {"everything -3 wide", -3, 8, -3, 8, -3, 8},
        {"everything -32 wide", -32, 8, -32, 8, -32, 8},
        {"everything -5 high", 64, -5, 64, -5, 64, -5},
        {"depth buffer 0 wide under a 320-wide page", 320, 8, 320, 8, 0, 8},
        {"depth buffer 0 high under a 320-wide page", 320, 8, 320, 8, 320, 0},
        {"coverage 0 wide under a 320-wide page", 320, 8, 0, 8, 320, 8},
        {"plane -3 wide over coverage and depths 64 wide", -3, 8, 64, 8, 64, 8},
    };
    const float v[3][7] = {{-5.0f, 0.5f, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f},
                           {0.0f, 6.0f, 1.0f, 0.5f, 0.9f, 0.1f, 0.1f},
                           {5.0f, 0.5f, 1.0f, 0.9f, 0.1f, 0.1f, 0.1f}};
    auto f = std::make_unique<raster_fixture>();
    const raster_tri t = raster_tri_make(v);
    ASSERT_GT(t.twice_area, 0.0f);
    const int saved = cpu_level();
    for (const empty_case& c : cases) {
        tight_target tt(c.fb_w, c.fb_h, c.cb_w, c.cb_h, c.db_w, c.db_h);
        f->args.fc = &tt.fc;
        for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
            if (level > saved)
                break;
            cpu_level_set(level);
            for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                // Every variant but 176 reads or writes coverage (some write it
                // without the write bit in their flag word).
                const bool cov = var.flags != 176, depth = (var.flags & N3D_RASTERIZER_ZBUFFER_READ) != 0;
                const bool empty = c.fb_w < 1 || c.fb_h < 1 || (cov && (c.cb_w < 1 || c.cb_h < 1)) ||
                                   (depth && (c.db_w < 1 || c.db_h < 1));
                tt.clear();
                EXPECT_EQ(f->draw(var.flags, t), 1) << c.what << ", variant " << var.flags;
                if (empty) {
                    EXPECT_FALSE(tt.touched())
                        << c.what << ", variant " << var.flags << ", path " << cpu_level_name(level);
                    continue;
                }
                int drawn = 0;
                for (int y = 0; y < tt.h; y++)
                    for (int x = 0; x < tt.w; x++)
                        drawn += (tt.at(x, y) & 0x8000) != 0;
                EXPECT_GT(drawn, 0) << c.what << ", variant " << var.flags << ", path " << cpu_level_name(level);
            }
        }
    }
    cpu_level_set(saved);
}

// Distance in doubles from pixel centre (x, y) to the triangle: 0 inside.
double triangle_distance(const raster_tri& t, double x, double y)
{
    return inside_in_doubles(t, x, y) ? 0.0 : edge_distance(t, x, y);
}

// Slivers with a nearly flat edge that starts 1/512 to 1/256 pixel below a
// whole row: that row is the first of the edge's part, left or right, part 0
// or part 1, and the edge walked back to it from its start moved by its slope
// / 256, up to thousands of pixels. No pixel centre any variant draws, on any
// path, lies more than 1 pixel from the triangle.
TEST(RasterTargetEdges, FlatEdgesStayAtTheirStartOnTheirPartsFirstRow)
{
    auto f = std::make_unique<raster_fixture>();
    const int saved = cpu_level();
    tight_target tt(128, 48);
    f->args.fc = &tt.fc;
    pcg32_random_t rng = {0x2545f4914f6cdd1dULL, 0x9e3779b97f4a7c15ULL};
    int triangles_drawn = 0;
    for (int n = 0; n < 300; n++) {
        const raster_tri t = raster_flat_sliver(&rng, 128.0f, 48.0f);
        bool any = false;
        for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
            if (level > saved)
                break;
            cpu_level_set(level);
            for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                tt.clear();
                ASSERT_EQ(f->draw(var.flags, t), 1) << "triangle " << n << ", variant " << var.flags;
                double worst = 0.0;
                int wx = 0, wy = 0;
                for (int y = 0; y < tt.h; y++)
                    for (int x = 0; x < tt.w; x++)
                        if (tt.at(x, y) & 0x8000) {
                            any = true;
                            const double d = triangle_distance(t, x, y);
                            if (d > worst) {
                                worst = d;
                                wx = x;
                                wy = y;
                            }
                        }
                ASSERT_LE(worst, 1.0) << std::setprecision(9) << "triangle " << n << " (" << t.v[0][0] << ", "
                                      << t.v[0][1] << ") (" << t.v[1][0] << ", " << t.v[1][1] << ") (" << t.v[2][0]
                                      << ", " << t.v[2][1] << "), variant " << var.flags << ", path "
                                      << cpu_level_name(level) << ": pixel (" << wx << ", " << wy << ")";
            }
        }
        triangles_drawn += any;
    }
    cpu_level_set(saved);
    EXPECT_GT(triangles_drawn, 150);
}

// Whether pixel centre (x, y) lies inside t under the fill rule, decided
// exactly: t's positions lie on a 1/32768 grid (raster_mesh_make), so the
// edge functions are whole numbers in 64 bits. In the rasterizers' winding an
// edge going down is a left one and a level edge going left a top one; a
// centre on such an edge is inside, on the others outside.
bool inside_exact(const raster_tri& t, int x, int y)
{
    int64_t vx[3], vy[3];
    for (int i = 0; i < 3; i++) {
        vx[i] = std::llround(double(t.v[i][0]) * 32768.0);
        vy[i] = std::llround(double(t.v[i][1]) * 32768.0);
    }
    const int64_t px = int64_t(x) * 32768, py = int64_t(y) * 32768;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const int64_t e = (vx[j] - vx[i]) * (py - vy[i]) - (vy[j] - vy[i]) * (px - vx[i]);
        const bool left_or_top = vy[j] > vy[i] || (vy[j] == vy[i] && vx[j] < vx[i]);
        if (e > 0 || (e == 0 && !left_or_top))
            return false;
    }
    return true;
}

std::string tri_text(const raster_tri& t)
{
    std::ostringstream o;
    o << std::setprecision(9) << "(" << t.v[0][0] << ", " << t.v[0][1] << ") (" << t.v[1][0] << ", " << t.v[1][1]
      << ") (" << t.v[2][0] << ", " << t.v[2][1] << ")";
    return o.str();
}

// Meshes that tile the target whole (grids with rows pulled flat, fans, flat
// strips: raster_mesh_make), with vertices 1/512 to 1/256 pixel below whole
// rows, so that each such row is the first of parts whose edges, short and
// long ones, leave the vertex below it, and other vertices just past them:
// the first 40 of each kind from one seed per kind. The exact fill rule gives
// every pixel of the target one triangle; every variant on every path draws
// each pixel of these meshes exactly once: no pixel twice (edges leaving one
// vertex that start its row one column apart) and no hole. Each triangle is
// drawn alone on cleared planes and its pixels counted.
// The rasterizers take a vertex at 24.8, so a row with vertices less than
// 1/256 pixel below it is drawn by the triangles under them, where the exact
// rule gives its pixels to those above. Under one level of vertices those
// triangles share their edges and split the row, which is why these meshes
// come out exact. A flat strip can put two levels on one row with vertices of
// both within that 1/256 pixel: the triangles under either level then start
// on the row, and where their spans meet over a pixel centre both draw it. Of
// these meshes only flat strip 14 has such a row, and there the spans meet
// over no centre. The first 1,000 meshes of each kind from the same seeds
// draw no pixel twice as grids or fans, but 17 pixels twice as flat strips
// (844 and 887), on every variant and path.
TEST(RasterTargetEdges, SeededMeshesDrawEachPixelOnce)
{
    const int W = 160, H = 64, MESHES = 40;
    auto f = std::make_unique<raster_fixture>();
    tight_target tt(W, H);
    f->args.fc = &tt.fc;
    const int saved = cpu_level();
    const char* kinds[3] = {"grid with rows pulled flat", "fan", "flat strips"};
    std::vector<raster_tri> mesh;
    std::vector<int> exact(W * H), drawn(W * H), by(W * H);
    for (int kind = 0; kind < 3; kind++) {
        pcg32_random_t rng = {0x5851f42d4c957f2dULL + static_cast<uint64_t>(kind), 0x14057b7ef767814fULL};
        for (int n = 0; n < MESHES; n++) {
            raster_mesh_make(&rng, kind, float(W), float(H), &mesh);
            std::fill(exact.begin(), exact.end(), 0);
            for (const raster_tri& t : mesh)
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        exact[y * W + x] += inside_exact(t, x, y);
            for (int i = 0; i < W * H; i++)
                ASSERT_EQ(exact[i], 1) << kinds[kind] << " " << n << ": the mesh leaves pixel (" << i % W << ", "
                                       << i / W << ") to " << exact[i] << " triangles";
            for (int level : {CPU_LEVEL_SCALAR, CPU_LEVEL_AVX2, CPU_LEVEL_AVX512}) {
                if (level > saved)
                    break;
                cpu_level_set(level);
                for (const n3d_rasterizer_variant& var : g_n3d_rasterizer_variants) {
                    std::fill(drawn.begin(), drawn.end(), 0);
                    std::fill(by.begin(), by.end(), -1);
                    for (size_t k = 0; k < mesh.size(); k++) {
                        ASSERT_EQ(f->draw(var.flags, mesh[k]), 1);
                        // The triangle's rows, read and cleared with their coverage and depths.
                        float y_lo = mesh[k].v[0][1], y_hi = y_lo;
                        for (int i = 1; i < 3; i++) {
                            y_lo = std::fmin(y_lo, mesh[k].v[i][1]);
                            y_hi = std::fmax(y_hi, mesh[k].v[i][1]);
                        }
                        const int r0 = std::max(0, int(std::floor(y_lo))), r1 = std::min(H, int(std::ceil(y_hi)) + 1);
                        for (int y = r0; y < r1; y++) {
                            for (int x = 0; x < W; x++) {
                                const size_t i = static_cast<size_t>(y) * W + x;
                                if (tt.px[i]) {
                                    drawn[i]++;
                                    by[i] = static_cast<int>(k);
                                }
                                tt.px[i] = 0;
                                tt.z[i] = 0;
                            }
                            std::fill_n(tt.cov.get() + y * (W / 32), W / 32, 0u);
                            tt.zmask[y] = 0;
                        }
                    }
                    // Nothing drawn outside the triangles' rows.
                    ASSERT_FALSE(tt.touched()) << kinds[kind] << " " << n << ", variant " << var.flags;
                    for (int i = 0; i < W * H; i++) {
                        if (exact[i] != 1 || drawn[i] == 1)
                            continue;
                        const raster_tri* owner = nullptr;
                        for (const raster_tri& t : mesh)
                            if (inside_exact(t, i % W, i / W))
                                owner = &t;
                        ADD_FAILURE() << kinds[kind] << " " << n << ", variant " << var.flags << ", path "
                                      << cpu_level_name(level) << ": pixel (" << i % W << ", " << i / W << ") drawn "
                                      << drawn[i] << " times" << (by[i] < 0 ? "" : ", last by ")
                                      << (by[i] < 0 ? "" : tri_text(mesh[by[i]])) << "; the rule gives it "
                                      << tri_text(*owner);
                        break;
                    }
                }
            }
        }
    }
    cpu_level_set(saved);
}

}  // namespace
