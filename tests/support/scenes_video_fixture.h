// Test support for the video page's scene tests (tests/vexil/
// test_scenes_video.cpp and test_scenes_madpack.cpp): the small production every
// case plays (a tunnel map, bump-map textures and stencil, a background, an
// animated datapack with its camera, sky and head nodes and copies of it each
// damaged in one way, a greetings font and text, and textures each wrong for one
// check, written with the pack writer), where the datapack puts things in world
// space, and a handle on the production while it runs (the shown page and both
// pages' pixels, coverage, the scenes, a step of the clock). Header only; each
// production runs in a child process of its own, which exits 3 when a check
// failed there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/io.h"
#include "image/texel.h"
#include "n3d/mad.h"
#include "n3d/n3d_asset.h"
#include "support/capture.h"
#include "support/scene_production.h"
#include "support/vexil_fixture.h"
#include "support/video_texture.h"
#include "target/n3d_framebuffer.h"

constexpr int PW = 320, PH = 240;
constexpr int S = 22050;  // rows start at 1000 ms

inline vexil_fixture_payload texture_payload(const std::string& name, int format, int w_log2, int h_log2,
                                             const std::function<uint32_t(int, int)>& f)
{
    video_texture vt(format, w_log2, h_log2, f);
    vt.palette.assign(256, 0);
    for (int i = 0; i < 256; i++)
        vt.palette[i] = (uint16_t)(0x8000u | (i & 31) << 10 | ((i >> 3) & 31) << 5 | 12);
    return {name, VEXIL_RSRC_KIND_TEXTURE,
            record([&](uint8_t* b) { return n3d_io_texture_store(b, &vt.t, IO_ENDIAN_NATIVE); }), 0};
}

// A swizzled texture of one texel value everywhere (the rasterizers' layout; with
// one value the order of the texels does not matter).
inline vexil_fixture_payload uniform_swizzled_payload(const std::string& name, int format, int log2, uint32_t value)
{
    video_texture vt(format, log2, log2, [&](int, int) { return value; });
    for (int i = 0; i < 256; i++)
        vt.palette[i] = (uint16_t)(0x8000u | (i & 31) << 10 | ((i >> 3) & 31) << 5 | 12);
    int bpp = format == 2 ? 2 : 1;
    vt.texels.resize(n3d_mipmap_size(format, 1, log2, log2));
    for (size_t i = 0; i < vt.texels.size(); i += (size_t)bpp)
        memcpy(&vt.texels[i], &value, (size_t)bpp);
    vt.mips[0] = vt.texels.data();
    vt.t.not_swizzled = 0;
    return {name, VEXIL_RSRC_KIND_TEXTURE,
            record([&](uint8_t* b) { return n3d_io_texture_store(b, &vt.t, IO_ENDIAN_NATIVE); }), 0};
}

// ---- the datapack ----------------------------------------------------------------

// A square of half size h in the z = 0 plane of its node, facing +z.
struct square {
    std::vector<float> xyz, uv, n, t, b;
    explicit square(float h)
    {
        const float c[6][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, -h}, {h, h}, {-h, h}};
        for (auto& p : c) {
            xyz.insert(xyz.end(), {p[0], p[1], 0.0f});
            uv.insert(uv.end(), {p[0] > 0 ? 0.99f : 0.01f, p[1] > 0 ? 0.99f : 0.01f});
            n.insert(n.end(), {0, 0, 1});
            t.insert(t.end(), {1, 0, 0});
            b.insert(b.end(), {0, 1, 0});
        }
    }
    n3d_vertices vertices()
    {
        n3d_vertices v{};
        v.count = 6;
        v.xyz = xyz.data(), v.uv = uv.data(), v.n_xyz = n.data(), v.t_xyz = t.data(), v.b_xyz = b.data();
        return v;
    }
};

// Where things stand in world space (the animations keep them there).
constexpr float OBJ_Z = -3.0f, OBJ_HALF = 1.0f;
constexpr float HEAD_X = 1.6f, HEAD_HALF = 0.2f;
constexpr float CAM_Z = 2.0f, CAM_YFOV = 0.9f, CAM_ZNEAR = 0.5f;
constexpr uint16_t SKY_COLOR = 0x801F;

struct pack_source {
    square obj{OBJ_HALF}, head{HEAD_HALF}, sky;
    mad_node nodes[5]{};
    mad_mesh meshes[3]{};
    mad_primitive prims[3]{};
    mad_image images[2]{};
    mad_material materials[2]{};
    mad_camera cam{};
    float times[2] = {0, 10};
    float obj_at[6] = {0, 0, OBJ_Z, 0, 0, OBJ_Z};
    float head_at[6] = {HEAD_X, 0, OBJ_Z, HEAD_X, 0, OBJ_Z};
    mad_sampler samplers[2]{};
    mad_channel channels[2]{};
    mad_animation anims[2]{};
    char names[9][8] = {"obj", "cam", "sky", "head", "spare", "objtex", "skytex", "move", "nod"};
    mad_datapack dp{};
    // The sky square's half size 300 fills the view; a small one leaves the
    // page's pixels around it as they were.
    explicit pack_source(float sky_half = 300.0f) : sky(sky_half)
    {
        prims[0].vertices = obj.vertices();
        prims[1].vertices = head.vertices();
        prims[2].vertices = sky.vertices();
        images[0].name = names[5];
        images[1].name = names[6];
        materials[0].base_color_image = &images[0];
        materials[1].base_color_image = &images[1];
        prims[0].material = prims[1].material = &materials[0];
        prims[2].material = &materials[1];
        for (int i = 0; i < 3; i++)
            meshes[i] = mad_mesh{1, &prims[i]};
        for (int i = 0; i < 5; i++) {
            nodes[i].name = names[i];
            vec3_set(nodes[i].scale, 1, 1, 1);
            vec4_set(nodes[i].rotation, 0, 0, 0, 1);
        }
        nodes[0].mesh = &meshes[0];
        nodes[1].camera = &cam;
        vec3_set(nodes[1].translation, 0, 0, CAM_Z);
        nodes[2].mesh = &meshes[2];
        vec3_set(nodes[2].translation, 0, 0, -20.0f);  // 60 units across once scaled by 0.2
        nodes[3].mesh = &meshes[1];
        cam.znear = CAM_ZNEAR, cam.zfar = 100, cam.yfov = CAM_YFOV, cam.aspect_ratio = 4.0f / 3.0f;
        samplers[0] = mad_sampler{MAD_INTERPOLATION_LINEAR, 2, 6, times, obj_at};
        samplers[1] = mad_sampler{MAD_INTERPOLATION_LINEAR, 2, 6, times, head_at};
        channels[0] = mad_channel{&nodes[0], &samplers[0], MAD_ATTRIBUTE_TRANSLATION};
        channels[1] = mad_channel{&nodes[3], &samplers[1], MAD_ATTRIBUTE_TRANSLATION};
        anims[0] = mad_animation{names[7], 1, &samplers[0], 1, &channels[0]};
        anims[1] = mad_animation{names[8], 1, &samplers[1], 1, &channels[1]};
        dp.nodes_count = 5, dp.nodes = nodes;
        dp.meshes_count = 3, dp.meshes = meshes;
        dp.cameras_count = 1, dp.cameras = &cam;
        dp.animations_count = 2, dp.animations = anims;
        dp.images_count = 2, dp.images = images;
        dp.materials_count = 2, dp.materials = materials;
    }
};

inline vexil_fixture_payload madpack_payload(const char* name = "pack", float sky_half = 300.0f,
                                             const std::function<void(pack_source&)>& damage = nullptr)
{
    pack_source src(sky_half);
    if (damage)
        damage(src);
    return {name, VEXIL_RSRC_KIND_MADPACK,
            record([&](uint8_t* b) { return mad_datapack_store(b, &src.dp, IO_ENDIAN_NATIVE); }), 0};
}

// Datapacks each damaged in one way, for the checks made when a row's scene is loaded.
inline std::vector<vexil_fixture_payload> damaged_madpack_payloads()
{
    const float nan = std::nanf("");
    return {
        madpack_payload("nearnan", 300.0f, [&](pack_source& p) { p.cam.znear = nan; }),
        madpack_payload("nearsmall", 300.0f, [](pack_source& p) { p.cam.znear = 0.2f; }),
        madpack_payload("fovnan", 300.0f, [&](pack_source& p) { p.cam.yfov = nan; }),
        madpack_payload("movednan", 300.0f, [&](pack_source& p) { p.nodes[1].translation[1] = nan; }),
        // The first animation moves the camera to a position that is not a number.
        madpack_payload("animnan", 300.0f,
                        [&](pack_source& p) {
                            p.channels[0].node = &p.nodes[1];
                            p.obj_at[4] = nan;
                        }),
        madpack_payload("noimage", 300.0f, [](pack_source& p) { p.prims[0].material = nullptr; }),
        // The object's texture in plain rows, which no rasterizer reads.
        madpack_payload("flatpack", 300.0f, [](pack_source& p) { memcpy(p.names[5], "flattex", 8); }),
    };
}

inline std::vector<vexil_fixture_payload> common_payloads(const std::string& greetings)
{
    return {
        texture_payload("tun", 2, 8, 8, [](int x, int y) { return (uint32_t)(y << 8 | x); }),
        texture_payload("col", 1, 9, 8, [](int x, int y) { return (uint32_t)((x * 7 + y * 13) & 255); }),
        texture_payload("bmp", 4, 9, 8, [](int x, int y) { return (uint32_t)((x + y) & 255) | 0x20100000u; }),
        texture_payload("bg", 2, 9, 8, [](int x, int y) { return (uint32_t)(0x8000u | ((x + 3 * y) & 0x7fff)); }),
        texture_payload("small", 2, 8, 8, [](int, int) { return 0x8000u; }),
        uniform_swizzled_payload("objtex.tmap", 1, 5, 42),
        uniform_swizzled_payload("skytex.tmap", 2, 5, SKY_COLOR),
        vexil_fixture_text("b.ini", "textures = [ col bmp ]\n"),
        stencil_payload("st", 320, 256, [](int x, int y) { return x >= 10 && x < 300 && y >= 5 && y < 250; }),
        madpack_payload(),
        madpack_payload("smallsky", 30.0f),
        vexil_fixture_greetings_font(),
        vexil_fixture_text("greetings.ini", greetings),
        // Textures each wrong for one check.
        uniform_swizzled_payload("tunsw", 2, 8, 0x8000u),
        texture_payload("tun8", 1, 8, 8, [](int x, int y) { return (uint32_t)((x ^ y) & 255); }),
        texture_payload("col256", 1, 8, 8, [](int x, int y) { return (uint32_t)((x + y) & 255); }),
        texture_payload("bmp256", 4, 8, 8, [](int x, int y) { return (uint32_t)((x + y) & 255) | 0x20100000u; }),
        uniform_swizzled_payload("idx3sw", 3, 6, 7),
        texture_payload("flattex.tmap", 1, 5, 5, [](int, int) { return 42u; }),
    };
}

inline std::string row(int start_ms, int end_ms, const std::string& func_and_args)
{
    return "abs,prev," + std::to_string(start_ms) + ",0,abs,prev," + std::to_string(end_ms) + "," + func_and_args;
}

struct prod {
    vexil_fixture_host h;
    vexil* d() { return &h.ds->vexil; }
    n3d_frame_context* fc() { return h.ds->video; }
    uint16_t px(int x, int y) const
    {
        const n3d_framebuffer* fb = h.ds->video->fb;
        return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(fb->b) + (size_t)y * fb->row_bytes)[x];
    }
    uint16_t& page_px(int page, int x, int y)
    {
        n3d_framebuffer* fb = h.ds->videos[page].fb;
        return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(fb->b) + (size_t)y * fb->row_bytes)[x];
    }
    static int bit(const n3d_coveragebuffer* cb, int x, int y)
    {
        return (cb->u32[(size_t)(y * cb->w + x) / 32] >> (31 - (x & 31))) & 1;
    }
    int cov(int x, int y) { return bit(h.ds->video->cb, x, y); }
    vexil_scene* scene(int i) { return &d()->scenes[i]; }
    void at(int pos, int kinds = 1)
    {
        vexil_audio_position.store(pos);
        if (kinds & 1)
            vexil_fixture_update(&h, 0);
        if (kinds & 2)
            vexil_fixture_update(&h, 1);
    }
};

inline captured_run run_production(const std::vector<std::string>& rows, const std::function<void(prod&)>& body,
                                   const std::string& greetings = "alpha\n\nbeta\ngamma\ntail")
{
    return run_scene_production<prod>(
        [&] {
            std::vector<vexil_fixture_payload> pak0 = common_payloads(greetings);
            for (auto& p : damaged_madpack_payloads())
                pak0.push_back(p);
            return pak0;
        },
        rows, body);
}

inline void expect_clean(const captured_run& r)
{
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}
