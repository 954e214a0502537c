// Hostile production data whose refusals named neither the file nor the row:
// damaged pack directories, damaged palette records, asset files with a marker
// of neither byte order, scene rows whose resources or values the drawing would
// refuse during the show, rows due late in the show whose load would refuse
// them, sequences with nothing to play, no music or nothing that ends them, and
// music that would hold the clock at 0. One row each: the stream the message
// goes to, the exit status, the message itself and the name beside it (the
// textures of the video scenes and the camera values are checked where those
// scenes are tested, datapacks and arenas in test_regress_hostile_datapacks.cpp
// and test_regress_hostile_arenas.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/io.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/regress_hostile_fixture.h"
#include "support/test_arena.h"
#include "support/vexil_fixture.h"
#include "vexil/fontbitmap.h"
#include "vexil/vexil.h"
#include "vexil/vexil_rle_image.h"

namespace {

using test_arena = qf_test_arena<1u << 20>;

// ---- pack directories -----------------------------------------------------------------

// pak1 holds one text "t" of 2 bytes: marker, count, one 16-byte entry (flags,
// tag, name size, offset, size), the name "t", then the payload at 26.
constexpr size_t kEntry = 8, kName = 24, kPayload = 26;

TEST(RegressHostileNames, DamagedPackDirectoriesNameTheirPack)
{
    struct row {
        const char* why;
        void (*damage)(std::string& pak);
        std::string message;  // %s: the damaged pack's size in bytes
    };
    const row rows[] = {
        {"cut to 7 bytes", [](std::string& p) { p.resize(7); }, "pak file of 7 bytes is too short for its directory\n"},
        {"a marker of neither byte order", [](std::string& p) { p.replace(0, 4, u32(0x12345678u)); },
         "pak file has an invalid endian marker 0x12345678\n"},
        {"more entries than the file holds", [](std::string& p) { p.replace(4, 4, u32(1000)); },
         "pak directory of 1000 entries does not fit in a file of 28 bytes\n"},
        {"a name without its NUL", [](std::string& p) { p[kName + 1] = 'y'; },
         "pak directory entry 0: name of size 2 is not terminated inside the directory\n"},
        {"a payload past the end", [](std::string& p) { p.replace(kEntry + 8, 4, u32(1000)); },
         "pak entry \"t\": payload at 1000 of 2 bytes lies outside the file of 28 bytes\n"},
    };
    const std::string dir = capture_temp_dir();
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        vexil_fixture_write_production(
            dir, {{vexil_fixture_text("sequence.csv", "header\n")}, {vexil_fixture_text("t", "x")}});
        const std::string path = vexil_fixture_asset_dir(dir) + "/pak1.vxf";
        std::string pak = vexil_fixture_read_file(path);
        ASSERT_EQ(pak.size(), kPayload + 2);
        r.damage(pak);
        vexil_fixture_write_file(path, pak);
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
        });
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.err.find("crash in "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, r.message + "in pak file \"assets/vexil/le/pak1.vxf\"\n")) << res.err;
    }
    vexil_fixture_remove_production(dir);
}

// ---- palette records ------------------------------------------------------------------

TEST(RegressHostileNames, DamagedPaletteRecordsNameTheFileAndTheReason)
{
    const std::string four_colours(16, 'c');
    const struct {
        const char* why;
        std::string file;
        const char* reason;
    } rows[] = {
        {"the colours cut in half", u32(IO_ENDIAN_MARKER) + u16(0) + u16(4) + four_colours.substr(0, 8),
         "4 entries need 16 bytes, 8 follow the header"},
        {"the last byte missing", u32(IO_ENDIAN_MARKER) + u16(0) + u16(4) + four_colours.substr(0, 15),
         "4 entries need 16 bytes, 15 follow the header"},
        {"count 65535", u32(IO_ENDIAN_MARKER) + u16(0) + u16(65535) + four_colours,
         "65535 entries from offset 0 reach past 256 colours"},
        {"offset 250 and 7 entries", u32(IO_ENDIAN_MARKER) + u16(250) + u16(7) + four_colours + four_colours,
         "7 entries from offset 250 reach past 256 colours"},
        {"the marker alone", u32(IO_ENDIAN_MARKER), "palette header of 4 bytes does not fit in 0 bytes"},
        // Native fields behind a swapped marker: count 1 reads as 256.
        {"the marker swapped", u32(0xCDAB0000u) + u16(0) + u16(1) + four_colours.substr(0, 4),
         "256 entries need 1024 bytes, 4 follow the header"},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const std::string path = dir + "/bad.pal";
        vexil_fixture_write_file(path, r.file);
        captured_run res = capture_run([&] {
            test_arena ta;
            palette_load_file(&ta.arena, path.c_str());
        });
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, "palette record refused: " + std::string(r.reason) + "\nfailed load file\nin file \"" +
                               path + "\"\n");
        EXPECT_EQ(res.err, "");
    }
}

// ---- file loaders ---------------------------------------------------------------------

// The marker's halves exchanged is neither byte order: every loader of an asset
// file stops there and says which file.
TEST(RegressHostileNames, EachFileLoaderNamesTheFileOfABadMarker)
{
    const struct {
        const char* loader;
        const char* name;
        void (*load)(memarena* arena, const char* path);
    } rows[] = {
        {"texture", "bad.tmap", [](memarena* a, const char* p) { n3d_io_asset_texture_load_file(a, p); }},
        {"mesh", "bad.mesh", [](memarena* a, const char* p) { n3d_io_asset_mesh_load_file(a, p); }},
        {"palette", "bad.pal", [](memarena* a, const char* p) { palette_load_file(a, p); }},
        {"palette animation", "bad.panim", [](memarena* a, const char* p) { palette_animation_load_file(a, p); }},
        {"font", "bad.fnt", [](memarena* a, const char* p) { fontbitmap_load_file(a, p); }},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.loader);
        const std::string path = dir + "/" + r.name;
        vexil_fixture_write_file(path, std::string("\0\0\xCD\xAB", 4) + std::string(64, '\0'));
        captured_run res = capture_run([&] {
            test_arena ta;
            r.load(&ta.arena, path.c_str());
        });
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.err.find("crash at "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, "invalid endian marker?\nin file \"" + path + "\"\n")) << res.err;
    }
}

// ---- scene rows -----------------------------------------------------------------------

// w x h pixels, every row empty (a single 0 byte).
vexil_fixture_payload rle(const std::string& name, int w, int h)
{
    std::vector<uint8_t> runs((size_t)h, 0);
    const vexil_rle_image img{w, h, h, runs.data()};
    return {name, VEXIL_RSRC_KIND_RLE_IMAGE,
            asset([&](uint8_t* b) { return vexil_rle_image_store(b, &img, IO_ENDIAN_NATIVE); }), 0};
}

// w x 4 indices and one frame of one colour.
vexil_fixture_payload panim(const std::string& name, int w)
{
    std::vector<uint8_t> indices((size_t)w * 4, 10);
    uint8_t colour[4] = {1, 2, 3, 255};
    palette frame{10, 1, colour};
    const palette_animation pa{w, 4, 1, indices.data(), &frame};
    return {name, VEXIL_RSRC_KIND_PALETTE_ANIMATION,
            asset([&](uint8_t* b) { return palette_animation_io_store(b, &pa, IO_ENDIAN_NATIVE); }), 0};
}

// The loading bar's ini: its colour, then a bar at (100, 200), 200 x 10.
vexil_fixture_payload loader_ini(const std::string& name, const std::string& colour, const std::string& icon,
                                 const std::string& more_integers = "")
{
    return vexil_fixture_text(name, "floats = [ 10 ]\npalettes = [ pal ]\nimages = [ " + icon + " ]\nintegers = [ " +
                                        colour + " 100 200 200 10" + more_integers + " ]\n");
}

// A row whose scene would refuse what it was given when it first draws, most of
// a minute into the show, is refused when the row's scene is loaded instead:
// here by a load_sync at 0 while the clock stands there, the row itself due at
// 60 s. The drawing's own message comes first, then the scene, what it named
// and the row's line, on standard error through the crash path. The rows with
// no message sit on the edge of what is allowed and load.
TEST(RegressHostileNames, SceneRowsAreRefusedWhenTheirSceneLoads)
{
    uint8_t pal_colours[4 * 8] = {};
    const palette pal{100, 8, pal_colours};
    const std::vector<vexil_fixture_payload> payloads = {
        {"pal", VEXIL_RSRC_KIND_PALETTE, asset([&](uint8_t* b) { return palette_io_store(b, &pal, IO_ENDIAN_NATIVE); }),
         0},
        image("icon", 16, 8, 3, 0, 4, 3),
        image("icon16", 16, 8, 2, 0, 4, 3),
        image("iconsw", 16, 8, 3, 1, 4, 3),
        image("swstroke", 64, 16, 3, 1, 6, 4),
        image("swlight", 64, 64, 3, 1, 6, 6),
        rle("wide", 700, 1),
        rle("full", 640, 1),
        rle("two", 8, 2),
        panim("panim62", 62),
        loader_ini("bar256.ini", "256 0 0", "icon"),
        loader_ini("barneg.ini", "70 -1 190", "icon"),
        loader_ini("bar16.ini", "70 210 190", "icon16"),
        loader_ini("barsw.ini", "70 210 190", "iconsw"),
        // Valid pictures in textures of rows of 1 and 2 bytes, and the narrowest
        // texture the blit copies (rows of 4 bytes).
        image("dot", 1, 1, 3, 0, 0, 0),
        image("two2", 2, 2, 3, 0, 1, 1),
        image("two32", 2, 32, 3, 0, 1, 5),
        image("four", 4, 1, 3, 0, 2, 0),
        loader_ini("bardot.ini", "70 210 190", "dot"),
        loader_ini("bartwo2.ini", "70 210 190", "two2"),
        loader_ini("bartwo32.ini", "70 210 190", "two32"),
        loader_ini("barfour.ini", "70 210 190", "four"),
        rle("title", 576, 32),
        rle("tall", 32, 176),
        rle("planet", 160, 8),
    };
    const struct {
        const char* why;
        std::string row;
        std::string message;  // empty: the row loads
    } rows[] = {
        {"a stroke image stored swizzled", "overlay_stroke,0,swstroke,1.0,1.0,7,0,0,0",
         "swizzled texture not implemented\noverlay_stroke: image \"swstroke\" (sequence line 3)\n"},
        {"a loading bar icon of 16-bit texels", "overlay_load_progress,@bar16.ini",
         "vexil_image_draw: only index8 texture supported\noverlay_load_progress: image \"icon16\" (sequence line "
         "3)\n"},
        {"a loading bar icon stored swizzled", "overlay_load_progress,@barsw.ini",
         "vexil_image_draw: only unswizzled texture supported\noverlay_load_progress: image \"iconsw\" (sequence line "
         "3)\n"},
        {"a loading bar colour of 256", "overlay_load_progress,@bar256.ini",
         "overlay_load_progress: colour component 256 out of range 0..255 (sequence line 3)\n"},
        {"a loading bar colour of -1", "overlay_load_progress,@barneg.ini",
         "overlay_load_progress: colour component -1 out of range 0..255 (sequence line 3)\n"},
        {"starfield brightness levels up to 256", "overlay_starfield,-1,0,64,pal,0.0,0.0,0,256,0,0",
         "stars brightness levels 0..256 lie outside the colour indices 0..255\noverlay_starfield: "
         "palette_brightness_first 0, palette_brightness_last 256 (sequence line 3)\n"},
        {"a starfield light image stored swizzled", "overlay_starfield,-1,swlight,64,pal,0.0,0.0,0,7,0,0",
         "light image must not be swizzled: the starfield reads its texels as plain rows\noverlay_starfield: image "
         "\"swlight\" (sequence line 3)\n"},
        {"palette animation rows of 62 bytes", "overlay_palette_animation,0,panim62,0,10",
         "fc row bytes and src row bytes must be multiple of 4 bytes, is: 640 62 respectively\n"
         "overlay_palette_animation: palette animation \"panim62\" (sequence line 3)\n"},
        {"a run-length image wider than the overlay", "overlay_rle_image,wide,0,0,0,0,0,0",
         "crop not implemented.. image width + dst_x0 > fb width! (700+0 vs 640)\noverlay_rle_image: rle image "
         "\"wide\" drawn at (0, 0) 0.00 s into the row (sequence line 3)\n"},
        // Drawn once, at the first vertical blank of the row, which may come at
        // any of its samples (1 s here) or after it: every position between the
        // ends is checked, as the drawing rounds it (toward zero), and the first
        // refused one is named.
        {"a run-length image moving past the bottom edge", "overlay_rle_image,two,0,0,0,0,0,479",
         "crop not implemented.. image height + dst_y0 > fb height! (2+479 vs 480)\noverlay_rle_image: rle image "
         "\"two\" drawn at (0, 479) 1.00 s into the row (sequence line 3)\n"},
        {"the title from x -576 to 640, both ends off the overlay", "overlay_rle_image,title,0,0,-576,0,640,0",
         "crop not implemented.. dst_x0 or dst_y0 < 0! (-575 0)\noverlay_rle_image: rle image \"title\" drawn at "
         "(-575, 0) 0.00 s into the row (sequence line 3)\n"},
        {"an image from y 480 to -176", "overlay_rle_image,tall,0,0,0,480,0,-176",
         "crop not implemented.. image height + dst_y0 > fb height! (176+479 vs 480)\noverlay_rle_image: rle image "
         "\"tall\" drawn at (0, 479) 0.00 s into the row (sequence line 3)\n"},
        {"the title diagonally", "overlay_rle_image,title,1,0,-576,-32,640,480",
         "crop not implemented.. dst_x0 or dst_y0 < 0! (-575 -31)\noverlay_rle_image: rle image \"title\" drawn at "
         "(-575, -31) 0.00 s into the row (sequence line 3)\n"},
        {"a planet from x 640 to -160", "overlay_rle_image,planet,0,0,640,100,-160,100",
         "crop not implemented.. image width + dst_x0 > fb width! (160+639 vs 640)\noverlay_rle_image: rle image "
         "\"planet\" drawn at (639, 100) 0.00 s into the row (sequence line 3)\n"},
        // 481 is reached at the row's end only (where a late first call draws).
        {"a planet one pixel too far at its end", "overlay_rle_image,planet,0,0,0,0,481,0",
         "crop not implemented.. image width + dst_x0 > fb width! (160+481 vs 640)\noverlay_rle_image: rle image "
         "\"planet\" drawn at (481, 0) 1.00 s into the row (sequence line 3)\n"},
        {"a loading bar icon 1 texel wide", "overlay_load_progress,@bardot.ini",
         "fc row bytes and src row bytes must be multiple of 4 bytes, is: 640 1 respectively\n"
         "overlay_load_progress: image \"dot\" (sequence line 3)\n"},
        {"a loading bar icon of 2x2", "overlay_load_progress,@bartwo2.ini",
         "fc row bytes and src row bytes must be multiple of 4 bytes, is: 640 2 respectively\n"
         "overlay_load_progress: image \"two2\" (sequence line 3)\n"},
        {"a loading bar icon of 2x32", "overlay_load_progress,@bartwo32.ini",
         "fc row bytes and src row bytes must be multiple of 4 bytes, is: 640 2 respectively\n"
         "overlay_load_progress: image \"two32\" (sequence line 3)\n"},
        {"a loading bar icon 4 texels wide", "overlay_load_progress,@barfour.ini", ""},
        {"a planet moving inside the overlay to its corner", "overlay_rle_image,planet,0,0,0,0,480,472", ""},
        {"a planet passing above the overlay", "overlay_rle_image,planet,0,0,-160,-100,640,-100", ""},
        {"music_start with its argument left empty", "music_start,",
         "could not find \"\" with kind 8 in pak file!\nmusic_start: music \"\" (sequence line 3)\n"},
        {"a tunnel with its texture argument left empty", "video_tunnel,,64,32",
         "could not find \"\" with kind 1 in pak file!\nvideo_tunnel: texture \"\" (sequence line 3)\n"},
        {"a run-length image as wide as the overlay", "overlay_rle_image,full,0,0,0,0,0,479", ""},
        {"starfield brightness levels 0..255", "overlay_starfield,-1,0,64,pal,0.0,0.0,0,255,0,0", ""},
    };
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<vexil_fixture_payload> pak0 = payloads;
        pak0.push_back(vexil_fixture_text("sequence.csv", header + "abs,prev,0,0,abs,prev,100,load_sync,later\n" +
                                                              "abs,prev,60000,0,abs,prev,61000," + r.row + "\n" +
                                                              "later:\nabs,prev,0,0,abs,prev,100,overlay_clear,0\n"));
        vexil_fixture_write_production(dir, {pak0});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            vexil_fixture_update(&h, 0);
            const vexil* d = &h.ds->vexil;
            printf("row loaded: %d, clock %d, prepared %d\n", d->scenes[1].loaded, (int)vexil_audio_position.load(),
                   d->scenes[1].completed_prepare);
        });
        EXPECT_TRUE(res.exited);
        if (r.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_NE(res.out.find("row loaded: 1, clock 0, prepared 0\n"), std::string::npos) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_EQ(res.out.find("row loaded"), std::string::npos) << res.out;
        EXPECT_NE(res.err.find("crash in "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, r.message)) << res.err;
    }
    vexil_fixture_remove_production(dir);
}

// The motion check against a walk of every sample of the row: where the first
// vertical blank would draw if it came at that sample (the walk's times, the
// scene's mix, truncation toward zero) and whether the drawing refuses that
// placement. Motions of a 50 ms row (1102 samples) around the overlay's edges,
// of images wide, tall and small; the first refused sample is the one named.
TEST(RegressHostileNames, RunLengthMotionsAreRefusedExactlyWhereTheDrawingWouldRefuse)
{
    const struct {
        const char* name;
        int w, h;
    } images[] = {{"title", 576, 32}, {"tall", 32, 176}, {"planet", 160, 8}};
    std::vector<vexil_fixture_payload> pak0;
    for (const auto& im : images)
        pak0.push_back(rle(im.name, im.w, im.h));
    const int start = 60000 * 22050 / 1000, end = 60050 * 22050 / 1000;
    const uint32_t dur = (uint32_t)(end - start);
    uint32_t seed = 12345;
    auto next = [&](int lo, int hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (int)((seed >> 8) % (uint32_t)(hi - lo + 1));
    };
    const std::string dir = capture_temp_dir();
    int refused = 0;
    for (int c = 0; c < 30; c++) {
        const auto& im = images[c % 3];
        const int x0 = next(-700, 700), y0 = next(-300, 560), x1 = next(-700, 700), y1 = next(-300, 560);
        std::string expected;
        for (uint32_t ls = 0; ls <= dur && expected.empty(); ls++) {
            const float t = std::clamp((float)(ls / 22050.0) / (float)(dur / 22050.0), 0.0f, 1.0f);
            const int x = (int)std::trunc((float)x0 + ((float)x1 - (float)x0) * t);
            const int y = (int)std::trunc((float)y0 + ((float)y1 - (float)y0) * t);
            if (x >= 640 || y >= 480 || x + im.w <= 0 || y + im.h <= 0)
                continue;
            char m[160];
            if (y + im.h > 480)
                snprintf(m, sizeof m, "image height + dst_y0 > fb height! (%d+%d vs 480)", im.h, y);
            else if (x + im.w > 640)
                snprintf(m, sizeof m, "image width + dst_x0 > fb width! (%d+%d vs 640)", im.w, x);
            else if (x < 0 || y < 0)
                snprintf(m, sizeof m, "dst_x0 or dst_y0 < 0! (%d %d)", x, y);
            else
                continue;
            char where[160];
            snprintf(where, sizeof where, "drawn at (%d, %d) %.2f s into the row", x, y, ls / 22050.0);
            expected = "crop not implemented.. " + std::string(m) + "\noverlay_rle_image: rle image \"" + im.name +
                       "\" " + where + " (sequence line 3)\n";
        }
        const std::string row = "overlay_rle_image," + std::string(im.name) + ",0,0," + std::to_string(x0) + "," +
                                std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1);
        SCOPED_TRACE(row);
        std::vector<vexil_fixture_payload> paks = pak0;
        paks.push_back(vexil_fixture_text("sequence.csv", "header\nabs,prev,0,0,abs,prev,100,load_sync,later\n"
                                                          "abs,prev,60000,0,abs,prev,60050," +
                                                              row +
                                                              "\nlater:\nabs,prev,0,0,abs,prev,100,overlay_clear,0\n"));
        vexil_fixture_write_production(dir, {paks});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            vexil_fixture_update(&h, 0);
            printf("row loaded: %d\n", h.ds->vexil.scenes[1].loaded);
        });
        EXPECT_TRUE(res.exited);
        if (expected.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_NE(res.out.find("row loaded: 1\n"), std::string::npos) << res.out;
            continue;
        }
        refused++;
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_TRUE(ends_with(res.err, expected)) << res.err << "expected: " << expected;
    }
    // Motions of both outcomes were met.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 30);
    vexil_fixture_remove_production(dir);
}

// ---- sequences ------------------------------------------------------------------------

TEST(RegressHostileNames, SequencesThatPlayNothingOrNeverEndSaySoOnceAtLoad)
{
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    const std::string music = "abs,prev,0,0,abs,prev,1000,music_start,song\n";
    const std::string fade = "abs,prev,900000,0,abs,prev,990000,fade_out_music\n";
    const std::string no_rows = "sequence \"sequence.csv\" has no rows: nothing plays, the window stays until Escape\n";
    const std::string no_music = "sequence \"sequence.csv\": no row starts the music: the clock stays at 0 and nothing "
                                 "after 0 plays (music_start needs the music's name)\n";
    const std::string no_end =
        "sequence \"sequence.csv\" has no row that ends the production (fade_out_music): it plays until Escape\n";
    const struct {
        const char* why;
        std::string text;
        std::string warning;  // empty: none
    } rows[] = {
        {"an empty file", "", no_rows},
        {"its header alone", header, no_rows},
        {"comments and empty lines only", header + "# nothing\n\n# still nothing\n", no_rows},
        {"rows, none of them the closing fade", header + music + "abs,prev,0,0,abs,prev,1000,video_clear,1,2,3\n",
         no_end},
        {"a closing fade far away", header + music + "abs,prev,0,0,abs,prev,1000,video_clear,1,2,3\n" + fade, ""},
        // A shortened name binds the first kind it begins, the fade here.
        {"the fade by a shortened name", header + music + "abs,prev,900000,0,abs,prev,990000,fade_out\n", ""},
        // Nothing hands music to the player: the clock never leaves 0.
        {"no music_start", header + "abs,prev,0,0,abs,prev,1000,video_clear,1,2,3\n" + fade, no_music},
        {"music_start without its argument", header + "abs,prev,0,0,abs,prev,1000,music_start\n" + fade, no_music},
        {"neither music nor a closing fade", header + "abs,prev,0,0,abs,prev,1000,video_clear,1,2,3\n",
         no_music + no_end},
        {"the music by a shortened name", header + "abs,prev,0,0,abs,prev,1000,music_st,song\n" + fade, ""},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        vexil_fixture_write_production(dir, {{vexil_fixture_text("sequence.csv", r.text),
                                              {"song", VEXIL_RSRC_KIND_MUSIC, std::string(64, 0), 0}}});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            for (int i = 0; i < 20; i++)
                vexil_fixture_update(&h, i & 1);
        });
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, r.warning);
        EXPECT_EQ(res.out.find("sequence \""), std::string::npos) << res.out;
    }
    vexil_fixture_remove_production(dir);
}

// ---- rows checked when the sequence loads ------------------------------------------------
// A row after a loading label comes due most of a minute into the show; what its
// load would refuse then (a binding, a resource its arguments or its ini file
// name under its kind, a name asked for under two kinds, a label, a count or a
// value its kind refuses) is refused in the first loading step, with the row's
// function, its line and what it named. The check reads the arguments with the
// kind's own parser: a number runs to its first non-digit, and the rest of the
// argument is read as the next one, as the row's load reads it. Nothing is
// decoded for the check: the rows that resolve leave their scenes unloaded and
// no resource decoded, and then each loads as it would when due.
TEST(RegressHostileNames, LateRowsAreResolvedWhenTheSequenceLoads)
{
    uint8_t pal_colours[4 * 8] = {};
    const palette pal{100, 8, pal_colours};
    std::string many;
    for (int i = 0; i < 1700000; i++)
        many += " 0";
    const std::vector<vexil_fixture_payload> payloads = {
        {"song", VEXIL_RSRC_KIND_MUSIC, std::string(64, 0), 0},
        {"pal", VEXIL_RSRC_KIND_PALETTE, asset([&](uint8_t* b) { return palette_io_store(b, &pal, IO_ENDIAN_NATIVE); }),
         0},
        image("icon", 16, 8, 3, 0, 4, 3),
        rle("full", 640, 1),
        loader_ini("bar.ini", "70 210 190", "icon"),
        loader_ini("barmiss.ini", "70 210 190", "icon nosuch"),
        {"noend.ini", VEXIL_RSRC_KIND_TEXT, "integers = 1", 0},
        loader_ini("barsong.ini", "70 210 190", "song"),
        // 1,700,000 integers more than the kind reads: 6.8 MB, more than
        // "vexil_tmp_arena" holds, configured in "vexil_arena" by the load.
        loader_ini("barmany.ini", "70 210 190", "icon", many),
        pack_payload("scene", pack_plan()),
    };
    const std::string late = "abs,prev,80000,0,abs,prev,81000,";
    const std::string stars = late + "overlay_starfield,-1,0,";
    // A row prepared and started at ms.
    auto due = [](int ms) {
        return "abs,prev," + std::to_string(ms) + ",0,abs,prev," + std::to_string(ms + 1000) + ",";
    };
    // Lines 2 to 4 before the row, in place of the music at 0 and its load.
    const std::string music_at_5s =
        "abs,prev,5000,0,abs,prev,6000,music_start,song\nabs,prev,0,0,abs,prev,1000,overlay_clear,0\nlater:\n";
    const std::string no_music =
        "abs,prev,0,0,abs,prev,1000,overlay_clear,0\nabs,prev,0,0,abs,prev,1000,load_async,later\nlater:\n";
    std::string clears;
    for (int i = 0; i < 37; i++)
        clears += due(5000) + "overlay_clear,0\n";
    // The row whose load comes first asks for the name under its kind: the
    // palette "pal" or the run-length image "full".
    auto clut_row = [](const std::string& name) { return "overlay_clut_set," + name; };
    auto rle_row = [](const std::string& name) { return "overlay_rle_image," + name + ",0,0,0,0,0,0"; };
    auto two_kinds = [](const std::string& first, int first_line, int then_line) {
        const bool pal = first == "palette";
        const std::string name = pal ? "\"pal\"" : "\"full\"";
        const std::string clut = "overlay_clut_set: palette " + name;
        const std::string rle = "overlay_rle_image: rle_image " + name;
        return name + " is used as " +
               (pal ? "palette (kind 3) and as rle_image (kind 4)" : "rle_image (kind 4) and as palette (kind 3)") +
               ": a name names one resource\n" + (pal ? clut : rle) + " (sequence line " + std::to_string(first_line) +
               ")\n" + (pal ? rle : clut) + " (sequence line " + std::to_string(then_line) + ")\n";
    };
    const struct {
        const char* why;
        std::string row;        // on line 5, due at 80 s
        std::string message;    // empty: the production loads
        std::string head = "";  // lines 2 to 4; empty: music at 0, and a load_async of it
    } rows[] = {
        {"the closing fade misspelled", late + "fade_out_musc",
         "failed find binding for \"fade_out_musc\" on line: 5\n"},
        {"a run-length image that no pack holds", late + "overlay_rle_image,nosuch,0,0,0,0,0,0",
         "could not find \"nosuch\" with kind 4 in pak file!\noverlay_rle_image: rle_image \"nosuch\" (sequence line "
         "5)\n"},
        // Held under another kind only: the name and the kind are looked up.
        {"a palette named by an image's name", late + "overlay_clut_set,icon",
         "could not find \"icon\" with kind 3 in pak file!\noverlay_clut_set: palette \"icon\" (sequence line 5)\n"},
        {"the fourth argument of a starfield", late + "overlay_starfield,-1,0,64,nopal,0.0,0.0,0,7,0,0",
         "could not find \"nopal\" with kind 3 in pak file!\noverlay_starfield: palette \"nopal\" (sequence line 5)\n"},
        {"a bump map one argument short", late + "video_bumpmap,a,b",
         "could not find \"a\" with kind 1 in pak file!\nvideo_bumpmap: texture \"a\" (sequence line 5)\n"},
        {"an ini file that no pack holds", late + "overlay_load_progress,@nobar.ini",
         "could not find \"nobar.ini\" with kind 9 in pak file!\noverlay_load_progress: text \"nobar.ini\" (sequence "
         "line 5)\n"},
        {"an ini file that does not end in its payload", late + "overlay_load_progress,@noend.ini",
         "text \"noend.ini\" is not terminated inside its payload of 12 bytes\noverlay_load_progress: text "
         "\"noend.ini\" (sequence line 5)\n"},
        {"an image its ini file names", late + "overlay_load_progress,@barmiss.ini",
         "could not find \"nosuch\" with kind 5 in pak file!\noverlay_load_progress: image \"nosuch\" in "
         "\"barmiss.ini\" (sequence line 5)\n"},
        {"the font of the greetings", late + "video_madpack_greets,scene,0,1,move,cam,sky,head,0",
         "could not find \"greetings.fnt\" with kind 7 in pak file!\nvideo_madpack_greets: font \"greetings.fnt\" "
         "(sequence line 5)\n"},
        {"a label of no line", late + "load_async,nowhere",
         "could not find label \"nowhere\" in sequence!\nload_async: label \"nowhere\" (sequence line 5)\n"},
        {"arguments for a kind that takes none", late + "video_clut_reset,1",
         "sequence args not supported for function \"video_clut_reset\" (line: 5 in sequence file)\n"},
        // A number before a name: what follows its digits is the name.
        {"a star count written as a float", stars + "64.0,pal,0.0,0.0,0,7,0,0",
         "could not find \".0\" with kind 3 in pak file!\noverlay_starfield: palette \".0\" (sequence line 5)\n"},
        {"a blank after the star count", stars + "64 ,pal,0.0,0.0,0,7,0,0",
         "could not find \" \" with kind 3 in pak file!\noverlay_starfield: palette \" \" (sequence line 5)\n"},
        {"a stencil slot written as a float", late + "overlay_stencil_set,0.5,sten,0,0",
         "could not find \".5\" with kind 0 in pak file!\noverlay_stencil_set: stencil \".5\" (sequence line 5)\n"},
        {"a stroke's back buffer written as a float", late + "overlay_stroke,0.0,icon,1.0,1.0,7,0,0,0",
         "could not find \".0\" with kind 5 in pak file!\noverlay_stroke: image \".0\" (sequence line 5)\n"},
        {"a blank after a palette animation's back buffer", late + "overlay_palette_animation,0 ,anim,0,10",
         "could not find \" \" with kind 2 in pak file!\noverlay_palette_animation: palette_animation \" \" "
         "(sequence line 5)\n"},
        // One name, two kinds: both rows are named, though nothing has been
        // loaded yet: first the row whose load comes first in a play from the
        // start, which sets the kind, then the first to load after it under
        // another kind, where the play would stop.
        {"the music named as a palette", late + "overlay_clut_set,song",
         "\"song\" is used as music (kind 8) and as palette (kind 3): a name names one resource\nmusic_start: music "
         "\"song\" (sequence line 2)\noverlay_clut_set: palette \"song\" (sequence line 5)\n"},
        {"a palette named as a light image",
         late + "overlay_clut_set,pal\n" + stars.substr(0, stars.size() - 2) + "pal,64,pal,0.0,0.0,0,7,0,0",
         "\"pal\" is used as palette (kind 3) and as image (kind 5): a name names one resource\noverlay_clut_set: "
         "palette \"pal\" (sequence line 5)\noverlay_starfield: image \"pal\" (sequence line 6)\n"},
        {"an image named as a palette by a row due after it",
         late + "overlay_clut_set,icon\n" + due(2000) + "overlay_starfield,-1,icon,64,pal,0.0,0.0,0,7,0,0",
         "\"icon\" is used as image (kind 5) and as palette (kind 3): a name names one resource\noverlay_starfield: "
         "image \"icon\" (sequence line 6)\noverlay_clut_set: palette \"icon\" (sequence line 5)\n"},
        // The row due first is refused as its load refuses it: no image has the name.
        {"a palette named as a light image by a row due before it",
         late + "overlay_clut_set,pal\n" + due(2000) + "overlay_starfield,-1,pal,64,pal,0.0,0.0,0,7,0,0",
         "could not find \"pal\" with kind 5 in pak file!\noverlay_starfield: image \"pal\" (sequence line 6)\n"},
        {"three rows, the last in the file due first",
         due(3000) + "overlay_clut_set,pal\n" + due(2000) + "overlay_rle_image,pal,0,0,0,0,0,0\n" + due(500) +
             "overlay_clut_set,pal",
         "\"pal\" is used as palette (kind 3) and as rle_image (kind 4): a name names one resource\noverlay_clut_set: "
         "palette \"pal\" (sequence line 7)\noverlay_rle_image: rle_image \"pal\" (sequence line 6)\n"},
        {"rows that a load_sync loads in file order before their own times",
         due(0) + "load_sync,mine\n" + due(3000) + "overlay_clut_set,pal\n" + due(1000) +
             "overlay_rle_image,pal,0,0,0,0,0,0\nmine:",
         "\"pal\" is used as palette (kind 3) and as rle_image (kind 4): a name names one resource\noverlay_clut_set: "
         "palette \"pal\" (sequence line 6)\noverlay_rle_image: rle_image \"pal\" (sequence line 7)\n"},
        // A load_async loads one of its rows a call, a call a walk: its fifth
        // row loads after the rows due in its first walk, later in the file.
        {"a row that a load_async loads in its fifth walk",
         due(0) + "load_async,mine\n" + due(0) + "overlay_clear,0\n" + due(9000) +
             "overlay_rle_image,pal,0,0,0,0,0,0\nmine:\n" + due(0) + "overlay_clut_set,pal",
         "\"pal\" is used as palette (kind 3) and as rle_image (kind 4): a name names one resource\noverlay_clut_set: "
         "palette \"pal\" (sequence line 9)\noverlay_rle_image: rle_image \"pal\" (sequence line 7)\n"},
        // The walks that load rows: two each 1/60 s of clock, from the first;
        // a load_async's later rows load after those due meanwhile.
        {"a load_async's 41st row, after a row due at 200 ms",
         due(0) + "load_async,rest\n" + clears + due(5000) + rle_row("pal") + "\nrest:\n" + due(200) + clut_row("pal"),
         two_kinds("palette", 45, 43)},
        {"a load_async's 21st row, before a row due at 200 ms",
         due(0) + "load_async,rest\n" + clears.substr(0, clears.size() / 37 * 17) + due(5000) + rle_row("full") +
             "\nrest:\n" + due(200) + clut_row("full"),
         two_kinds("rle_image", 23, 25)},
        {"a row a load_async loads before one due at 1 s",
         due(0) + "load_async,mine\n" + due(9000) + rle_row("full") + "\nmine:\n" + due(1000) + clut_row("full"),
         two_kinds("rle_image", 6, 8)},
        // A load_sync loads at its place in its walk: after the rows before it.
        {"a row a load_sync after it in the file loads",
         due(9000) + rle_row("pal") + "\nmine:\n" + due(0) + clut_row("pal") + "\n" + due(0) + "load_sync,mine",
         two_kinds("palette", 7, 5)},
        // Prepared at 0 for its start at 3 s: it loads at 0.
        {"a loader prepared 3 s before its start",
         "abs,prev,3000,3000,abs,prev,4000,load_sync,mine\n" + due(9000) + rle_row("full") + "\nmine:\n" + due(1000) +
             clut_row("full"),
         two_kinds("rle_image", 6, 8)},
        {"a row prepared 2.5 s before its start",
         "abs,prev,3000,2500,abs,prev,4000," + clut_row("pal") + "\n" + due(1000) + rle_row("pal"),
         two_kinds("palette", 5, 6)},
        // A start before 0 is due at 0, at the row's place in the first walk.
        {"a row starting before 0", due(0) + clut_row("pal") + "\nabs,prev,-1000,0,abs,prev,1000," + rle_row("pal"),
         two_kinds("palette", 5, 6)},
        // The clock waits at 0 for the music row, loaded there however late it starts.
        {"the music the clock waits for, starting at 5 s", due(1000) + clut_row("song"),
         "\"song\" is used as music (kind 8) and as palette (kind 3): a name names one resource\nmusic_start: music "
         "\"song\" (sequence line 2)\noverlay_clut_set: palette \"song\" (sequence line 5)\n",
         music_at_5s},
        // Without music the clock stands at 0: a row due after it never loads,
        // and those rows are taken last, by their time.
        {"a row due at 1 ms with no music",
         due(0) + "load_async,mine\n" + due(9000) + rle_row("full") + "\nmine:\n" + due(1) + clut_row("full"),
         two_kinds("rle_image", 6, 8), no_music},
        {"two rows due after 0 with no music", due(2000) + clut_row("full") + "\n" + due(1000) + rle_row("full"),
         two_kinds("rle_image", 6, 5), no_music},
        {"the music named as an image in an ini file", late + "overlay_load_progress,@barsong.ini",
         "\"song\" is used as music (kind 8) and as image (kind 5): a name names one resource\nmusic_start: music "
         "\"song\" (sequence line 2)\noverlay_load_progress: image \"song\" in \"barsong.ini\" (sequence line 5)\n"},
        // Counts and values the kind refuses.
        {"a colour index of 999", late + "overlay_clear,999",
         "overlay_clear: colour index 999 out of range 0..255 (sequence line 5)\n"},
        {"a clear of the video page without arguments", late + "video_clear",
         "video_clear: needs at least 3 integers, has 0 (sequence line 5)\n"},
        {"a starfield's stencil slot of 3", late + "overlay_starfield,3,0,64,pal,0.0,0.0,0,7,0,0",
         "overlay_starfield: overlay stencil index 3 out of range -1 or 0..2 (sequence line 5)\n"},
        {"starfield brightness levels of 3", stars + "64,pal,0.0,0.0,0,2,0,0",
         "stars brightess levels must be a log2 number of entries but has 3 levels\noverlay_starfield: "
         "palette_brightness_first 0, palette_brightness_last 2 (sequence line 5)\n"},
        {"a tunnel speed that is no number", late + "video_tunnel,objtex.tmap,nan,1",
         "video_tunnel: floats[0] is nan, must be a finite number (sequence line 5)\n"},
        {"an integer that is no number", late + "overlay_clear,x",
         "parse_arg_int failed \"x\" (sequence line 5, args: \"x\")\n"},
        {"a datapack row one argument short", late + "video_madpack,scene,0",
         "parse_arg_float failed \"\" (sequence line 5, args: \"scene,0\")\n"},
        {"rows that resolve",
         late + "overlay_rle_image,full,0,0,0,0,0,0\n" + late + "overlay_load_progress,@bar.ini\n" + late +
             "overlay_load_progress,@barmany.ini\n" + late + "overlay_starfield,-1,0,64,pal,0.0,0.0,0,7,0,0\n" + stars +
             "64pal,0.0,0.0,0,7,0,0\n" + late + "video_madpack,scene,0,1,move,cam,sky,head,0\n" + late +
             "load_sync,later",
         ""},
    };
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<vexil_fixture_payload> pak0 = payloads;
        for (auto& t : pack_textures())
            pak0.push_back(t);
        pak0.push_back(vexil_fixture_text(
            "sequence.csv",
            header +
                (r.head.empty() ? "abs,prev,0,0,abs,prev,1000,music_start,song\nabs,prev,0,0,abs,prev,1000,load_async,"
                                  "later\nlater:\n"
                                : r.head) +
                r.row + "\nabs,prev,900000,0,abs,prev,990000,fade_out_music\n"));
        vexil_fixture_write_production(dir, {pak0});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            vexil* d = &h.ds->vexil;
            int loaded = 0, decoded = 0;
            for (int i = 2; i < d->scenes_count; i++)
                loaded += d->scenes[i].loaded;
            // Texts are used in place: the ini files were read by the check.
            for (const vexil_rsrc_node* n = d->rsrc_node_head.next; n; n = n->next)
                decoded += n->ptr && n->kind != VEXIL_RSRC_KIND_TEXT;
            printf("loading done at %d: %d late rows loaded, %d resources decoded\n", (int)vexil_audio_position.load(),
                   loaded, decoded);
            // The rows' own loads, as when they come due.
            for (int i = 2; i < d->scenes_count - 1; i++)
                vexil_load_scene(d, &d->scenes[d->sequence.rows[i].scene_index], &d->sequence.rows[i]);
            printf("late rows loaded\n");
        });
        EXPECT_TRUE(res.exited);
        if (r.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(res.err, "");
            EXPECT_NE(res.out.find("loading done at 0: 0 late rows loaded, 0 resources decoded\n"), std::string::npos)
                << res.out;
            EXPECT_NE(res.out.find("late rows loaded\n"), std::string::npos) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_EQ(res.out.find("loading done"), std::string::npos) << res.out;
        EXPECT_NE(res.err.find("crash in "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, r.message)) << res.err;
    }
    vexil_fixture_remove_production(dir);
}

// The clock stands at 0 until a row hands the music over, and it waits for the
// music row that starts first (a start at or before 0 counting as 0). One that
// starts at 0 but is prepared only after it (prepare ms -5000 or -1) would hold
// the clock there for good, with nothing after 0 played and nothing ending the
// production, and so would one that a barrier holds behind a row that does not
// finish at 0: refused in the first loading step, naming the row (and the row
// before the barrier). A music row that starts later changes nothing: run at 0
// in its place, it would be replaced once the late row is prepared. The rows
// that load hand the music over by the second update.
TEST(RegressHostileNames, MusicThatWouldHoldTheClockAtZeroIsRefusedAtLoad)
{
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    const std::string fade = "abs,prev,900000,0,abs,prev,990000,fade_out_music\n";
    const std::string held = "the clock stands at 0 until the music is handed over, and this row is prepared only "
                             "after its start: the clock would stay at 0 forever\n";
    auto barred = [](int barrier_line) {
        return "the clock stands at 0 until the music is handed over, and the barrier on line " +
               std::to_string(barrier_line) +
               " holds this row until the row before the barrier has finished, which it does not while the clock "
               "stands at 0: the clock would stay at 0 forever\n";
    };
    const std::string m2_at_5s = "abs,prev,5000,0,abs,prev,10000,music_start,m2\n";
    const std::string loader = "abs,prev,0,0,abs,prev,3000,overlay_clear,0\nbarrier,prev_completed\n";
    const struct {
        const char* why;
        std::string rows;
        std::string message;  // empty: the music is handed over
    } rows[] = {
        {"prepared 5 s after its start", "abs,prev,0,-5000,abs,prev,1000,music_start,song\n",
         held + "music_start: start_prep_rel_ms -5000, music \"song\" (sequence line 2)\n"},
        {"prepared 1 ms after its start", "abs,prev,0,-1,abs,prev,1000,music_start,song\n",
         held + "music_start: start_prep_rel_ms -1, music \"song\" (sequence line 2)\n"},
        {"a start before 0, prepared after 0", "abs,prev,-2000,-3000,abs,prev,1000,music_start,song\n",
         held + "music_start: start_prep_rel_ms -3000, music \"song\" (sequence line 2)\n"},
        {"prepared at its start", "abs,prev,0,0,abs,prev,1000,music_start,song\n", ""},
        {"a start before 0, prepared at 0", "abs,prev,-2000,-2000,abs,prev,1000,music_start,song\n", ""},
        // A row that starts after 0 is prepared while the clock stands at 0.
        {"starting at 2 s, prepared after it", "abs,prev,2000,-5000,abs,prev,3000,music_start,song\n", ""},
        {"another row hands the music over",
         "abs,prev,0,-5000,abs,prev,1000,music_start,song\nabs,prev,0,0,abs,prev,1000,music_start,song\n", ""},
        {"prepared 0.1 s after its start, another starting at 5 s",
         "abs,prev,0,-100,abs,prev,5000,music_start,m1\n" + m2_at_5s,
         held + "music_start: start_prep_rel_ms -100, music \"m1\" (sequence line 2)\n"},
        {"the one starting at 5 s first in the file", m2_at_5s + "abs,prev,0,-100,abs,prev,5000,music_start,m1\n",
         held + "music_start: start_prep_rel_ms -100, music \"m1\" (sequence line 3)\n"},
        {"behind the loader's barrier", loader + "abs,prev,0,0,abs,prev,5000,music_start,song\n",
         barred(3) +
             "overlay_clear: the row before the barrier, prepared at 0.000 s, from 0.000 s to 3.000 s (sequence line "
             "2)\n" +
             "music_start: music \"song\" (sequence line 4)\n"},
        {"starting at 2 s behind the loader's barrier", loader + "abs,prev,2000,0,abs,prev,5000,music_start,song\n",
         barred(3) +
             "overlay_clear: the row before the barrier, prepared at 0.000 s, from 0.000 s to 3.000 s (sequence line "
             "2)\n" +
             "music_start: music \"song\" (sequence line 4)\n"},
        {"behind a second barrier",
         "abs,prev,0,0,abs,prev,0,overlay_clear,0\nbarrier,prev_completed\nabs,prev,0,0,abs,prev,1,overlay_clear,0\n"
         "barrier,prev_completed\nabs,prev,0,0,abs,prev,5000,music_start,song\n",
         barred(5) +
             "overlay_clear: the row before the barrier, prepared at 0.000 s, from 0.000 s to 0.001 s (sequence line "
             "4)\n" +
             "music_start: music \"song\" (sequence line 6)\n"},
        {"behind a row prepared after 0",
         "abs,prev,0,-100,abs,prev,0,overlay_clear,0\nbarrier,prev_completed\n"
         "abs,prev,0,0,abs,prev,5000,music_start,song\n",
         barred(3) +
             "overlay_clear: the row before the barrier, prepared at 0.100 s, from 0.000 s to 0.000 s (sequence line "
             "2)\n" +
             "music_start: music \"song\" (sequence line 4)\n"},
        // A row of no length before the barrier finishes at 0.
        {"behind a row that ends at 0",
         "abs,prev,0,0,abs,prev,0,overlay_clear,0\nbarrier,prev_completed\nabs,prev,0,0,abs,prev,5000,music_start,"
         "song\n",
         ""},
        {"before the loader's barrier", "abs,prev,0,0,abs,prev,5000,music_start,song\n" + loader, ""},
        // The clock waits for the music before the barrier; the later one changes it at its start.
        {"a later music row behind the loader's barrier",
         "abs,prev,0,0,abs,prev,5000,music_start,m1\n" + loader + m2_at_5s, ""},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        vexil_fixture_write_production(dir, {{vexil_fixture_text("sequence.csv", header + r.rows + fade),
                                              {"song", VEXIL_RSRC_KIND_MUSIC, std::string(64, 0), 0},
                                              {"m1", VEXIL_RSRC_KIND_MUSIC, std::string(64, 1), 0},
                                              {"m2", VEXIL_RSRC_KIND_MUSIC, std::string(64, 2), 0}}});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
            printf("music handed over: %d\n", (int)demo_music_loaded.load());
        });
        EXPECT_TRUE(res.exited);
        if (r.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(res.err, "");
            EXPECT_NE(res.out.find("music handed over: 1\n"), std::string::npos) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_EQ(res.out.find("music handed over"), std::string::npos) << res.out;
        EXPECT_NE(res.err.find("crash in "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, r.message)) << res.err;
    }
    vexil_fixture_remove_production(dir);
}

}  // namespace
