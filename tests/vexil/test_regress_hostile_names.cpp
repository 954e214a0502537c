// Hostile production data whose refusals named neither the file nor the row:
// damaged pack directories, damaged palette records, asset files with a marker
// of neither byte order, scene rows whose resources or values the drawing would
// refuse during the show, datapacks whose frames or names would refuse them,
// sequences with nothing to play, no music or nothing that ends them, and
// arenas that run out (datapack frames, starfields and strokes counted when
// their rows load; packs, sequences and rows that fill an arena while loading
// named beside its message). One row each: the stream the message goes to, the
// exit status, the message itself and the name beside it (the textures of the
// video scenes and the camera values are checked where those scenes are tested).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/crash.h"
#include "core/io.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "image/texel.h"
#include "n3d/mad.h"
#include "n3d/n3d_asset.h"
#include "n3d/n3d_pipeline.h"
#include "support/capture.h"
#include "support/crash_site.h"
#include "support/test_arena.h"
#include "support/vexil_fixture.h"
#include "support/video_texture.h"
#include "vexil/fontbitmap.h"
#include "vexil/vexil.h"
#include "vexil/vexil_image.h"
#include "vexil/vexil_rle_image.h"

namespace {

using test_arena = qf_test_arena<1u << 20>;

std::string u32(uint32_t v)
{
    uint8_t b[4];
    io_store32(b, v, IO_ENDIAN_NATIVE);
    return std::string(reinterpret_cast<char*>(b), 4);
}

std::string u16(uint16_t v)
{
    uint8_t b[2];
    io_store16(b, v, IO_ENDIAN_NATIVE);
    return std::string(reinterpret_cast<char*>(b), 2);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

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

// An asset payload: the marker, then the record a store function writes.
std::string asset(const std::function<uint8_t*(uint8_t*)>& store)
{
    std::vector<uint8_t> b(1 << 16);
    const uint8_t* end = store(b.data());
    return vexil_fixture_asset(std::string(reinterpret_cast<const char*>(b.data()), (size_t)(end - b.data())));
}

// A texture of one level of 1-texels in format 1, 2 or 3, swizzled or stored as rows.
std::string texture_record(int format, int swizzled, int w_log2, int h_log2)
{
    std::vector<uint8_t> level(n3d_mipmap_size(format, swizzled, w_log2, h_log2), 1);
    std::vector<uint8_t> pal(2 * 256), shades(2 * 256 * 32);
    uint8_t* mips[1] = {level.data()};
    n3d_texture t{};
    t.format = format;
    t.not_swizzled = !swizzled;
    t.w_log2 = t.min_u_level = w_log2;
    t.h_log2 = t.min_v_level = h_log2;
    t.mips = mips;
    t.colors_count = 256;
    t.shades_per_color = 32;
    t.palette = pal.data();
    t.shade_table = shades.data();
    std::vector<uint8_t> b(level.size() + (1 << 16));
    const uint8_t* end = n3d_io_texture_store(b.data(), &t, IO_ENDIAN_NATIVE);
    return std::string(reinterpret_cast<const char*>(b.data()), (size_t)(end - b.data()));
}

vexil_fixture_payload image(const std::string& name, int w, int h, int format, int swizzled, int w_log2, int h_log2)
{
    return {name, VEXIL_RSRC_KIND_IMAGE,
            vexil_fixture_asset(u32(w) + u32(h) + texture_record(format, swizzled, w_log2, h_log2)), 0};
}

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

// ---- datapacks, refused when their row's scene is loaded ---------------------------------
// What a datapack scene's frame would refuse about a minute into the show is
// refused when the row's scene is loaded, with the frame's own message, then
// the datapack (and the node and mesh) and the sequence line. The rows prepare
// from 0.5 s and start at 1 s; the clock only reaches 0.5 s, so nothing is
// drawn and a refusal left to the drawing does not come.

constexpr int kHalfSecond = 11025;  // 22050 Hz

// Bit per vertex array, as the datapack stores them.
constexpr unsigned XYZ = 1, UV = 2, NRM = 4, TAN = 8, BIT = 16, JOINTS = 64, WEIGHTS = 128;
constexpr unsigned ALL_DRAWN = XYZ | UV | NRM | TAN | BIT;

// A datapack as lists of indices: materials each of one image (a texture's base
// name), meshes of primitives, nodes. The default one: "cam" with the camera,
// "sky" (mesh 0, texture skytex), "head" (mesh 2) and "obj" (mesh 1, objtex),
// each mesh one triangle, and the animation "move", which holds the head still.
struct pack_plan {
    struct prim {
        int triangles;
        unsigned arrays;
        int material;
    };
    std::vector<std::string> textures = {"objtex", "skytex"};
    std::vector<std::vector<prim>> meshes = {{{1, ALL_DRAWN, 1}}, {{1, ALL_DRAWN, 0}}, {{1, ALL_DRAWN, 0}}};
    struct node {
        std::string name;
        int mesh;  // or -1
    };
    std::vector<node> nodes = {{"cam", -1}, {"sky", 0}, {"head", 2}, {"obj", 1}};
    mad_camera cam{0, 100.0f, 0.5f, 0.0f, 0.0f, 4.0f / 3.0f, 0.9f};
};

vexil_fixture_payload pack_payload(const std::string& name, const pack_plan& plan)
{
    int most_vertices = 3;
    size_t vertex_bytes = 0;
    for (const auto& m : plan.meshes)
        for (const auto& p : m) {
            most_vertices = std::max(most_vertices, 3 * p.triangles);
            vertex_bytes += (size_t)(3 * p.triangles) * 128 + 64;
        }
    std::vector<float> f((size_t)most_vertices * 4, 0.25f);
    std::vector<uint8_t> joints((size_t)most_vertices * 4, 0);
    std::vector<mad_image> images(plan.textures.size());
    std::vector<mad_material> materials(plan.textures.size());
    for (size_t i = 0; i < images.size(); i++) {
        images[i].name = const_cast<char*>(plan.textures[i].c_str());
        materials[i].base_color_image = &images[i];
    }
    std::vector<std::vector<mad_primitive>> prims(plan.meshes.size());
    std::vector<mad_mesh> meshes(plan.meshes.size());
    for (size_t m = 0; m < meshes.size(); m++) {
        for (const auto& p : plan.meshes[m]) {
            mad_primitive q{};
            q.vertices.count = 3 * p.triangles;
            q.vertices.xyz = p.arrays & XYZ ? f.data() : nullptr;
            q.vertices.uv = p.arrays & UV ? f.data() : nullptr;
            q.vertices.n_xyz = p.arrays & NRM ? f.data() : nullptr;
            q.vertices.t_xyz = p.arrays & TAN ? f.data() : nullptr;
            q.vertices.b_xyz = p.arrays & BIT ? f.data() : nullptr;
            q.vertices.joints = p.arrays & JOINTS ? joints.data() : nullptr;
            q.vertices.joints_weights = p.arrays & WEIGHTS ? f.data() : nullptr;
            q.material = &materials[(size_t)p.material];
            prims[m].push_back(q);
        }
        meshes[m] = mad_mesh{(int)prims[m].size(), prims[m].data()};
    }
    mad_camera cam = plan.cam;
    std::vector<mad_node> nodes(plan.nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].name = const_cast<char*>(plan.nodes[i].name.c_str());
        nodes[i].mesh = plan.nodes[i].mesh >= 0 ? &meshes[(size_t)plan.nodes[i].mesh] : nullptr;
        nodes[i].camera = plan.nodes[i].name == "cam" ? &cam : nullptr;
        vec3_set(nodes[i].scale, 1, 1, 1);
        vec4_set(nodes[i].rotation, 0, 0, 0, 1);
    }
    float time = 0, still[3] = {0, 0, 0};
    mad_sampler sampler{MAD_INTERPOLATION_LINEAR, 1, 3, &time, still};
    mad_channel channel{&nodes[2], &sampler, MAD_ATTRIBUTE_TRANSLATION};
    char move[] = "move";
    mad_animation anim{move, 1, &sampler, 1, &channel};
    mad_datapack dp{};
    dp.nodes_count = (int)nodes.size(), dp.nodes = nodes.data();
    dp.meshes_count = (int)meshes.size(), dp.meshes = meshes.data();
    dp.cameras_count = 1, dp.cameras = &cam;
    dp.animations_count = 1, dp.animations = &anim;
    dp.images_count = (int)images.size(), dp.images = images.data();
    dp.materials_count = (int)materials.size(), dp.materials = materials.data();
    std::vector<uint8_t> buf((1u << 16) + nodes.size() * 96 + vertex_bytes);
    const uint8_t* end = mad_datapack_store(buf.data(), &dp, IO_ENDIAN_NATIVE);
    return {name, VEXIL_RSRC_KIND_MADPACK,
            vexil_fixture_asset(std::string(reinterpret_cast<const char*>(buf.data()), (size_t)(end - buf.data()))), 0};
}

// A texture in the rasterizers' swizzled layout of one texel value: index8 with
// 256 colours of 32 shades (format 1), or ARGB1555 (format 2).
vexil_fixture_payload swizzled_texture(const std::string& name, int format, uint32_t value)
{
    video_texture vt(format, 3, 3, [&](int, int) { return value; });
    // Swizzled textures are stored with their mip levels.
    const int bpp = format == 2 ? 2 : 1;
    vt.texels.resize(n3d_mipmap_size(format, 1, 3, 3));
    for (size_t i = 0; i < vt.texels.size(); i += (size_t)bpp)
        memcpy(&vt.texels[i], &value, (size_t)bpp);
    vt.mips[0] = vt.texels.data();
    vt.t.not_swizzled = 0;
    std::vector<uint8_t> buf(1u << 16);
    const uint8_t* end = n3d_io_texture_store(buf.data(), &vt.t, IO_ENDIAN_NATIVE);
    return {name + ".tmap", VEXIL_RSRC_KIND_TEXTURE,
            vexil_fixture_asset(std::string(reinterpret_cast<const char*>(buf.data()), (size_t)(end - buf.data()))), 0};
}

// The default datapack with obj, its mesh and material changed to n objects
// "o<i>" of textures t<first + i>.
pack_plan textured_objects(int first, int n)
{
    pack_plan p;
    for (int i = 0; i < n; i++) {
        p.textures.push_back("t" + std::to_string(first + i));
        p.meshes.push_back({{1, ALL_DRAWN, 2 + i}});
        p.nodes.push_back({"o" + std::to_string(i), 3 + i});
    }
    p.nodes.erase(p.nodes.begin() + 3);  // obj
    return p;
}

std::vector<vexil_fixture_payload> pack_textures()
{
    std::vector<vexil_fixture_payload> t = {swizzled_texture("objtex", 1, 42), swizzled_texture("skytex", 2, 0x801F)};
    for (int i = 0; i < 11; i++)
        t.push_back(swizzled_texture("t" + std::to_string(i), 1, (uint32_t)(10 + i)));
    return t;
}

std::string pack_row(const std::string& kind_and_pack, const std::string& camera = "cam")
{
    return "abs,prev,1000,500,abs,prev,2000," + kind_and_pack + ",0,1,move," + camera + ",sky,head,0";
}

struct pack_case {
    const char* why;
    std::vector<std::pair<std::string, pack_plan>> packs;
    std::vector<std::string> rows;
    std::string message;   // standard error ends with it
    std::string before{};  // and has this before it, when not empty
};

std::vector<pack_case> pack_cases()
{
    const float nan = std::nanf("");
    auto with = [](const std::function<void(pack_plan&)>& change) {
        pack_plan p;
        change(p);
        return p;
    };
    pack_plan rings;
    rings.meshes[1] = {{105, ALL_DRAWN, 0}};
    for (int i = 1; i < 40; i++)
        rings.nodes.push_back({"ring" + std::to_string(i), 1});
    pack_plan crowd;
    for (int i = 0; i < 100000; i++)
        crowd.nodes.push_back({"x", -1});
    const std::string line2 = " (sequence line 2)\n";
    return {
        {"an object without tangents, on the phong path",
         {{"notan", with([](pack_plan& p) { p.meshes[1][0].arrays = XYZ | UV | NRM; })}},
         {pack_row("video_madpack,notan")},
         "n3d_draw_triangles_phong_argb1555: the vertices have no t_xyz array\nvideo_madpack: primitive 0 of mesh 1 "
         "of node \"obj\" in datapack \"notan\"" +
             line2},
        {"a sky of positions and joints, on the plain path",
         {{"skinsky", with([](pack_plan& p) { p.meshes[0][0].arrays = XYZ | JOINTS | WEIGHTS; })}},
         {pack_row("video_madpack,skinsky")},
         "n3d_draw_triangles_argb1555: the vertices have no uv array\nvideo_madpack: primitive 0 of mesh 0 of "
         "node \"sky\" in datapack \"skinsky\"" +
             line2},
        {"eleven object textures",
         {{"eleven", textured_objects(0, 11)}},
         {pack_row("video_madpack,eleven")},
         "exhausted VEXIL_SHADE_TABLE_CACHE_MAX (10)\nvideo_madpack: 11 object textures of datapack \"eleven\"" +
             line2},
        // One texture shared: 11 distinct in all.
        {"six and six object textures in two rows",
         {{"six_a", textured_objects(0, 6)}, {"six_b", textured_objects(5, 6)}},
         {pack_row("video_madpack,six_a"), pack_row("video_madpack,six_b")},
         "exhausted VEXIL_SHADE_TABLE_CACHE_MAX (10)\nvideo_madpack: 6 object textures of datapack \"six_b\" and 5 "
         "more of the datapack rows loaded before it (sequence line 3)\n"},
        {"forty rings of 105 triangles",
         {{"rings", rings}},
         {pack_row("video_madpack,rings")},
         "reached max primitives: 4096 (increase N3D_PIPELINE_MAX_PRIMITIVES)\nvideo_madpack: object pass of datapack "
         "\"rings\": 40 primitives, 4200 triangles" +
             line2},
        {"101 primitives",
         {{"prims", with([](pack_plan& p) {
               p.meshes[1].assign(101, {1, ALL_DRAWN, 0});
           })}},
         {pack_row("video_madpack,prims")},
         "reached max cmds: 100 (increase N3D_PIPELINE_DRAW_CMD_MAX_COUNT)\nvideo_madpack: object pass of datapack "
         "\"prims\": 101 primitives, 101 triangles" +
             line2},
        {"100,000 nodes more",
         {{"crowd", crowd}},
         {pack_row("video_madpack,crowd")},
         "video_madpack: a frame of datapack \"crowd\" of 100004 nodes" + line2,
         "arena: demo_arena is out of mem, capacity is 41943040 but needed "},
        // The names a row gives, each looked up in the datapack when the row
        // loads: a row an argument or four short, an empty name between two
        // commas, a name the datapack does not hold.
        {"a row one argument short",
         {{"short", pack_plan()}},
         {"abs,prev,1000,500,abs,prev,2000,video_madpack,short,0,1,move,cam,sky,head"},
         "animation_index_lut[1] is null!\nvideo_madpack: second animation \"\" is not in datapack \"short\" (an "
         "empty name: is an argument missing?)" +
             line2},
        {"a row four arguments short",
         {{"short", pack_plan()}},
         {"abs,prev,1000,500,abs,prev,2000,video_madpack,short,0,1,move"},
         "node_index_lut[0] is null!\nvideo_madpack: sky node \"\" is not in datapack \"short\" (an empty name: is "
         "an argument missing?)" +
             line2},
        {"an empty head name",
         {{"nohead", pack_plan()}},
         {"abs,prev,1000,500,abs,prev,2000,video_madpack,nohead,0,1,move,cam,sky,,0"},
         "node_index_lut[2] is null!\nvideo_madpack: head node \"\" is not in datapack \"nohead\" (an empty name: "
         "is an argument missing?)" +
             line2},
        {"an empty first animation name",
         {{"noanim", pack_plan()}},
         {"abs,prev,1000,500,abs,prev,2000,video_madpack,noanim,0,1,,cam,sky,head,0"},
         "animation_index_lut[0] is null!\nvideo_madpack: first animation \"\" is not in datapack \"noanim\" (an "
         "empty name: is an argument missing?)" +
             line2},
        {"a camera name the datapack does not hold",
         {{"nocam", pack_plan()}},
         {pack_row("video_madpack,nocam", "eye")},
         "node_index_lut[1] is null!\nvideo_madpack: camera node \"eye\" is not in datapack \"nocam\"" + line2},
        {"the camera argument names the sky",
         {{"skycam", pack_plan()}},
         {pack_row("video_madpack,skycam", "sky")},
         "node[1] with name sky is not a camera?\nvideo_madpack: camera node \"sky\" of datapack \"skycam\"" + line2},
        {"zfar not a number",
         {{"farnan", with([&](pack_plan& p) { p.cam.zfar = nan; })}},
         {pack_row("video_madpack,farnan")},
         "camera zfar is nan, must be finite and above znear 0.5\nvideo_madpack: camera node \"cam\" of datapack "
         "\"farnan\"" +
             line2},
        {"zfar at znear",
         {{"farnear", with([](pack_plan& p) { p.cam.zfar = 0.5f; })}},
         {pack_row("video_madpack,farnear")},
         "camera zfar is 0.5, must be finite and above znear 0.5\nvideo_madpack: camera node \"cam\" of datapack "
         "\"farnear\"" +
             line2},
        // Found in the datapack when its row loads: the row is named.
        {"a texture no pack holds",
         {{"brassy", with([](pack_plan& p) { p.textures[0] = "brass"; })}},
         {pack_row("video_madpack,brassy")},
         "could not find \"brass.tmap\" with kind 1 in pak file!\nvideo_madpack: texture \"brass.tmap\"" + line2},
        {"aspect ratio 0",
         {{"flat", with([](pack_plan& p) { p.cam.aspect_ratio = 0.0f; })}},
         {pack_row("video_madpack,flat")},
         "camera aspect_ratio is 0, must be finite and above 0\nvideo_madpack: camera node \"cam\" of datapack "
         "\"flat\"" +
             line2},
    };
}

// The production of the textures, the datapacks and the rows, run from 0.5 s
// until the clock reaches until, a frame at a time; a run that reaches the
// rows' start must have drawn every row (else exit status 3). With
// demo_arena_left, "demo_arena" is first filled up to leave that many bytes.
captured_run run_pack_production(const std::vector<std::pair<std::string, pack_plan>>& packs,
                                 const std::vector<std::string>& rows, int until,
                                 const std::vector<vexil_fixture_payload>& extra = {}, uint64_t demo_arena_left = 0)
{
    const std::string dir = capture_temp_dir();
    captured_run res = capture_run([&] {
        std::vector<vexil_fixture_payload> pak0 = pack_textures();
        pak0.insert(pak0.end(), extra.begin(), extra.end());
        for (const auto& p : packs)
            pak0.push_back(pack_payload(p.first, p.second));
        std::string sequence = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
        for (const auto& r : rows)
            sequence += r + "\n";
        pak0.push_back(vexil_fixture_text("sequence.csv", sequence));
        vexil_fixture_write_production(dir, {pak0});
        vexil_fixture_host h;
        vexil_fixture_start(&h, dir);
        memarena* demo = &h.ds->arena;
        if (demo_arena_left)
            memarena_push(demo, demo->size - demo->sp - demo_arena_left);
        for (int pos = kHalfSecond; pos <= until; pos += 735) {
            vexil_audio_position.store(pos);
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
        }
        for (int i = 0; i < h.ds->vexil.scenes_count && until >= 2 * kHalfSecond; i++)
            if (h.ds->vexil.scenes[i].call_count_running == 0)
                crash_exit(3);
        crash_exit(0);
    });
    vexil_fixture_remove_production(dir);
    return res;
}

TEST(RegressHostileNames, DatapacksAFrameWouldRefuseAreRefusedAtTheirRowsLoad)
{
    for (const pack_case& c : pack_cases()) {
        SCOPED_TRACE(c.why);
        captured_run res = run_pack_production(c.packs, c.rows, kHalfSecond);
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 1) << res.out << res.err;
        EXPECT_NE(res.err.find("crash in "), std::string::npos) << res.err;
        EXPECT_TRUE(ends_with(res.err, c.message)) << res.err;
        if (!c.before.empty()) {
            EXPECT_NE(res.err.find(c.before), std::string::npos) << res.err;
            EXPECT_LT(res.err.find(c.before), res.err.size() - c.message.size()) << res.err;
        }
    }
}

// What the checks let pass is drawn: the head, which one animation leaves
// undrawn, without uv; a sky without normals; an empty primitive without
// arrays; ten object textures over two rows that share one.
TEST(RegressHostileNames, DatapacksTheChecksLetPassAreDrawn)
{
    pack_plan a = textured_objects(0, 6);
    a.meshes[2][0].arrays = XYZ;
    a.meshes[0][0].arrays = XYZ | UV;
    a.meshes[3].push_back({0, 0, 2});
    pack_plan b = textured_objects(5, 5);
    captured_run res =
        run_pack_production({{"pass_a", a}, {"pass_b", b}},
                            {pack_row("video_madpack,pass_a"), pack_row("video_madpack,pass_b")}, 4 * kHalfSecond);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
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
        loader_ini("barsong.ini", "70 210 190", "song"),
        // 1,700,000 integers more than the kind reads: 6.8 MB, more than
        // "vexil_tmp_arena" holds, configured in "vexil_arena" by the load.
        loader_ini("barmany.ini", "70 210 190", "icon", many),
        pack_payload("scene", pack_plan()),
    };
    const std::string late = "abs,prev,80000,0,abs,prev,81000,";
    const std::string stars = late + "overlay_starfield,-1,0,";
    const struct {
        const char* why;
        std::string row;      // on line 5, due at 80 s
        std::string message;  // empty: the production loads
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
        // One name, two kinds: both rows are named, the one due first (then the
        // first in the file) first, though nothing has been loaded yet.
        {"the music named as a palette", late + "overlay_clut_set,song",
         "\"song\" is used as music (kind 8) and as palette (kind 3): a name names one resource\nmusic_start: music "
         "\"song\" (sequence line 2)\noverlay_clut_set: palette \"song\" (sequence line 5)\n"},
        {"a palette named as a light image",
         late + "overlay_clut_set,pal\n" + stars.substr(0, stars.size() - 2) + "pal,64,pal,0.0,0.0,0,7,0,0",
         "\"pal\" is used as palette (kind 3) and as image (kind 5): a name names one resource\noverlay_clut_set: "
         "palette \"pal\" (sequence line 5)\noverlay_starfield: image \"pal\" (sequence line 6)\n"},
        {"a palette named as a light image by a row due before it",
         late + "overlay_clut_set,pal\nabs,prev,2000,0,abs,prev,3000,overlay_starfield,-1,pal,64,pal,0.0,0.0,0,7,0,0",
         "\"pal\" is used as image (kind 5) and as palette (kind 3): a name names one resource\noverlay_starfield: "
         "image \"pal\" (sequence line 6)\noverlay_clut_set: palette \"pal\" (sequence line 5)\n"},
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
            "sequence.csv", header +
                                "abs,prev,0,0,abs,prev,1000,music_start,song\nabs,prev,0,0,abs,prev,1000,load_async,"
                                "later\nlater:\n" +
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

// ---- arenas ---------------------------------------------------------------------------

// The most a frame of a datapack scene pushes from "demo_arena", written from
// what a frame holds at once: a world matrix per node, the node stack of each
// hierarchy walk (one per animation), the pipeline record, each push padded to
// its alignment at the worst.
uint64_t frame_reference(uint64_t nodes, uint64_t walks)
{
    return nodes * sizeof(mat4x4) + (alignof(mat4x4) - 1) + walks * (nodes * sizeof(int) + (alignof(int) - 1)) +
           sizeof(n3d_pipeline) + (alignof(n3d_pipeline) - 1);
}

// The default datapack grown to n nodes by nodes without a mesh.
pack_plan pack_of_nodes(uint64_t n)
{
    pack_plan p;
    while (p.nodes.size() < n)
        p.nodes.push_back({"x", -1});
    return p;
}

// "demo_arena" filled up to leave a datapack frame exactly its room: the
// frame plays; a byte less, and it is refused when its row loads (at 0.5 s,
// the rows start at 1 s), with the arena's own line and the row. A starfield
// whose pools would take part of that room is refused too, whichever of the
// two rows loads first: the starfield after the datapack, or before it (then
// it is prepared at its load and its pools are in the arena's level).
TEST(RegressHostileNames, DemoArenaRoomIsCountedWhenTheRowsLoad)
{
    const uint64_t nodes = 3000;
    const uint64_t one = frame_reference(nodes, 1), two = frame_reference(nodes, 2);
    uint8_t pal_colours[4 * 8] = {};
    const palette pal{100, 8, pal_colours};
    const std::vector<vexil_fixture_payload> extra = {
        {"pal", VEXIL_RSRC_KIND_PALETTE, asset([&](uint8_t* b) { return palette_io_store(b, &pal, IO_ENDIAN_NATIVE); }),
         0}};
    const std::string starfield = "abs,prev,1000,500,abs,prev,2000,overlay_starfield,-1,0,64,pal,0.0,0.0,0,7,0,0";
    const std::string animations2 = "abs,prev,1000,500,abs,prev,2000,video_madpack,edge,0,1,move,cam,sky,head,move";
    const std::string refused = "video_madpack: a frame of datapack \"edge\" of 3000 nodes (sequence line ";
    const struct {
        const char* why;
        uint64_t left;
        std::vector<std::string> rows;
        std::string message;  // empty: plays its frames
    } rows[] = {
        {"one animation, the frame's room", one, {pack_row("video_madpack,edge")}, ""},
        {"one animation, a byte less", one - 1, {pack_row("video_madpack,edge")}, refused + "2)\n"},
        {"two animations, the frame's room", two, {animations2}, ""},
        {"two animations, a byte less", two - 1, {animations2}, refused + "2)\n"},
        {"a starfield loaded after a datapack that fills the room",
         one,
         {pack_row("video_madpack,edge"), starfield},
         "overlay_starfield: starfield of 64 stars (sequence line 3)\n"},
        {"a datapack loaded after a starfield", one, {starfield, pack_row("video_madpack,edge")}, refused + "3)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        captured_run res = run_pack_production({{"edge", pack_of_nodes(nodes)}}, r.rows,
                                               r.message.empty() ? 4 * kHalfSecond : kHalfSecond, extra, r.left);
        EXPECT_TRUE(res.exited);
        if (r.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.out << res.err;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out << res.err;
        EXPECT_TRUE(ends_with(res.err, r.message)) << res.err;
        const size_t at = res.err.find("arena: demo_arena is out of mem, capacity is 41943040 but needed ");
        EXPECT_NE(at, std::string::npos) << res.err;
        EXPECT_LT(at, res.err.size() - r.message.size()) << res.err;
    }
}

// Starfield pools and stroke coverage buffers are kept in "demo_arena" from
// their preparation on, a minute into the show here; the rows are loaded by a
// load_sync at 0, and the first row whose preparation would not fit in what is
// left, beside those loaded before it, is refused there. The arena is first
// filled to leave about 1.8 MB: three starfields of 16,384 stars (about 560 kB
// each) or four strokes of a 1024 x 1024 image (384 kB each) fit.
TEST(RegressHostileNames, StarfieldsAndStrokesThatWouldNotFitAreRefusedWhenTheyLoad)
{
    uint8_t pal_colours[4 * 8] = {};
    const palette pal{100, 8, pal_colours};
    const std::vector<vexil_fixture_payload> payloads = {
        {"pal", VEXIL_RSRC_KIND_PALETTE, asset([&](uint8_t* b) { return palette_io_store(b, &pal, IO_ENDIAN_NATIVE); }),
         0},
        image("big", 1024, 1024, 3, 0, 10, 10),
    };
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    const std::string starfield = "abs,prev,60000,0,abs,prev,61000,overlay_starfield,-1,0,16384,pal,0.0,0.0,0,7,0,0\n";
    const std::string stroke = "abs,prev,60000,0,abs,prev,61000,overlay_stroke,0,big,1.0,1.0,7,0,0,0\n";
    auto times = [](const std::string& row, int n) {
        std::string r;
        for (int i = 0; i < n; i++)
            r += row;
        return r;
    };
    const struct {
        const char* why;
        std::string rows;
        std::string message;  // empty: every row loads
    } rows[] = {
        {"three starfields", times(starfield, 3), ""},
        {"five starfields", times(starfield, 5), "overlay_starfield: starfield of 16384 stars (sequence line 6)\n"},
        {"four strokes", times(stroke, 4), ""},
        {"six strokes", times(stroke, 6), "overlay_stroke: stroke of image \"big\" of 1024 x 1024 (sequence line 7)\n"},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<vexil_fixture_payload> pak0 = payloads;
        pak0.push_back(vexil_fixture_text("sequence.csv", header + "abs,prev,0,0,abs,prev,100,load_sync,later\n" +
                                                              r.rows +
                                                              "later:\nabs,prev,0,0,abs,prev,100,overlay_clear,0\n"));
        vexil_fixture_write_production(dir, {pak0});
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            memarena* demo = &h.ds->arena;
            memarena_push(demo, demo->size - demo->sp - 1800000);
            printf("clock %d\n", (int)vexil_audio_position.load());
            vexil_fixture_update(&h, 0);
            printf("loaded\n");
            // Then their preparations, a minute in: what was counted fits.
            vexil_audio_position.store(60 * 22050);
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
            for (int i = 1; i < h.ds->vexil.scenes_count - 1; i++)
                printf("%d", h.ds->vexil.scenes[i].completed_prepare);
            printf(" prepared\n");
        });
        EXPECT_TRUE(res.exited);
        if (r.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.err;
            const std::string all(std::count(r.rows.begin(), r.rows.end(), '\n'), '1');
            EXPECT_NE(res.out.find("clock 0\nloaded\n" + all + " prepared\n"), std::string::npos) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_NE(res.out.find("clock 0\n"), std::string::npos) << res.out;
        EXPECT_EQ(res.out.find("loaded"), std::string::npos) << res.out;
        EXPECT_TRUE(ends_with(res.err, r.message)) << res.err;
        EXPECT_NE(res.err.find("arena: demo_arena is out of mem, capacity is 41943040 but needed "), std::string::npos)
            << res.err;
    }
    vexil_fixture_remove_production(dir);
}

// ---- frames counted while their row can run ------------------------------------------
// A datapack row's frame is scratch that its running calls push and rewind; a
// starfield's pools stay from its preparation on. A frame meets only the pools
// prepared before it: those of rows prepared after a datapack row has ended
// never meet its frames, and the greetings draw their datapack only in their
// first running call, then their small grid. A seek back into a datapack
// row's window brings its frames back only while the row still draws: once its
// cleanup has run it draws nothing again (the walk resets no flag). One that
// still draws meets every pool prepared since, and is refused at the seek when
// that does not fit.

constexpr uint64_t kNodes = 14000;

// What a starfield of 16,384 stars in 8 brightness levels keeps, without its
// record and pads: 8 draw-star slots of two 16-bit coordinates per star, and a
// bucket node (a count and two pointers) per 8 stars beyond the first 8.
constexpr uint64_t kStarfield = 16384ull * 8 * 4 + (8 + (16384 - 8) / 8) * (8 + 2 * sizeof(void*));

// A row of the table below: its window in ms, its preparation ms before it.
std::string timed(int start_ms, int prepare_ms, int end_ms, const std::string& kind_and_args)
{
    return "abs,prev," + std::to_string(start_ms) + "," + std::to_string(prepare_ms) + ",abs,prev," +
           std::to_string(end_ms) + "," + kind_and_args + "\n";
}

// The datapack "big" of kNodes nodes, the palette "pal" and the greetings'
// font and text, with the rows, played as the clock moves through legs: each
// from its first clock to its last a frame (735) at a time, a loop pass then a
// vertical blank, the clock put straight on the next leg's first (a seek back
// when it is lower). "demo_arena" is first filled to leave room bytes. Standard
// output says "<n> s" as the clock reaches each whole second of a leg, "seek
// to <ms> ms" before a seek and "on from the seek" once a frame has been played
// there, and "played" at the end when every row has had a running call.
captured_run run_clock_legs(const std::string& rows, const std::vector<std::pair<int, int>>& legs, uint64_t room)
{
    const std::string dir = capture_temp_dir();
    uint8_t pal_colours[4 * 8] = {};
    const palette pal{100, 8, pal_colours};
    std::vector<vexil_fixture_payload> pak0 = pack_textures();
    pak0.push_back(pack_payload("big", pack_of_nodes(kNodes)));
    pak0.push_back({"pal", VEXIL_RSRC_KIND_PALETTE,
                    asset([&](uint8_t* b) { return palette_io_store(b, &pal, IO_ENDIAN_NATIVE); }), 0});
    pak0.push_back(vexil_fixture_greetings_font());
    pak0.push_back(vexil_fixture_text("greetings.ini", "abc\ndef\n"));
    pak0.push_back(vexil_fixture_text(
        "sequence.csv",
        "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n" + rows));
    vexil_fixture_write_production(dir, {pak0});
    captured_run res = capture_run([&] {
        vexil_fixture_host h;
        vexil_fixture_start(&h, dir);
        memarena* demo = &h.ds->arena;
        memarena_push(demo, demo->size - demo->sp - room);
        for (size_t leg = 0; leg < legs.size(); leg++) {
            const bool back = leg > 0 && legs[leg].first < legs[leg - 1].second;
            if (leg > 0)
                printf("seek to %d ms\n", legs[leg].first * 1000 / 22050);
            int second = leg > 0 ? legs[leg].first / 22050 : -1;
            for (int pos = legs[leg].first; pos <= legs[leg].second; pos += 735) {
                if (pos / 22050 > second) {
                    second = pos / 22050;
                    printf("%d s\n", second);
                }
                vexil_audio_position.store(pos);
                vexil_fixture_update(&h, 0);
                vexil_fixture_update(&h, 1);
                if (back && pos == legs[leg].first)
                    printf("on from the seek\n");
            }
        }
        const vexil* d = &h.ds->vexil;
        for (int i = 0; i < d->scenes_count; i++)
            if (d->scenes[i].call_count_running == 0)
                crash_exit(3);
        printf("played\n");
    });
    vexil_fixture_remove_production(dir);
    return res;
}

TEST(RegressHostileNames, DatapackFramesCountOnlyWhileTheirRowCanRun)
{
    const int s = 22050;
    const uint64_t frame = frame_reference(kNodes, 1);
    // The greetings' first frame: the datapack and the object coverage of a page.
    const uint64_t backdrop = frame + 320 * 240 / 8 + MEMARENA_PLANE_ALIGN;
    const std::string pack = "big,0,1,move,cam,sky,head,0";
    const std::string stars = "overlay_starfield,-1,0,16384,pal,0.0,0.0,0,7,0,0";
    const std::string load_sync = "abs,prev,0,0,abs,prev,0,load_sync,later\n";
    const std::string later = "later:\n" + timed(0, 0, 0, "overlay_clear,0");
    // A datapack from 1 to 5 s, then starfields from 10 and 14 s, each prepared 0.45 s ahead.
    const std::string datapack_then_stars = timed(1000, 500, 5000, "video_madpack," + pack) +
                                            timed(10000, 450, 14000, stars) + timed(14000, 450, 18000, stars);
    const std::string arena_line = "arena: demo_arena is out of mem, capacity is 41943040 but needed ";
    const std::string datapack_frame = "video_madpack: a frame of datapack \"big\" of 14000 nodes (sequence line ";
    const std::string greets_frame = "video_madpack_greets: a frame of datapack \"big\" of 14000 nodes (sequence line ";
    const std::string seek_back = " s this row runs again, beside what was prepared since\n";
    const struct {
        const char* why;
        std::string rows;
        std::vector<std::pair<int, int>> legs;
        uint64_t room;
        std::string message;  // empty: every row plays
        std::string last;     // the last line on standard output when refused
    } cases[] = {
        // The frame and one pool fit, or both pools: the datapack is over before they are prepared.
        {"a datapack, then two starfields", datapack_then_stars, {{0, 19 * s}}, frame + kStarfield * 3 / 2, "", ""},
        {"the same rows loaded at 0",
         load_sync + datapack_then_stars + later,
         {{0, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        {"a seek back into the datapack before the second starfield is prepared",
         datapack_then_stars,
         {{0, 12 * s}, {2 * s, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        {"a seek back between the starfields once both are prepared",
         datapack_then_stars,
         {{0, 16 * s}, {11 * s, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        // The datapack's cleanup has run: its running calls draw nothing again.
        {"a seek back into the datapack once both starfields are prepared",
         datapack_then_stars,
         {{0, 16 * s}, {2 * s, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        {"a seek back to before the datapack once both starfields are prepared",
         datapack_then_stars,
         {{0, 16 * s}, {s * 6 / 10, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        {"a seek back to 0 once both starfields are prepared",
         datapack_then_stars,
         {{0, 16 * s}, {0, 19 * s}},
         frame + kStarfield * 3 / 2,
         "",
         ""},
        // A seek back into a datapack that is still running counts its frames:
        // a starfield prepared at 5 s would meet them.
        {"a seek back inside a datapack still running, then a starfield prepared while it draws",
         timed(1000, 500, 10000, "video_madpack," + pack) + timed(6000, 1000, 9000, stars),
         {{0, 4 * s}, {2 * s, 12 * s}},
         frame + kStarfield / 2,
         datapack_frame + "2) is drawn until 10.00 s, after this row is prepared at 5.00 s\n" +
             "overlay_starfield: starfield of 16384 stars (sequence line 3)\n",
         "5 s"},
        // A seek forward over the datapack's window gives it its one late call
        // beside both starfields' preparations; straight back into its window,
        // before its cleanup, it draws again beside both pools: refused at the seek.
        {"a seek forward past the datapack, then straight back into it",
         datapack_then_stars,
         {{0, s / 2}, {15 * s, 15 * s}, {2 * s, 19 * s}},
         frame + kStarfield * 3 / 2,
         "after the seek back to 2.00" + seek_back + datapack_frame + "2)\n",
         "seek to 2000 ms"},
        // A starfield prepared at 5 s, while the datapack draws until 10 s.
        {"a starfield prepared while a datapack draws",
         timed(1000, 500, 10000, "video_madpack," + pack) + timed(6000, 1000, 9000, stars),
         {{0, 12 * s}},
         frame + kStarfield / 2,
         datapack_frame + "2) is drawn until 10.00 s, after this row is prepared at 5.00 s\n" +
             "overlay_starfield: starfield of 16384 stars (sequence line 3)\n",
         "5 s"},
        {"the same rows loaded at 0",
         load_sync + timed(1000, 500, 10000, "video_madpack," + pack) + timed(6000, 1000, 9000, stars) + later,
         {{0, 12 * s}},
         frame + kStarfield / 2,
         datapack_frame + "3) is drawn until 10.00 s, after this row is prepared at 5.00 s\n" +
             "overlay_starfield: starfield of 16384 stars (sequence line 4)\n",
         "0 s"},
        // The greetings draw their datapack at 1 s; the starfield is prepared at 8.5 s, beside their grid.
        {"greetings, a starfield prepared before their end",
         timed(1000, 500, 10000, "video_madpack_greets," + pack) + timed(9500, 1000, 12000, stars),
         {{0, 12 * s}},
         backdrop + kStarfield / 2,
         "",
         ""},
        {"the same rows loaded at 0",
         load_sync + timed(1000, 500, 10000, "video_madpack_greets," + pack) + timed(9500, 1000, 12000, stars) + later,
         {{0, 12 * s}},
         backdrop + kStarfield / 2,
         "",
         ""},
        {"greetings that start after a starfield is prepared",
         timed(1000, 0, 12000, stars) + timed(3000, 500, 10000, "video_madpack_greets," + pack),
         {{0, 12 * s}},
         backdrop + kStarfield / 2,
         greets_frame + "3)\n",
         "2 s"},
        // A barrier holds the greetings' first running call until 6 s, past the starfield's preparation at 4 s.
        {"greetings held by a barrier until a starfield is prepared",
         load_sync + timed(0, 0, 6000, "overlay_clear,0") + "barrier,prev_completed\n" + timed(4000, 0, 12000, stars) +
             timed(1000, 500, 10000, "video_madpack_greets," + pack) + later,
         {{0, 12 * s}},
         backdrop + kStarfield / 2,
         greets_frame + "6)\n",
         "0 s"},
        {"greetings held by a barrier, a starfield prepared after",
         load_sync + timed(0, 0, 6000, "overlay_clear,0") + "barrier,prev_completed\n" + timed(7000, 0, 12000, stars) +
             timed(1000, 500, 10000, "video_madpack_greets," + pack) + later,
         {{0, 12 * s}},
         backdrop + kStarfield / 2,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        captured_run res = run_clock_legs(c.rows, c.legs, c.room);
        EXPECT_TRUE(res.exited);
        if (c.message.empty()) {
            EXPECT_EQ(res.status, 0) << res.out << res.err;
            EXPECT_TRUE(ends_with(res.out, "played\n")) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1) << res.out << res.err;
        EXPECT_TRUE(ends_with(res.err, c.message)) << res.err;
        const size_t at = res.err.find(arena_line);
        EXPECT_NE(at, std::string::npos) << res.err;
        EXPECT_LT(at, res.err.size() - c.message.size()) << res.err;
        EXPECT_TRUE(ends_with("\n" + res.out, "\n" + c.last + "\n")) << res.out;
    }
}

// An arena that runs out while the production loads names what it was filled
// for: the arena's own line and crash stay as they are, and the lines before
// them on standard output say which pack file, sequence line or row (and the
// row that loaded it) the push was for. A sequence of blank lines sizes no rows
// for them and loads.
TEST(RegressHostileNames, ArenasThatRunOutNameWhatTheyWereFilledFor)
{
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    // The row after load_sync is loaded by it at 0, a minute before its time.
    const std::string load_sync = "abs,prev,0,0,abs,prev,100,load_sync,later\n";
    const std::string later = "later:\nabs,prev,0,0,abs,prev,100,overlay_clear,0\n";
    std::string many_rows = header;
    for (int i = 0; i < 100000; i++)
        many_rows += "abs,prev,0,0,abs,prev,1,video_clear,1,2,3\n";
    const struct {
        const char* why;
        std::vector<std::vector<vexil_fixture_payload>> paks;
        std::string notes;  // the lines before the arena's; empty: loads
        const char* arena;
    } rows[] = {
        {"a 7 M-character argument",
         {{vexil_fixture_text("sequence.csv", header + load_sync + "abs,prev,60000,0,abs,prev,61000,video_tunnel," +
                                                  std::string(7 << 20, 'a') + ",64,32\n" + later)}},
         "while checking video_tunnel (sequence line 3)\n",
         "vexil_tmp_arena"},
        {"a 16 M-character label",
         {{vexil_fixture_text("sequence.csv", header + "\n" + std::string(16 << 20, 'l') +
                                                  ":\nabs,prev,0,0,abs,prev,1,video_clear,1,2,3\n")}},
         "while reading sequence \"sequence.csv\", line 3\n",
         "vexil_arena"},
        {"100,000 rows",
         {{vexil_fixture_text("sequence.csv", many_rows)}},
         "while setting up the rows of sequence \"sequence.csv\"\n",
         "vexil_arena"},
        {"a 31 MiB pack",
         {{vexil_fixture_text("sequence.csv", header)}, {vexil_fixture_text("big", std::string(31 << 20, 'b'))}},
         "while reading pack file \"assets/vexil/le/pak1.vxf\"\n",
         "vexil_arena"},
        {"3,000,000 blank lines",
         {{vexil_fixture_text("sequence.csv",
                              header + std::string(3000000, '\n') + "abs,prev,0,0,abs,prev,1,video_clear,1,2,3\n")}},
         "",
         nullptr},
    };
    const std::string dir = capture_temp_dir();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        vexil_fixture_write_production(dir, r.paks);
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            vexil_fixture_start(&h, dir);
            printf("loaded, clock %d\n", (int)vexil_audio_position.load());
            vexil_fixture_update(&h, 0);
            const vexil* d = &h.ds->vexil;
            printf("%d rows, the last on line %d\n", d->sequence.rows_count,
                   d->sequence.rows_count ? d->sequence.rows[d->sequence.rows_count - 1].line : 0);
        });
        EXPECT_TRUE(res.exited);
        if (!r.arena) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_NE(res.out.find("1 rows, the last on line 3000002\n"), std::string::npos) << res.out;
            continue;
        }
        EXPECT_EQ(res.status, 1);
        const std::string line = r.notes + "arena: " + r.arena + " is out of mem, capacity is ";
        const size_t at = res.out.find(line);
        EXPECT_NE(at, std::string::npos) << res.out;
        // Nothing else between the notes and the arena's line, and nothing after it.
        EXPECT_EQ(res.out.find('\n', at + line.size()), res.out.size() - 1) << res.out;
        const std::string crash = crash_site("crash in  at src/memarena:104\narena is out of mem\n");
        EXPECT_TRUE(ends_with(crash_site(res.err), "\n" + crash) || crash_site(res.err) == crash) << res.err;
        // Refused while loading: the row at 60 s never came due.
        EXPECT_EQ(res.out.find("rows, the last on line"), std::string::npos) << res.out;
    }
    vexil_fixture_remove_production(dir);
}

}  // namespace
