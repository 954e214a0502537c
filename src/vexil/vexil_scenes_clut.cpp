// The colour-table scene kinds: one overlay colour pulsing between two, fades of a
// range of the overlay's or the video page's colour table toward one colour, and
// setting or restoring a table whole. Called through the bindings table on the main
// thread; arrays from the parse context's arena, the colours a fade starts from in
// the demo arena and its per-call scratch under a marker. A range past the 256
// entries stops through the crash path, naming the line.
#include "vexil/vexil_scenes_overlay.h"

#include <cmath>
#include <cstdint>

#include "core/linmath.h"
#include "core/linmath_extended.h"
#include "core/memarena.h"
#include "host/valkyrie_context.h"
#include "image/palette.h"
#include "image/texel.h"
#include "vexil/vexil.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_scenes_overlay_helpers.h"

// Overlay colour-table fades complete at 90 % of their row.
#define OVERLAY_CLUT_FADE_END 0.9f

static void overlay_check_clut_range(int offset, int count, vexil_sequence_row* row)
{
    if (offset < 0 || count < 0 || offset > PALETTE_CLUT_ENTRIES || count > PALETTE_CLUT_ENTRIES - offset)
        VEXIL_SCENES_CRASH("%s: colour table range offset %d count %d does not fit the %d entries (sequence line %d)\n",
                           row->func_name, offset, count, PALETTE_CLUT_ENTRIES, row->line);
}

// ---- overlay_clut_set1_pulsate ---------------------------------------------------------------
// color_index, hz, phase, r1, g1, b1, r2, g2, b2.

void scene_overlay_clut_set1_pulsate_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    overlay_reserve_ints(scene, ctx, 7);
    overlay_reserve_floats(scene, ctx, 2);
    scene->ints[0] = overlay_int(scene, &s, ctx->row);
    scene->floats[0] = parse_arg_float(&s, ctx->row);
    scene->floats[1] = parse_arg_float(&s, ctx->row);
    for (int i = 1; i < 7; i++)
        scene->ints[i] = overlay_int(scene, &s, ctx->row);
}

void scene_overlay_clut_set1_pulsate_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    overlay_check_clut_range(scene->ints[0], 1, ctx->row);
}

void scene_overlay_clut_set1_pulsate(vexil_scene* scene, vexil_args* args)
{
    if (overlay_prepare_any(scene))
        return;
    if (!args->is_vbl || scene->is_cleanup)
        return;
    const int* v = scene->ints;
    float phase_t = scene->local_t * scene->floats[0] + scene->floats[1];
    float s = overlay_clamp01((float)(0.5 + 0.5 * sin(2.0 * LINMATH_PI * (double)phase_t)));
    // Alpha byte 1, as the colours are given.
    vec4 c1, c2, c;
    vec4_linear_from_srgb_a_u8(c1, (uint8_t)v[1], (uint8_t)v[2], (uint8_t)v[3], 1);
    vec4_linear_from_srgb_a_u8(c2, (uint8_t)v[4], (uint8_t)v[5], (uint8_t)v[6], 1);
    vec4_lerp(c, c1, c2, s);
    uint8_t rgba[4];
    vec4_srgba8888_from_linear(rgba, c);
    args->video->set_overlay_palette_func(args->video, v[0], 1, rgba);
}

// ---- colour-table fades ----------------------------------------------------------------------
// offset, count, r, g, b.

static void overlay_clut_fade_parse(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    overlay_reserve_ints(scene, ctx, 5);
    for (int i = 0; i < 5; i++)
        scene->ints[i] = overlay_int(scene, &s, ctx->row);
}

void scene_clut_fade_to_color_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    overlay_check_clut_range(scene->ints[0], scene->ints[1], ctx->row);
}

// Fades the captured range toward (r, g, b) by t into scratch memory rewound
// after the write.
static void overlay_clut_fade_write(vexil_scene* scene, vexil_args* args, float t, valkyrie_set_palette_func set)
{
    const int* v = scene->ints;
    memarena* arena = args->arena;
    uint64_t marker = memarena_get_marker(arena);
    palette scratch;
    palette_init(&scratch, arena, v[0], v[1]);
    palette_fade_to_rgb(&scratch, t, scene->state.clut_fade_from, v[2], v[3], v[4]);
    set(args->video, v[0], v[1], scratch.rgba8888);
    memarena_goto_marker(arena, marker);
}

static void overlay_clut_fade_prepare(vexil_scene* scene, vexil_args* args)
{
    palette* from = memarena_push_array_zeroed<palette>(args->arena, 1);
    palette_init(from, args->arena, scene->ints[0], scene->ints[1]);
    scene->state.clut_fade_from = from;
    scene->completed_prepare = 1;
}

void scene_overlay_clut_fade_to_color_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    overlay_clut_fade_parse(scene, ctx);
}

void scene_overlay_clut_fade_to_color(vexil_scene* scene, vexil_args* args)
{
    if (!scene->completed_prepare) {
        if (!args->is_vbl)
            overlay_clut_fade_prepare(scene, args);
        return;
    }
    if (!args->is_vbl)
        return;
    // The fade starts from whatever the table holds at the first call.
    if (scene->vbl_is_first_run) {
        args->video->get_overlay_palette_func(args->video, scene->ints[0], scene->ints[1],
                                              scene->state.clut_fade_from->rgba8888);
        return;
    }
    float t = scene->is_cleanup ? 1.0f : overlay_clamp01(normalized_duration(scene) / OVERLAY_CLUT_FADE_END);
    overlay_clut_fade_write(scene, args, t, args->video->set_overlay_palette_func);
}

void scene_video_clut_fade_to_color_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    overlay_clut_fade_parse(scene, ctx);
}

void scene_video_clut_fade_to_color(vexil_scene* scene, vexil_args* args)
{
    if (!scene->completed_prepare) {
        if (!args->is_vbl)
            overlay_clut_fade_prepare(scene, args);
        return;
    }
    if (args->is_vbl)
        return;
    if (scene->is_first_run) {
        args->video->get_video_palette_func(args->video, scene->ints[0], scene->ints[1],
                                            scene->state.clut_fade_from->rgba8888);
        return;
    }
    // Complete at the row's end; a cleanup call repeats the last running call's time.
    float t = overlay_clamp01(normalized_duration(scene));
    overlay_clut_fade_write(scene, args, t, args->video->set_video_palette_func);
}

// ---- overlay_clut_set / video_clut_reset -----------------------------------------------------------

void scene_overlay_clut_set_parse_args(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    char* s = ctx->row->args;
    char* name = parse_arg_str(&s, ctx->row, ctx->tmp_arena);
    overlay_reserve_one(&scene->palettes, &scene->palettes_count, ctx);
    scene->palettes[0] = vexil_load_palette(ctx->d, name);
}

void scene_overlay_clut_set_validate(vexil_scene* scene, vexil_scene_parse_context* ctx)
{
    if (ctx->checking)
        return;
    overlay_check_clut_range(scene->palettes[0]->offset, scene->palettes[0]->count, ctx->row);
}

void scene_overlay_clut_set(vexil_scene* scene, vexil_args* args)
{
    if (overlay_prepare_any(scene))
        return;
    if (!args->is_vbl || !scene->vbl_is_first_run)
        return;
    const palette* pal = scene->palettes[0];
    args->video->set_overlay_palette_func(args->video, pal->offset, pal->count, pal->rgba8888);
}

void scene_video_clut_reset(vexil_scene* scene, vexil_args* args)
{
    if (overlay_prepare_loop_pass(scene, args))
        return;
    if (args->is_vbl || !scene->is_first_run)
        return;
    const palette* ref = &args->video->original_video_palette;
    args->video->set_video_palette_func(args->video, ref->offset, ref->count, ref->rgba8888);
}
