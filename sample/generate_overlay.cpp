// The sample generator's overlay assets: the show's colour table and the
// loader's, the loading screen (label, bar frame and icon frames), the title
// and its stencil, the planet, moon and light of the starfield, the strokes of
// handwritten text, the wave stencils, the palette animation's rings and the
// scaled picture. Each maker paints in scratch under a marker and writes its
// records through generate.h's writers; any failure prints its message and
// exits 1.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memarena.h"
#include "generate.h"
#include "image/bitmap.h"
#include "image/n3d_convert.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "n3d/n3d_asset.h"
#include "target/n3d_texel_format.h"

// ---- colour tables -------------------------------------------------------------

static void gen_rgb(uint8_t* pal, int i, double r, double g, double b)
{
    // Each entry takes four bytes (red, green, blue, then alpha fixed at 255). Channels round to
    // the nearest integer and clamp to 0..255, so 254.6 stores 255, -3 stores 0 and 300 stores
    // 255.
    pal[4 * i + 0] = (uint8_t)gen_clamp(floor(r + 0.5), 0, 255);
    pal[4 * i + 1] = (uint8_t)gen_clamp(floor(g + 0.5), 0, 255);
    pal[4 * i + 2] = (uint8_t)gen_clamp(floor(b + 0.5), 0, 255);
    pal[4 * i + 3] = 255;
}

// Fills count entries from first, with t running from 0 at the first entry to 1 at the last, so
// both ends hit a and b exactly. A count of 1 writes only a, and a count of 0 writes nothing.
static void gen_ramp(uint8_t* pal, int first, int count, const double a[3], const double b[3])
{
    for (int i = 0; i < count; i++) {
        double t = count > 1 ? (double)i / (count - 1) : 0.0;
        gen_rgb(pal, first + i, gen_mixd(a[0], b[0], t), gen_mixd(a[1], b[1], t), gen_mixd(a[2], b[2], t));
    }
}

// The palette animation's cycle: navy, violet, magenta, violet, back to navy,
// with a smooth step between the stops so the rings never show a seam.
static void gen_rings_color(double t, double out[3])
{
    static const double STOPS[4][3] = {{10, 14, 58}, {70, 30, 140}, {210, 60, 160}, {60, 110, 200}};
    // Only the fraction of t is used, so the cycle wraps and negative t still lands in 0..4. For
    // example, t = 0.3 gives p = 1.2: k = 1 and f = 0.2, which the smooth step turns into 0.104.
    double p = (t - floor(t)) * 4.0;
    // k = 3 blends the last stop back into the first through (k + 1) % 4.
    int k = (int)p % 4;
    double f = p - floor(p);
    // This smooth step has zero slope at f = 0 and f = 1, so the colour eases into each stop
    // instead of turning at it.
    f = f * f * (3.0 - 2.0 * f);
    for (int c = 0; c < 3; c++)
        out[c] = gen_mixd(STOPS[k][c], STOPS[(k + 1) % 4][c], f);
}

// The sky's 20, the sun's 6, the border's 4, the hills' 6 and the fern's 12 entries make the
// picture's 48 colours.
static void gen_picture_palette(uint8_t* pal)
{
    // Sky: deep violet through rose to the orange of the horizon.
    for (int i = 0; i < 20; i++) {
        // i = 9 gives t of about 0.474, which takes the first half of the sky; i = 10 gives about
        // 0.526, which starts the second half at rose.
        double t = i / 19.0;
        double r, g, b;
        if (t < 0.5) {
            double u = t / 0.5;
            r = gen_mixd(36, 190, u), g = gen_mixd(18, 60, u), b = gen_mixd(72, 120, u);
        } else {
            double u = (t - 0.5) / 0.5;
            r = gen_mixd(190, 250, u), g = gen_mixd(60, 160, u), b = gen_mixd(120, 70, u);
        }
        gen_rgb(pal, PAL_SKY + i, r, g, b);
    }
    const double sun_a[3] = {255, 190, 100}, sun_b[3] = {255, 246, 205};
    gen_ramp(pal, PAL_SUN, 6, sun_a, sun_b);
    gen_rgb(pal, PAL_BORDER + 0, 50, 34, 46);
    gen_rgb(pal, PAL_BORDER + 1, 140, 110, 100);
    gen_rgb(pal, PAL_BORDER + 2, 222, 204, 182);
    gen_rgb(pal, PAL_BORDER + 3, 250, 242, 226);
    const double hill_a[3] = {16, 10, 26}, hill_b[3] = {78, 44, 76};
    gen_ramp(pal, PAL_HILL, 6, hill_a, hill_b);
    const double fern_a[3] = {8, 38, 22}, fern_b[3] = {160, 236, 110};
    gen_ramp(pal, PAL_FERN, 12, fern_a, fern_b);
}

// The same entries serve the show palette and the separate 16-entry loader.pal, because
// gen_loading_screen stores only entries 0..15 of its own table.
static void gen_loader_palette(uint8_t* pal)
{
    gen_rgb(pal, 0, 0, 0, 0);
    gen_rgb(pal, PAL_LOADER_FRAME, 52, 62, 88);
    gen_rgb(pal, PAL_LOADER_BAR, 70, 210, 190);
    gen_rgb(pal, PAL_LOADER_TEXT, 230, 232, 240);
    const double icon_a[3] = {40, 120, 70}, icon_b[3] = {210, 245, 130};
    gen_ramp(pal, PAL_LOADER_ICON, 8, icon_a, icon_b);
    // Four greys step by 30 per channel, from (60, 60, 70) at entry 12 to (150, 150, 160) at entry
    // 15.
    for (int i = 12; i < 16; i++)
        gen_rgb(pal, i, 60 + 30 * (i - 12), 60 + 30 * (i - 12), 70 + 30 * (i - 12));
}

void gen_show_palette(uint8_t* pal)
{
    // Every entry starts opaque black, so any index no section below claims still stores a defined
    // colour.
    for (int i = 0; i < 256; i++)
        gen_rgb(pal, i, 0, 0, 0);
    gen_loader_palette(pal);
    for (int i = 0; i < PAL_STARS_COUNT; i++) {
        // Most stars are far and dim: even the dimmest level stands out from the navy sky.
        double b = pow((i + 1) / (double)PAL_STARS_COUNT, 0.6);
        gen_rgb(pal, PAL_STARS + i, 60 + 195 * b, 66 + 189 * b, 110 + 145 * b);
    }
    const double title_a[3] = {255, 242, 150}, title_b[3] = {242, 112, 40};
    gen_ramp(pal, PAL_TITLE, 16, title_a, title_b);
    gen_rgb(pal, PAL_TITLE_OUTLINE, 40, 20, 90);
    const double planet_a[3] = {8, 26, 58}, planet_b[3] = {100, 206, 232};
    gen_ramp(pal, PAL_PLANET, 8, planet_a, planet_b);
    gen_rgb(pal, PAL_RING + 0, 150, 118, 92);
    gen_rgb(pal, PAL_RING + 1, 222, 192, 144);
    const double moon_a[3] = {86, 86, 100}, moon_b[3] = {238, 238, 242};
    gen_ramp(pal, PAL_MOON, 4, moon_a, moon_b);
    gen_rgb(pal, PAL_WAVE, 170, 222, 255);
    gen_rgb(pal, PAL_STROKE, 255, 252, 236);
    gen_rgb(pal, PAL_SUBTITLE, 200, 206, 226);
    gen_picture_palette(pal);
    // With i / PAL_RINGS_COUNT as the cycle position, these entries equal frame 0 of the rings
    // animation, where src = i.
    for (int i = 0; i < PAL_RINGS_COUNT; i++) {
        double c[3];
        gen_rings_color((double)i / PAL_RINGS_COUNT, c);
        gen_rgb(pal, PAL_RINGS + i, c[0], c[1], c[2]);
    }
}

// Stores count entries starting at the offset entry of a 256-entry table, and records the offset
// so the palette keeps its place. The record is built in g->record, which every writer reuses.
void gen_palette(gen* g, int pak, const char* name, const uint8_t* table, int offset, int count)
{
    palette p;
    p.offset = offset;
    p.count = count;
    // The cast is needed only because the palette's colour field is non-const.
    p.rgba8888 = const_cast<uint8_t*>(table + 4 * offset);
    gen_add_record(g, pak, VEXIL_RSRC_KIND_PALETTE, name, palette_io_store(g->record, &p, IO_ENDIAN_NATIVE));
}

// ---- the loading screen ------------------------------------------------------------

// The loading bar of loader.ini: (120, 300), 400 x 24; the icon rides on its end.
#define LOADER_BAR_X0 120
#define LOADER_BAR_Y0 300
#define LOADER_BAR_W 400
#define LOADER_BAR_H 24
// The icon is as tall as the bar it rides on.
#define LOADER_ICON 24
#define LOADER_ICON_FRAMES 8
// The label image (text and the bar's frame) goes to (110, 240).
#define LOADER_LABEL_X0 110
#define LOADER_LABEL_Y0 240
#define LOADER_LABEL_W 420
#define LOADER_LABEL_H 100

// A local 256-entry table holds the loader colours, and only its first 16 entries go to pak 0.
// Everything painted here is released at the marker at the end.
void gen_loading_screen(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    uint8_t loader[256 * 4];
    memset(loader, 0, sizeof loader);
    gen_loader_palette(loader);
    gen_palette(g, 0, "loader.pal", loader, 0, 16);

    // "loading" above a two-pixel frame that leaves a two-pixel gap round the bar.
    const int w = LOADER_LABEL_W, h = LOADER_LABEL_H;
    // The text goes into a coverage buffer first. The 110 threshold below turns it into hard-edged
    // pixels of the one text colour.
    uint8_t* a = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    gen_text_centred(g, a, w, h, "loading", 30.0f, 300.0f, w / 2, 28);
    uint8_t* px = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    for (int i = 0; i < w * h; i++)
        px[i] = a[i] >= 110 ? PAL_LOADER_TEXT : 0;
    // The bar sits at (10, 60) in label coordinates. Backing off 4 and widening by 8 gives a frame
    // from (6, 56) to (414, 88): two frame pixels, then two gap pixels, then the bar. All of it
    // fits inside the 420 x 100 label.
    const int bx0 = LOADER_BAR_X0 - LOADER_LABEL_X0 - 4, by0 = LOADER_BAR_Y0 - LOADER_LABEL_Y0 - 4;
    const int bx1 = bx0 + LOADER_BAR_W + 8, by1 = by0 + LOADER_BAR_H + 8;
    for (int y = by0; y < by1; y++)
        for (int x = bx0; x < bx1; x++) {
            // Only the outer two rows and columns of the rectangle are painted, so the gap and the
            // bar area stay 0.
            bool edge = x < bx0 + 2 || x >= bx1 - 2 || y < by0 + 2 || y >= by1 - 2;
            if (edge)
                px[y * w + x] = PAL_LOADER_FRAME;
        }
    gen_rle(g, 0, "loading_label", px, w, h);

    // The icon: three swirling blades, turned by a third of their period per
    // eight frames so the loop is seamless.
    for (int f = 0; f < LOADER_ICON_FRAMES; f++) {
        uint8_t icon[LOADER_ICON * LOADER_ICON];
        // The blade pattern repeats every 2π/3 because of the cos(3 * ...) term. Frame f turns by
        // f/8 of that, so a ninth frame would equal frame 0.
        double rot = f * (2.0 * GEN_PI / 3.0) / LOADER_ICON_FRAMES;
        for (int y = 0; y < LOADER_ICON; y++)
            for (int x = 0; x < LOADER_ICON; x++) {
                double dx = x + 0.5 - LOADER_ICON / 2.0, dy = y + 0.5 - LOADER_ICON / 2.0;
                double r = sqrt(dx * dx + dy * dy), th = atan2(dy, dx);
                uint8_t v = 0;
                // The core, inside radius 3.2, takes the brightest icon colour.
                if (r < 3.2)
                    v = PAL_LOADER_ICON + 7;
                else if (r < 11.5 && cos(3.0 * (th - rot - r * 0.09)) > 0.45)
                    v = (uint8_t)(PAL_LOADER_ICON + 7 - (int)gen_clamp((r - 3.2) / 8.3 * 7.0, 0, 7));
                icon[y * LOADER_ICON + x] = v;
            }
        char name[16];
        // This writes the names icon0 to icon7.
        snprintf(name, sizeof name, "icon%d", f);
        gen_image(g, 0, name, icon, LOADER_ICON, LOADER_ICON);
    }
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the title -------------------------------------------------------------------

// 576 x 176 at (32, 152) in the sequence; its stencil has the same place.
#define TITLE_W 576
#define TITLE_H 176

void gen_title(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int w = TITLE_W, h = TITLE_H;
    uint8_t* big = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    uint8_t* small = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    // The name text and the subtitle are drawn into separate coverage buffers, so the outline is
    // built around the big letters only.
    gen_text_centred(g, big, w, h, "quillfern", 132.0f, 520.0f, w / 2, 68);
    gen_text_centred(g, small, w, h, "a sample production", 30.0f, 400.0f, w / 2, 152);
    int top, bottom;
    // The rows found here set the gradient's span. If bottom equals top, t stays 0 and avoids a
    // division by zero.
    gen_ink_rows(big, w, h, 100, &top, &bottom);
    uint8_t* px = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    // The outline disc takes offsets with ox² + oy² <= 10. This includes (3, 1) but not (3, 2),
    // which rounds the corners.
    const int R = 3;  // outline radius
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Order of priority: a letter pixel gets the dithered 16-step gradient from top to
            // bottom. Otherwise an outline pixel gets the outline colour, and otherwise a subtitle
            // pixel gets the subtitle colour.
            if (big[y * w + x] >= 100) {
                double t = bottom > top ? (double)(y - top) / (bottom - top) : 0.0;
                px[y * w + x] = (uint8_t)(PAL_TITLE + (int)gen_clamp(floor(t * 15.0 + gen_bayer(x, y)), 0, 15));
                continue;
            }
            bool near = false;
            // The `!near` tests stop the scan at the first letter pixel found.
            for (int oy = -R; oy <= R && !near; oy++)
                for (int ox = -R; ox <= R && !near; ox++) {
                    int sx = x + ox, sy = y + oy;
                    if (ox * ox + oy * oy <= R * R + 1 && sx >= 0 && sy >= 0 && sx < w && sy < h &&
                        big[sy * w + sx] >= 100)
                        near = true;
                }
            if (near)
                px[y * w + x] = PAL_TITLE_OUTLINE;
            else if (small[y * w + x] >= 110)
                px[y * w + x] = PAL_SUBTITLE;
        }
    gen_rle(g, 1, "title", px, w, h);
    // The stencil keeps the stars off every pixel of the title and one pixel round it.
    uint8_t* mask = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    // This dilates the painted title by one pixel. Any nonzero pixel in the 3 x 3 neighbourhood
    // sets the mask.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int oy = -1; oy <= 1; oy++)
                for (int ox = -1; ox <= 1; ox++) {
                    int sx = x + ox, sy = y + oy;
                    if (sx >= 0 && sy >= 0 && sx < w && sy < h && px[sy * w + sx])
                        mask[y * w + x] = 1;
                }
    gen_stencil(g, 1, "title_stencil", mask, w, h);
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the starfield's planet, moon and light ----------------------------------------

#define PLANET_SIZE 160  // at (440, 290)
#define MOON_SIZE 96     // at (80, 80): centred on (128, 128), the light image's centre
#define GLOW_SIZE 256

void gen_sky_objects(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    // A banded planet lit from the upper left, with a tilted ring that passes
    // behind it at the top and in front at the bottom.
    const int pw = PLANET_SIZE;
    uint8_t* planet = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)pw * pw);
    // The sphere has a radius of 52 in a 160 box. The ring reaches rr = 76 along its long axis,
    // which still fits inside the half-size of 80.
    const double pr = 52.0, tilt = -0.35;
    for (int y = 0; y < pw; y++)
        for (int x = 0; x < pw; x++) {
            double dx = x + 0.5 - pw / 2.0, dy = y + 0.5 - pw / 2.0;
            double d = sqrt(dx * dx + dy * dy);
            uint8_t v = 0;
            bool sphere = d < pr;
            if (sphere) {
                double nx = dx / pr, ny = dy / pr, nz = sqrt(gen_clamp(1.0 - nx * nx - ny * ny, 0, 1));
                // The light direction has negative x and y, and y grows downward, so the brightest
                // side is the upper left. The shade is floored into eight steps.
                double lambert = gen_clamp(-0.5 * nx - 0.55 * ny + 0.67 * nz, 0, 1);
                int s = (int)floor(lambert * 7.0 + gen_bayer(x, y) * 0.9);
                // The bands cut one step from the shade where the sine is high, and gen_clamp
                // keeps -1 at colour 0.
                if (sin(ny * 13.0 + nx * 2.5) > 0.55)
                    s -= 1;
                v = (uint8_t)(PAL_PLANET + (int)gen_clamp(s, 0, 7));
            }
            double rx = dx * cos(tilt) + dy * sin(tilt), ry = -dx * sin(tilt) + dy * cos(tilt);
            // Rotating by the tilt and stretching y by 1/0.28 turns the flat ring into a circle
            // test. The inner half of the band (rr < 68) takes the darker ring colour.
            double ey = ry / 0.28, rr = sqrt(rx * rx + ey * ey);
            // Over the sphere, the ring is drawn only where ry > 0, the lower half in ring space.
            // The upper half is left to the planet, so it reads as behind it.
            if (rr >= 62.0 && rr <= 76.0 && (!sphere || ry > 0.0))
                v = (uint8_t)(rr < 68.0 ? PAL_RING : PAL_RING + 1);
            planet[y * pw + x] = v;
        }
    gen_rle(g, 1, "planet", planet, pw, pw);
    gen_stencil(g, 1, "planet_stencil", planet, pw, pw);

    // A moon with a few craters.
    const int mw = MOON_SIZE;
    uint8_t* moon = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)mw * mw);
    static const double CRATERS[5][3] = {{-12, -10, 7}, {10, 6, 9}, {-4, 16, 5}, {16, -14, 4}, {-20, 8, 4}};
    for (int y = 0; y < mw; y++)
        for (int x = 0; x < mw; x++) {
            double dx = x + 0.5 - mw / 2.0, dy = y + 0.5 - mw / 2.0;
            if (dx * dx + dy * dy >= 40.0 * 40.0)
                continue;
            // The moon has a radius of 40 in a 96 box. Its light comes from the upper right
            // (positive nx, negative ny).
            double nx = dx / 40.0, ny = dy / 40.0, nz = sqrt(gen_clamp(1.0 - nx * nx - ny * ny, 0, 1));
            double lambert = gen_clamp(0.45 * nx - 0.4 * ny + 0.8 * nz, 0, 1);
            // The lit shade runs 1..4 before the craters. Each crater covering a pixel takes off
            // one step, and overlapping craters take off more. The clamp keeps the result within
            // the four moon colours.
            int s = (int)floor(lambert * 3.0 + gen_bayer(x, y) * 0.9) + 1;
            for (const auto& c : CRATERS) {
                double cx = dx - c[0], cy = dy - c[1];
                if (cx * cx + cy * cy < c[2] * c[2])
                    s -= 1;
            }
            moon[y * mw + x] = (uint8_t)(PAL_MOON + (int)gen_clamp(s, 0, 3));
        }
    gen_rle(g, 1, "moon", moon, mw, mw);

    // The light: full over the moon and a little round it (no star crosses it),
    // then a glare that only ever brighter stars shine through.
    const int gw = GLOW_SIZE;
    uint8_t* glow = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)gw * gw);
    for (int y = 0; y < gw; y++)
        for (int x = 0; x < gw; x++) {
            double dx = x + 0.5 - 128.0, dy = y + 0.5 - 128.0, r = sqrt(dx * dx + dy * dy);
            // Full 255 out to radius 46, six pixels past the moon's edge, then a squared falloff
            // reaching 0 at r = 128. For example, r = 87 gives (0.5)² * 255 = 63.75, stored as 63.
            double v = r <= 46.0 ? 255.0 : 255.0 * pow(gen_clamp(1.0 - (r - 46.0) / 82.0, 0, 1), 2.0);
            glow[y * gw + x] = (uint8_t)floor(v);
        }
    gen_image(g, 1, "glow", glow, gw, gw);
    memarena_goto_marker(&g->scratch, marker);
}

// ---- strokes -----------------------------------------------------------------------

#define STROKE_W 256
#define STROKE_H 64

// The drawing order runs left to right with a slight slant, like handwriting.
void gen_stroke(gen* g, const char* name, const char* text)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int w = STROKE_W, h = STROKE_H;
    uint8_t* a = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    gen_text_centred(g, a, w, h, text, 40.0f, 244.0f, w / 2, h / 2);
    // x0 and x1 start outside the image so that the first ink pixel sets both.
    int x0 = w, x1 = -1, y0, y1;
    gen_ink_rows(a, w, h, 96, &y0, &y1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (a[y * w + x] >= 96) {
                if (x < x0)
                    x0 = x;
                if (x > x1)
                    x1 = x;
            }
    uint8_t* order = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)w * h);
    // The span covers the ink box's width plus the slant across its height. This makes p run from
    // 0 at the top-left ink to about 1 at the bottom-right.
    const double slant = 0.35, span = (x1 - x0 + 1) + slant * (y1 - y0 + 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (a[y * w + x] >= 96) {
                double p = ((x - x0) + slant * (y - y0)) / span;
                // Ink pixels store 1..255 in drawing order, and 0 marks no ink. Lower pixels in a
                // column get slightly later values than the pixels above them.
                order[y * w + x] = (uint8_t)(1 + (int)gen_clamp(floor(p * 254.0), 0, 254));
            }
    gen_image(g, 1, name, order, w, h);
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the wave stencils ---------------------------------------------------------------

#define WAVE_FRAMES 8

void gen_waves(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int w = GEN_SCREEN_W, h = GEN_SCREEN_H;
    uint8_t* m = (uint8_t*)memarena_push(&g->scratch, (uint64_t)w * h);
    for (int f = 0; f < WAVE_FRAMES; f++) {
        // One buffer serves all eight frames, so it is cleared before each.
        memset(m, 0, (size_t)w * h);
        // Every phase term is a whole multiple of ph: the 213 and 160 waves shift by one cycle and
        // the 71 wave by two over eight frames. That makes the frames loop.
        double ph = 2.0 * GEN_PI * f / WAVE_FRAMES;
        for (int x = 0; x < w; x++) {
            // The upper band wanders about 404 ± 24 with a half-thickness of 3..7. The lower line
            // wanders 436 ± 12 with a fixed half-width of 2.
            double c1 =
                404.0 + 18.0 * sin(2.0 * GEN_PI * x / 213.0 + ph) + 6.0 * sin(2.0 * GEN_PI * x / 71.0 - 2.0 * ph);
            double t1 = 5.0 + 2.0 * sin(2.0 * GEN_PI * x / 160.0 + ph);
            double c2 = 436.0 + 12.0 * sin(2.0 * GEN_PI * x / 160.0 - ph);
            for (int y = 0; y < h; y++)
                if (fabs(y + 0.5 - c1) < t1 || fabs(y + 0.5 - c2) < 2.0)
                    m[y * w + x] = 1;
        }
        char name[16];
        snprintf(name, sizeof name, "wave%d", f);
        gen_stencil(g, 1, name, m, w, h);
    }
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the palette animation -------------------------------------------------------------

void gen_rings(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    palette_animation pa = {};
    pa.w = GEN_SCREEN_W;
    pa.h = GEN_SCREEN_H;
    pa.frames_count = RINGS_FRAMES;
    pa.image = (uint8_t*)memarena_push(&g->scratch, (uint64_t)pa.w * pa.h);
    for (int y = 0; y < pa.h; y++)
        for (int x = 0; x < pa.w; x++) {
            double dx = x + 0.5 - pa.w / 2.0, dy = y + 0.5 - pa.h / 2.0;
            double r = sqrt(dx * dx + dy * dy), th = atan2(dy, dx);
            // The index grows with the radius and twists with a five-lobed sine. The 900/(r + 24)
            // term bunches the rings near the centre.
            double v = r * 0.5 + 22.0 * sin(5.0 * th + r * 0.015) + 900.0 / (r + 24.0);
            int j = (int)floor(v + gen_bayer(x, y));
            // The double modulo maps any j, even a negative one, into 0..PAL_RINGS_COUNT-1. For
            // example, j = -1 gives the last ring entry.
            pa.image[y * pa.w + x] =
                (uint8_t)(PAL_RINGS + (((j % PAL_RINGS_COUNT) + PAL_RINGS_COUNT) % PAL_RINGS_COUNT));
        }
    // Frame k moves the colours four entries outward: one cycle per 32 frames.
    pa.frames = memarena_push_array_zeroed<palette>(&g->scratch, RINGS_FRAMES);
    for (int k = 0; k < RINGS_FRAMES; k++) {
        palette_init(&pa.frames[k], &g->scratch, PAL_RINGS, PAL_RINGS_COUNT);
        for (int i = 0; i < PAL_RINGS_COUNT; i++) {
            double c[3];
            // Entry i of frame k shows the colour of entry i - 4k, so each colour moves four
            // indices up per frame. The 4 * PAL_RINGS_COUNT term keeps the left operand
            // non-negative while k stays below PAL_RINGS_COUNT.
            int src = (i - 4 * k + 4 * PAL_RINGS_COUNT) % PAL_RINGS_COUNT;
            gen_rings_color((double)src / PAL_RINGS_COUNT, c);
            gen_rgb(pa.frames[k].rgba8888, i, c[0], c[1], c[2]);
        }
    }
    // The frames' palettes live in scratch and are written out before the marker releases them.
    gen_add_record(g, 2, VEXIL_RSRC_KIND_PALETTE_ANIMATION, "rings",
                   palette_animation_io_store(g->record, &pa, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}

// ---- the scaled picture ------------------------------------------------------------------

#define PICTURE_SIZE 256

static bool gen_in_ellipse(double px, double py, double cx, double cy, double ang, double a, double b)
{
    // The offset is rotated into the ellipse's own axes, with a along ang and b across it. Points
    // exactly on the edge count as inside.
    double dx = px - cx, dy = py - cy;
    double u = dx * cos(ang) + dy * sin(ang), v = -dx * sin(ang) + dy * cos(ang);
    return (u * u) / (a * a) + (v * v) / (b * b) <= 1.0;
}

// A framed sunset with hills and a fern frond, painted in the picture's own
// 48 colours, then built into a mip-mapped index8 texture against them.
void gen_picture(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    const int n = PICTURE_SIZE;
    uint8_t* idx = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // The sky gradient runs over rows 8..178 into 20 dithered levels. Everything below it
            // is painted over later.
            double t = gen_clamp((y - 8) / 170.0, 0, 1);
            int v = PAL_SKY + (int)gen_clamp(floor(t * 19.0 + gen_bayer(x, y)), 0, 19);
            double sx = x + 0.5 - 178.0, sy = y + 0.5 - 146.0, sr = sqrt(sx * sx + sy * sy);
            // The sun is a disc of radius 34 at (178, 146), brightest at its centre, where the
            // value floors to the top colour, 5.
            if (sr < 34.0)
                v = PAL_SUN + (int)gen_clamp(floor((1.0 - sr / 34.0) * 5.0 + gen_bayer(x, y)), 0, 5);
            double h1 = 168.0 + 12.0 * sin(x / 23.0) + 7.0 * sin(x / 9.0 + 1.0);
            double h2 = 204.0 + 10.0 * sin(x / 31.0 + 2.0);
            // The near hill is tested first, so it covers the far one. It uses hill colours 2..5,
            // while the far hill uses 0..1.
            if (y > h2)
                v = PAL_HILL + 2 + (int)gen_clamp(floor((y - h2) / 18.0 + gen_bayer(x, y)), 0, 3);
            else if (y > h1)
                v = PAL_HILL + (int)gen_clamp(floor((y - h1) / 24.0 + gen_bayer(x, y)), 0, 1);
            idx[y * n + x] = (uint8_t)v;
        }
    // The frond: leaflets in pairs along a curved stem, shrinking to the tip.
    const int leaflets = 15;
    for (int i = 0; i <= leaflets; i++) {
        double s = (double)i / leaflets;
        // The stem is a quadratic Bézier through (40, 250), (60, 90) and (170, 70). The tangent on
        // the next lines is its derivative, which sets each leaflet's angle.
        double bx = (1 - s) * (1 - s) * 40.0 + 2 * (1 - s) * s * 60.0 + s * s * 170.0;
        double by = (1 - s) * (1 - s) * 250.0 + 2 * (1 - s) * s * 90.0 + s * s * 70.0;
        double tx = 2 * (1 - s) * (60.0 - 40.0) + 2 * s * (170.0 - 60.0);
        double ty = 2 * (1 - s) * (90.0 - 250.0) + 2 * s * (70.0 - 90.0);
        double ang = atan2(ty, tx);
        // Leaflets shrink from length 38 and width 7 at the base to 12.5 and 3.7 at the tip. There
        // are 16 pairs, because i runs 0..15 inclusive.
        double len = 34.0 * (1.0 - 0.75 * s) + 4.0, wid = 5.5 * (1.0 - 0.6 * s) + 1.5;
        for (int side = -1; side <= 1; side += 2) {
            double la = ang + side * 1.05;
            double cx = bx + cos(la) * len * 0.55, cy = by + sin(la) * len * 0.55;
            // The square box of ±len around the centre holds the whole ellipse, whose long
            // semi-axis is only 0.55 * len.
            int xa = (int)(cx - len), xb = (int)(cx + len) + 1, ya = (int)(cy - len), yb = (int)(cy + len) + 1;
            for (int y = ya; y <= yb; y++)
                for (int x = xa; x <= xb; x++) {
                    if (x < 0 || y < 0 || x >= n || y >= n)
                        continue;
                    if (!gen_in_ellipse(x + 0.5, y + 0.5, cx, cy, la, len * 0.55, wid))
                        continue;
                    double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                    double across = (-dx * sin(la) + dy * cos(la)) / wid;  // -1 .. 1 across the leaflet
                    // Brightness rises toward the tip. It also shifts by up to ±0.3 across the
                    // leaflet, and the side flips the direction of that shift, so one edge of each
                    // leaflet is lighter than the other.
                    double light = 0.55 + 0.35 * s - 0.3 * across * side;
                    idx[y * n + x] =
                        (uint8_t)(PAL_FERN + (int)gen_clamp(floor(light * 11.0 + gen_bayer(x, y) * 0.8), 0, 11));
                }
        }
        // The stem between this leaflet pair and the next.
        for (int k = 0; k < 12; k++) {
            // Twelve samples step 1/180 along the curve, filling the space up to the next pair.
            // For the last pair, u passes 1 at k = 1 and the loop stops.
            double u = s + k / (12.0 * leaflets);
            if (u > 1.0)
                break;
            double px = (1 - u) * (1 - u) * 40.0 + 2 * (1 - u) * u * 60.0 + u * u * 170.0;
            double py = (1 - u) * (1 - u) * 250.0 + 2 * (1 - u) * u * 90.0 + u * u * 70.0;
            double rad = 2.2 * (1.0 - 0.6 * u) + 0.6;
            for (int y = (int)(py - 3); y <= (int)(py + 3); y++)
                for (int x = (int)(px - 3); x <= (int)(px + 3); x++)
                    if (x >= 0 && y >= 0 && x < n && y < n &&
                        (x + 0.5 - px) * (x + 0.5 - px) + (y + 0.5 - py) * (y + 0.5 - py) <= rad * rad)
                        idx[y * n + x] = PAL_FERN + 2;
        }
    }
    // The frame: dark outside, light band, dark inner line.
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // e is the pixel's distance to the nearest picture edge. Rows 0..1 are dark, 2..4
            // light, 5..6 lighter still, and 7 is the inner line.
            int e = x < y ? x : y;
            int e2 = (n - 1 - x) < (n - 1 - y) ? (n - 1 - x) : (n - 1 - y);
            if (e2 < e)
                e = e2;
            if (e < 2)
                idx[y * n + x] = PAL_BORDER + 0;
            else if (e < 5)
                idx[y * n + x] = PAL_BORDER + 3;
            else if (e < 7)
                idx[y * n + x] = PAL_BORDER + 2;
            else if (e < 8)
                idx[y * n + x] = PAL_BORDER + 1;
        }

    bitmap bm;
    bitmap_init(&bm, &g->scratch, n, n, BITMAP_FLAG_SRGB | BITMAP_FLAG_RGBA);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            uint8_t* p = bm.data + (size_t)y * bm.row_bytes + (size_t)x * 4;
            // Each index becomes its show-palette colour, and alpha is forced opaque.
            memcpy(p, &g->show[4 * idx[y * n + x]], 4);
            p[3] = 255;
        }
    palette clut;
    // The colour table limits the texture to the picture's own entries of the show palette,
    // starting at PAL_PICTURE.
    clut.offset = PAL_PICTURE;
    clut.count = PAL_PICTURE_COUNT;
    clut.rgba8888 = &g->show[4 * PAL_PICTURE];
    n3d_texture t;
    n3d_make_texture_from_bitmap(&t, &g->scratch, &g->tmp, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8, 0, 1, 0,
                                 BITMAP_FILTER_LANCZOS, &bm, &clut, -1, 0.0f);
    gen_add_record(g, 2, VEXIL_RSRC_KIND_TEXTURE, "picture", n3d_io_texture_store(g->record, &t, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}
