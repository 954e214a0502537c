// Arenas that run out, refused where the room is counted instead of during the
// show: a datapack frame's room in "demo_arena" beside the starfields' pools
// and the strokes' coverage buffers, counted when their rows load and only
// while a datapack row can still draw (seeks back and forth included), and
// packs, sequences and rows that fill an arena while loading, named beside its
// message; frames registered without the predicate that says when they come.
// One row each: the stream the message goes to, the exit status, the message
// itself and the name beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/crash.h"
#include "core/memarena.h"
#include "image/palette.h"
#include "n3d/n3d_pipeline.h"
#include "support/capture.h"
#include "support/crash_site.h"
#include "support/regress_hostile_fixture.h"
#include "support/test_arena.h"
#include "support/vexil_fixture.h"
#include "vexil/vexil.h"
#include "vexil/vexil_frame_room.h"

namespace {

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
// row that loaded it), or what made after the rows, the push was for. A
// sequence of blank lines sizes no rows for them and loads.
TEST(RegressHostileNames, ArenasThatRunOutNameWhatTheyWereFilledFor)
{
    const std::string header = "start_op,start_op_v,start_ms,start_prep_rel_ms,end_op,end_op_v,end_ms,func_name,args\n";
    // The row after load_sync is loaded by it at 0, a minute before its time.
    const std::string load_sync = "abs,prev,0,0,abs,prev,100,load_sync,later\n";
    const std::string later = "later:\nabs,prev,0,0,abs,prev,100,overlay_clear,0\n";
    auto rows_of = [&](int n) {
        std::string text = header;
        for (int i = 0; i < n; i++)
            text += "abs,prev,0,0,abs,prev,1,video_clear,1,2,3\n";
        return text;
    };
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
         {{vexil_fixture_text("sequence.csv", rows_of(100000))}},
         "while setting up the rows of sequence \"sequence.csv\"\n",
         "vexil_arena"},
        // The rows and their scenes fit; the tunnel's map of 640x480 pixels,
        // pushed in the next loading step, does not.
        {"43,800 rows",
         {{vexil_fixture_text("sequence.csv", rows_of(43800))}},
         "while making the tunnel's map beside the rows of sequence \"sequence.csv\"\n",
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

namespace {

// Frames are counted only while the row's predicate says its running call
// pushes: a kind that registers frames without one would have them counted
// never. Refused when the row is configured, by its load or by the check,
// naming the row.
TEST(RegressHostileNames, FramesRegisteredWithoutTheirPredicateAreRefused)
{
    for (int checking : {0, 1}) {
        SCOPED_TRACE(checking);
        captured_run res = capture_run([&] {
            qf_test_arena<1u << 16> tmp;
            vexil d = {};
            char name[] = "video_madpack";
            vexil_sequence_row row = {};
            row.func_name = name;
            row.line = 7;
            vexil_scene scene = {};
            vexil_scene_parse_context ctx = {&d, &row, &tmp.arena, &tmp.arena, checking, nullptr};
            vexil_frame_room_for_frame(&ctx, &scene, 64, 64, nullptr, "a frame of datapack \"x\"");
            printf("registered\n");
        });
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out.find("registered"), std::string::npos) << res.out;
        EXPECT_TRUE(ends_with(res.err, "frames registered without the predicate of the running calls that push\n"
                                       "video_madpack: a frame of datapack \"x\" (sequence line 7)\n"))
            << res.err;
    }
}

}  // namespace
