// The datapack scene kinds: the animated datapack drawn through the draw-command
// pipeline with its sky, light and free camera, and the datapack as a still
// backdrop behind two lanes of scrolling greetings shown through a dot grid, with
// their load-time checks and the runtime's shade-table cache. Called through the
// bindings table on the main thread; arrays from the parse context's arena,
// per-call scratch from the demo arena under a marker. Refusals stop through the
// crash path or, where the object pass meets them, with their message on standard
// output and exit status 1.
#include "vexil/vexil_scenes_video.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/linmath.h"
#include "core/memarena.h"
#include "core/saturate.h"
#include "host/valkyrie_context.h"
#include "image/n2d.h"
#include "image/n3d_convert.h"
#include "image/n3d_phong.h"
#include "image/texel.h"
#include "n3d/mad.h"
#include "n3d/mad_animate.h"
#include "n3d/n3d.h"
#include "n3d/n3d_pipeline.h"
#include "raster/n3d_raster.h"
#include "target/n3d_framebuffer.h"
#include "vexil/fontbitmap.h"
#include "vexil/vexil.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_frame_room.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_scene_load.h"
#include "vexil/vexil_scenes_overlay.h"

// The free camera's projection: a vertical field of view of 45 degrees, and
// the near plane.
#define VIDEO_FREE_CAMERA_FOV_Y ((float)(LINMATH_PI / 4))
#define VIDEO_FREE_CAMERA_NEAR 0.5f
#define VIDEO_SKY_SCALE 0.2f
// Object pass: phong, index8 texture, ARGB1555 target, depth read and write, coverage write.
#define VIDEO_OBJECT_RASTERIZER_FLAGS 190
#define VIDEO_OBJECT_DRAW_MODE 1220
// Sky pass: ARGB1555 texture and target, drawn only where coverage is clear.
#define VIDEO_SKY_RASTERIZER_FLAGS 81
#define VIDEO_SKY_DRAW_MODE 192
// The greetings grid and where its dots land on the page.
#define GREETS_GRID_W 124
#define GREETS_GRID_H 54
#define GREETS_PAGE_X0 99
#define GREETS_PAGE_X1 223  // the last dot pair starts at 221
#define GREETS_PAGE_Y0 47
#define GREETS_PAGE_Y1 154  // the last odd row is 153

static_assert((VIDEO_OBJECT_RASTERIZER_FLAGS) ==
                  (N3D_RASTERIZER_PHONG | N3D_RASTERIZER_T0_I8ARGB1555 | N3D_RASTERIZER_ARGB1555 |
                   N3D_RASTERIZER_ZBUFFER_WRITE | N3D_RASTERIZER_ZBUFFER_READ | N3D_RASTERIZER_COVERAGE_WRITE),
              "object pass flags");
static_assert((VIDEO_SKY_RASTERIZER_FLAGS) ==
                  (N3D_RASTERIZER_T0_ARGB1555 | N3D_RASTERIZER_ARGB1555 | N3D_RASTERIZER_COVERAGE_READ),
              "sky pass flags");
static_assert(VIDEO_OBJECT_DRAW_MODE == (N3D_DRAW_MODE_ZBUFFER | N3D_DRAW_MODE_TEXTURE0_INDEX8_ARGB1555 |
                                         N3D_DRAW_MODE_TRIANGLES | N3D_DRAW_MODE_PHONG),
              "object pass draw mode");
static_assert(VIDEO_SKY_DRAW_MODE == (N3D_DRAW_MODE_TEXTURE0_INDEX8_ARGB1555 | N3D_DRAW_MODE_TRIANGLES),
              "sky pass draw mode");

fps_camera camera;
int wasd_move_enable;
uint16_t alpha_to_argb1555[256];
char** greets_array;
int greets_count;

static const greet_pos k_greet_pos[2] = {
    {0.0f, 60.0f, 22.0f, -58.0f, 5.0f, 0.2f, 0.0f},
    {1.0f, 60.0f, 45.0f, -55.0f, 5.0f, 0.2f, 0.8f},
};
static const greet_state k_greet_state_initial[2] = {{0, 0.0f}, {1, 3.0f}};

// ---- datapack textures, names and shade tables ------------------------------------

void scene_madpack_load_textures(vexil* d, mad_datapack* madpack, memarena* arena, n3d_texture*** out_textures,
                                 int* out_textures_count, memarena* tmp_arena)
{
    int count = 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1)
            *out_textures = memarena_push_array_zeroed<n3d_texture*>(arena, (uint64_t)(count > 0 ? count : 1));
        int k = 0;
        for (int i = 0; i < madpack->nodes_count; i++) {
            const mad_mesh* mesh = madpack->nodes[i].mesh;
            if (!mesh)
                continue;
            for (int p = 0; p < mesh->primitives_count; p++) {
                const mad_material* m = mesh->primitives[p].material;
                if (!m || !m->base_color_image)
                    continue;
                if (pass == 0) {
                    count++;
                    continue;
                }
                mad_image* image = m->base_color_image;
                char* name = str_cat(tmp_arena, image->name, ".tmap");
                (*out_textures)[k] = vexil_load_texture(d, name);
                image->texture_index = k;
                k++;
            }
        }
    }
    *out_textures_count = count;
}

void vexil_madfx_validate(const vexil_madfx* madfx)
{
    for (int i = 0; i < madfx->node_index_lut_count; i++)
        if (madfx->node_index_lut[i] == -1)
            VEXIL_SCENES_CRASH("node_index_lut[%d] is null!\n", i);
    for (int i = 0; i < madfx->animation_index_lut_count; i++)
        if (madfx->animation_index_lut[i] == -1)
            VEXIL_SCENES_CRASH("animation_index_lut[%d] is null!\n", i);
}

void vexil_shade_table_cache_bind(vexil* d, n3d_texture* texture, memarena* arena)
{
    vexil_shade_table_cache* e = nullptr;
    int rebuild = 0;
    for (int i = 0; i < d->shade_table_cache_count; i++)
        if (d->shade_table_cache[i].texture == texture) {
            e = &d->shade_table_cache[i];
            rebuild = e->gen != d->shade_table_cache_gen;
            break;
        }
    if (!e) {
        if (d->shade_table_cache_count >= VEXIL_SHADE_TABLE_CACHE_MAX)
            VEXIL_SCENES_CRASH("exhausted VEXIL_SHADE_TABLE_CACHE_MAX (%d)\n", d->shade_table_cache_count);
        e = &d->shade_table_cache[d->shade_table_cache_count++];
        if (!e->shade_table)
            e->shade_table = memarena_push_array<uint16_t>(
                arena, (uint64_t)texture->shades_per_color * (uint64_t)texture->colors_count);
        rebuild = 1;
    }
    if (rebuild) {
        if (texture->colors_count != 256 || texture->shades_per_color != 32 || !texture->palette)
            VEXIL_SCENES_CRASH("texture \"%s\" has no 256 colours of 32 shades\n", vexil_rsrc_name(d, texture));
        vec4 ambient_linear, ambient_factor_from_tex;
        vec4_linear_from_srgb_a_u8(ambient_linear, 34, 33, 41, 255);
        vec4_linear_from_srgb_a_u8(ambient_factor_from_tex, 26, 32, 68, 255);
        const vec4 light_max_specular = {0.74786305f, 0.0f, 1.0f, 1.0f};
        n3d_texture_build_shade_table_argb1555_pbr(e->shade_table, 32, 256, ambient_linear, ambient_factor_from_tex,
                                                   ambient_linear, light_max_specular, 0.0f, 0.5f,
                                                   static_cast<const uint16_t*>(texture->palette));
        e->texture = texture;
        e->gen = d->shade_table_cache_gen;
    }
    texture->shade_table = e->shade_table;
}

// ---- what a frame pushes --------------------------------------------------------------
// Each push of madpack_draw and of the greetings takes its count from here, and
// the load check adds the same counts up (madpack_check_frame_arena).

// One world matrix per node (one at least: an empty datapack still pushes).
static uint64_t madpack_world_count(const mad_datapack* pack)
{
    return (uint64_t)(pack->nodes_count > 0 ? pack->nodes_count : 1);
}
// A hierarchy walk per animation slot, one without animations.
static int madpack_world_walks(const vexil_madfx* fx)
{
    return fx->animation_index_lut_count > 0 ? fx->animation_index_lut_count : 1;
}
#define MADPACK_PIPELINES 1u
#define GREETS_LANES 2u
#define GREETS_GRID_PIXELS ((uint64_t)GREETS_GRID_W * GREETS_GRID_H)

static uint64_t madpack_coverage_words(int w, int h) { return (uint64_t)w * (uint64_t)h / 32u; }

static uint64_t madpack_coverage_push_bound(int w, int h)
{
    return memarena_push_array_bound<uint32_t>(madpack_coverage_words(w, h), MEMARENA_PLANE_ALIGN);
}

static uint64_t greets_grid_push_bound()
{
    return memarena_push_array_bound<uint16_t>(GREETS_GRID_PIXELS, MEMARENA_PLANE_ALIGN);
}

// A frame of madpack_draw: the matrices, the hierarchy walks' stacks (each left
// until the frame's rewind), the pipeline record.
static uint64_t madpack_frame_push_bound(const vexil_madfx* fx, const mad_datapack* pack)
{
    return memarena_push_array_bound<mat4x4>(madpack_world_count(pack)) +
           (uint64_t)madpack_world_walks(fx) * mad_world_matrices_push_bound(pack) +
           memarena_push_array_bound<n3d_pipeline>(MADPACK_PIPELINES);
}

// ---- video_madpack ----------------------------------------------------------------

// What vexil_madfx_validate refuses, with its messages, refused naming the
// datapack, the slot and the name the row gave: a row an argument short leaves
// the last names empty, and "" is no name.
static void madpack_check_names(vexil_scene_parse_context* ctx, const vexil_madfx* fx, const mad_datapack* pack,
                                const char* const* node_names, const char* const* animation_names)
{
    static const char* const node_slots[VEXIL_MADFX_NODES_COUNT] = {"sky node", "camera node", "head node"};
    static const char* const animation_slots[2] = {"first animation", "second animation"};
    const char* pack_name = vexil_rsrc_name(ctx->d, pack);
    const char* slot = nullptr;
    const char* name = nullptr;
    const char* lut = nullptr;
    int index = -1;
    for (int i = 0; i < fx->node_index_lut_count && !slot; i++)
        if (fx->node_index_lut[i] == -1)
            slot = node_slots[i], name = node_names[i], lut = "node_index_lut", index = i;
    for (int i = 0; i < fx->animation_index_lut_count && !slot; i++)
        if (fx->animation_index_lut[i] == -1)
            slot = animation_slots[i], name = animation_names[i], lut = "animation_index_lut", index = i;
    if (!slot)
        return;
    vexil_scene_refuse(ctx,
                       memprintf(ctx->tmp_arena, "%s \"%s\" is not in datapack \"%s\"%s", slot, name, pack_name,
                                 name[0] ? "" : " (an empty name: is an argument missing?)"),
                       "%s[%d] is null!\n", lut, index);
}

// datapack, animation_t0, animation_speed, first animation, camera node, sky node,
// head node, second animation or "0".

void scene_video_madpack_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    vexil_sequence_row* row = ctx->row;
    vexil_scene_reserve(&scene->madpacks, &scene->madpacks_count, ctx, 1);
    mad_datapack* pack = vexil_load_madpack(ctx->d, parse_arg_str(&s, row, ctx->tmp_arena));
    scene->madpacks[0] = pack;
    vexil_scene_reserve_floats(scene, ctx, 2);
    scene->floats[0] = parse_arg_float(&s, row);
    scene->floats[1] = parse_arg_float(&s, row);
    char* animation0 = parse_arg_str(&s, row, ctx->tmp_arena);
    char* camera_name = parse_arg_str(&s, row, ctx->tmp_arena);
    char* sky_name = parse_arg_str(&s, row, ctx->tmp_arena);
    char* head_name = parse_arg_str(&s, row, ctx->tmp_arena);
    char* animation1 = parse_arg_str(&s, row, ctx->tmp_arena);
    // The textures and the names are the datapack's, found when the row loads.
    if (ctx->checking)
        return;
    scene_madpack_load_textures(ctx->d, pack, ctx->arena, &scene->textures, &scene->textures_count, ctx->tmp_arena);

    vexil_madfx* fx = memarena_push_array_zeroed<vexil_madfx>(ctx->arena, 1);
    fx->node_index_lut_count = VEXIL_MADFX_NODES_COUNT;
    fx->node_index_lut[VEXIL_MADFX_NODE_SKY] = mad_node_find_by_name(pack, sky_name);
    fx->node_index_lut[VEXIL_MADFX_NODE_CAMERA] = mad_node_find_by_name(pack, camera_name);
    fx->node_index_lut[VEXIL_MADFX_NODE_HEAD] = mad_node_find_by_name(pack, head_name);
    fx->animation_index_lut_count = strcmp(animation1, "0") == 0 ? 1 : 2;
    fx->animation_index_lut[0] = mad_animation_find_by_name(pack, animation0);
    fx->animation_index_lut[1] = fx->animation_index_lut_count > 1 ? mad_animation_find_by_name(pack, animation1) : -1;
    const char* node_names[VEXIL_MADFX_NODES_COUNT];
    node_names[VEXIL_MADFX_NODE_SKY] = sky_name;
    node_names[VEXIL_MADFX_NODE_CAMERA] = camera_name;
    node_names[VEXIL_MADFX_NODE_HEAD] = head_name;
    const char* animation_names[2] = {animation0, animation1};
    madpack_check_names(ctx, fx, pack, node_names, animation_names);
    int ci = fx->node_index_lut[VEXIL_MADFX_NODE_CAMERA];
    if (!pack->nodes[ci].camera)
        vexil_scene_refuse(ctx,
                           memprintf(ctx->tmp_arena, "camera node \"%s\" of datapack \"%s\"", pack->nodes[ci].name,
                                     vexil_rsrc_name(ctx->d, pack)),
                           "node[%d] with name %s is not a camera?\n", VEXIL_MADFX_NODE_CAMERA, pack->nodes[ci].name);
    scene->state.madfx = fx;
}

// The nodes the object pass draws: those with a mesh but the sky, and the head
// only when a second animation moves it.
static bool madpack_object_pass_draws(const vexil_madfx* fx, const mad_datapack* pack, int i)
{
    return pack->nodes[i].mesh && i != fx->node_index_lut[VEXIL_MADFX_NODE_SKY] &&
           !(i == fx->node_index_lut[VEXIL_MADFX_NODE_HEAD] && fx->animation_index_lut_count < 2);
}

static bool madpack_finite(const float* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The camera's world matrix is made of its node's and its ancestors' scale,
// rotation and translation, which the row's animations may set: each of them
// must be finite, or the view and the whole frame are not.
static void madpack_check_camera(vexil_scene_parse_context* ctx, const vexil_madfx* fx, const mad_datapack* pack,
                                 const char* pack_name)
{
    const mad_node* cam_node = &pack->nodes[fx->node_index_lut[VEXIL_MADFX_NODE_CAMERA]];
    const mad_camera* cam = cam_node->camera;
    const char* subject = memprintf(ctx->tmp_arena, "camera node \"%s\" of datapack \"%s\"", cam_node->name, pack_name);
    // Every value that is not at least the minimum, NaN included.
    if (!(cam->znear >= N3D_ZBUFFER_MIN_NEAR_PLANE))
        vexil_scene_refuse(ctx, subject,
                           "near_plane must be >= N3D_ZBUFFER_MIN_NEAR_PLANE but is %.2f (impacts z-buffer number of "
                           "bits to avoid overflow!)\n",
                           (double)cam->znear);
    // 1 / tan(yfov / 2) must be a finite scale of the view.
    if (!(cam->yfov > 0.0f && cam->yfov < LINMATH_PI_F))
        vexil_scene_refuse(ctx, subject, "camera yfov is %g, must be a finite angle above 0 and below pi\n",
                           (double)cam->yfov);
    // The projection takes neither (its far plane is at infinity, its aspect the
    // page's), but a camera whose own values are no projection is damaged data.
    if (!(std::isfinite(cam->zfar) && cam->zfar > cam->znear))
        vexil_scene_refuse(ctx, subject, "camera zfar is %g, must be finite and above znear %g\n", (double)cam->zfar,
                           (double)cam->znear);
    if (!(std::isfinite(cam->aspect_ratio) && cam->aspect_ratio > 0.0f))
        vexil_scene_refuse(ctx, subject, "camera aspect_ratio is %g, must be finite and above 0\n",
                           (double)cam->aspect_ratio);
    for (const mad_node* n = cam_node; n; n = n->parent) {
        const char* what = !madpack_finite(n->translation, 3) ? "translation"
                           : !madpack_finite(n->rotation, 4)  ? "rotation"
                           : !madpack_finite(n->scale, 3)     ? "scale"
                                                              : nullptr;
        if (what)
            vexil_scene_refuse(ctx, subject, "camera transform is not finite: the %s of node \"%s\"\n", what, n->name);
        for (int a = 0; a < fx->animation_index_lut_count; a++) {
            const mad_animation* anim = &pack->animations[fx->animation_index_lut[a]];
            for (int c = 0; c < anim->channels_count; c++) {
                const mad_channel* ch = &anim->channels[c];
                if (ch->node != n)
                    continue;
                const mad_sampler* sm = ch->sampler;
                if (!madpack_finite(sm->timestamps, sm->count) || !madpack_finite(sm->values, sm->values_count))
                    vexil_scene_refuse(ctx, subject,
                                       "camera transform is not finite: animation \"%s\" sets node \"%s\" from "
                                       "values that are not finite\n",
                                       anim->name, n->name);
            }
        }
    }
}

// The checks each pass makes of a primitive's texture when it draws, made here
// once for every primitive, with the datapack, node and texture named; the
// rasterizers read textures in their swizzled layout only.
static void madpack_check_textures(vexil_scene_parse_context* ctx, vexil_scene* scene, const vexil_madfx* fx,
                                   const mad_datapack* pack, const char* pack_name)
{
    const int sky = fx->node_index_lut[VEXIL_MADFX_NODE_SKY];
    for (int i = 0; i < pack->nodes_count; i++) {
        const bool is_sky = i == sky;
        if (!pack->nodes[i].mesh || (!is_sky && !madpack_object_pass_draws(fx, pack, i)))
            continue;
        const mad_mesh* mesh = pack->nodes[i].mesh;
        const char* node_subject =
            memprintf(ctx->tmp_arena, "node \"%s\" of datapack \"%s\"", pack->nodes[i].name, pack_name);
        const int want = is_sky ? N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555 : N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555;
        for (int k = 0; k < mesh->primitives_count; k++) {
            const mad_material* m = mesh->primitives[k].material;
            const mad_image* image = m ? m->base_color_image : nullptr;
            // The sky takes the first texture when its material names none.
            if (!image && !is_sky)
                vexil_scene_refuse(ctx, node_subject, "mesh has no base_color_image?\n");
            const int ti = image ? image->texture_index : 0;
            const n3d_texture* tex = ti >= 0 && ti < scene->textures_count ? scene->textures[ti] : nullptr;
            if (!tex)
                vexil_scene_refuse(ctx, node_subject, "failed get texture!\n");
            const char* subject = memprintf(ctx->tmp_arena, "texture \"%s\" of node \"%s\" in datapack \"%s\"",
                                            vexil_rsrc_name(ctx->d, tex), pack->nodes[i].name, pack_name);
            if (tex->format != want)
                vexil_scene_refuse(ctx, subject, "wrong format for texture \"%s\" is %d but expected %d\n",
                                   image ? image->name : "(textures[0])", tex->format, want);
            if (tex->not_swizzled)
                vexil_scene_refuse(ctx, subject,
                                   "texture0 is not swizzled! (all rasterizers require textures that are swizzled!\n");
            // The object pass shades through a table of 256 colours x 32 shades.
            if (!is_sky && (tex->colors_count != 256 || tex->shades_per_color != 32 || !tex->palette))
                vexil_scene_refuse(ctx, subject, "texture \"%s\" has no 256 colours of 32 shades\n",
                                   vexil_rsrc_name(ctx->d, tex));
        }
    }
}

// Each pass's commands, as n3d_pipeline_cmd takes them, against the pipeline's
// room, then each primitive's vertices against the draw path of the pass's draw
// mode: the order in which the frame would meet them.
static void madpack_check_pass(vexil_scene_parse_context* ctx, const vexil_madfx* fx, const mad_datapack* pack,
                               const char* pack_name, bool sky_pass)
{
    const int sky = fx->node_index_lut[VEXIL_MADFX_NODE_SKY];
    const int draw_mode = sky_pass ? VIDEO_SKY_DRAW_MODE : VIDEO_OBJECT_DRAW_MODE;
    int cmds = 0;
    int64_t triangles = 0;
    // The first primitive whose vertices lack an array its path reads.
    const char* path = nullptr;
    const char* array = nullptr;
    int node = -1, prim = -1;
    for (int i = 0; i < pack->nodes_count; i++) {
        const mad_mesh* mesh = pack->nodes[i].mesh;
        if (!mesh || (sky_pass ? i != sky : !madpack_object_pass_draws(fx, pack, i)))
            continue;
        for (int k = 0; k < mesh->primitives_count; k++) {
            const n3d_vertices* vs = &mesh->primitives[k].vertices;
            cmds++;
            triangles += n3d_pipeline_triangles(vs);
            const char* p;
            const char* missing = n3d_pipeline_missing_array(vs, draw_mode, &p);
            if (missing && !array) {
                path = p;
                array = missing;
                node = i;
                prim = k;
            }
        }
    }
    const char* subject = memprintf(ctx->tmp_arena, "%s pass of datapack \"%s\": %d primitives, %lld triangles",
                                    sky_pass ? "sky" : "object", pack_name, cmds, (long long)triangles);
    if (cmds > N3D_PIPELINE_DRAW_CMD_MAX_COUNT)
        vexil_scene_refuse(ctx, subject, "reached max cmds: %d (increase N3D_PIPELINE_DRAW_CMD_MAX_COUNT)\n",
                           N3D_PIPELINE_DRAW_CMD_MAX_COUNT);
    if (triangles > N3D_PIPELINE_MAX_PRIMITIVES)
        vexil_scene_refuse(ctx, subject, "reached max primitives: %d (increase N3D_PIPELINE_MAX_PRIMITIVES)\n",
                           N3D_PIPELINE_MAX_PRIMITIVES);
    if (array)
        vexil_scene_refuse(ctx,
                           memprintf(ctx->tmp_arena, "primitive %d of mesh %d of node \"%s\" in datapack \"%s\"", prim,
                                     (int)(pack->nodes[node].mesh - pack->meshes), pack->nodes[node].name, pack_name),
                           "%s: the vertices have no %s array\n", path, array);
}

// The primitives the object pass of datapack scene s draws, one command each.
static int madpack_object_primitives(const vexil_scene* s)
{
    int n = 0;
    for (int i = 0; i < s->madpacks[0]->nodes_count; i++)
        if (madpack_object_pass_draws(s->state.madfx, s->madpacks[0], i))
            n += s->madpacks[0]->nodes[i].mesh->primitives_count;
    return n;
}

// Adds t to the n distinct textures in seen unless it is among them.
static int madpack_seen_add(const n3d_texture** seen, int n, const n3d_texture* t)
{
    for (int j = 0; j < n; j++)
        if (seen[j] == t)
            return n;
    seen[n] = t;
    return n + 1;
}

// Adds the textures the object pass of datapack scene s binds in the
// shade-table cache to the n distinct ones in seen.
static int madpack_add_object_textures(const vexil_scene* s, const n3d_texture** seen, int n)
{
    const mad_datapack* pack = s->madpacks[0];
    for (int i = 0; i < pack->nodes_count; i++) {
        if (!madpack_object_pass_draws(s->state.madfx, pack, i))
            continue;
        const mad_mesh* mesh = pack->nodes[i].mesh;
        for (int k = 0; k < mesh->primitives_count; k++) {
            const mad_material* m = mesh->primitives[k].material;
            const int ti = m && m->base_color_image ? m->base_color_image->texture_index : -1;
            if (ti >= 0 && ti < s->textures_count && s->textures[ti])
                n = madpack_seen_add(seen, n, s->textures[ti]);
        }
    }
    return n;
}

// Entries of the shade-table cache are claimed for good, one per distinct
// texture the object passes bind: this datapack's, those of the datapack rows
// loaded before it and those the cache holds already must fit together. Each
// loaded row's object pass has passed madpack_check_pass: at most
// N3D_PIPELINE_DRAW_CMD_MAX_COUNT primitives.
static void madpack_check_shade_tables(vexil_scene_parse_context* ctx, const vexil_scene* scene, const char* pack_name)
{
    const vexil* d = ctx->d;
    uint64_t room = (uint64_t)d->shade_table_cache_count + (uint64_t)madpack_object_primitives(scene);
    for (int i = 0; i < d->scenes_count; i++)
        if (&d->scenes[i] != scene && d->scenes[i].loaded && d->scenes[i].state.madfx)
            room += (uint64_t)madpack_object_primitives(&d->scenes[i]);
    const n3d_texture** seen = memarena_push_array<const n3d_texture*>(ctx->tmp_arena, room + 1);
    const int own = madpack_add_object_textures(scene, seen, 0);
    int all = own;
    for (int i = 0; i < d->shade_table_cache_count; i++)
        all = madpack_seen_add(seen, all, d->shade_table_cache[i].texture);
    for (int i = 0; i < d->scenes_count; i++)
        if (&d->scenes[i] != scene && d->scenes[i].loaded && d->scenes[i].state.madfx)
            all = madpack_add_object_textures(&d->scenes[i], seen, all);
    if (all <= VEXIL_SHADE_TABLE_CACHE_MAX)
        return;
    const char* subject =
        all == own
            ? memprintf(ctx->tmp_arena, "%d object textures of datapack \"%s\"", own, pack_name)
            : memprintf(ctx->tmp_arena,
                        "%d object textures of datapack \"%s\" and %d more of the datapack rows loaded before it", own,
                        pack_name, all - own);
    vexil_scene_refuse(ctx, subject, "exhausted VEXIL_SHADE_TABLE_CACHE_MAX (%d)\n", VEXIL_SHADE_TABLE_CACHE_MAX);
}

// What the scene pushes from the demo arena (vexil_frame_room.h), counted from
// the sizes madpack_draw and the greetings push: a frame of the datapack in
// every running call; for the greetings, the datapack with the object coverage
// kept beside it in the first running call only, the grid in every one, and
// the lanes their preparation keeps.
static void madpack_check_frame_arena(vexil_scene_parse_context* ctx, vexil_scene* scene, const vexil_madfx* fx,
                                      const mad_datapack* pack, const char* pack_name)
{
    const char* subject =
        memprintf(ctx->tmp_arena, "a frame of datapack \"%s\" of %d nodes", pack_name, pack->nodes_count);
    const uint64_t frame = madpack_frame_push_bound(fx, pack);
    if (scene->scene_func == scene_video_madpack_greets) {
        const uint64_t backdrop = madpack_coverage_push_bound(VALKYRIE_VIDEO_WIDTH, VALKYRIE_VIDEO_HEIGHT) + frame;
        const uint64_t grid = greets_grid_push_bound();
        vexil_frame_room_for_frame(ctx, scene, backdrop > grid ? backdrop : grid, grid, video_is_loop_pass_run,
                                   subject);
        vexil_frame_room_for_prepare(ctx, scene, memarena_push_array_bound<greet_state>(GREETS_LANES),
                                     memprintf(ctx->tmp_arena, "greetings lanes of datapack \"%s\"", pack_name));
        return;
    }
    vexil_frame_room_for_frame(ctx, scene, frame, frame, video_is_loop_pass_run, subject);
}

void scene_video_madpack_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    if (ctx->checking)
        return;
    const vexil_madfx* fx = scene->state.madfx;
    if (!fx)
        VEXIL_SCENES_CRASH("%s: needs its datapack, animation and node names as arguments (sequence line %d)\n",
                           ctx->row->func_name, ctx->row->line);
    const mad_datapack* pack = scene->madpacks[0];
    const char* pack_name = vexil_rsrc_name(ctx->d, pack);
    madpack_check_camera(ctx, fx, pack, pack_name);
    madpack_check_textures(ctx, scene, fx, pack, pack_name);
    madpack_check_frame_arena(ctx, scene, fx, pack, pack_name);
    madpack_check_pass(ctx, fx, pack, pack_name, false);
    madpack_check_pass(ctx, fx, pack, pack_name, true);
    madpack_check_shade_tables(ctx, scene, pack_name);
}

// The node's mesh and primitive must be drawable: a missing material, image or
// texture or a wrong format ends the program with its message.
static n3d_texture* madpack_object_texture(vexil* d, vexil_scene* scene, int node, const mad_primitive* prim)
{
    if (!prim->material || !prim->material->base_color_image) {
        const mad_datapack* pack = scene->madpacks[0];
        printf("mesh has no base_color_image?\nnode \"%s\" of datapack \"%s\"\n", pack->nodes[node].name,
               vexil_rsrc_name(d, pack));
        fflush(stdout);
        exit(1);
    }
    const mad_image* image = prim->material->base_color_image;
    int ti = image->texture_index;
    n3d_texture* tex = ti >= 0 && ti < scene->textures_count ? scene->textures[ti] : nullptr;
    if (!tex) {
        printf("failed get texture!\n");
        fflush(stdout);
        exit(1);
    }
    if (tex->format != N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555) {
        printf("wrong format for texture \"%s\" is %d but expected %d\n", image->name, tex->format,
               N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555);
        fflush(stdout);
        exit(1);
    }
    return tex;
}

static n3d_texture* madpack_sky_texture(vexil_scene* scene, const mad_primitive* prim)
{
    int ti = 0;
    const char* name = "(textures[0])";
    if (prim->material && prim->material->base_color_image) {
        ti = prim->material->base_color_image->texture_index;
        name = prim->material->base_color_image->name;
    }
    n3d_texture* tex = ti >= 0 && ti < scene->textures_count ? scene->textures[ti] : nullptr;
    if (!tex)
        VEXIL_SCENES_CRASH("failed get texture!\n");
    if (tex->format != N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555)
        VEXIL_SCENES_CRASH("wrong format for texture \"%s\" is %d but expected %d\n", name, tex->format,
                           N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555);
    return tex;
}

// Whether a draw into `to` right after one into `from` at the same time can be
// taken from `from` (madpack_take_page): planes and coverage of one layout, the
// depth buffer shared (the sky pass leaves the objects' depth as it is), and a
// camera that does not move from one draw to the next.
static bool madpack_page_shared(const n3d_frame_context* from, const n3d_frame_context* to)
{
    if (wasd_move_enable)
        return false;
    const n3d_framebuffer *a = from->fb, *b = to->fb;
    if (!a || !b || a->format != N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555 || b->format != a->format || a->w != b->w ||
        a->h != b->h)
        return false;
    if (!from->cb || !to->cb || from->cb->w != to->cb->w || from->cb->h != to->cb->h || from->cb->w < a->w ||
        from->cb->h < a->h)
        return false;
    const n3d_depthbuffer* db = from->db;
    return db && to->db == db && db->w >= a->w && db->h >= a->h;
}

// Bytes of a context's coverage.
static size_t madpack_coverage_bytes(const n3d_frame_context* fc) { return (size_t)fc->cb->w * (size_t)fc->cb->h / 8u; }

// Takes into fc what a draw into `from` at this same time left there; the
// pixels neither pass writes keep fc's own. The pixels the object pass wrote are
// those of depth above 0 (its depth test passes only above the stored value,
// which starts at 0, and it writes a depth with every pixel; the sky pass writes
// no depth); those the sky pass wrote are the ones its coverage added to the
// objects' (it marks every pixel of its spans and writes those not yet covered,
// each once). Then the coverage.
static void madpack_take_page(n3d_frame_context* fc, const n3d_frame_context* from, const uint32_t* objects_coverage)
{
    n3d_framebuffer_argb1555_copy_where_depth(fc->fb, from->fb, fc->db);
    const n3d_framebuffer* src = from->fb;
    n3d_framebuffer* dst = fc->fb;
    const int words_per_row = from->cb->w / 32;
    for (int y = 0; y < src->h; y++) {
        const uint32_t* all = from->cb->u32 + (size_t)y * (size_t)words_per_row;
        const uint32_t* objects = objects_coverage + (size_t)y * (size_t)words_per_row;
        const uint16_t* s =
            reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(src->b) + (size_t)y * (size_t)src->row_bytes);
        uint16_t* d = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(dst->b) + (size_t)y * (size_t)dst->row_bytes);
        for (int k = 0; k < words_per_row && 32 * k < src->w; k++) {
            const uint32_t sky = all[k] & ~objects[k];
            if (!sky)
                continue;
            if (sky == 0xFFFFFFFFu && 32 * k + 32 <= src->w) {
                memcpy(d + 32 * k, s + 32 * k, 64);
                continue;
            }
            for (int b = 0; b < 32 && 32 * k + b < src->w; b++)
                if (sky & (0x80000000u >> b))
                    d[32 * k + b] = s[32 * k + b];
        }
    }
    memcpy(fc->cb->u32, from->cb->u32, madpack_coverage_bytes(fc));
}

// One frame of the datapack into fc: clears, animation, camera, light, the object
// pass and the sky pass. objects_coverage, when given, receives the coverage as
// the object pass left it. With from, a context that a draw at this same time
// has just been made into (madpack_page_shared), and the coverage its object
// pass left, both passes are taken from there (madpack_take_page) instead of
// drawn again: the passes read nothing of their page but the coverage, which
// starts clear in both, and the depth, which both share.
static void madpack_draw(vexil_scene* scene, vexil_args* args, n3d_frame_context* fc, uint32_t* objects_coverage,
                         const n3d_frame_context* from, const uint32_t* from_objects_coverage)
{
    vexil* d = args->d;
    memarena* arena = args->arena;
    mad_datapack* pack = scene->madpacks[0];
    const vexil_madfx* fx = scene->state.madfx;

    if (!from) {
        n3d_coveragebuffer_clear(fc->cb);
        n3d_depthbuffer_clear(fc->db);
    }

    uint64_t marker = memarena_get_marker(arena);
    const float t = scene->local_t;
    mat4x4* world = memarena_push_array<mat4x4>(arena, madpack_world_count(pack));
    for (int i = 0; i < madpack_world_walks(fx); i++) {
        if (i < fx->animation_index_lut_count)
            mad_animate(pack, fx->animation_index_lut[i], scene->floats[1] * t + scene->floats[0]);
        mad_world_matrices(world, pack, arena);
    }

    n3d_space_context sc;
    mat4x4 view_from_world, world_from_view;
    if (wasd_move_enable) {
        fps_camera_move_wasd_mouse(&camera, args->keys_ascii, args->mouse_rel_xy, 1.0f / 60.0f, view_from_world);
        mat4x4_invert(world_from_view, view_from_world);
        n3d_space_context_set(&sc, fc, view_from_world, world_from_view, VIDEO_FREE_CAMERA_FOV_Y,
                              VIDEO_FREE_CAMERA_NEAR);
    } else {
        int ci = fx->node_index_lut[VEXIL_MADFX_NODE_CAMERA];
        const mad_camera* cam = pack->nodes[ci].camera;
        mat4x4_dup(world_from_view, world[ci]);
        mat4x4_invert(view_from_world, world_from_view);
        n3d_space_context_set(&sc, fc, view_from_world, world_from_view, cam->yfov, cam->znear);
    }

    n3d_light_context lc;
    double q = 0.2 * (double)t;
    lc.world_light_pos[0] = (float)(5.0 * sin(LINMATH_PI * q));
    lc.world_light_pos[1] = (float)(5.0 * cos(LINMATH_PI * q));
    lc.world_light_pos[2] = (float)(2.0 * cos(0.6 * LINMATH_PI * q) * sin(2.0 * LINMATH_PI * q));

    n3d_pipeline* p = memarena_push_array<n3d_pipeline>(arena, MADPACK_PIPELINES);
    const int sky = fx->node_index_lut[VEXIL_MADFX_NODE_SKY];
    n3d_pipeline_begin(p, fc, &sc);
    for (int i = 0; i < pack->nodes_count; i++) {
        if (!madpack_object_pass_draws(fx, pack, i))
            continue;
        const mad_mesh* mesh = pack->nodes[i].mesh;
        for (int k = 0; k < mesh->primitives_count; k++) {
            mad_primitive* prim = &mesh->primitives[k];
            n3d_texture* tex = madpack_object_texture(d, scene, i, prim);
            vexil_shade_table_cache_bind(d, tex, arena);
            struct n3d_pipeline_cmd cmd;
            memset(&cmd, 0, sizeof cmd);
            cmd.rasterizer_flags = VIDEO_OBJECT_RASTERIZER_FLAGS;
            cmd.draw_mode = VIDEO_OBJECT_DRAW_MODE;
            cmd.texture = tex;
            cmd.phong_lut = &d->pbr_phong_lut;
            cmd.light_context = &lc;
            mat4x4_dup(cmd.world_from_model, world[i]);
            mat4x4_invert(cmd.model_from_world, world[i]);
            cmd.vertices = &prim->vertices;
            n3d_pipeline_cmd(p, &cmd);
        }
    }
    if (from)
        n3d_pipeline_validate_cmds(p);
    else
        n3d_pipeline_end(p);
    if (objects_coverage)
        memcpy(objects_coverage, fc->cb->u32, madpack_coverage_bytes(fc));

    const mad_mesh* sky_mesh = pack->nodes[sky].mesh;
    if (sky_mesh) {
        n3d_pipeline_begin(p, fc, &sc);
        for (int k = 0; k < sky_mesh->primitives_count; k++) {
            mad_primitive* prim = &sky_mesh->primitives[k];
            struct n3d_pipeline_cmd cmd;
            memset(&cmd, 0, sizeof cmd);
            cmd.rasterizer_flags = VIDEO_SKY_RASTERIZER_FLAGS;
            cmd.draw_mode = VIDEO_SKY_DRAW_MODE;
            cmd.texture = madpack_sky_texture(scene, prim);
            cmd.light_context = &lc;
            mat4x4_scale_aniso(cmd.world_from_model, world[sky], VIDEO_SKY_SCALE, VIDEO_SKY_SCALE, VIDEO_SKY_SCALE);
            mat4x4_invert(cmd.model_from_world, world[sky]);
            cmd.vertices = &prim->vertices;
            n3d_pipeline_cmd(p, &cmd);
        }
        if (from)
            n3d_pipeline_validate_cmds(p);
        else
            n3d_pipeline_end(p);
    }
    if (from)
        madpack_take_page(fc, from, from_objects_coverage);
    memarena_goto_marker(arena, marker);
}

void scene_video_madpack(vexil_scene* scene, vexil_args* args)
{
    if (!scene->completed_prepare) {
        if (args->is_vbl)
            return;
        const vec3 origin = {0.0f, 0.0f, 0.0f};
        fps_camera_init(&camera, origin, 0.0f);
        scene->completed_prepare = 1;
        return;
    }
    if (!video_is_loop_pass_run(scene, args))
        return;
    if (pressed_key(args, '2'))
        wasd_move_enable = !wasd_move_enable;
    madpack_draw(scene, args, args->fc, nullptr, nullptr, nullptr);
}

// ---- video_madpack_greets -----------------------------------------------------------

void scene_video_madpack_greets_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    scene_video_madpack_parse_args(scene, ctx);
    vexil_scene_reserve(&scene->fonts, &scene->fonts_count, ctx, 1);
    scene->fonts[0] = vexil_load_font(ctx->d, "greetings.fnt");
    char* text = static_cast<char*>(vexil_load_resource(ctx->d, "greetings.ini", VEXIL_RSRC_KIND_TEXT));
    if (ctx->checking)
        return;
    for (int a = 0; a < 256; a++) {
        uint16_t v = (uint16_t)(a >> 3);
        alpha_to_argb1555[a] = (uint16_t)(v | v << 5 | v << 10 | 0x8000u);
    }
    // Split in place: every newline becomes a NUL and ends a greeting unless the
    // line is empty. Text after the last newline is none; a second row finds no newline.
    int lines = 0;
    for (char* c = text; *c; c++)
        lines += *c == '\n';
    greets_array = memarena_push_array_zeroed<char*>(ctx->arena, (uint64_t)(lines > 0 ? lines : 1));
    greets_count = 0;
    char* line = text;
    for (char* c = text; *c; c++) {
        if (*c != '\n')
            continue;
        *c = 0;
        if (c > line)
            greets_array[greets_count++] = line;
        line = c + 1;
    }
}

void scene_video_madpack_greets(vexil_scene* scene, vexil_args* args)
{
    if (args->is_vbl)
        return;
    if (!scene->completed_prepare) {
        scene->state.greet_states = memarena_push_array<greet_state>(args->arena, GREETS_LANES);
        scene->state.greet_states[0] = k_greet_state_initial[0];
        scene->state.greet_states[1] = k_greet_state_initial[1];
        scene_video_madpack(scene, args);
        return;
    }
    if (!video_is_loop_pass_run(scene, args))
        return;
    if (scene->is_first_run) {
        // The backdrop stays: both pages get it once, the second from the first
        // where that gives the same page.
        n3d_frame_context* pages = args->fc_videos;
        if (madpack_page_shared(&pages[0], &pages[1])) {
            uint64_t marker = memarena_get_marker(args->arena);
            uint32_t* coverage = memarena_push_array_align<uint32_t>(
                args->arena, madpack_coverage_words(pages[0].cb->w, pages[0].cb->h), MEMARENA_PLANE_ALIGN);
            madpack_draw(scene, args, &pages[0], coverage, nullptr, nullptr);
            madpack_draw(scene, args, &pages[1], nullptr, &pages[0], coverage);
            memarena_goto_marker(args->arena, marker);
        } else {
            for (int i = 0; i < 2; i++)
                madpack_draw(scene, args, &pages[i], nullptr, nullptr, nullptr);
        }
    }

    memarena* arena = args->arena;
    uint64_t marker = memarena_get_marker(arena);
    n3d_framebuffer grid;
    grid.flags = 0;
    grid.format = N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555;
    grid.w = GREETS_GRID_W;
    grid.h = GREETS_GRID_H;
    grid.row_bytes = GREETS_GRID_W * 2;
    grid.b = memarena_push_array_align_zeroed<uint16_t>(arena, GREETS_GRID_PIXELS, MEMARENA_PLANE_ALIGN);
    const fontbitmap* font = scene->fonts[0];
    for (int i = 0; i < 2; i++) {
        greet_state* st = &scene->state.greet_states[i];
        const greet_pos* gp = &k_greet_pos[i];
        float t = scene->local_t - st->t0;
        if (!(t >= 0.0f) || st->counter >= greets_count)
            continue;
        float x = gp->xdt * t + gp->x0;
        float y = gp->amp * (float)sin(2.0 * LINMATH_PI * (double)(gp->phase + gp->omega * t)) + gp->y0;
        fontbitmap_print_argb1555(font, &grid, nullptr, &x, &y, greets_array[st->counter], alpha_to_argb1555);
        // The text's end has left the grid: the lane's next greeting starts now.
        if (x < 0.0f) {
            st->counter += 2;
            st->t0 = scene->local_t;
        }
    }

    n3d_framebuffer* fb = args->fc->fb;
    const int y1 = fb->h < GREETS_PAGE_Y1 ? fb->h : GREETS_PAGE_Y1;
    const int x1 = fb->w < GREETS_PAGE_X1 ? fb->w - 1 : GREETS_PAGE_X1 - 1;  // x + 1 stays on the page
    const uint16_t black = 0x8000;
    int grid_row = 0;
    for (int y = GREETS_PAGE_Y0; y < y1; y++) {
        uint16_t* dst = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(fb->b) + (size_t)y * fb->row_bytes);
        if ((y & 1) == 0) {
            const uint16_t* src = static_cast<const uint16_t*>(grid.b) + (size_t)grid_row * GREETS_GRID_W;
            int gx = 0;
            for (int x = GREETS_PAGE_X0; x < x1; x += 2) {
                dst[x] = src[gx++];
                dst[x + 1] = black;
            }
            grid_row++;
        } else {
            for (int x = GREETS_PAGE_X0; x < x1; x += 2)
                dst[x] = black;
        }
    }
    memarena_goto_marker(arena, marker);
}
