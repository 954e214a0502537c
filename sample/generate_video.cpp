// The sample generator's video-page assets: the canvas and its painters, the
// value noise they share with the datapack's textures, the tunnel's colour map,
// the bump-mapped plate (colour, normals and stencil) and the nebula behind it.
// Each maker paints in scratch under a marker and writes its records through
// generate.h's writers; any failure prints its message and exits 1.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memarena.h"
#include "generate.h"
#include "image/bitmap.h"
#include "image/n3d_convert.h"
#include "n3d/n3d_asset.h"
#include "target/n3d_texel_format.h"

// ---- the video plane's assets ---------------------------------------------------------------

// A w x h RGBA canvas, sRGB, alpha 255, filled by the painters below.
bitmap gen_canvas(gen* g, int w, int h)
{
    bitmap bm;
    bitmap_init(&bm, &g->scratch, (uint32_t)w, (uint32_t)h, BITMAP_FLAG_SRGB | BITMAP_FLAG_RGBA);
    return bm;
}

void gen_put(bitmap* bm, int x, int y, double r, double gr, double b)
{
    uint8_t* p = bm->data + (size_t)y * bm->row_bytes + (size_t)x * 4;
    p[0] = (uint8_t)gen_clamp(floor(r + 0.5), 0, 255);
    p[1] = (uint8_t)gen_clamp(floor(gr + 0.5), 0, 255);
    p[2] = (uint8_t)gen_clamp(floor(b + 0.5), 0, 255);
    p[3] = 255;
}

// Builds a texture of the given format from the canvas and stores it as name.
void gen_texture(gen* g, int pak, const char* name, const bitmap* bm, int format, int swizzle, int use_mips)
{
    n3d_texture t;
    n3d_make_texture_from_bitmap(&t, &g->scratch, &g->tmp, format, swizzle, use_mips, 0, BITMAP_FILTER_LANCZOS, bm,
                                 nullptr, -1, 0.0f);
    gen_add_record(g, pak, VEXIL_RSRC_KIND_TEXTURE, name, n3d_io_texture_store(g->record, &t, IO_ENDIAN_NATIVE));
}

// Smooth value noise on a wrapping lattice of period cells (deterministic hash).
double gen_hash01(int x, int y, int seed)
{
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffffu) / 16777216.0;
}

static double gen_noise(double x, double y, int period, int seed)
{
    int xi = (int)floor(x), yi = (int)floor(y);
    double fx = x - xi, fy = y - yi;
    fx = fx * fx * (3.0 - 2.0 * fx);
    fy = fy * fy * (3.0 - 2.0 * fy);
    int x0 = ((xi % period) + period) % period, y0 = ((yi % period) + period) % period;
    int x1 = (x0 + 1) % period, y1 = (y0 + 1) % period;
    double a = gen_hash01(x0, y0, seed), b = gen_hash01(x1, y0, seed);
    double c = gen_hash01(x0, y1, seed), d = gen_hash01(x1, y1, seed);
    return gen_mixd(gen_mixd(a, b, fx), gen_mixd(c, d, fx), fy);
}

// Four octaves over a canvas of size cells (tiles seamlessly), in [0, 1).
double gen_fbm(double u, double v, int cells, int seed)
{
    double s = 0.0, amp = 0.5, norm = 0.0;
    for (int o = 0; o < 4; o++) {
        int p = cells << o;
        s += amp * gen_noise(u * p, v * p, p, seed + o);
        norm += amp;
        amp *= 0.5;
    }
    return s / norm;
}

void gen_mix3(double out[3], const double a[3], const double b[3], double t)
{
    for (int c = 0; c < 3; c++)
        out[c] = gen_mixd(a[c], b[c], gen_clamp(t, 0, 1));
}

// The tunnel's colour map: columns run along the distance from the centre,
// rows around it. Six spiral arms that twist four arms' width from the centre
// to the corners, their colour cycling teal, violet, magenta and gold twice
// along the distance, dark seams between the arms and a bright ring every 32
// columns (at 64 columns a second, one ring a beat).
#define TUNNEL_SIZE 256

static void gen_tunnel_color(double t, double out[3])
{
    static const double STOPS[4][3] = {{30, 170, 180}, {110, 50, 200}, {220, 60, 150}, {240, 180, 80}};
    double p = (t - floor(t)) * 4.0;
    int k = (int)p % 4;
    double f = p - floor(p);
    f = f * f * (3.0 - 2.0 * f);
    for (int c = 0; c < 3; c++)
        out[c] = gen_mixd(STOPS[k][c], STOPS[(k + 1) % 4][c], f);
}

void gen_tunnel_map(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    bitmap bm = gen_canvas(g, TUNNEL_SIZE, TUNNEL_SIZE);
    for (int row = 0; row < TUNNEL_SIZE; row++)
        for (int col = 0; col < TUNNEL_SIZE; col++) {
            double a = (row + 0.5) / TUNNEL_SIZE, d = (col + 0.5) / TUNNEL_SIZE;
            double phase = a * 6.0 + d * 4.0;
            double f = phase - floor(phase);
            int arm = (int)floor(phase) % 6;
            double body = pow(sin(GEN_PI * f), 0.7);
            double c[3];
            gen_tunnel_color(d * 2.0 + (arm & 1) * 0.12, c);
            double n = gen_fbm(d, a, 8, 17);
            double shade = (0.25 + 0.75 * body) * (0.8 + 0.4 * n);
            for (double& q : c)
                q *= shade;
            double ring = d * 8.0 - floor(d * 8.0);
            double glow = exp(-ring * ring * 400.0) + exp(-(1.0 - ring) * (1.0 - ring) * 400.0);
            const double white[3] = {255, 240, 220};
            gen_mix3(c, c, white, 0.7 * glow * body);
            gen_put(&bm, col, row, c[0], c[1], c[2]);
        }
    gen_texture(g, 2, "tunnel_map", &bm, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, 0, 0);
    memarena_goto_marker(&g->scratch, marker);
}

// The bump-mapped plate: a 310 x 256 window at the top left of 512 x 256
// textures. A rounded brass plate with a porthole (open: the background shows
// through it), rivets, grooves and the name in raised letters.
#define BUMP_W 512
#define BUMP_H 256
#define BUMP_WINDOW_W 310
#define BUMP_PLATE_X0 22
#define BUMP_PLATE_Y0 26
#define BUMP_PLATE_X1 288
#define BUMP_PLATE_Y1 214
#define BUMP_PLATE_R 26.0
#define BUMP_HOLE_X 92.0
#define BUMP_HOLE_Y 120.0
#define BUMP_HOLE_R 54.0

// Signed distance to the plate's rounded rectangle (negative inside).
static double gen_plate_dist(double x, double y)
{
    double cx = (BUMP_PLATE_X0 + BUMP_PLATE_X1) / 2.0, cy = (BUMP_PLATE_Y0 + BUMP_PLATE_Y1) / 2.0;
    double hx = (BUMP_PLATE_X1 - BUMP_PLATE_X0) / 2.0 - BUMP_PLATE_R,
           hy = (BUMP_PLATE_Y1 - BUMP_PLATE_Y0) / 2.0 - BUMP_PLATE_R;
    double qx = fabs(x - cx) - hx, qy = fabs(y - cy) - hy;
    double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    return sqrt(ox * ox + oy * oy) + fmin(fmax(qx, qy), 0.0) - BUMP_PLATE_R;
}

void gen_bumpmap(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int w = BUMP_W, h = BUMP_H;
    // The raised lettering, blurred a little so its sides slope.
    uint8_t* text = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    // Each word's inked box, widened by a margin: the grooves stop short of it
    // and fade in over a few pixels beyond, so no groove strikes through a word.
    const char* words[2] = {"quill", "fern"};
    const int word_y[2] = {96, 152};
    double box[2][4];
    const double margin = 5.0, fade = 3.0;
    uint8_t* word = (uint8_t*)memarena_push(&g->scratch, (uint64_t)w * h);
    for (int k = 0; k < 2; k++) {
        memset(word, 0, (size_t)w * h);
        gen_text_centred(g, word, w, h, words[k], 56.0f, 120.0f, 220, word_y[k]);
        int x0 = w, x1 = -1, y0, y1;
        gen_ink_rows(word, w, h, 1, &y0, &y1);
        for (int i = 0; i < w * h; i++)
            if (word[i]) {
                x0 = i % w < x0 ? i % w : x0;
                x1 = i % w > x1 ? i % w : x1;
                text[i] = word[i] > text[i] ? word[i] : text[i];
            }
        box[k][0] = x0 - margin, box[k][1] = y0 - margin, box[k][2] = x1 + 1 + margin, box[k][3] = y1 + 1 + margin;
    }
    auto groove_depth = [&](double px, double py) {
        double f = 1.0;
        for (const auto& b : box) {
            double dx = fmax(fmax(b[0] - px, px - b[2]), 0.0), dy = fmax(fmax(b[1] - py, py - b[3]), 0.0);
            f = fmin(f, gen_clamp(fmax(dx, dy) / fade, 0, 1));
        }
        return f;
    };
    // Rounded letter sides: the coverage averaged over 5 x 5.
    float* soft = memarena_push_array_zeroed<float>(&g->scratch, (uint64_t)w * h);
    for (int y = 2; y < h - 2; y++)
        for (int x = 2; x < w - 2; x++) {
            int sum = 0;
            for (int oy = -2; oy <= 2; oy++)
                for (int ox = -2; ox <= 2; ox++)
                    sum += text[(y + oy) * w + x + ox];
            soft[y * w + x] = (float)(sum / (25.0 * 255.0));
        }
    double* height = memarena_push_array_zeroed<double>(&g->scratch, (uint64_t)w * h);
    int* mat =
        memarena_push_array_zeroed<int>(&g->scratch, (uint64_t)w * h);  // 0 outside, 1 plate, 2 rim, 3 letter, 4 rivet
    static const double RIVETS[6][2] = {{44, 48}, {266, 48}, {44, 192}, {266, 192}, {155, 48}, {155, 192}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double px = x + 0.5, py = y + 0.5;
            double d = gen_plate_dist(px, py);
            double hd = sqrt((px - BUMP_HOLE_X) * (px - BUMP_HOLE_X) + (py - BUMP_HOLE_Y) * (py - BUMP_HOLE_Y));
            double hv = 0.0;
            int m = 0;
            if (x < BUMP_WINDOW_W && d < 0.0 && hd > BUMP_HOLE_R) {
                m = 1;
                // A bevelled edge, shallow grooves across the plate and a fine brushed grain.
                double bevel = gen_clamp(-d / 14.0, 0, 1);
                hv = 0.6 * bevel * (2.0 - bevel);
                double groove = fabs(fmod(py - BUMP_PLATE_Y0, 24.0) - 12.0);
                if (groove < 3.0 && px > 170 && px < 274)
                    hv -= 0.25 * (1.0 - groove / 3.0) * groove_depth(px, py);
                hv += 0.05 * gen_fbm(px / 512.0, py / 256.0, 32, 5);
                // The porthole's raised rim.
                double rim = hd - BUMP_HOLE_R;
                if (rim < 14.0) {
                    m = 2;
                    hv = 0.6 + 0.5 * sin(GEN_PI * gen_clamp(rim / 14.0, 0, 1));
                }
                for (const auto& r : RIVETS) {
                    double rd = sqrt((px - r[0]) * (px - r[0]) + (py - r[1]) * (py - r[1]));
                    if (rd < 7.0) {
                        m = 4;
                        hv = 0.6 + 0.5 * sqrt(1.0 - (rd / 7.0) * (rd / 7.0));
                    }
                }
                if (text[y * w + x] > 60 && m == 1) {
                    m = 3;
                }
                hv += 0.5 * soft[y * w + x];
            }
            height[y * w + x] = hv;
            mat[y * w + x] = m;
        }

    // Colours: aged brass on the plate, copper on the rim and rivets, pale gold
    // letters; the outside is dark (the stencil hides it).
    bitmap bm = gen_canvas(g, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double n = gen_fbm(x / 512.0, y / 256.0 * 0.5, 8, 21);
            double c[3] = {12, 10, 20};
            switch (mat[y * w + x]) {
            case 1: {
                const double a[3] = {104, 74, 40}, b[3] = {166, 128, 74};
                gen_mix3(c, a, b, n * 1.3 - 0.1);
                // Quantized so the histogram palette keeps the gradient.
                break;
            }
            case 2:
            case 4: {
                const double a[3] = {150, 70, 50}, b[3] = {220, 130, 90};
                gen_mix3(c, a, b, n);
                break;
            }
            case 3: {
                const double a[3] = {230, 200, 120}, b[3] = {255, 236, 170};
                gen_mix3(c, a, b, n);
                break;
            }
            default:
                break;
            }
            gen_put(&bm, x, y, c[0], c[1], c[2]);
        }
    gen_texture(g, 2, "bump_color", &bm, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555, 0, 0);

    // The normal map: signed x and y slopes of the height field and a base term.
    n3d_texture t = {};
    t.format = N3D_TEXEL_FORMAT_BUMPMAP;
    t.not_swizzled = 1;
    t.w_log2 = gen_log2_ceil(w);
    t.h_log2 = gen_log2_ceil(h);
    t.min_u_level = t.w_log2;
    t.min_v_level = t.h_log2;
    t.mips = memarena_push_array_zeroed<uint8_t*>(&g->scratch, 1);
    uint32_t* texels = memarena_push_array_zeroed<uint32_t>(&g->scratch, (uint64_t)w * h);
    t.mips[0] = (uint8_t*)texels;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            auto H = [&](int xx, int yy) {
                xx = xx < 0 ? 0 : (xx >= w ? w - 1 : xx);
                yy = yy < 0 ? 0 : (yy >= h ? h - 1 : yy);
                return height[yy * w + xx];
            };
            double dx = (H(x + 1, y) - H(x - 1, y)) * 0.5, dy = (H(x, y + 1) - H(x, y - 1)) * 0.5;
            int nx = (int)gen_clamp(floor(-dx * 1400.0 + 0.5), -127, 127);
            int ny = (int)gen_clamp(floor(-dy * 1400.0 + 0.5), -127, 127);
            int base = mat[y * w + x] ? 28 : 0;
            texels[y * w + x] =
                (uint32_t)(uint8_t)(int8_t)nx << 24 | (uint32_t)(uint8_t)(int8_t)ny << 16 | (uint32_t)base;
        }
    gen_add_record(g, 2, VEXIL_RSRC_KIND_TEXTURE, "bump_normals",
                   n3d_io_texture_store(g->record, &t, IO_ENDIAN_NATIVE));

    // The stencil: a bit wherever the background shows (round the plate and in
    // the porthole), over the window's width rounded up to whole words.
    const int sw = 320;
    uint8_t* mask = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)sw * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < sw; x++)
            mask[y * sw + x] = x >= BUMP_WINDOW_W || mat[y * w + x] == 0;
    gen_stencil(g, 1, "bump_stencil", mask, sw, h);
    memarena_goto_marker(&g->scratch, marker);
}

// The background behind the plate: a nebula in violet, rose and teal with
// stars, larger than the page so it can pan.
#define BACKGROUND_SIZE 512

void gen_background(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int n = BACKGROUND_SIZE;
    bitmap bm = gen_canvas(g, n, n);
    const double deep[3] = {10, 8, 34}, violet[3] = {86, 34, 120}, rose[3] = {210, 80, 120}, teal[3] = {40, 150, 170};
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double u = x / (double)n, v = y / (double)n;
            double a = gen_fbm(u, v, 4, 31), b = gen_fbm(u + 0.3, v, 6, 47);
            double c[3];
            gen_mix3(c, deep, violet, a * 1.6 - 0.3);
            double r[3];
            gen_mix3(r, c, rose, (b - 0.55) * 3.0);
            gen_mix3(c, r, teal, (a - 0.62) * 4.0);
            double s = gen_hash01(x, y, 77);
            if (s > 0.9975) {
                double k = (s - 0.9975) / 0.0025;
                const double white[3] = {255, 250, 240};
                gen_mix3(c, c, white, 0.5 + 0.5 * k);
            }
            gen_put(&bm, x, y, c[0], c[1], c[2]);
        }
    gen_texture(g, 2, "nebula_background", &bm, N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, 0, 0);
    memarena_goto_marker(&g->scratch, marker);
}
