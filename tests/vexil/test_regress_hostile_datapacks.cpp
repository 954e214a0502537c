// Hostile datapacks whose refusals named neither the datapack nor the row: what
// a datapack scene's frame would refuse about a minute into the show (a draw
// path without the arrays it reads, more object textures than the shade-table
// cache holds, more primitives or commands than the pipeline takes, more nodes
// than "demo_arena" holds, names the datapack does not hold, camera values the
// projection refuses) is refused when the row's scene is loaded, with the
// frame's own message, then the datapack (and the node and mesh) and the
// sequence line. The rows prepare from 0.5 s and start at 1 s; the clock only
// reaches 0.5 s, so nothing is drawn and a refusal left to the drawing does
// not come. What the checks let pass is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/capture.h"
#include "support/regress_hostile_fixture.h"

namespace {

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

}  // namespace
