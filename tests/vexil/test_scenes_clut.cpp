// The colour-table scene kinds (one overlay colour pulsing between two, fades
// of a range of the overlay's or the video page's table toward one colour,
// setting the overlay's from a palette, restoring the video page's), each
// driven through the real sequencer with a scripted clock against the small
// production of tests/support/scenes_overlay_fixture.h: what it leaves after
// its first call, during its window, at its end and after its cleanup. What
// they refuse at parse time is in test_scenes_overlay.cpp's table of refusals.
// Each case runs its production in a child process of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/scenes_overlay_fixture.h"

namespace {

void expect_vclut(prod& p, int i, std::array<uint8_t, 4> want, int tolerance = 0)
{
    auto got = p.vclut(i);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], tolerance) << "entry " << i << " channel " << k;
}

// Each colour-table kind through the sequencer, one case a test: what it leaves
// after its first call, during its window, at its end and after its cleanup.
std::vector<scene_case> clut_cases()
{
    return {
        {"overlay_clut_set1_pulsate",
         {row(1000, 2000, "overlay_clut_set1_pulsate,5,1.0,0.0,255,0,0,0,0,255")},
         {{S, 3, "first call: half way in linear light",
           [](prod& p) {
               expect_clut(p, 5, {187, 0, 187, 0}, 1);
           }},
          {S + 5513, 3, "a quarter period: the second colour",
           [](prod& p) {
               expect_clut(p, 5, {0, 0, 255, 0}, 1);
           }},
          {S + 16538, 3, "three quarters: the first colour",
           [](prod& p) {
               expect_clut(p, 5, {255, 0, 0, 0}, 1);
               expect_clut(p, 4, grey(4));
               expect_clut(p, 6, grey(6));
           }},
          {AFTER, 3, "cleanup leaves it",
           [](prod& p) {
               expect_clut(p, 5, {255, 0, 0, 0}, 1);
           }}}},

        // hz and phase apart: the sine runs over local_t x hz + phase.
        {"overlay_clut_set1_pulsate with a phase",
         {row(1000, 2000, "overlay_clut_set1_pulsate,5,2.0,0.125,255,0,0,0,0,255")},
         {{S, 3, "first call: s = 0.854",
           [](prod& p) {
               expect_clut(p, 5, {107, 0, 238, 0}, 1);
           }},
          {S + 5513, 3, "a quarter second: s = 0.146",
           [](prod& p) {
               expect_clut(p, 5, {238, 0, 107, 0}, 1);
           }}}},

        {"overlay_clut_fade_to_color",
         {row(1000, 2000, "overlay_clut_fade_to_color,16,4,255,255,255")},
         {{S, 3, "first call captures", [](prod& p) { expect_clut(p, 16, grey(16)); }},
          {S + 9923, 3, "half way at 45 %",
           [](prod& p) {
               expect_clut(p, 16, grey((255 + 16) / 2), 1);
               expect_clut(p, 19, grey((255 + 19) / 2), 1);
           }},
          {S + 19845, 3, "complete at 90 %",
           [](prod& p) {
               expect_clut(p, 16, grey(255));
               expect_clut(p, 19, grey(255));
               expect_clut(p, 15, grey(15));
               expect_clut(p, 20, grey(20));
           }},
          {S + 20948, 3, "held", [](prod& p) { expect_clut(p, 17, grey(255)); }},
          {AFTER, 3, "after cleanup", [](prod& p) { expect_clut(p, 18, grey(255)); }}}},

        {"overlay_clut_fade_to_color zero duration",
         {row(1000, 1000, "overlay_clut_fade_to_color,16,4,255,0,0")},
         {{S, 3, "captured", [](prod& p) { expect_clut(p, 16, grey(16)); }},
          {S + 735, 3, "the end state",
           [](prod& p) {
               expect_clut(p, 16, {255, 0, 0, 0});
           }}}},

        {"overlay_clut_set",
         {row(1000, 2000, "overlay_clut_set,pal3")},
         {{S, 3, "first call",
           [](prod& p) {
               EXPECT_EQ(p.clut(40), (std::array<uint8_t, 4>{10, 20, 30, 40}));
               EXPECT_EQ(p.clut(42), (std::array<uint8_t, 4>{90, 100, 110, 120}));
               EXPECT_EQ(p.clut(39), grey(39));
               EXPECT_EQ(p.clut(43), grey(43));
               const uint8_t black[4] = {0, 0, 0, 255};
               p.h.video.set_overlay_palette_func(&p.h.video, 41, 1, black);
           }},
          {MID, 3, "during: written once only", [](prod& p) { EXPECT_EQ(p.clut(41)[1], 0); }},
          {AFTER, 3, "after cleanup",
           [](prod& p) {
               EXPECT_EQ(p.clut(41)[1], 0);
               EXPECT_EQ(p.clut(40), (std::array<uint8_t, 4>{10, 20, 30, 40}));
           }}}},

        {"video_clut_reset",
         {row(1000, 2000, "video_clut_reset")},
         {{S, 2, "vertical blank: nothing yet", [](prod& p) { EXPECT_EQ(p.vclut(3)[1], 0); }},
          {S + 1, 1, "first loop pass",
           [](prod& p) {
               EXPECT_EQ(p.vclut(3), grey(3));
               const uint8_t red[4] = {255, 0, 0, 255};
               p.h.video.set_video_palette_func(&p.h.video, 3, 1, red);
           }},
          {MID, 3, "during: once only",
           [](prod& p) {
               EXPECT_EQ(p.vclut(3)[0], 255);
               EXPECT_EQ(p.vclut(3)[1], 0);
           }},
          {AFTER, 3, "after cleanup", [](prod& p) { EXPECT_EQ(p.vclut(3)[1], 0); }}},
         [](prod& p) {
             const uint8_t red[4] = {255, 0, 0, 255};
             p.h.video.set_video_palette_func(&p.h.video, 3, 1, red);
         }},

        {"video_clut_fade_to_color",
         {row(1000, 2000, "video_clut_fade_to_color,0,8,255,0,0")},
         {{S, 3, "first call captures", [](prod& p) { expect_vclut(p, 4, grey(4)); }},
          {MID, 3, "half way",
           [](prod& p) {
               expect_vclut(p, 4, {(255 + 4) / 2, 2, 2, 0}, 1);
           }},
          {E - 1, 3, "at the row's end",
           [](prod& p) {
               expect_vclut(p, 4, {255, 0, 0, 0}, 1);
           }},
          {AFTER, 3, "cleanup repeats the last time",
           [](prod& p) {
               expect_vclut(p, 4, {255, 0, 0, 0}, 1);
               expect_vclut(p, 8, grey(8));
           }}}},

        {"video_clut_fade_to_color zero duration",
         {row(1000, 1000, "video_clut_fade_to_color,0,8,255,0,0")},
         {{S, 3, "captured", [](prod& p) { expect_vclut(p, 4, grey(4)); }},
          {S + 735, 3, "the end state",
           [](prod& p) {
               expect_vclut(p, 4, {255, 0, 0, 0});
           }}}},
    };
}

}  // namespace

TEST_P(ScenesOverlayKind, ThroughTheSequencer) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Each, ScenesOverlayKind, testing::ValuesIn(clut_cases()),
                         [](const testing::TestParamInfo<scene_case>& i) { return case_test_name(i.param.name); });
