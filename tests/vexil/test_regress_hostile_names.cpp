// Hostile production data whose refusals named neither the file nor the row:
// damaged pack directories, damaged palette records, asset files with a marker
// of neither byte order, scene rows whose resources or values the drawing would
// refuse during the show, and sequences with nothing to play, no music or
// nothing that ends them. One row each: the stream the message goes to, the exit
// status, the message itself and the name beside it (the textures of the video
// scenes and the camera values are checked where those scenes are tested).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/io.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "image/texel.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/test_arena.h"
#include "support/vexil_fixture.h"
#include "vexil/fontbitmap.h"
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
    std::vector<uint8_t> b(1 << 16);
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
vexil_fixture_payload loader_ini(const std::string& name, const std::string& colour, const std::string& icon)
{
    return vexil_fixture_text(name, "floats = [ 10 ]\npalettes = [ pal ]\nimages = [ " + icon + " ]\nintegers = [ " +
                                        colour + " 100 200 200 10 ]\n");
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
         "stars brightness levels 0..256 lie outside the colour indices 0..255\noverlay_starfield: palette \"pal\" "
         "(sequence line 3)\n"},
        {"a starfield light image stored swizzled", "overlay_starfield,-1,swlight,64,pal,0.0,0.0,0,7,0,0",
         "light image must not be swizzled: the starfield reads its texels as plain rows\noverlay_starfield: image "
         "\"swlight\" (sequence line 3)\n"},
        {"palette animation rows of 62 bytes", "overlay_palette_animation,0,panim62,0,10",
         "fc row bytes and src row bytes must be multiple of 4 bytes, is: 640 62 respectively\n"
         "overlay_palette_animation: palette animation \"panim62\" (sequence line 3)\n"},
        {"a run-length image wider than the overlay", "overlay_rle_image,wide,0,0,0,0,0,0",
         "crop not implemented.. image width + dst_x0 > fb width! (700+0 vs 640)\noverlay_rle_image: rle image "
         "\"wide\" (sequence line 3)\n"},
        // Drawn at its end for a row of no length: both ends are checked.
        {"a run-length image moving past the bottom edge", "overlay_rle_image,two,0,0,0,0,0,479",
         "crop not implemented.. image height + dst_y0 > fb height! (2+479 vs 480)\noverlay_rle_image: rle image "
         "\"two\" (sequence line 3)\n"},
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

}  // namespace
