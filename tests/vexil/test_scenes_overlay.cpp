// The overlay's drawing scene kinds (clears, back buffers, stencils, healing,
// run-length images, scaling, strokes, starfields, the loading bar, stencil and
// palette animations) and the asynchronous load, each driven through the real
// sequencer with a scripted clock against the small production of
// tests/support/scenes_overlay_fixture.h: what it leaves after its first call,
// during its window, at its end and after its cleanup; and the arguments every
// overlay and colour-table kind refuses at parse time, in one table (the
// colour-table kinds' own cases are in test_scenes_clut.cpp).
// Each case runs its production in a child process of its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cycles_measure.h"
#include "support/capture.h"
#include "support/crash_site.h"
#include "support/scenes_overlay_fixture.h"
#include "support/vexil_fixture.h"
#include "target/n3d_framebuffer.h"
#include "vexil/vexil_scenes_overlay.h"
#include "vexil/vexil_starfield.h"
#include "vexil/vexil_stroke.h"

namespace {

// Counts the overlay pixels, over the whole OW by OH area, for which pred holds. pred gets the
// column, the row and the pixel's colour index, and each true adds one, so zero means no pixel
// matched.
int count_overlay(prod& p, const std::function<bool(int, int, uint8_t)>& pred)
{
    int n = 0;
    for (int y = 0; y < OH; y++)
        for (int x = 0; x < OW; x++)
            n += pred(x, y, p.px(x, y));
    return n;
}

// Pixels and coverage of a filled rectangle [x0, x1) x [y0, y1) of the scaled texture.
void expect_scaled(prod& p, int x0, int y0, int x1, int y1, int drawn_rows_parity = -1)
{
    // Checks coverage on each row from one above the rectangle to one below it, at five columns:
    // the pixel left of it, its first, middle and last pixels, and the pixel right of it. A
    // rectangle one pixel too large or too small on any side therefore fails.
    for (int y = y0 - 1; y <= y1; y++)
        for (int x : {x0 - 1, x0, (x0 + x1) / 2, x1 - 1, x1}) {
            bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            // Coverage is checked on every row of the rectangle whatever drawn_rows_parity is;
            // only the colour check is limited to rows of that parity.
            EXPECT_EQ(p.cov(x, y), in) << x << "," << y;
            // With drawn_rows_parity -1 every covered pixel's colour is checked. With 0 or 1 only
            // pixels on even or odd rows are checked, as in the interlaced case whose other rows
            // are not drawn yet.
            if (in && (drawn_rows_parity < 0 || (y & 1) == drawn_rows_parity)) {
                // The whole 16x16 texture in 16.16 steps from the rectangle's first pixel.
                uint32_t du = (uint32_t)lroundf(16.0f / (float)(x1 - x0) * 65536.0f);
                uint32_t dv = (uint32_t)lroundf(16.0f / (float)(y1 - y0) * 65536.0f);
                // The texel is the truncated 16.16 offset from the rectangle's first pixel. For
                // the 32-pixel rectangle 304..336, du is 32768, so x 309 gives u = 5 * 32768 >> 16
                // = 2; a 16-pixel rectangle gives du 65536 and u = x - x0.
                int u = (int)(((uint32_t)(x - x0) * du) >> 16), v = (int)(((uint32_t)(y - y0) * dv) >> 16);
                EXPECT_EQ(p.px(x, y), scale_texel(u, v)) << x << "," << y;
            }
        }
}

// The stroke is centred and shifted by (5, -3): its top-left corner.
constexpr int STROKE_X = 5 + (OW / 2 - 32), STROKE_Y = -3 + (OH / 2 - 8);

// Stroke pixels: revealed texels draw_lo..draw_hi show 77, restored ones the
// back buffer's 5, texel 0 and the rest stay 0.
void expect_stroke(prod& p, int revealed_max, int restored_min)
{
    // Scans the whole 64 by 16 stroke image at its place on the overlay. The first mismatch ends
    // the check, since ASSERT_EQ returns from this function.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++) {
            int t = stroke_order(x, y);
            uint8_t want = 0;
            // The restored test comes first, so a texel that is both revealed and at or past
            // restored_min counts as restored. For example, expect_stroke(p, 0, 0) asks for the
            // back buffer's 5 on every texel but 0, which is what cleanup leaves.
            if (t != 0 && t >= restored_min)
                want = 5;
            else if (t != 0 && t <= revealed_max)
                want = 77;
            ASSERT_EQ(p.px(STROKE_X + x, STROKE_Y + y), want) << x << "," << y << " texel " << t;
        }
}

}  // namespace

namespace {

// Each kind through the sequencer, one case a test: what it leaves after its
// first call, during its window, at its end and after its cleanup.
std::vector<scene_case> kind_cases()
{
    // The thresholds for frames 127 and 191 are computed once. Being static, they can be used by
    // the case lambdas, which run long after this function returns, without capturing anything.
    static const int thr127 = vexil_stroke_threshold(127), thr191 = vexil_stroke_threshold(191);
    // Each case names a production of rows and a list of steps. A step gives a clock time, a
    // number choosing the calls made there, a label and the checks to run. The clock counts 22050
    // ticks a second, so S + 735 is one 30 fps frame on and 24255 is 1.1 s. The
    // late-vertical-blank case uses 1 for a loop pass and 2 for a vertical blank. An optional last
    // lambda fills buffers before the first step.
    return {
        {"overlay_clear",
         {row(1000, 2000, "overlay_clear,7")},
         {{S, 3, "first call",
           [](prod& p) {
               // The first call fills every overlay pixel with colour 7; the 1 written next then
               // shows whether any later call clears again.
               EXPECT_EQ(count_overlay(p, [](int, int, uint8_t v) { return v != 7; }), 0);
               p.px(5, 5) = 1;
           }},
          {MID, 3, "during", [](prod& p) { EXPECT_EQ(p.px(5, 5), 1); }},
          {AFTER, 3, "after cleanup",
           [](prod& p) {
               // After cleanup the marker is still 1 and its neighbour still 7, so the kind clears
               // on its first call only and its cleanup neither clears nor undoes that.
               EXPECT_EQ(p.px(5, 5), 1);
               EXPECT_EQ(p.px(6, 5), 7);
           }}}},

        {"overlay_backbuffer_clear",
         {row(1000, 2000, "overlay_backbuffer_clear,1,9")},
         {{S - 1, 3, "before", [](prod& p) { EXPECT_EQ(p.bb(1, 0, 0), 0); }},
          {S, 3, "first call",
           [](prod& p) {
               // Samples every 7th row and 5th column: only back buffer 1 takes the colour 9,
               // while back buffers 0 and 2 and the overlay itself stay 0.
               for (int y = 0; y < OH; y += 7)
                   for (int x = 0; x < OW; x += 5) {
                       EXPECT_EQ(p.bb(1, x, y), 9);
                       EXPECT_EQ(p.bb(0, x, y), 0);
                       EXPECT_EQ(p.bb(2, x, y), 0);
                       EXPECT_EQ(p.px(x, y), 0);
                   }
               // A marker in back buffer 1 that the cleanup must leave as it is.
               p.bb(1, 3, 3) = 1;
           }},
          {AFTER, 3, "after cleanup", [](prod& p) { EXPECT_EQ(p.bb(1, 3, 3), 1); }}}},

        {"overlay_stencil_set",
         {row(1000, 2000, "overlay_stencil_set,2,st,32,10")},
         {{S, 3, "first call",
           [](prod& p) {
               // Image st lands at (32, 10) as a 64 by 8 block whose set bits follow (x - 32 + y -
               // 10) % 3 == 0. Every other bit keeps the 1 of the setup's 0xFF fill, so the kind
               // writes only the image's rectangle and only slot 2.
               n3d_coveragebuffer* slot = &p.d()->overlay_stencils[2];
               for (int y = 0; y < 40; y++)
                   for (int x = 0; x < 128; x++) {
                       bool in = x >= 32 && x < 96 && y >= 10 && y < 18;
                       int want = in ? (x - 32 + y - 10) % 3 == 0 : 1;
                       ASSERT_EQ(prod::bit(slot, x, y), want) << x << "," << y;
                   }
               EXPECT_EQ(prod::bit(&p.d()->overlay_stencils[1], 32, 10), 0);
               // Zeroes the 32-bit word holding the bit of (32, 10), with bits counted row by row,
               // OW to a row. Later steps find it still zero, so the stencil is written on the
               // first call only and cleanup does not rewrite it.
               p.d()->overlay_stencils[2].u32[(10 * OW + 32) / 32] = 0;
           }},
          {MID, 3, "during: set once only",
           [](prod& p) { EXPECT_EQ(p.d()->overlay_stencils[2].u32[(10 * OW + 32) / 32], 0u); }},
          {AFTER, 3, "after cleanup",
           [](prod& p) {
               EXPECT_EQ(p.d()->overlay_stencils[2].u32[(10 * OW + 32) / 32], 0u);
               // Bits outside the cleared word keep the image's pattern: (32, 11) gives 1 % 3 and
               // (33, 11) gives 2 % 3, both bit 0, while (34, 11) gives 3 % 3 == 0 and so bit 1.
               EXPECT_EQ(prod::bit(&p.d()->overlay_stencils[2], 32, 11), 0);
               EXPECT_EQ(prod::bit(&p.d()->overlay_stencils[2], 33, 11), 0);
               EXPECT_EQ(prod::bit(&p.d()->overlay_stencils[2], 34, 11), 1);
           }}},
         [](prod& p) { memset(p.d()->overlay_stencils[2].u32, 0xFF, OW * OH / 8); }},

        {"overlay_heal",
         {row(1000, 2000, "overlay_backbuffer_clear,0,5"), row(1000, 2000, "overlay_heal,0")},
         {{S, 3, "first call",
           [](prod& p) {
               // By the end of the first call the first row has put 5 into back buffer 0.
               EXPECT_EQ(p.bb(0, 10, 3), 5);
               // Drawn this frame: next frame these pixels are dirty and uncovered.
               for (int x = 10; x < 20; x++) {
                   // Pixels 10 to 19 of row 3 are drawn and covered, while pixel 20 is drawn
                   // without coverage. The next call must restore only the covered ones from back
                   // buffer 0.
                   p.px(x, 3) = 99;
                   p.set_cov(x, 3);
               }
               p.px(20, 3) = 99;
           }},
          {MID, 2, "during",
           [](prod& p) {
               // Only the covered pixels went back to the back buffer's 5; the uncovered 99 at x
               // 20 survives.
               for (int x = 10; x < 20; x++)
                   EXPECT_EQ(p.px(x, 3), 5) << x;
               EXPECT_EQ(p.px(20, 3), 99);
               // Drawn and covered again, but the row ends before another healing call, so the 98s
               // must stay after the end.
               for (int x = 10; x < 20; x++) {
                   p.px(x, 4) = 98;
                   p.set_cov(x, 4);
               }
           }},
          {AFTER, 3, "after the end", [](prod& p) { EXPECT_EQ(p.px(10, 4), 98); }}}},

        {"overlay_rle_image",
         {row(1000, 2000, "overlay_rle_image,rle,0,0,10,20,110,120")},
         {{S, 3, "first call at the start position",
           [](prod& p) {
               // The first call draws the image at its start position (10, 20), with coloured
               // pixels in 9 and the others 0.
               for (int y = 0; y < RLE_H; y++)
                   for (int x = 0; x < RLE_W; x++)
                       EXPECT_EQ(p.px(10 + x, 20 + y), rle_coloured(x, y) ? 9 : 0) << x << "," << y;
           }},
          {MID, 3, "drawn once only",
           [](prod& p) {
               // (60, 70) lies half way between the start (10, 20) and the end (110, 120) and is
               // still 0, so the image is not redrawn along its path during the window. The marker
               // at the start shows nothing repaints there either.
               EXPECT_EQ(p.px(60, 70), 0);
               p.px(10, 20) = 1;
           }},
          {AFTER, 3, "after cleanup",
           [](prod& p) {
               // After cleanup the marker at the start survives, and nothing appears at the end
               // position.
               EXPECT_EQ(p.px(10, 20), 1);
               EXPECT_EQ(p.px(110, 120), 0);
           }}}},

        {"overlay_rle_image zero duration",
         {row(1000, 1000, "overlay_rle_image,rle,0,0,10,20,110,120")},
         {{S, 3, "the end position at once",
           [](prod& p) {
               // A row of zero length places the image at its end position (110, 120) on its first
               // call and draws nothing at the start. Pixels 113 and 115 follow the image's own
               // empty and coloured pixels.
               EXPECT_EQ(p.px(10, 20), 0);
               EXPECT_EQ(p.px(110, 120), 9);
               EXPECT_EQ(p.px(113, 120), 0);
               EXPECT_EQ(p.px(115, 120), 9);
           }}}},

        // Loop passes come many times per vertical blank: the loop pass's cleanup
        // of a short row can come before the vertical blank's only call.
        {"overlay_rle_image late vertical blank",
         {row(1000, 1000, "overlay_rle_image,rle,0,0,10,20,110,120")},
         {{S, 1, "loop-pass call", [](prod& p) { EXPECT_EQ(p.px(110, 120), 0); }},
          {S + 1, 1, "loop-pass cleanup", [](prod& p) { EXPECT_EQ(p.scene(0)->is_cleanup, 1); }},
          {S + 2, 2, "the vertical blank still draws", [](prod& p) { EXPECT_EQ(p.px(110, 120), 9); }}}},

        {"overlay_rle_image erase",
         {row(1000, 2000, "overlay_rle_image,rle,1,4,10,20,110,120")},
         {{S, 3, "first call",
           [](prod& p) {
               // With the erase flag 1 and colour 4, the image's coloured pixels come out in 4
               // while its empty ones keep the 3 of the setup's fill.
               for (int x = 0; x < RLE_W; x++)
                   EXPECT_EQ(p.px(10 + x, 20), rle_coloured(x, 0) ? 4 : 3) << x;
               EXPECT_EQ(p.px(10, 21), 3);
           }}},
         [](prod& p) { memset(p.h.video.overlay.b, 3, OW * OH); }},

        {"overlay_scale",
         {row(1000, 2000, "overlay_scale,tex,0,0,0,16,16,48,48")},
         {{S, 3, "first call: the start size", [](prod& p) { expect_scaled(p, 312, 232, 328, 248); }},
          {MID, 3, "during: half way", [](prod& p) { expect_scaled(p, 304, 224, 336, 256); }},
          {E - 1, 3, "at the end",
           [](prod& p) {
               // 47 wide: centred at 296.5 .. 343.5, pixels 297 .. 342.
               EXPECT_EQ(p.cov(296, 240), 0);
               EXPECT_EQ(p.cov(297, 240), 1);
               EXPECT_EQ(p.cov(342, 240), 1);
               EXPECT_EQ(p.cov(343, 240), 0);
           }},
          {AFTER, 3, "cleanup: the end size", [](prod& p) { expect_scaled(p, 296, 216, 344, 264); }}}},

        {"overlay_scale interlaced",
         {row(1000, 2000, "overlay_scale,tex,1,0,0,32,32,32,32")},
         {{S, 3, "first call: odd rows",
           [](prod& p) {
               // The interlaced 32 by 32 square (304..336 by 224..256) is fully covered on its
               // first call, but only its odd rows carry texels. Even rows 224 and 226 stay 0
               // until the next frame.
               expect_scaled(p, 304, 224, 336, 256, 1);
               EXPECT_EQ(p.px(310, 224), 0);
               EXPECT_EQ(p.px(310, 226), 0);
           }},
          {S + 735, 3, "next frame: even rows too", [](prod& p) { expect_scaled(p, 304, 224, 336, 256); }}}},

        {"overlay_scale zero duration",
         {row(1000, 1000, "overlay_scale,tex,0,0,0,16,16,48,48")},
         {{S, 3, "the end size at once", [](prod& p) { expect_scaled(p, 296, 216, 344, 264); }}}},

        // Sizes whose difference leaves the int range: the first call's size is
        // w0, negative, so nothing is drawn.
        {"overlay_scale with extreme sizes",
         {row(1000, 2000, "overlay_scale,tex,0,0,0,-2147483648,16,2147483647,16")},
         {{S, 3, "nothing drawn",
           [](prod& p) {
               // With w0 at the int minimum the size difference overflows int. The count takes any
               // pixel with a colour or coverage, so zero means the first call drew nothing at
               // all.
               EXPECT_EQ(count_overlay(p, [&](int x, int y, uint8_t v) { return v != 0 || p.cov(x, y); }), 0);
           }}}},

        {"overlay_scale zero size",
         {row(1000, 2000, "overlay_scale,tex,0,0,0,0,0,0,0")},
         {{MID, 3, "nothing drawn",
           [](prod& p) {
               // With all sizes zero, no pixel has a colour or coverage half way through the
               // window.
               EXPECT_EQ(count_overlay(p, [&](int x, int y, uint8_t v) { return v != 0 || p.cov(x, y); }), 0);
           }}}},

        {"overlay_stroke",
         {row(1000, 4000, "overlay_stroke,0,strokeimg,1.0,1.0,77,0,5,-3")},
         {{S, 3, "first call: frame 0 draws nothing", [](prod& p) { expect_stroke(p, 0, 256); }},
          {MID, 3, "drawing",
           [&](prod& p) {
               // At MID the reveal stands at the frame-127 threshold, and coverage follows it:
               // texel (1, 0) is covered exactly when its order is revealed.
               expect_stroke(p, thr127, 256);
               EXPECT_EQ(p.cov(STROKE_X + 1, STROKE_Y), stroke_order(1, 0) <= thr127);
           }},
          {S + 33075, 3, "hold: the full reveal",
           [](prod& p) {
               // At 1.5 s local the stroke is fully drawn and held: every nonzero texel shows 77
               // and texel (1, 0) is covered, while the corner texel at the stroke's origin is
               // neither drawn nor covered.
               expect_stroke(p, 255, 256);
               EXPECT_EQ(p.cov(STROKE_X + 1, STROKE_Y), 1);
               EXPECT_EQ(p.cov(STROKE_X, STROKE_Y), 0);
           }},
          {S + 55125, 3, "erasing", [&](prod& p) { expect_stroke(p, 255, thr127); }},
          {4 * S - 1, 3, "at the end: nearly erased",
           [](prod& p) { expect_stroke(p, 255, vexil_stroke_threshold((int)stroke_frame(2.99995f, 1, 1, 1))); }},
          {4 * S + 735, 3, "cleanup erases the whole stroke", [](prod& p) { expect_stroke(p, 0, 0); }}},
         [](prod& p) { memset(p.d()->fc_overlay_backbuffers[0].fb->b, 5, OW * OH); }},

        // Positions beyond the int range saturate: the stroke lies off the overlay.
        {"overlay_stroke far off",
         {row(1000, 4000, "overlay_stroke,0,strokeimg,1.0,1.0,77,0,2147483647,0")},
         {{S + 33075, 3, "nothing drawn",
           [](prod& p) { EXPECT_EQ(count_overlay(p, [](int, int, uint8_t v) { return v != 0; }), 0); }}}},

        {"overlay_stroke without hold",
         {row(1000, 2500, "overlay_stroke,0,strokeimg,1.0,1.0,77,0,5,-3")},
         {{S + 22050, 3, "drawn", [](prod& p) { expect_stroke(p, 255, 256); }},
          {S + 27563, 3, "erasing right after drawing", [&](prod& p) { expect_stroke(p, 255, thr191); }}},
         [](prod& p) { memset(p.d()->fc_overlay_backbuffers[0].fb->b, 5, OW * OH); }},

        {"overlay_starfield",
         {row(1000, 2000, "overlay_starfield,-1,0,1000,spal,0.3,-0.2,0,7,4,-6")},
         {{S, 3, "first call: 1024 stars in the palette range",
           [](prod& p) {
               // After the first call the starfield holds the row's values: 1000 stars as 1024
               // (log2 10), offsets 4 and -6, yaw 0.3, pitch -0.2, brightness range 0..7 and no
               // light image.
               vexil_starfield* sf = p.scene(0)->state.starfield;
               ASSERT_NE(sf, nullptr);
               EXPECT_EQ(sf->stars_count_log2, 10);
               EXPECT_EQ(sf->offset_x, 4);
               EXPECT_EQ(sf->offset_y, -6);
               EXPECT_FLOAT_EQ(sf->camera.yaw, 0.3f);
               EXPECT_FLOAT_EQ(sf->camera.pitch, -0.2f);
               EXPECT_EQ(sf->palette_brightness_first, 0);
               EXPECT_EQ(sf->palette_brightness_last, 7);
               EXPECT_EQ(sf->light, nullptr);
               // More than 100 pixels are lit, only indices 100..107 appear, and colour and
               // coverage agree on every pixel.
               int drawn = count_overlay(p, [](int, int, uint8_t v) { return v != 0; });
               EXPECT_GT(drawn, 100);
               EXPECT_EQ(count_overlay(p, [](int, int, uint8_t v) { return v != 0 && (v < 100 || v > 107); }), 0);
               EXPECT_EQ(count_overlay(p, [&](int x, int y, uint8_t v) { return (v != 0) != (p.cov(x, y) != 0); }), 0);
           }},
          {MID, 3, "during: the camera has flown on",
           [](prod& p) {
               // At half time the camera's z is half of its value near the end (about 0.8 at E -
               // 1), so it moves forward in step with time across the window.
               EXPECT_FLOAT_EQ(p.scene(0)->state.starfield->camera.z, 0.4f);
               EXPECT_GT(count_overlay(p, [&](int x, int y, uint8_t) { return p.cov(x, y) != 0; }), 100);
           }},
          {E - 1, 3, "at the end", [](prod& p) { EXPECT_NEAR(p.scene(0)->state.starfield->camera.z, 0.8f, 1e-4); }},
          {AFTER, 3, "after cleanup nothing is drawn",
           [](prod& p) { EXPECT_EQ(count_overlay(p, [&](int x, int y, uint8_t) { return p.cov(x, y) != 0; }), 0); }}}},

        {"overlay_starfield from an ini file, without a light image",
         {row(1000, 2000, "overlay_starfield,@stars.ini")},
         {{S, 3, "drawn",
           [](prod& p) {
               // Configured from the ini file with no light image, light stays null and stars are
               // still drawn.
               EXPECT_EQ(p.scene(0)->state.starfield->light, nullptr);
               EXPECT_GT(count_overlay(p, [](int, int, uint8_t v) { return v != 0; }), 100);
           }}}},

        {"overlay_starfield masked",
         {row(1000, 2000, "overlay_stencil_set,0,full,0,0"),
          row(1000, 2000, "overlay_starfield,0,0,1000,spal,0,0,0,7,0,0")},
         {{MID, 3, "no star shows through the mask",
           [](prod& p) {
               // Stencil 0 holds the full image, and the starfield bound to stencil 0 lights no
               // pixel; its cb_mask points at that stencil slot.
               EXPECT_EQ(count_overlay(p, [](int, int, uint8_t v) { return v != 0; }), 0);
               EXPECT_EQ(p.scene(1)->state.starfield->cb_mask, &p.d()->overlay_stencils[0]);
           }}}},

        {"overlay_load_progress",
         {row(0, 2000, "overlay_load_progress,@progress.ini")},
         {{0, 3, "first call: palette written, icon at the bar's start",
           [](prod& p) {
               // Colour-table entry 33 holds the listed values. The icon's first column sits at x
               // 100, the bar's start, with nothing to its left.
               EXPECT_EQ(p.clut(33), (std::array<uint8_t, 4>{250, 10, 0, 255}));
               EXPECT_EQ(p.px(100, 200), 50);
               EXPECT_EQ(p.px(99, 200), 0);
           }},
          {S, 3, "half way: the bar grows, icon 0 rides on it",
           [](prod& p) {
               // icon_x0 = mix(100, 100 + 200 - 16, 0.5) = 192; best match of red is entry 1.
               EXPECT_EQ(p.px(150, 205), 33);
               // At x 150 the bar fills rows 205 to 209 and row 210 stays empty. At half time the
               // icon's left edge is at 192, and x 208, 16 columns on, is past it.
               EXPECT_EQ(p.px(150, 209), 33);
               EXPECT_EQ(p.px(150, 210), 0);
               EXPECT_EQ(p.px(192, 200), 50);
               EXPECT_EQ(p.px(208, 200), 0);
           }},
          {24255, 3, "at 1.1 s icon frame 11 mod 2",
           [](prod& p) {
               // At 1.1 s, at 10 frames a second, the icon is on frame 11. 11 mod 2 picks its
               // second frame, so its pixel reads 51 instead of 50.
               EXPECT_EQ(p.px(195, 205), 33);
               EXPECT_EQ(p.px(201, 200), 51);
           }},
          {E - 1, 3, "at the end: the icon at the bar's end",
           [](prod& p) {
               // icon_x0 = (int) mix(100, 284, 44099 / 44100) = 283
               EXPECT_EQ(p.px(282, 205), 33);
               // Near the end either icon frame is accepted at x 283. x 299 lies one past the
               // icon's last column, 298.
               EXPECT_TRUE(p.px(283, 200) == 50 || p.px(283, 200) == 51);
               EXPECT_EQ(p.px(299, 200), 0);
           }},
          {AFTER, 3, "after cleanup the bar stays",
           [](prod& p) {
               // A marker beside the bar after cleanup: the bar's pixels stay, and the next frame
               // leaves the marker, so nothing is drawn once the row is over.
               p.px(290, 200) = 7;
               EXPECT_EQ(p.px(150, 205), 33);
           }},
          {AFTER + 735, 3, "and nothing more is drawn", [](prod& p) { EXPECT_EQ(p.px(290, 200), 7); }}}},

        {"overlay_load_progress with a bar reaching past the int range",
         {row(0, 2000, "overlay_load_progress,@progressfar.ini")},
         {{S, 3, "the bar fills down to the overlay's last row",
           [](prod& p) {
               // The ini sets a bar whose far edge overflows int. It is filled down to the
               // overlay's last row, OH - 1, with nothing left of x 100.
               EXPECT_EQ(p.px(150, 200), 33);
               EXPECT_EQ(p.px(150, OH - 1), 33);
               EXPECT_EQ(p.px(99, OH - 1), 0);
           }}}},

        {"overlay_load_progress row ending at 0",
         {row(0, 0, "overlay_load_progress,@progress.ini")},
         {{0, 3, "palette but no bar",
           [](prod& p) {
               // A row from 0 to 0 still writes the palette entry but draws no bar and no icon.
               EXPECT_EQ(p.clut(33), (std::array<uint8_t, 4>{250, 10, 0, 255}));
               EXPECT_EQ(count_overlay(p, [](int, int, uint8_t v) { return v != 0; }), 0);
           }}}},

        {"overlay_stencil_animation",
         {row(1000, 2000, "overlay_stencil_animation,@stanim.ini")},
         {{S, 3, "first call: frame 0 at dy 0",
           [](prod& p) {
               // Frame 0 lights only the first 64 pixels of row 0, in colour 44 with coverage;
               // (64, 0) and (0, 1) stay empty.
               for (int x = 0; x < 64; x++) {
                   EXPECT_EQ(p.px(x, 0), 44);
                   EXPECT_EQ(p.cov(x, 0), 1);
               }
               EXPECT_EQ(p.px(64, 0), 0);
               EXPECT_EQ(p.px(0, 1), 0);
           }},
          {S + 5513, 3, "a quarter second: 9 pixels down",
           [](prod& p) {
               // A quarter second in (5513 ticks) the frame has moved 9 rows down: (10, 9) is
               // drawn and covered and row 0 is not.
               EXPECT_EQ(p.px(10, 9), 44);
               EXPECT_EQ(p.cov(10, 9), 1);
               EXPECT_EQ(p.cov(10, 0), 0);
           }},
          {MID, 3, "half a second: frame 1 back at dy 0",
           [](prod& p) {
               // At half a second frame 1 shows at dy 0, and its column 0 is drawn and covered on
               // all of rows 0..15.
               for (int y = 0; y < 16; y++) {
                   EXPECT_EQ(p.px(0, y), 44);
                   EXPECT_EQ(p.cov(0, y), 1);
               }
               EXPECT_EQ(p.cov(10, 0), 0);
           }},
          {AFTER, 3, "after the end nothing is drawn", [](prod& p) { EXPECT_EQ(p.cov(0, 0), 0); }}}},

        {"load_async",
         {row(0, 5000, "load_async,LATE"), row(3000, 4000, "overlay_clear,1"), row(3000, 4000, "overlay_clut_set,pal3"),
          "LATE:", row(3000, 4000, "overlay_clear,2")},
         {{0, 1, "first call",
           [](prod& p) {
               // Scene 0 is the load_async row, scenes 1 and 2 are the rows before LATE:, and
               // scene 3 is the row after it. The four calls at time 0 alternate between the two
               // call kinds, and the first loads nothing.
               EXPECT_EQ(p.scene(1)->loaded, 0);
               EXPECT_EQ(p.scene(0)->completed_prepare, 0);
           }},
          {0, 2, "second call",
           [](prod& p) {
               // Each later call loads the next scene in sequence order, one per call, whichever
               // kind the call is.
               EXPECT_EQ(p.scene(1)->loaded, 1);
               EXPECT_EQ(p.scene(2)->loaded, 0);
           }},
          {0, 1, "third call",
           [](prod& p) {
               EXPECT_EQ(p.scene(2)->loaded, 1);
               EXPECT_EQ(p.scene(0)->completed_prepare, 0);
           }},
          {0, 2, "nothing left",
           [](prod& p) {
               // Once no scene before the LATE: label is left, the load row completes its prepare;
               // the scene after the label is not loaded by it.
               EXPECT_EQ(p.scene(0)->completed_prepare, 1);
               EXPECT_EQ(p.scene(3)->loaded, 0);
           }}}},
    };
}

}  // namespace

// Runs one scene_case through run_case.
TEST_P(ScenesOverlayKind, ThroughTheSequencer) { run_case(GetParam()); }

// Each case is named by passing its name through case_test_name.
INSTANTIATE_TEST_SUITE_P(Each, ScenesOverlayKind, testing::ValuesIn(kind_cases()),
                         [](const testing::TestParamInfo<scene_case>& i) { return case_test_name(i.param.name); });

// Palette animation: the image is blitted into its back buffer a row per
// loop-pass prepare call under a budget, drawn into the overlay on the first
// vertical blank, then the frames are played by colour table in each mode.
TEST(ScenesOverlay, PaletteAnimation)
{
    // Frames shown at local times 0.1 k + 0.045 s (10 fps) for k = 1, 2, 3, 5, 6.
    const struct {
        int mode;
        // The colour-table frame expected at each of the five steps in ks.
        int frames[5];
    } modes[] = {
        {0, {1, 2, 0, 2, 0}},  // loop
        {1, {1, 2, 2, 2, 2}},  // once, hold the last
        {2, {1, 0, 0, 0, 0}},  // backwards once, hold the first
        {3, {1, 2, 1, 0, 0}},  // forward then backward; the period's last step shows frame 0
        {7, {0, 0, 0, 0, 0}},  // unknown: frame 0
    };
    // The step numbers k of those frames, each step a tenth of a second after the start.
    const int ks[5] = {1, 2, 3, 5, 6};
    for (const auto& m : modes) {
        // Back buffer 2, animation panim, the mode under test and 10 frames a second.
        std::string args = "overlay_palette_animation,2,panim," + std::to_string(m.mode) + ",10";
        captured_run res = run_production({row(1000, 3000, args, 500)}, [&](prod& p) {
            cpu_cycles_per_second = 2000;  // a budget of one cycle: one row per call
            // Three loop-pass prepare calls, half a second before the start and one tick apart,
            // each blit one image row under the one-cycle budget.
            for (int i = 0; i < 3; i++)
                p.at(S - 11025 + i, 1);
            EXPECT_EQ(p.scene(0)->work_prepared, 3);
            EXPECT_EQ(p.scene(0)->completed_prepare, 0);
            // Rows 0..2 of back buffer 2 now hold the image, whose column x has index 10 + x % 4
            // (column 5 gives 11); row 3 is still empty.
            EXPECT_EQ(p.bb(2, 5, 2), 10 + 5 % 4);
            EXPECT_EQ(p.bb(2, 5, 3), 0);
            p.at(S - 11000, 2);  // vertical-blank prepare calls do nothing
            EXPECT_EQ(p.scene(0)->work_prepared, 3);
            // At the start the run is due: no budget, the rest is blitted at once.
            p.at(S);
            EXPECT_EQ(p.scene(0)->completed_prepare, 1);
            // With the rest blitted, the last pixel (63, 7) is 10 + 63 % 4 = 13. The overlay shows
            // the image, with (6, 4) giving 12, and column 64 lies past its right edge.
            EXPECT_EQ(p.bb(2, 63, 7), 13);
            EXPECT_EQ(p.px(6, 4), 12);
            EXPECT_EQ(p.px(64, 0), 0);
            // Before any animation step, entry 10 holds grey(10).
            expect_clut(p, 10, grey(10));
            for (int i = 0; i < 5; i++) {
                // 2205 ticks are 0.1 s and 992 about 0.045 s. So k = 3 lands at S + 7607, 0.345 s
                // local, in step 3, and loop mode over three frames shows frame 3 % 3 = 0.
                p.at(S + ks[i] * 2205 + 992);
                SCOPED_TRACE("mode " + std::to_string(m.mode) + " k " + std::to_string(ks[i]));
                // Each frame sets colour-table entries 10..13, checked against panim_colour for
                // the expected frame.
                for (int k = 0; k < 4; k++)
                    EXPECT_EQ(p.clut(10 + k), panim_colour(m.frames[i], k));
                // emulate_valkyrie_key_color must stay 0 at every step.
                EXPECT_EQ(emulate_valkyrie_key_color, 0);
            }
        });
        // Each mode's child must exit with status 0; on failure its output is printed.
        EXPECT_EQ(res.status, 0) << "mode " << m.mode << "\n" << res.out << res.err;
    }
}

// Each check a kind makes on its configuration, with its one message: the same
// text whether the scene was configured from comma-separated arguments or from an
// ini file (or had no arguments at all). The row is on line 2.
struct refusal {
    // The check's name, used for test names and by PrintTo.
    const char* check;
    // The scene kind placed at the start of the row.
    const char* func;
    const char* args;  // null: the check has no argument form
    const char* ini;   // null: the check has no ini form
    // Text that must appear in the child's standard output or error.
    const char* message;
    const char* label = "src/vexil_scenes";  // the crash line's file; null: no crash line
};

// Lets gtest print a parameter by its check name instead of its bytes.
void PrintTo(const refusal& r, std::ostream* os) { *os << r.check; }

// Each ini form carries the values of the argument form, sorted into named arrays. For example,
// "0,strokeimg,1,1,77,0,0,0" becomes images [ strokeimg ], floats [ 1 1 ] and integers [ 0 77 0 0
// 0 ].
const refusal k_refusals[] = {
    {"backbuffer_clear_index", "overlay_backbuffer_clear", "3,9", "integers = [ 3 9 ]",
     "overlay_backbuffer_clear: overlay backbuffer index 3 out of range 0..2 (sequence line 2)\n"},
    {"heal_index", "overlay_heal", "-1", "integers = [ -1 ]",
     "overlay_heal: overlay backbuffer index -1 out of range 0..2 (sequence line 2)\n"},
    {"stroke_index", "overlay_stroke", "4,strokeimg,1,1,77,0,0,0",
     "images = [ strokeimg ]\nfloats = [ 1 1 ]\nintegers = [ 4 77 0 0 0 ]",
     "overlay_stroke: overlay backbuffer index 4 out of range 0..2 (sequence line 2)\n"},
    {"palette_animation_index", "overlay_palette_animation", "3,panim,0,10",
     "palette_animations = [ panim ]\nfloats = [ 10 ]\nintegers = [ 3 0 ]",
     "overlay_palette_animation: overlay backbuffer index 3 out of range 0..2 (sequence line 2)\n"},
    {"stencil_set_index", "overlay_stencil_set", "3,st,0,0", "stencils = [ st ]\nintegers = [ 3 0 0 ]",
     "overlay_stencil_set: overlay stencil index 3 out of range 0..2 (sequence line 2)\n"},
    {"starfield_stencil_index", "overlay_starfield", "-2,0,1000,spal,0,0,0,7,0,0",
     "palettes = [ spal ]\nfloats = [ 0 0 ]\nintegers = [ -2 1000 0 7 0 0 ]",
     "overlay_starfield: overlay stencil index -2 out of range -1 or 0..2 (sequence line 2)\n"},
    {"star_count", "overlay_starfield", "-1,0,0,spal,0,0,0,7,0,0",
     "palettes = [ spal ]\nfloats = [ 0 0 ]\nintegers = [ -1 0 0 7 0 0 ]",
     "overlay_starfield: star count must be at least 1, is 0 (sequence line 2)\n"},
    {"star_capacity", "overlay_starfield", "-1,0,16385,spal,0,0,0,7,0,0",
     "palettes = [ spal ]\nfloats = [ 0 0 ]\nintegers = [ -1 16385 0 7 0 0 ]",
     "overlay_starfield: max stars is set to 16384 (sequence line 2)\n"},
    // Colour indices of the 256-entry overlay table: refused, not masked.
    {"stencil_animation_colour", "overlay_stencil_animation", nullptr,
     "floats = [ 2 ]\nstencils = [ st0 ]\nintegers = [ 999 ]",
     "overlay_stencil_animation: colour index 999 out of range 0..255 (sequence line 2)\n"},
    {"clear_colour", "overlay_clear", "256", "integers = [ 256 ]",
     "overlay_clear: colour index 256 out of range 0..255 (sequence line 2)\n"},
    {"backbuffer_clear_colour", "overlay_backbuffer_clear", "0,-1", "integers = [ 0 -1 ]",
     "overlay_backbuffer_clear: colour index -1 out of range 0..255 (sequence line 2)\n"},
    {"stroke_colour", "overlay_stroke", "0,strokeimg,1,1,300,0,0,0",
     "images = [ strokeimg ]\nfloats = [ 1 1 ]\nintegers = [ 0 300 0 0 0 ]",
     "overlay_stroke: colour index 300 out of range 0..255 (sequence line 2)\n"},
    {"rle_erase_colour", "overlay_rle_image", "rle,1,512,0,0,0,0", "rle_images = [ rle ]\nintegers = [ 1 512 0 0 0 0 ]",
     "overlay_rle_image: colour index 512 out of range 0..255 (sequence line 2)\n"},
    {"stroke_height", "overlay_stroke", "0,flatimg,1,1,77,0,0,0",
     "images = [ flatimg ]\nfloats = [ 1 1 ]\nintegers = [ 0 77 0 0 0 ]",
     "overlay_stroke: stroke image \"flatimg\" height must be at least 1, is 0 (sequence line 2)\n"},
    // Speeds, durations and angles must be finite numbers.
    {"stroke_duration_nan", "overlay_stroke", "0,strokeimg,nan,1,77,0,0,0",
     "images = [ strokeimg ]\nfloats = [ nan 1 ]\nintegers = [ 0 77 0 0 0 ]",
     "overlay_stroke: floats[0] is nan, must be a finite number (sequence line 2)\n"},
    {"pulsate_speed_inf", "overlay_clut_set1_pulsate", "5,inf,0,0,0,0,0,0,0",
     "floats = [ inf 0 ]\nintegers = [ 5 0 0 0 0 0 0 ]",
     "overlay_clut_set1_pulsate: floats[0] is inf, must be a finite number (sequence line 2)\n"},
    {"palette_animation_fps_inf", "overlay_palette_animation", "0,panim,0,-inf",
     "palette_animations = [ panim ]\nfloats = [ -inf ]\nintegers = [ 0 0 ]",
     "overlay_palette_animation: floats[0] is -inf, must be a finite number (sequence line 2)\n"},
    {"starfield_yaw_nan", "overlay_starfield", "-1,0,1000,spal,nan,0,0,7,0,0",
     "palettes = [ spal ]\nfloats = [ nan 0 ]\nintegers = [ -1 1000 0 7 0 0 ]",
     "overlay_starfield: floats[0] is nan, must be a finite number (sequence line 2)\n"},
    {"overlay_fade_range", "overlay_clut_fade_to_color", "250,10,0,0,0", "integers = [ 250 10 0 0 0 ]",
     "overlay_clut_fade_to_color: colour table range offset 250 count 10 does not fit the 256 entries (sequence "
     "line 2)\n"},
    {"video_fade_range", "video_clut_fade_to_color", "-1,4,0,0,0", "integers = [ -1 4 0 0 0 ]",
     "video_clut_fade_to_color: colour table range offset -1 count 4 does not fit the 256 entries (sequence line "
     "2)\n"},
    {"pulsate_index", "overlay_clut_set1_pulsate", "256,1,0,0,0,0,0,0,0",
     "floats = [ 1 0 ]\nintegers = [ 256 0 0 0 0 0 0 ]",
     "overlay_clut_set1_pulsate: colour table range offset 256 count 1 does not fit the 256 entries (sequence "
     "line 2)\n"},
    {"stroke_offset_mode", "overlay_stroke", "0,strokeimg,1,1,77,1,0,0",
     "images = [ strokeimg ]\nfloats = [ 1 1 ]\nintegers = [ 0 77 1 0 0 ]",
     "overlay_stroke: offset_mode 1 is not supported, only 0 (sequence line 2)\n"},
    {"stroke_width", "overlay_stroke", "0,narrowimg,1,1,77,0,0,0",
     "images = [ narrowimg ]\nfloats = [ 1 1 ]\nintegers = [ 0 77 0 0 0 ]",
     "overlay_stroke: stroke image \"narrowimg\" width must be a multiple of 32, is 48 (sequence line 2)\n"},
    {"palette_animation_frames", "overlay_palette_animation", "0,nopanim,0,10",
     "palette_animations = [ nopanim ]\nfloats = [ 10 ]\nintegers = [ 0 0 ]",
     "overlay_palette_animation: palette animation \"nopanim\" has no palette frames (sequence line 2)\n"},
    // What each kind needs from its arrays, checked after either path.
    {"load_progress_images", "overlay_load_progress", nullptr,
     "floats = [ 10 ]\npalettes = [ lpal ]\nintegers = [ 255 0 0 100 200 200 10 ]",
     "overlay_load_progress: needs at least 1 images, has 0 (sequence line 2)\n"},
    {"stencil_animation_stencils", "overlay_stencil_animation", nullptr, "floats = [ 2 ]\nintegers = [ 44 ]",
     "overlay_stencil_animation: needs at least 1 stencils, has 0 (sequence line 2)\n"},
    {"scale_integers", "overlay_scale", nullptr, "textures = [ tex ]\nintegers = [ 0 0 ]",
     "overlay_scale: needs at least 7 integers, has 2 (sequence line 2)\n"},
    {"clear_integers", "overlay_clear", "", "scene_name = bare",
     "overlay_clear: needs at least 1 integers, has 0 (sequence line 2)\n"},
};

// One test per check and path.
struct refusal_case {
    // Points into the static k_refusals array, so it stays valid for every test.
    const refusal* r;
    // 1 to configure through refused.ini, 0 through the row's arguments.
    int from_ini;
};

// Printed as the check's name followed by " ini" or " args".
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.r->check << (c.from_ini ? " ini" : " args"); }

std::vector<refusal_case> refusal_cases()
{
    std::vector<refusal_case> v;
    // An entry with both forms gives two cases and one with a single form gives one. An empty but
    // non-null args string, as in clear_integers, still yields an argument case.
    for (const refusal& r : k_refusals) {
        if (r.args)
            v.push_back({&r, 0});
        if (r.ini)
            v.push_back({&r, 1});
    }
    return v;
}

class ScenesOverlayRefusal : public testing::TestWithParam<refusal_case> {};

// Each case builds one row, plays the production in a child and expects the child to stop with the
// entry's message.
TEST_P(ScenesOverlayRefusal, StopsWithItsMessage)
{
    const refusal& r = *GetParam().r;
    // An empty argument form is a row without arguments.
    std::string func_and_args = std::string(r.func);
    // The ini path names @refused.ini; otherwise non-empty arguments follow a comma.
    if (GetParam().from_ini)
        func_and_args += ",@refused.ini";
    else if (r.args[0])
        func_and_args += std::string(",") + r.args;
    // refused.ini is written for every case, holding just a newline when the entry has no ini
    // form. The calls at S and one frame later reach the parse that refuses the row.
    captured_run res = run_production({row(1000, 2000, func_and_args)},
                                      [](prod& p) {
                                          p.at(S);
                                          p.at(S + 735);
                                      },
                                      {vexil_fixture_text("refused.ini", std::string(r.ini ? r.ini : "") + "\n")});
    // The child must end by exiting rather than by a signal, with status 1.
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    // Standard output and error are searched together, since the message may be on either.
    EXPECT_NE((res.out + res.err).find(r.message), std::string::npos) << res.out << res.err;
    // With a label, the crash line's site, after both sides pass through crash_site, must contain
    // the label's file prefix. A null label skips this check.
    if (r.label) {
        EXPECT_NE(crash_site(res.err).find(crash_site(std::string("crash in  at ") + r.label + ":")), std::string::npos)
            << res.err;
    }
}

INSTANTIATE_TEST_SUITE_P(EachCheck, ScenesOverlayRefusal, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<refusal_case>& i) {
                             // Gives names such as stroke_index_args and stroke_index_ini.
                             return std::string(i.param.r->check) + (i.param.from_ini ? "_ini" : "_args");
                         });
