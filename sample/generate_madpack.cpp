// The sample generator's datapack and font: the glyphs the greetings print
// with, the sculpture's textures, and "sculpture" itself (tessellated meshes,
// nodes, a camera on a rig and the two animations). Each maker works in scratch
// under a marker and writes its records through generate.h's writers; any
// failure prints its message and exits 1.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/crash.h"
#include "core/memarena.h"
#include "generate.h"
#include "image/bitmap.h"
#include "image/n3d_convert.h"
#include "n3d/mad.h"
#include "n3d/n3d_asset.h"
#include "sample_text.h"
#include "target/n3d_framebuffer.h"
#include "target/n3d_texel_format.h"
#include "vexil/fontbitmap.h"

// ---- the greetings font --------------------------------------------------------------------

// The printable ASCII characters at the size of the greetings' small grid.
#define FONT_FIRST 32
#define FONT_LAST 126
#define FONT_PIXEL_HEIGHT 16.0f

void gen_font(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    fontbitmap font = {};
    font.codepoint_first = FONT_FIRST;
    font.codepoint_last = FONT_LAST;
    font.codepoint_count = FONT_LAST - FONT_FIRST + 1;
    font.glyphs = memarena_push_array_zeroed<fontbitmap_glyph>(&g->scratch, (uint64_t)font.codepoint_count);
    for (int c = FONT_FIRST; c <= FONT_LAST; c++) {
        fontbitmap_glyph* gl = &font.glyphs[c - FONT_FIRST];
        gl->alpha = sample_glyph(&g->font, &g->scratch, c, FONT_PIXEL_HEIGHT, &gl->w, &gl->h, &gl->xoff, &gl->yoff,
                                 &gl->xadvance);
        // One bit a glyph pixel wherever the glyph draws, in rows of whole words.
        gl->cb.w = n3d_coveragebuffer_width_at_least(gl->w);
        gl->cb.h = gl->h;
        gl->cb.u32 = memarena_push_array_zeroed<uint32_t>(&g->scratch, (uint64_t)gl->cb.w * gl->cb.h / 32 + 1);
        for (int y = 0; y < gl->h; y++)
            for (int x = 0; x < gl->w; x++)
                if (gl->alpha[y * gl->w + x])
                    gl->cb.u32[(y * gl->cb.w + x) / 32] |= 0x80000000u >> (x & 31);
    }
    gen_add_record(g, 1, VEXIL_RSRC_KIND_FONT, "greetings.fnt",
                   fontbitmap_io_store(g->record, &font, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the animated datapack ------------------------------------------------------------------

// Triangles with position, texture coordinate, normal, tangent and bitangent.
struct gen_mesh {
    int count, capacity;
    float *xyz, *uv, *n, *t, *b;
};

static void gen_mesh_init(gen_mesh* m, memarena* arena, int capacity)
{
    m->count = 0;
    m->capacity = capacity;
    m->xyz = memarena_push_array_zeroed<float>(arena, 3ull * capacity);
    m->uv = memarena_push_array_zeroed<float>(arena, 2ull * capacity);
    m->n = memarena_push_array_zeroed<float>(arena, 3ull * capacity);
    m->t = memarena_push_array_zeroed<float>(arena, 3ull * capacity);
    m->b = memarena_push_array_zeroed<float>(arena, 3ull * capacity);
}

// Writes the point at (u, v) and a point behind it (the normal points away from it).
typedef void (*gen_surface_func)(double u, double v, const double* k, double out[3], double behind[3]);

static void gen_v3_norm(double v[3])
{
    double l = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int c = 0; c < 3; c++)
            v[c] /= l;
}

static void gen_v3_cross(double r[3], const double a[3], const double b[3])
{
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}

// Tessellates a parametric surface over [0,1]^2 into nu x nv quads. Triangles
// face where the surface's normal points (outward = 1) or the other way (the
// sky, seen from inside); degenerate ones (at poles) are dropped.
static void gen_mesh_surface(gen_mesh* m, gen_surface_func f, const double* k, int nu, int nv, double u_scale,
                             double v_scale, int outward)
{
    auto vertex = [&](double u, double v, double p[3], double nn[3], double tt[3], double bb[3]) {
        const double e = 1e-4;
        double pu[3], pv[3], du[3], dv[3], behind[3], unused[3];
        f(u, v, k, p, behind);
        f(u + e, v, k, pu, unused);
        double vv = v + e > 1.0 ? v - e : v + e, sgn = v + e > 1.0 ? -1.0 : 1.0;
        f(u, vv, k, pv, unused);
        for (int c = 0; c < 3; c++) {
            du[c] = pu[c] - p[c];
            dv[c] = (pv[c] - p[c]) * sgn;
        }
        gen_v3_cross(nn, dv, du);
        double away[3] = {p[0] - behind[0], p[1] - behind[1], p[2] - behind[2]};
        if (nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2] < 1e-20)
            memcpy(nn, away, sizeof away);  // a pole
        if (nn[0] * away[0] + nn[1] * away[1] + nn[2] * away[2] < 0)
            for (int c = 0; c < 3; c++)
                nn[c] = -nn[c];
        gen_v3_norm(nn);
        for (int c = 0; c < 3; c++)
            tt[c] = du[c];
        gen_v3_norm(tt);
        gen_v3_cross(bb, nn, tt);
        gen_v3_norm(bb);
    };
    for (int j = 0; j < nv; j++)
        for (int i = 0; i < nu; i++) {
            double us[4] = {(double)i / nu, (double)(i + 1) / nu, (double)(i + 1) / nu, (double)i / nu};
            double vs[4] = {(double)j / nv, (double)j / nv, (double)(j + 1) / nv, (double)(j + 1) / nv};
            static const int TRIS[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& tri : TRIS) {
                double p[3][3], nn[3][3], tt[3][3], bb[3][3];
                for (int q = 0; q < 3; q++)
                    vertex(us[tri[q]], vs[tri[q]], p[q], nn[q], tt[q], bb[q]);
                double e1[3], e2[3], gn[3];
                for (int c = 0; c < 3; c++) {
                    e1[c] = p[1][c] - p[0][c];
                    e2[c] = p[2][c] - p[0][c];
                }
                gen_v3_cross(gn, e1, e2);
                double area = sqrt(gn[0] * gn[0] + gn[1] * gn[1] + gn[2] * gn[2]);
                if (area < 1e-9)
                    continue;
                double facing = gn[0] * (nn[0][0] + nn[1][0] + nn[2][0]) + gn[1] * (nn[0][1] + nn[1][1] + nn[2][1]) +
                                gn[2] * (nn[0][2] + nn[1][2] + nn[2][2]);
                int order[3] = {0, 1, 2};
                if ((facing > 0) != (outward != 0)) {
                    order[1] = 2;
                    order[2] = 1;
                }
                if (m->count + 3 > m->capacity)
                    crash_fail(2, "mesh capacity %d exceeded\n", m->capacity);
                for (int q = 0; q < 3; q++) {
                    int s = order[q], d = m->count++;
                    for (int c = 0; c < 3; c++) {
                        m->xyz[3 * d + c] = (float)p[s][c];
                        m->n[3 * d + c] = (float)(outward ? nn[s][c] : -nn[s][c]);
                        m->t[3 * d + c] = (float)tt[s][c];
                        m->b[3 * d + c] = (float)bb[s][c];
                    }
                    m->uv[2 * d] = (float)(us[tri[s]] * u_scale);
                    m->uv[2 * d + 1] = (float)(vs[tri[s]] * v_scale);
                }
            }
        }
}

// k: radius, y0, y1.
static void gen_surf_cylinder(double u, double v, const double* k, double o[3], double in[3])
{
    double a = 2.0 * GEN_PI * u;
    o[0] = k[0] * sin(a);
    o[1] = gen_mixd(k[2], k[1], v);
    o[2] = k[0] * cos(a);
    in[0] = 0, in[1] = o[1], in[2] = 0;
}

// k: radius, y, inner radius (a ring from there to the rim); the normal is +y.
static void gen_surf_disc(double u, double v, const double* k, double o[3], double in[3])
{
    double a = -2.0 * GEN_PI * u, r = gen_mixd(k[2], k[0], v);
    o[0] = r * sin(a);
    o[1] = k[1];
    o[2] = r * cos(a);
    in[0] = o[0], in[1] = o[1] - 1.0, in[2] = o[2];
}

// k: major radius, minor radius.
static void gen_surf_torus(double u, double v, const double* k, double o[3], double in[3])
{
    double a = 2.0 * GEN_PI * u, b = 2.0 * GEN_PI * v;
    double r = k[0] + k[1] * cos(b);
    o[0] = r * cos(a);
    o[1] = -k[1] * sin(b);
    o[2] = r * sin(a);
    in[0] = k[0] * cos(a), in[1] = 0, in[2] = k[0] * sin(a);
}

// k: centre y (0), radius.
static void gen_surf_sphere(double u, double v, const double* k, double o[3], double in[3])
{
    double a = 2.0 * GEN_PI * u, b = GEN_PI * v;
    o[0] = k[1] * sin(b) * sin(a);
    o[1] = k[0] + k[1] * cos(b);
    o[2] = k[1] * sin(b) * cos(a);
    in[0] = 0, in[1] = k[0], in[2] = 0;
}

static void gen_mesh_vertices(n3d_vertices* out, const gen_mesh* m, int first, int count)
{
    *out = {};
    out->count = count;
    out->xyz = m->xyz + 3 * first;
    out->uv = m->uv + 2 * first;
    out->n_xyz = m->n + 3 * first;
    out->t_xyz = m->t + 3 * first;
    out->b_xyz = m->b + 3 * first;
}

// The datapack's textures, 256 x 256 swizzled with mip levels: marble, brass
// and the head's mask as index8 with ARGB1555 shades; the sky as ARGB1555.
void gen_madpack_textures(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int n = 256;
    bitmap marble = gen_canvas(g, n, n), brass = gen_canvas(g, n, n), mask = gen_canvas(g, n, n),
           sky = gen_canvas(g, n, n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double u = x / (double)n, v = y / (double)n;
            // Marble: pale lilac with dark veins along a turbulent sine.
            double t = gen_fbm(u, v, 4, 3);
            double vein = fabs(sin(2.0 * GEN_PI * (u * 3.0 + v * 1.0) + 7.0 * t));
            double c[3];
            const double pale[3] = {246, 240, 250}, dark[3] = {120, 100, 150};
            gen_mix3(c, dark, pale, pow(vein, 0.35));
            gen_put(&marble, x, y, c[0], c[1], c[2]);
            // Warm metal with engraved bands across the ring's tube; under the scene's violet
            // light and bluish ambient it reads violet-grey, its highlights magenta.
            double band = fmod(v * 8.0, 1.0);
            const double gold[3] = {255, 190, 170}, deep[3] = {180, 100, 100};
            gen_mix3(c, deep, gold, 0.6 + 0.4 * gen_fbm(u, v, 8, 9));
            if (band < 0.12)
                for (double& q : c)
                    q *= 0.55;
            if ((int)(u * 32.0) % 4 == 0 && band > 0.4 && band < 0.6)
                for (double& q : c)
                    q = fmin(255.0, q * 1.35);
            gen_put(&brass, x, y, c[0], c[1], c[2]);
            // The mask: ivory lacquer with two dark eyes and a mouth on the front
            // (u = 0.5 faces +z) and rose stripes round the crown.
            const double lacquer[3] = {255, 244, 240}, lacq2[3] = {220, 200, 215};
            gen_mix3(c, lacq2, lacquer, gen_fbm(u, v, 4, 13));
            if (v < 0.3 && fmod(u * 12.0, 1.0) < 0.18) {
                c[0] = 240, c[1] = 120, c[2] = 150;
            }
            for (int e = -1; e <= 1; e += 2) {
                double ex = (u - (0.5 + e * 0.075)) / 0.045, ey = (v - 0.45) / 0.06;
                if (ex * ex + ey * ey < 1.0) {
                    c[0] = 40, c[1] = 20, c[2] = 70;
                }
            }
            double mx = (u - 0.5) / 0.11, my = (v - 0.62) / 0.03;
            if (mx * mx + my * my < 1.0 && v > 0.6) {
                c[0] = 20, c[1] = 20, c[2] = 40;
            }
            gen_put(&mask, x, y, c[0], c[1], c[2]);
            // Sky: a dusk from deep blue overhead through violet to a rose glow at
            // the horizon (v = 0.5), with stars; below it dark plum ground.
            const double zenith[3] = {16, 18, 60}, mid[3] = {70, 40, 110}, horizon[3] = {230, 120, 110},
                         ground[3] = {34, 20, 42};
            double s = gen_fbm(u, v, 4, 41);
            if (v < 0.4)
                gen_mix3(c, zenith, mid, pow(v / 0.4, 1.5) + 0.15 * (s - 0.5));
            else if (v < 0.5)
                gen_mix3(c, mid, horizon, (v - 0.4) / 0.1 + 0.2 * (s - 0.5));
            else
                gen_mix3(c, horizon, ground, (v - 0.5) / 0.08 + 0.3 * (s - 0.5));
            double st = gen_hash01(x, y, 99);
            if (v < 0.4 && st > 0.993)
                c[0] = c[1] = c[2] = 255;
            gen_put(&sky, x, y, c[0], c[1], c[2]);
        }
    gen_texture(g, 2, "marble.tmap", &marble, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, 1, 1);
    gen_texture(g, 2, "brass.tmap", &brass, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, 1, 1);
    gen_texture(g, 2, "mask.tmap", &mask, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, 1, 1);
    gen_texture(g, 2, "dusk.tmap", &sky, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, 1, 0);
    memarena_goto_marker(&g->scratch, marker);
}

static void gen_quat_axis(double q[4], double ax, double ay, double az, double angle)
{
    double l = sqrt(ax * ax + ay * ay + az * az), s = sin(angle / 2.0) / l;
    q[0] = ax * s, q[1] = ay * s, q[2] = az * s, q[3] = cos(angle / 2.0);
}

static void gen_quat_mul(double r[4], const double a[4], const double b[4])
{
    double x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    double y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    double z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    double w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    r[0] = x, r[1] = y, r[2] = z, r[3] = w;
}

// Node indices of the sculpture.
enum { SCULPT_ROOT, SCULPT_PEDESTAL, SCULPT_RING, SCULPT_HEAD, SCULPT_RIG, SCULPT_CAMERA, SCULPT_SKY, SCULPT_NODES };

#define SCULPT_KEYS_SECONDS 64  // both animations cover 64 s from 0
#define SCULPT_KEYS_PER_SECOND 8

// One sampler: count keyframes at 1/8 s, components floats each from fill(t).
static void gen_sampler(mad_sampler* s, memarena* arena, int components, void (*fill)(double t, double* out))
{
    s->interpolation = MAD_INTERPOLATION_LINEAR;
    s->count = SCULPT_KEYS_SECONDS * SCULPT_KEYS_PER_SECOND + 1;
    s->values_count = s->count * components;
    s->timestamps = memarena_push_array_zeroed<float>(arena, (uint64_t)s->count);
    s->values = memarena_push_array_zeroed<float>(arena, (uint64_t)s->values_count);
    for (int i = 0; i < s->count; i++) {
        double t = (double)i / SCULPT_KEYS_PER_SECOND, v[4];
        s->timestamps[i] = (float)t;
        fill(t, v);
        for (int c = 0; c < components; c++)
            s->values[i * components + c] = (float)v[c];
    }
}

// The camera rig turns once round the sculpture every 16 s (8 bars).
static void gen_key_rig(double t, double* q) { gen_quat_axis(q, 0, 1, 0, -2.0 * GEN_PI * t / 16.0); }
// The camera breathes in and out over two bars, slightly above the ring.
static void gen_key_camera(double t, double* p)
{
    p[0] = 0.0;
    p[1] = 1.0 + 0.3 * sin(2.0 * GEN_PI * t / 8.0);
    p[2] = 5.8 - 0.5 * sin(2.0 * GEN_PI * t / 4.0);
}
// The ring spins round its tilted axis once a bar and wobbles on the beat.
static void gen_key_ring(double t, double* q)
{
    double tilt[4], spin[4], wob[4], tmp[4];
    gen_quat_axis(tilt, 1, 0, 0.3, 0.45);
    gen_quat_axis(spin, 0, 1, 0, 2.0 * GEN_PI * t / 2.0);
    gen_quat_axis(wob, 0, 0, 1, 0.12 * sin(2.0 * GEN_PI * t / 0.5));
    gen_quat_mul(tmp, tilt, wob);
    gen_quat_mul(q, tmp, spin);
}
// The head hops on every beat (500 ms) and looks left and right over a bar.
static void gen_key_head_pos(double t, double* p)
{
    double ph = fmod(t, 0.5) / 0.5;
    p[0] = 0.0;
    p[1] = 0.15 + 0.28 * sin(GEN_PI * ph) * (1.0 - 0.4 * ph);
    p[2] = 0.0;
}
static void gen_key_head_rot(double t, double* q)
{
    double yaw[4], nod[4];
    gen_quat_axis(yaw, 0, 1, 0, 0.6 * sin(2.0 * GEN_PI * t / 2.0));
    gen_quat_axis(nod, 1, 0, 0, 0.15 * sin(2.0 * GEN_PI * t / 0.5));
    gen_quat_mul(q, yaw, nod);
}

// "sculpture": a marble pedestal, a brass ring that spins round a hopping
// masked head, a camera on a turning rig and a dusk sky. Animation "orbit"
// moves the rig, the camera and the ring; "hop" moves the head.
void gen_madpack(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    memarena* a = &g->scratch;
    gen_mesh pedestal, ring, head, sky;
    gen_mesh_init(&pedestal, a, 4096);
    gen_mesh_init(&ring, a, 2048);
    gen_mesh_init(&head, a, 2048);
    gen_mesh_init(&sky, a, 4096);
    // The pedestal: a wide foot, a narrower column and a top plate. The discs
    // the light sweeps over have a few rings each, so the light across them is
    // interpolated over small triangles instead of ending in the straight edges
    // of one fan; their rims share the cylinders' segments. The foot's top is
    // the ring round the column, the only part of it in view.
    const int segments = 20, disc_rings = 4;
    const double foot[3] = {1.5, -1.7, -1.45}, foot_top[3] = {1.5, -1.45, 0.9}, column[3] = {0.9, -1.45, -0.75},
                 top[3] = {1.15, -0.75, -0.55}, top_cap[3] = {1.15, -0.55, 0.0};
    gen_mesh_surface(&pedestal, gen_surf_cylinder, foot, segments, 1, 1.0, 0.2, 1);
    gen_mesh_surface(&pedestal, gen_surf_disc, foot_top, segments, disc_rings / 2, 1.0, 1.0, 1);
    gen_mesh_surface(&pedestal, gen_surf_cylinder, column, segments, 2, 1.0, 0.6, 1);
    gen_mesh_surface(&pedestal, gen_surf_cylinder, top, segments, 1, 1.0, 0.2, 1);
    gen_mesh_surface(&pedestal, gen_surf_disc, top_cap, segments, disc_rings, 1.0, 1.0, 1);
    const double torus[2] = {1.45, 0.2};
    gen_mesh_surface(&ring, gen_surf_torus, torus, 24, 8, 1.0, 1.0, 1);
    const double ball[2] = {0.0, 0.5};
    gen_mesh_surface(&head, gen_surf_sphere, ball, 16, 10, 1.0, 1.0, 1);
    // The dome: enough segments round the horizon that it shows no corners; the
    // horizon (v = 0.5) lies on a ring edge.
    const double dome[2] = {0.0, 100.0};
    gen_mesh_surface(&sky, gen_surf_sphere, dome, 32, 8, 1.0, 1.0, 0);

    mad_datapack dp = {};
    dp.images_count = 4;
    dp.images = memarena_push_array_zeroed<mad_image>(a, 4);
    const char* image_names[4] = {"marble", "brass", "mask", "dusk"};
    for (int i = 0; i < 4; i++)
        dp.images[i].name = const_cast<char*>(image_names[i]);
    dp.materials_count = 4;
    dp.materials = memarena_push_array_zeroed<mad_material>(a, 4);
    for (int i = 0; i < 4; i++) {
        dp.materials[i].base_color_image = &dp.images[i];
        for (int c = 0; c < 4; c++)
            dp.materials[i].base_color[c] = 1.0f;
    }
    gen_mesh* meshes[4] = {&pedestal, &ring, &head, &sky};
    dp.meshes_count = 4;
    dp.meshes = memarena_push_array_zeroed<mad_mesh>(a, 4);
    for (int i = 0; i < 4; i++) {
        dp.meshes[i].primitives_count = 1;
        dp.meshes[i].primitives = memarena_push_array_zeroed<mad_primitive>(a, 1);
        gen_mesh_vertices(&dp.meshes[i].primitives[0].vertices, meshes[i], 0, meshes[i]->count);
        dp.meshes[i].primitives[0].material = &dp.materials[i];
    }
    dp.cameras_count = 1;
    dp.cameras = memarena_push_array_zeroed<mad_camera>(a, 1);
    dp.cameras[0].zfar = 100.0f;
    dp.cameras[0].znear = 0.5f;
    dp.cameras[0].aspect_ratio = 320.0f / 240.0f;
    dp.cameras[0].yfov = 0.85f;

    dp.nodes_count = SCULPT_NODES;
    dp.nodes = memarena_push_array_zeroed<mad_node>(a, SCULPT_NODES);
    const char* node_names[SCULPT_NODES] = {"sculpture", "pedestal", "ring", "head", "rig", "camera", "sky"};
    for (int i = 0; i < SCULPT_NODES; i++) {
        mad_node* nd = &dp.nodes[i];
        nd->name = const_cast<char*>(node_names[i]);
        for (int c = 0; c < 3; c++)
            nd->scale[c] = 1.0f;
        nd->rotation[3] = 1.0f;
    }
    // The root holds the sculpture's parts; the rig, the camera and the sky are roots of their own.
    static int root_children[3] = {SCULPT_PEDESTAL, SCULPT_RING, SCULPT_HEAD};
    static int rig_children[1] = {SCULPT_CAMERA};
    dp.nodes[SCULPT_ROOT].children_count = 3;
    dp.nodes[SCULPT_ROOT].children_index = root_children;
    dp.nodes[SCULPT_RIG].children_count = 1;
    dp.nodes[SCULPT_RIG].children_index = rig_children;
    for (int c : root_children)
        dp.nodes[c].parent = &dp.nodes[SCULPT_ROOT];
    dp.nodes[SCULPT_CAMERA].parent = &dp.nodes[SCULPT_RIG];
    dp.nodes[SCULPT_PEDESTAL].mesh = &dp.meshes[0];
    dp.nodes[SCULPT_RING].mesh = &dp.meshes[1];
    dp.nodes[SCULPT_HEAD].mesh = &dp.meshes[2];
    dp.nodes[SCULPT_SKY].mesh = &dp.meshes[3];
    dp.nodes[SCULPT_CAMERA].camera = &dp.cameras[0];
    dp.nodes[SCULPT_HEAD].translation[1] = 0.15f;
    dp.nodes[SCULPT_CAMERA].translation[1] = 1.0f;
    dp.nodes[SCULPT_CAMERA].translation[2] = 5.8f;
    {
        double q[4];
        gen_quat_axis(q, 1, 0, 0, -0.22);  // looking slightly down at the sculpture
        for (int c = 0; c < 4; c++)
            dp.nodes[SCULPT_CAMERA].rotation[c] = (float)q[c];
    }

    dp.animations_count = 2;
    dp.animations = memarena_push_array_zeroed<mad_animation>(a, 2);
    mad_animation* orbit = &dp.animations[0];
    orbit->name = const_cast<char*>("orbit");
    orbit->samplers_count = 3;
    orbit->samplers = memarena_push_array_zeroed<mad_sampler>(a, 3);
    gen_sampler(&orbit->samplers[0], a, 4, gen_key_rig);
    gen_sampler(&orbit->samplers[1], a, 3, gen_key_camera);
    gen_sampler(&orbit->samplers[2], a, 4, gen_key_ring);
    orbit->channels_count = 3;
    orbit->channels = memarena_push_array_zeroed<mad_channel>(a, 3);
    orbit->channels[0] = {&dp.nodes[SCULPT_RIG], &orbit->samplers[0], MAD_ATTRIBUTE_ROTATION};
    orbit->channels[1] = {&dp.nodes[SCULPT_CAMERA], &orbit->samplers[1], MAD_ATTRIBUTE_TRANSLATION};
    orbit->channels[2] = {&dp.nodes[SCULPT_RING], &orbit->samplers[2], MAD_ATTRIBUTE_ROTATION};
    mad_animation* hop = &dp.animations[1];
    hop->name = const_cast<char*>("hop");
    hop->samplers_count = 2;
    hop->samplers = memarena_push_array_zeroed<mad_sampler>(a, 2);
    gen_sampler(&hop->samplers[0], a, 3, gen_key_head_pos);
    gen_sampler(&hop->samplers[1], a, 4, gen_key_head_rot);
    hop->channels_count = 2;
    hop->channels = memarena_push_array_zeroed<mad_channel>(a, 2);
    hop->channels[0] = {&dp.nodes[SCULPT_HEAD], &hop->samplers[0], MAD_ATTRIBUTE_TRANSLATION};
    hop->channels[1] = {&dp.nodes[SCULPT_HEAD], &hop->samplers[1], MAD_ATTRIBUTE_ROTATION};

    gen_add_record(g, 2, VEXIL_RSRC_KIND_MADPACK, "sculpture", mad_datapack_store(g->record, &dp, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}
