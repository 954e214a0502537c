// Test support for the hostile-data regression tests (tests/vexil/
// test_regress_hostile_*.cpp): the records their productions hold (integers in
// the native order, asset payloads, one-level textures and images), datapacks
// written from lists of indices with the swizzled textures they name, and a run
// of such a production from 0.5 s with the clock moved a frame at a time.
// Header only; a run comes back as the captured_run of its child process, and
// a writer that fails fails the calling test through gtest assertions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/crash.h"
#include "core/io.h"
#include "image/texel.h"
#include "n3d/mad.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/vexil_fixture.h"
#include "support/video_texture.h"
#include "vexil/vexil.h"

inline std::string u32(uint32_t v)
{
    uint8_t b[4];
    io_store32(b, v, IO_ENDIAN_NATIVE);
    return std::string(reinterpret_cast<char*>(b), 4);
}

inline std::string u16(uint16_t v)
{
    uint8_t b[2];
    io_store16(b, v, IO_ENDIAN_NATIVE);
    return std::string(reinterpret_cast<char*>(b), 2);
}

inline bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- asset records -------------------------------------------------------------------

// An asset payload: the marker, then the record a store function writes.
inline std::string asset(const std::function<uint8_t*(uint8_t*)>& store)
{
    std::vector<uint8_t> b(1 << 16);
    const uint8_t* end = store(b.data());
    return vexil_fixture_asset(std::string(reinterpret_cast<const char*>(b.data()), (size_t)(end - b.data())));
}

// A texture of one level of 1-texels in format 1, 2 or 3, swizzled or stored as rows.
inline std::string texture_record(int format, int swizzled, int w_log2, int h_log2)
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

inline vexil_fixture_payload image(const std::string& name, int w, int h, int format, int swizzled, int w_log2,
                                   int h_log2)
{
    return {name, VEXIL_RSRC_KIND_IMAGE,
            vexil_fixture_asset(u32(w) + u32(h) + texture_record(format, swizzled, w_log2, h_log2)), 0};
}

// ---- datapacks --------------------------------------------------------------------------
// Their rows (pack_row) prepare from 0.5 s and start at 1 s; a run starts at 0.5 s.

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

inline vexil_fixture_payload pack_payload(const std::string& name, const pack_plan& plan)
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
inline vexil_fixture_payload swizzled_texture(const std::string& name, int format, uint32_t value)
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

inline std::vector<vexil_fixture_payload> pack_textures()
{
    std::vector<vexil_fixture_payload> t = {swizzled_texture("objtex", 1, 42), swizzled_texture("skytex", 2, 0x801F)};
    for (int i = 0; i < 11; i++)
        t.push_back(swizzled_texture("t" + std::to_string(i), 1, (uint32_t)(10 + i)));
    return t;
}

inline std::string pack_row(const std::string& kind_and_pack, const std::string& camera = "cam")
{
    return "abs,prev,1000,500,abs,prev,2000," + kind_and_pack + ",0,1,move," + camera + ",sky,head,0";
}

// The production of the textures, the datapacks and the rows, run from 0.5 s
// until the clock reaches until, a frame at a time; a run that reaches the
// rows' start must have drawn every row (else exit status 3). With
// demo_arena_left, "demo_arena" is first filled up to leave that many bytes.
inline captured_run run_pack_production(const std::vector<std::pair<std::string, pack_plan>>& packs,
                                        const std::vector<std::string>& rows, int until,
                                        const std::vector<vexil_fixture_payload>& extra = {},
                                        uint64_t demo_arena_left = 0)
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
