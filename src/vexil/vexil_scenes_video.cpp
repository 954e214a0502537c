/*
 * Runs the 16-bit video page's scene kinds (clear, tunnel, bump map, background): each kind's
 * parser reads the row's argument text into arrays on the scene, its validator checks the loaded
 * textures when the row is loaded, and its draw call runs once per pass. The first draw call of
 * each kind only prepares (and for the bump map builds the colour texture's shade table); later
 * calls draw while video_is_loop_pass_run holds, except the clear, which draws in vertical blanks.
 * Motion comes from the scene's local_t or its clamped normalized_duration mixed between the row's
 * start and end view corners.
 */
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
#include "vexil/vexil_bumpmap.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_scene_load.h"
#include "vexil/vexil_scenes_overlay.h"
#include "vexil/vexil_tunnel_func.h"

// The bump-mapped window drawn from the textures' top-left corner.
#define VIDEO_BUMPMAP_W 310
#define VIDEO_BUMPMAP_H 256

// ---- helpers ------------------------------------------------------------------

static int video_f2i(float f) { return sat_float_to_int(f, INT32_MIN, INT32_MAX, 0); }

// Same rule as overlay_reserve_ints: the array is pushed only when missing or too small, and
// ints_count restarts at 0 because parse_arg_int is handed its address for every integer read.
static void video_reserve_ints(vexil_scene* scene, vexil_scene_parse_context* ctx, int n)
{
    if (!scene->ints || scene->ints_count < n)
        scene->ints = memarena_push_array_zeroed<int>(ctx->arena, (uint64_t)n);
    scene->ints_count = 0;
}

// First call of either kind.
static int video_prepare_any(vexil_scene* scene)
{
    // Either pass counts, so a first call in a vertical blank is spent on this and draws nothing.
    if (scene->completed_prepare)
        return 0;
    scene->completed_prepare = 1;
    return 1;
}

// First loop-pass call; vertical-blank calls before it do nothing.
static int video_prepare_loop_pass(vexil_scene* scene, vexil_args* args)
{
    if (scene->completed_prepare)
        return 0;
    // A vertical-blank call returns 1 without marking, so preparing waits for the first loop-pass
    // call.
    if (!args->is_vbl)
        scene->completed_prepare = 1;
    return 1;
}

int video_is_loop_pass_run(const vexil_scene* scene, const vexil_args* args)
{
    // 1 only in a loop-pass call made before the row's cleanup; vertical-blank and cleanup calls
    // get 0.
    return !args->is_vbl && !scene->is_cleanup;
}

// What a load-time refusal names: the texture as the production calls it.
static const char* video_texture_subject(vexil_scene_parse_context* ctx, const n3d_texture* t)
{
    // The string lives in tmp_arena.
    return memprintf(ctx->tmp_arena, "texture \"%s\"", vexil_rsrc_name(ctx->d, t));
}

// Pushes exactly na + nb + 1 bytes from arena and writes the terminator itself, so the result does
// not depend on the arena zeroing memory; both inputs must be non-null, terminated strings.
char* str_cat(memarena* arena, const char* a, const char* b)
{
    size_t na = strlen(a), nb = strlen(b);
    char* s = static_cast<char*>(memarena_push(arena, (uint64_t)(na + nb + 1)));
    memcpy(s, a, na);
    memcpy(s + na, b, nb);
    s[na + nb] = 0;
    return s;
}

// ---- video_clear: r8, g8, b8 ------------------------------------------------------

void scene_video_clear_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    // Three components in row order: red, green, blue.
    video_reserve_ints(scene, ctx, 3);
    for (int i = 0; i < 3; i++)
        scene->ints[i] = parse_arg_int(&scene->ints_count, &s, ctx->row);
}

void scene_video_clear(vexil_scene* scene, vexil_args* args)
{
    // The first call of either pass only marks the scene prepared.
    if (video_prepare_any(scene))
        return;
    // Three vertical blanks: both pages and the one shown meanwhile.
    if (!args->is_vbl || scene->is_cleanup || scene->vbl_call_count_running >= 3)
        return;
    // Values reach here only after validation kept each in 0..255, so the uint8_t casts keep them
    // unchanged.
    const int* v = scene->ints;
    // The clear keeps the top 5 bits of each component.
    n2d_fb_clear_rgb(args->fc->fb, (uint8_t)v[0], (uint8_t)v[1], (uint8_t)v[2]);
}

void scene_video_clear_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    // Each of the three components is checked separately; the first one outside 0..255 stops
    // loading and names the row's function and line.
    for (int i = 0; i < 3; i++)
        if (scene->ints[i] < 0 || scene->ints[i] > 255)
            VEXIL_SCENES_CRASH("%s: colour component %d out of range 0..255 (sequence line %d)\n", ctx->row->func_name,
                               scene->ints[i], ctx->row->line);
}

// ---- video_tunnel: texture, u_dt, v_dt ------------------------------------------

void scene_video_tunnel_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    char* name = parse_arg_str(&s, ctx->row, ctx->tmp_arena);
    // The texture is loaded here from the first argument, before the two speeds are parsed.
    vexil_scene_reserve(&scene->textures, &scene->textures_count, ctx, 1);
    scene->textures[0] = vexil_load_texture(ctx->d, name);
    vexil_scene_reserve_floats(scene, ctx, 2);
    scene->floats[0] = parse_arg_float(&s, ctx->row);
    scene->floats[1] = parse_arg_float(&s, ctx->row);
}

void scene_video_tunnel(vexil_scene* scene, vexil_args* args)
{
    if (video_prepare_any(scene))
        return;
    if (!video_is_loop_pass_run(scene, args))
        return;
    n3d_frame_context* fc = args->fc;
    n2d_rect r;
    n2d_rect_set(&r, 0, 0, fc->fb->w, fc->fb->h);
    // The offsets grow linearly with scene time: a speed of 64 at local_t 2.5 gives 160; video_f2i
    // saturates to the int range instead of overflowing.
    int u = video_f2i(scene->floats[0] * scene->local_t);
    int v = video_f2i(scene->floats[1] * scene->local_t);
    vexil_tunnel_argb1555(fc, scene->textures[0], &args->d->uv_map_tunnel, &r, 1.0f, u, v);
}

// The tunnel's own checks of its colour map, made here with the texture's name
// and the row's line instead of when the scene first draws; the target and the
// tunnel table are the drawing's to check.
void scene_video_tunnel_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    if (ctx->checking)
        return;
    const n3d_texture* t = scene->textures[0];
    // A log2 of 8 on both sides means 256 by 256 texels.
    if (t->w_log2 != 8 || t->h_log2 != 8)
        vexil_scene_refuse(ctx, video_texture_subject(ctx, t), "color map must be 256x256 texture for now\n");
    if (t->format != N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555)
        vexil_scene_refuse(ctx, video_texture_subject(ctx, t), "color map must be an ARGB1555 texture (format %d)\n",
                           t->format);
    // The texels are read as plain rows, (row << 8) | column: a swizzled map
    // would show a scrambled picture.
    if (!t->not_swizzled)
        vexil_scene_refuse(ctx, video_texture_subject(ctx, t),
                           "color map must not be swizzled: the tunnel reads its texels as plain rows\n");
}

// ---- video_bumpmap ------------------------------------------------------------
// colour texture, bump map, stencil, metallic, roughness, ambient,
// ambient_texture_factor, light_min_color, light_max_color (#RRGGBBAA), view_x0,
// view_y0, view_x1, view_y1.

void scene_video_bumpmap_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    vexil_sequence_row* row = ctx->row;
    vexil_scene_reserve(&scene->textures, &scene->textures_count, ctx, 2);
    scene->textures[0] = vexil_load_texture(ctx->d, parse_arg_str(&s, row, ctx->tmp_arena));
    scene->textures[1] = vexil_load_texture(ctx->d, parse_arg_str(&s, row, ctx->tmp_arena));
    vexil_scene_reserve(&scene->stencils, &scene->stencils_count, ctx, 1);
    scene->stencils[0] = vexil_load_stencil(ctx->d, parse_arg_str(&s, row, ctx->tmp_arena));
    vexil_scene_reserve_floats(scene, ctx, 2);
    scene->floats[0] = parse_arg_float(&s, row);
    scene->floats[1] = parse_arg_float(&s, row);
    if (!scene->colors || scene->colors_count < 4)
        scene->colors = memarena_push_array_zeroed<vexil_color>(ctx->arena, 4);
    scene->colors_count = 4;
    for (int i = 0; i < 4; i++)
        scene->colors[i] = parse_arg_color(&s, row, ctx->tmp_arena);
    // The last four integers are the start corner (view_x0, view_y0) and end corner (view_x1,
    // view_y1) of the drawn position.
    video_reserve_ints(scene, ctx, 4);
    for (int i = 0; i < 4; i++)
        scene->ints[i] = parse_arg_int(&scene->ints_count, &s, row);
}

void scene_video_bumpmap(vexil_scene* scene, vexil_args* args)
{
    n3d_texture* texture = scene->textures[0];
    // Preparing happens on the first loop-pass call; vertical-blank calls before it return without
    // marking.
    if (!scene->completed_prepare) {
        if (args->is_vbl)
            return;
        // The shade table and palette must already be attached, because the build below writes
        // into the one and reads the other.
        if (texture->format != N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555 || !texture->shade_table || !texture->palette)
            VEXIL_SCENES_CRASH("video_bumpmap: colour texture \"%s\" is format %d, expected %d with its tables\n",
                               vexil_rsrc_name(args->d, texture), texture->format,
                               N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555);
        const vexil_color* c = scene->colors;
        // Writes a 32 by 256 table into the texture's own shade table from the four colours'
        // linear values and the two float arguments, using the palette as source colours.
        n3d_texture_build_shade_table_argb1555_pbr(static_cast<uint16_t*>(texture->shade_table), 32, 256, c[0].linear,
                                                   c[1].linear, c[2].linear, c[3].linear, scene->floats[0],
                                                   scene->floats[1], static_cast<const uint16_t*>(texture->palette));
        scene->completed_prepare = 1;
        return;
    }
    if (!video_is_loop_pass_run(scene, args))
        return;
    n3d_frame_context* fc = args->fc;
    const int* v = scene->ints;
    // The position moves from the start corner toward the end corner, rounded up: with x0 0, x1
    // 100 and t 0.255 the mix is 25.5, so x is 26.
    float t = sat_clamp(normalized_duration(scene), 0.0f, 1.0f);
    int x = video_f2i(ceilf(mix((float)v[0], (float)v[2], t)));
    int y = video_f2i(ceilf(mix((float)v[1], (float)v[3], t)));
    // Draws the fixed 310x256 window from texel (0, 0) of both textures to page position (x, y).
    vexil_bumpmap_argb1555(fc->fb, scene->local_t, x, y, 0, 0, VIDEO_BUMPMAP_W, VIDEO_BUMPMAP_H, scene->textures[1],
                           texture, &args->d->pbr_phong_lut);
    // The page pixels outside the stencil are marked: the next scene leaves them.
    n2d_cb_clear(fc->cb);
    n2d_cb_or_not_cb1(fc->cb, x, y, scene->stencils[0], 0, fc->fb->h);
}

// The bump map's checks of its two textures, in the drawing's order and with
// its messages; the target is the drawing's to check.
void scene_video_bumpmap_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    if (ctx->checking)
        return;
    const n3d_texture* color = scene->textures[0];
    const n3d_texture* bump = scene->textures[1];
    // The shared subject names both textures for the refusals about their common size and window.
    const char* both = memprintf(ctx->tmp_arena, "bump map \"%s\" and colour texture \"%s\"",
                                 vexil_rsrc_name(ctx->d, bump), vexil_rsrc_name(ctx->d, color));
    // Sizes come from the log2 fields: w_log2 9 and h_log2 8 make 512 by 256.
    const int bw = 1 << bump->w_log2, bh = 1 << bump->h_log2;
    const int tw = 1 << color->w_log2, th = 1 << color->h_log2;
    if (bw != tw || bh != th)
        vexil_scene_refuse(ctx, both, "bumpmap must have same width height as texture (%d %d vs %d %d)\n", bw, bh, tw,
                           th);
    if (color->format != N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555 || !color->not_swizzled)
        vexil_scene_refuse(ctx, video_texture_subject(ctx, color),
                           "color texture must not be swizzled (is swizzled: %d) with format "
                           "N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555 (is: %d)\n",
                           color->not_swizzled ? 0 : 1, color->format);
    if (bump->format != N3D_TEXEL_FORMAT_BUMPMAP || !bump->not_swizzled)
        vexil_scene_refuse(ctx, video_texture_subject(ctx, bump),
                           "bumpmap texture must not be swizzled (is swizzled: %d) with format "
                           "N3D_TEXEL_FORMAT_BUMPMAP (is: %d)\n",
                           bump->not_swizzled ? 0 : 1, bump->format);
    // The 310x256 window must fit inside the textures: a 256-wide texture is refused because 310
    // is larger, a 512x256 one passes.
    if (VIDEO_BUMPMAP_W > tw || VIDEO_BUMPMAP_H > th)
        vexil_scene_refuse(ctx, both, "bumpmap source window (%d %d)-(%d %d) is outside the %dx%d textures\n", 0, 0,
                           VIDEO_BUMPMAP_W, VIDEO_BUMPMAP_H, tw, th);
}

// ---- video_background: texture, view_x0, view_y0, view_x1, view_y1 --------------

void scene_video_background_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    vexil_scene_reserve(&scene->textures, &scene->textures_count, ctx, 1);
    scene->textures[0] = vexil_load_texture(ctx->d, parse_arg_str(&s, ctx->row, ctx->tmp_arena));
    video_reserve_ints(scene, ctx, 4);
    for (int i = 0; i < 4; i++)
        scene->ints[i] = parse_arg_int(&scene->ints_count, &s, ctx->row);
}

static int video_texel_bytes(int format)
{
    switch (format) {
    case 1:
    case 3:
        return 1;
    case 2:
        return 2;
    case 4:
        return 4;
    default:
        VEXIL_SCENES_CRASH("bad N3D_TEXEL_FORMAT %d?\n", format);
    }
}

void scene_video_background_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    if (ctx->checking)
        return;
    const n3d_texture* tex = scene->textures[0];
    // Called only for its refusal: a format it has no size for stops loading here.
    video_texel_bytes(tex->format);
    // The page copy reads ARGB1555 pixels over a page-sized window of the texture.
    if (tex->format != N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555)
        VEXIL_SCENES_CRASH("%s: texture \"%s\" is format %d, the page copy reads format %d (sequence line %d)\n",
                           ctx->row->func_name, vexil_rsrc_name(ctx->d, tex), tex->format,
                           N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555, ctx->row->line);
    const int pw = VALKYRIE_VIDEO_WIDTH, ph = VALKYRIE_VIDEO_HEIGHT;
    // Compared against the fixed page size, because no framebuffer exists at load time.
    if ((1 << tex->w_log2) < pw || (1 << tex->h_log2) < ph)
        VEXIL_SCENES_CRASH("%s: texture \"%s\" is %dx%d, smaller than the %dx%d page (sequence line %d)\n",
                           ctx->row->func_name, vexil_rsrc_name(ctx->d, tex), 1 << tex->w_log2, 1 << tex->h_log2, pw,
                           ph, ctx->row->line);
}

void scene_video_background(vexil_scene* scene, vexil_args* args)
{
    // Preparing takes the first loop-pass call and draws nothing; vertical-blank calls before it
    // also return.
    if (video_prepare_loop_pass(scene, args))
        return;
    if (!video_is_loop_pass_run(scene, args))
        return;
    n3d_frame_context* fc = args->fc;
    const n3d_texture* tex = scene->textures[0];
    const int* v = scene->ints;
    const int bpp = video_texel_bytes(tex->format);
    const int tw = 1 << tex->w_log2, th = 1 << tex->h_log2;
    const int pw = fc->fb->w, ph = fc->fb->h;
    // The same size check as in validation, repeated against the framebuffer actually drawn to.
    if (tw < pw || th < ph)
        VEXIL_SCENES_CRASH("video_background: texture %dx%d is smaller than the %dx%d page\n", tw, th, pw, ph);
    float t = sat_clamp(normalized_duration(scene), 0.0f, 1.0f);
    // The page-sized window stays inside the texture.
    int sx = sat_clamp(video_f2i(mix((float)v[0], (float)v[2], t)), 0, tw - pw);
    int sy = sat_clamp(video_f2i(mix((float)v[1], (float)v[3], t)), 0, th - ph);
    n3d_framebuffer src;
    src.flags = 0;
    src.format = tex->format;
    src.w = pw;
    src.h = ph;
    // One texture row is bpp times the texture width, so row_bytes equals bpp << w_log2.
    src.row_bytes = bpp << tex->w_log2;
    // The source starts at texel (sx, sy) of the top mip level and is read as a page-sized
    // framebuffer with the texture's row pitch.
    src.b = tex->mips[0] + (size_t)sy * (size_t)src.row_bytes + (size_t)sx * (size_t)bpp;
    // The copy goes through the page's coverage buffer, so pixels an earlier scene marked there,
    // such as those outside the bump map's stencil, are left as drawn.
    n2d_fb_argb1555_mask_copy_if_not_cb0(fc->fb, 0, 0, &src, fc->cb, 0, ph);
}
