// The video page's scene kinds driven through the real sequencer with a scripted
// clock against the small production of tests/support/scenes_video_fixture.h:
// what the clear, the tunnel, the bump map and the background leave on the page,
// and the messages of the checks of every video kind, the datapack's included,
// both those made at parse time or at the first drawing and those made when the
// row's scene is loaded (the datapack and the greetings themselves are in
// test_scenes_madpack.cpp). Each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/n3d_convert.h"
#include "support/capture.h"
#include "support/scenes_video_fixture.h"
#include "target/n3d_framebuffer.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_bumpmap.h"
#include "vexil/vexil_scenes_video.h"
#include "vexil/vexil_tunnel_func.h"

namespace {

// Distance of two bytes around the circle of 256.
int byte_distance(int a, int b) { return std::min((a - b) & 255, (b - a) & 255); }

// ---- clear, tunnel, bump map, background ---------------------------------------------

TEST(ScenesVideo, ClearFillsOnlyInItsFirstThreeVerticalBlanks)
{
    // The expected pixel matches the row's 255,128,7 with each component shifted right by three
    // (255>>3=31, 128>>3=16, 7>>3=0) and the top bit set.
    expect_clean(run_production({row(1000, 3000, "video_clear,255,128,7")}, [](prod& p) {
        const uint16_t want = 0x8000 | 31 << 10 | 16 << 5 | 0;
        for (int call = 0; call < 5; call++) {
            // Both pages are reset to a marker before each step, so the pixel read afterwards
            // shows only what this step wrote, whichever page px reads.
            p.page_px(0, 5, 5) = p.page_px(1, 5, 5) = 0x1234;
            // Each step moves the clock on by 735 samples, one vertical blank.
            p.at(S + 735 * call, 3);
            uint16_t got = p.px(5, 5);
            // Only the first three blanks may overwrite the marker; from the fourth on it must
            // survive untouched.
            if (call < 3)
                EXPECT_EQ(got, want) << "vertical blank " << call;
            else
                EXPECT_EQ(got, 0x1234) << "vertical blank " << call;
        }
    }));
}

TEST(ScenesVideo, TunnelMovesWithItsRates)
{
    expect_clean(run_production({row(1000, 3000, "video_tunnel,tun,10,-20")}, [](prod& p) {
        // The first step starts the row; the second lands half a second in, where the rates 10 and
        // -20 have moved the lookup by 5 and -10.
        p.at(S);
        p.at(S + 11025);  // local_t 0.5: offsets 5 and -10
        // The second loading step filled the 640x480 table.
        const n3d_framebuffer* map = &p.d()->uv_map_tunnel;
        // The table is twice the 320x240 page in each direction, and the page shows its middle.
        ASSERT_EQ(map->w, 640);
        ASSERT_EQ(map->h, 480);
        for (int y : {0, 77, 119, 120, 239})
            for (int x : {0, 1, 2, 3, 159, 160, 318, 319}) {
                // Page pixel (x, y) reads the table at (160 + x, 120 + y), the centred window of
                // the table.
                int i = 160 + x, j = 120 + y;
                // fx and fy are pixel centres mapped to -1..1, with fy scaled by the 0.75 aspect
                // ratio of 480/640.
                double a = 0.75, fx = 2.0 * (i + 0.5) / 640 - 1.0, fy = (2.0 * (j + 0.5) / 480 - 1.0) * a;
                // The angle from -pi..pi is mapped to a byte: at (159, 119), fx = fy = -0.0015625,
                // atan2 gives -3pi/4, and 256 * (0.5 - 0.375) = 32.
                int ab = (int)(256.0 * (0.5 + 0.5 * atan2(fy, fx) / M_PI)) & 255;
                // The radius is divided by sqrt(1 + a*a) = 1.25, so the table's corner comes to
                // 256; at (159, 119) it is about 0.45, giving 0.
                int db = (int)(256.0 * sqrt((fx * fx + fy * fy) / (1 + a * a)));
                // The high byte of the pixel carries the angle coordinate and the low byte the
                // distance coordinate.
                int row = (p.px(x, y) >> 8) & 255, col = p.px(x, y) & 255;
                // The angle moves by the second rate (-20 * 0.5 = -10) and the distance by the
                // first (10 * 0.5 = 5); a tolerance of one, measured around the circle, allows for
                // rounding and wrap.
                EXPECT_LE(byte_distance(row, ab - 10), 1) << x << "," << y;
                EXPECT_LE(byte_distance(col, db + 5), 1) << x << "," << y;
            }
    }));
}

// After the colour, bump and stencil textures come the two factors handed to the shade table, four
// colours, and two positions; with zero duration the test expects the last pair, (10, -16).
const char* k_bump_row = "video_bumpmap,col,bmp,st,0.5,0.25,#202020ff,#808080ff,#101010ff,#ffeeddff,-40,-30,10,-16";

TEST(ScenesVideo, BumpmapOfZeroDurationSitsAtItsEndAndMarksTheStencilOutside)
{
    // Start and end are both 1000, so the row has zero duration.
    expect_clean(run_production({row(1000, 1000, k_bump_row)}, [](prod& p) {
        p.at(S);
        p.at(S + 735);
        vexil_scene* s = p.scene(0);
        // By the second step the scene has drawn exactly once.
        ASSERT_EQ(s->call_count_running, 1);
        // At (10, -16): the window's first 16 rows are above the page.
        video_plane want(PW, PH, 0, 0);
        // The reference is drawn by calling the bump mapper directly on a fresh plane with the
        // scene's own textures (index 1 bump, index 0 colour), using the same 310x256 window and
        // placement.
        vexil_bumpmap_argb1555(&want.fb, 0.0f, 10, -16, 0, 0, 310, 256, s->textures[1], s->textures[0],
                               &p.d()->pbr_phong_lut);
        // Columns left of x = 10 lie outside the placed window, so they are not compared.
        int bad = 0;
        for (int y = 0; y < PH; y++)
            for (int x = 10; x < PW; x++)
                bad += p.px(x, y) != want.px(x, y);
        EXPECT_EQ(bad, 0);
        // Coverage: set where the placed stencil is clear, and outside it.
        for (int y : {0, 5, 100, 233, 234, 239})
            for (int x : {0, 9, 19, 20, 200, 309, 310, 319}) {
                // Page coordinates are turned into window coordinates: at (20, 0) this gives (10,
                // 16), inside the stencil, so coverage must be 0; at (19, 0) it gives (9, 16),
                // placed but outside the stencil, so coverage must be 1.
                int sx = x - 10, sy = y + 16;
                // The stencil's clear area is the rectangle 10..299 by 5..249 of the window.
                int in_stencil = sx >= 10 && sx < 300 && sy >= 5 && sy < 250;
                // sy never goes below zero here, because y >= 0 and 16 is added.
                int placed = sx >= 0 && sx < 320 && sy < 256;
                // Coverage is set only for placed pixels that fall outside the stencil; columns
                // left of the placement (such as x = 0, giving sx = -10) stay 0.
                EXPECT_EQ(p.cov(x, y), placed && !in_stencil ? 1 : 0) << x << "," << y;
            }
    }));
}

TEST(ScenesVideo, BumpmapBuildsItsShadeTableFromTheRowsColours)
{
    expect_clean(run_production({row(1000, 2000, k_bump_row)}, [](prod& p) {
        // A single step is enough for the shade table to exist.
        p.at(S);
        vexil_scene* s = p.scene(0);
        const n3d_texture* tex = s->textures[0];
        std::vector<uint16_t> want(256 * 32);
        // The scene's colours keep the row's order, so c[3] is the fourth colour given in the row.
        const vexil_color* c = s->colors;
        // The reference table is 256 by 32 entries, built from the same linear colours, the row's
        // 0.5 and 0.25, and the colour texture's palette.
        n3d_texture_build_shade_table_argb1555_pbr(want.data(), 32, 256, c[0].linear, c[1].linear, c[2].linear,
                                                   c[3].linear, 0.5f, 0.25f,
                                                   static_cast<const uint16_t*>(tex->palette));
        // Two bytes per entry.
        EXPECT_EQ(0, memcmp(want.data(), tex->shade_table, want.size() * 2));
        // The parsed colour also keeps its packed form.
        EXPECT_EQ(c[3].rgba8888, 0xffeeddffu);
    }));
}

// The stop points are 512-320 and 256-240, so the 320x240 window never leaves the 512x256 texture.
TEST(ScenesVideo, BackgroundWindowStaysInsideItsTexture)
{
    // Panned from (0, 0) to (1000, 1000): the window stops at (192, 16) of the 512x256 texture.
    expect_clean(run_production({row(1000, 2000, "video_background,bg,0,0,1000,1000")}, [](prod& p) {
        p.at(S);
        // The frame's coverage buffer is edited directly to hold one pixel back from the copy.
        n3d_coveragebuffer* cb = p.fc()->cb;
        for (int pos : {S + 11025, S + 22049}) {
            // The buffer holds one bit per pixel, packed as w/32 32-bit words per row.
            memset(cb->u32, 0, (size_t)cb->w / 32 * cb->h * 4);
            // The top bit of row 7's first word stands for x = 0, and a set bit must keep the page
            // pixel.
            cb->u32[(size_t)(7 * cb->w) / 32] = 0x80000000u;  // (0, 7) keeps its pixel
            // Both pages get the marker, so the kept pixel can be checked whichever page is read.
            p.page_px(0, 0, 7) = p.page_px(1, 0, 7) = 0x4444;
            p.at(pos);
            // Progress runs over 22050 samples: 0.5 at S+11025 and just under 1 at S+22049, where
            // 1000*t is far past the limits.
            float t = (float)((pos - S) / 22050.0) / 1.0f;
            // At t = 0.5 the window is already clamped, at (min(500, 192), min(500, 16)) = (192,
            // 16).
            int sx = std::min((int)(1000.0f * t), 192), sy = std::min((int)(1000.0f * t), 16);
            for (int y : {0, 7, 100, 239})
                for (int x : {0, 1, 160, 319}) {
                    uint16_t want =
                        x == 0 && y == 7 ? 0x4444 : (uint16_t)(0x8000u | (((sx + x) + 3 * (sy + y)) & 0x7fff));
                    EXPECT_EQ(p.px(x, y), want) << pos << ": " << x << "," << y;
                }
        }
    }));
}

// ---- refusals ---------------------------------------------------------------------------

struct refusal {
    // Names the instance of the parameterised test.
    const char* check;
    const char* row;
    // Found anywhere in the chosen stream, not only at its end.
    const char* message;
    // When nonzero the message is sought on standard output, otherwise on standard error; every
    // entry here uses standard error.
    int on_stdout;
};

// Checks made when a row is parsed or first drawn, each with the row that trips it.
const refusal k_refusals[] = {
    {"sky_missing", "video_madpack,pack,0,1,move,cam,nosky,head,nod", "node_index_lut[0] is null!\n", 0},
    {"head_missing", "video_madpack,pack,0,1,move,cam,sky,nohead,0", "node_index_lut[2] is null!\n", 0},
    {"first_animation_missing", "video_madpack,pack,0,1,nomove,cam,sky,head,0", "animation_index_lut[0] is null!\n", 0},
    {"second_animation_missing", "video_madpack,pack,0,1,move,cam,sky,head,nonod", "animation_index_lut[1] is null!\n",
     0},
    {"camera_not_a_camera", "video_madpack,pack,0,1,move,obj,sky,head,0", "node[1] with name obj is not a camera?\n",
     0},
    {"background_small", "video_background,small,0,0,0,0",
     "video_background: texture \"small\" is 256x256, smaller than the 320x240 page (sequence line 2)\n", 0},
    {"background_format", "video_background,col,0,0,0,0",
     "video_background: texture \"col\" is format 1, the page copy reads format 2 (sequence line 2)\n", 0},
    {"clear_range", "video_clear,0,256,0", "video_clear: colour component 256 out of range 0..255 (sequence line 2)\n",
     0},
    {"bumpmap_from_ini", "video_bumpmap,@b.ini", "video_bumpmap: needs at least 4 integers, has 0 (sequence line 2)\n",
     0},
};

class ScenesVideoRefusal : public testing::TestWithParam<refusal> {};

TEST_P(ScenesVideoRefusal, StopsWithItsMessage)
{
    const refusal& r = GetParam();
    std::string dir;
    // The clock reaches the row's start and one blank more, enough for the first drawing.
    captured_run res = run_production({row(1000, 2000, r.row)}, [](prod& p) {
        p.at(S);
        p.at(S + 735);
    });
    EXPECT_TRUE(res.exited);
    // The run has to end through exit with status 1, not a signal; the output is printed if it
    // does not.
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    EXPECT_NE((r.on_stdout ? res.out : res.err).find(r.message), std::string::npos) << res.out << res.err;
}

// Each instance is named by its check, which gtest needs to be a valid identifier.
INSTANTIATE_TEST_SUITE_P(EachCheck, ScenesVideoRefusal, testing::ValuesIn(k_refusals),
                         [](const testing::TestParamInfo<refusal>& i) { return std::string(i.param.check); });

// ---- refusals when the row's scene is loaded -------------------------------------------
// Each check whose inputs a row's arguments fix is made when the row's scene is
// loaded: the row prepares from 0.5 s and starts at 1 s, and the clock only
// reaches 0.5 s, so a check left to the first drawing would pass unnoticed. The
// message is the check's own, the next line names the texture, datapack or node
// and the row's line, on standard error.

const char* const k_colours = "#10203040,#50607080,#102030ff,#fff0e0ff";

struct load_refusal {
    const char* check;
    // A std::string, since rows are built by concatenation.
    std::string row;
    // Both the check's line and the naming line; it must end standard error exactly.
    std::string message;
};

// Built in a function because its entries join shared pieces at run time.
std::vector<load_refusal> load_refusals()
{
    const std::string bump = "video_bumpmap,";
    // Stencil, factors, colours and zero positions shared by every bump map row.
    const std::string bump_args = ",st,0.5,0.5," + std::string(k_colours) + ",0,0,0,0";
    // Animation, camera, sky, head and second animation names shared by the datapack rows.
    const std::string pack_args = ",0,1,move,cam,sky,head,nod";
    return {
        {"tunnel_size", "video_tunnel,bg,1,1",
         "color map must be 256x256 texture for now\nvideo_tunnel: texture \"bg\" (sequence line 2)\n"},
        {"tunnel_format", "video_tunnel,tun8,1,1",
         "color map must be an ARGB1555 texture (format 1)\nvideo_tunnel: texture \"tun8\" (sequence line 2)\n"},
        {"tunnel_swizzled", "video_tunnel,tunsw,1,1",
         "color map must not be swizzled: the tunnel reads its texels as plain rows\nvideo_tunnel: texture \"tunsw\" "
         "(sequence line 2)\n"},
        {"bumpmap_sizes", bump + "col,bmp256" + bump_args,
         "bumpmap must have same width height as texture (256 256 vs 512 256)\nvideo_bumpmap: bump map \"bmp256\" and "
         "colour texture \"col\" (sequence line 2)\n"},
        {"bumpmap_colour_format", bump + "bg,bmp" + bump_args,
         "color texture must not be swizzled (is swizzled: 0) with format N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555 "
         "(is: "
         "2)\nvideo_bumpmap: texture \"bg\" (sequence line 2)\n"},
        {"bumpmap_bump_format", bump + "col,bg" + bump_args,
         "bumpmap texture must not be swizzled (is swizzled: 0) with format N3D_TEXEL_FORMAT_BUMPMAP (is: "
         "2)\nvideo_bumpmap: texture \"bg\" (sequence line 2)\n"},
        {"bumpmap_window", bump + "col256,bmp256" + bump_args,
         "bumpmap source window (0 0)-(310 256) is outside the 256x256 textures\nvideo_bumpmap: bump map \"bmp256\" "
         "and colour texture \"col256\" (sequence line 2)\n"},
        {"scale_format", "overlay_scale,tun,0,0,0,16,16,64,64",
         "src: only N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8 supported for now\noverlay_scale: texture \"tun\" "
         "(sequence line 2)\n"},
        {"scale_swizzled", "overlay_scale,idx3sw,0,0,0,16,16,64,64",
         "src: swizzled not supported for this (would be slower)\noverlay_scale: texture \"idx3sw\" (sequence line "
         "2)\n"},
        {"object_format", "video_madpack,pack,0,1,move,cam,head,obj,nod",
         "wrong format for texture \"skytex\" is 2 but expected 1\nvideo_madpack: texture \"skytex.tmap\" of node "
         "\"sky\" in datapack \"pack\" (sequence line 2)\n"},
        {"sky_format", "video_madpack,pack,0,1,move,cam,obj,head,nod",
         "wrong format for texture \"objtex\" is 1 but expected 2\nvideo_madpack: texture \"objtex.tmap\" of node "
         "\"obj\" in datapack \"pack\" (sequence line 2)\n"},
        {"object_unswizzled", "video_madpack,flatpack" + pack_args,
         "texture0 is not swizzled! (all rasterizers require textures that are swizzled!\nvideo_madpack: texture "
         "\"flattex.tmap\" of node \"obj\" in datapack \"flatpack\" (sequence line 2)\n"},
        {"object_without_image", "video_madpack,noimage" + pack_args,
         "mesh has no base_color_image?\nvideo_madpack: node \"obj\" of datapack \"noimage\" (sequence line 2)\n"},
        {"znear_nan", "video_madpack,nearnan" + pack_args,
         "near_plane must be >= N3D_ZBUFFER_MIN_NEAR_PLANE but is nan (impacts z-buffer number of bits to avoid "
         "overflow!)\nvideo_madpack: camera node \"cam\" of datapack \"nearnan\" (sequence line 2)\n"},
        {"znear_below_the_minimum", "video_madpack,nearsmall" + pack_args,
         "near_plane must be >= N3D_ZBUFFER_MIN_NEAR_PLANE but is 0.20 (impacts z-buffer number of bits to avoid "
         "overflow!)\nvideo_madpack: camera node \"cam\" of datapack \"nearsmall\" (sequence line 2)\n"},
        {"znear_nan_greetings", "video_madpack_greets,nearnan" + pack_args,
         "near_plane must be >= N3D_ZBUFFER_MIN_NEAR_PLANE but is nan (impacts z-buffer number of bits to avoid "
         "overflow!)\nvideo_madpack_greets: camera node \"cam\" of datapack \"nearnan\" (sequence line 2)\n"},
        {"yfov_nan", "video_madpack,fovnan" + pack_args,
         "camera yfov is nan, must be a finite angle above 0 and below pi\nvideo_madpack: camera node \"cam\" of "
         "datapack \"fovnan\" (sequence line 2)\n"},
        {"translation_nan", "video_madpack,movednan" + pack_args,
         "camera transform is not finite: the translation of node \"cam\"\nvideo_madpack: camera node \"cam\" of "
         "datapack \"movednan\" (sequence line 2)\n"},
        {"animated_translation_nan", "video_madpack,animnan" + pack_args,
         "camera transform is not finite: animation \"move\" sets node \"cam\" from values that are not "
         "finite\nvideo_madpack: camera node \"cam\" of datapack \"animnan\" (sequence line 2)\n"},
    };
}

// Lets gtest print an instance by its check name rather than as raw bytes.
void PrintTo(const load_refusal& r, std::ostream* os) { *os << r.check; }

class ScenesVideoLoadRefusal : public testing::TestWithParam<load_refusal> {};

TEST_P(ScenesVideoLoadRefusal, StopsWhenTheRowsSceneIsLoaded)
{
    const load_refusal& r = GetParam();
    // The extra fields have the row prepare from 0.5 s and start at 1 s.
    captured_run res = run_production({"abs,prev,1000,500,abs,prev,2000," + r.row}, [](prod& p) {
        // S/2 is 0.5 s, the start of preparation, so only the load runs and no drawing takes
        // place.
        p.at(S / 2, 3);
        // Reaching this point means the load went through without a refusal.
        ADD_FAILURE() << "loaded without a refusal";
    });
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1) << res.out << res.err;
    // One crash, through the crash path, and the message with its names at the end.
    const std::string& err = res.err;
    EXPECT_NE(err.find("crash in "), std::string::npos) << err;
    // Guards the substring below against a stderr shorter than the message.
    ASSERT_GE(err.size(), r.message.size()) << err;
    // The message has to be the very end of standard error, with nothing written after it.
    EXPECT_EQ(err.substr(err.size() - r.message.size()), r.message) << err;
}

INSTANTIATE_TEST_SUITE_P(EachCheck, ScenesVideoLoadRefusal, testing::ValuesIn(load_refusals()),
                         [](const testing::TestParamInfo<load_refusal>& i) { return std::string(i.param.check); });

// The same rows with sound textures and datapacks load and draw.
TEST(ScenesVideo, RowsOfTheLoadChecksLoadWithSoundData)
{
    // The same bump map arguments as the load checks, but with the textures of the right kind.
    const std::string bump_args = ",st,0.5,0.5," + std::string(k_colours) + ",0,0,0,0";
    expect_clean(
        run_production({row(1000, 2000, "video_tunnel,tun,1,1"), row(1000, 2000, "video_bumpmap,col,bmp" + bump_args),
                        row(1000, 2000, "video_madpack,pack,0,1,move,cam,sky,head,nod")},
                       [](prod& p) {
                           // All three rows run at once over the same span.
                           p.at(S, 3);
                           // Each row has drawn at least once, so its load checks passed.
                           for (int i = 0; i < 3; i++)
                               EXPECT_GT(p.scene(i)->call_count_running, 0) << i;
                       }));
}

}  // namespace
