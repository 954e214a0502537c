/*
 * Binds the sequence's function names to the scene kinds through two const tables. The first gives
 * each kind its scene function, its argument parser (null for overlay_load_progress,
 * overlay_stencil_animation and video_clut_reset), the least count each of its arrays must hold,
 * its check and its flags. Only music_start and fade_out_music set flags: the clock start and the
 * production's end, while every other entry leaves the flags zero. The second table lists, per
 * kind, which argument positions name resources and of what kind, or a name fixed in the table at
 * position -1. vexil_bindings_register hands the first table to the runtime, and
 * vexil_binding_names_find looks a kind up in the second.
 */
#include "vexil/vexil_bindings.h"

#include <cstring>

#include "vexil/vexil_scenes.h"
#include "vexil/vexil_scenes_overlay.h"
#include "vexil/vexil_scenes_video.h"

// In this order: the lookup takes the first row whose name begins with the
// requested name. A row is one kind: its functions, the least each of its arrays
// must hold after either configuration path, and its own checks. A row whose
// scene_func is null is a kind not built into this program yet.
const vexil_binding_func bindings[VEXIL_BINDINGS_COUNT] = {
    {"load_sync", scene_load_sync, scene_load_sync_parse_args, {}, nullptr},
    {"load_async", scene_load_async, scene_load_async_parse_args, {}, nullptr},
    {"music_start", scene_music_start, scene_music_start_parse_args, {}, nullptr, VEXIL_BINDING_STARTS_THE_CLOCK},
    {"music_sync", scene_music_sync, scene_music_sync_parse_args, {}, nullptr},
    {"overlay_load_progress",
     scene_overlay_load_progress,
     nullptr,
     {.ints = 7, .floats = 1, .palettes = 1, .images = 1},
     scene_overlay_load_progress_validate},
    {"overlay_stencil_animation",
     scene_overlay_stencil_animation,
     nullptr,
     {.ints = 1, .floats = 1, .stencils = 1},
     scene_overlay_color8_validate},
    {"overlay_rle_image",
     scene_overlay_rle_image,
     scene_overlay_rle_image_parse_args,
     {.ints = 6, .rle_images = 1},
     scene_overlay_rle_image_validate},
    {"overlay_clear", scene_overlay_clear, scene_overlay_clear_parse_args, {.ints = 1}, scene_overlay_color8_validate},
    {"overlay_backbuffer_clear",
     scene_overlay_backbuffer_clear,
     scene_overlay_backbuffer_clear_parse_args,
     {.ints = 2},
     scene_overlay_backbuffer_clear_validate},
    {"overlay_stencil_set",
     scene_overlay_stencil_set,
     scene_overlay_stencil_set_parse_args,
     {.ints = 3, .stencils = 1},
     scene_overlay_stencil_set_validate},
    {"overlay_clut_fade_to_color",
     scene_overlay_clut_fade_to_color,
     scene_overlay_clut_fade_to_color_parse_args,
     {.ints = 5},
     scene_clut_fade_to_color_validate},
    {"overlay_clut_set",
     scene_overlay_clut_set,
     scene_overlay_clut_set_parse_args,
     {.palettes = 1},
     scene_overlay_clut_set_validate},
    {"overlay_heal", scene_overlay_heal, scene_overlay_heal_parse_args, {.ints = 1}, scene_overlay_backbuffer_validate},
    {"overlay_scale",
     scene_overlay_scale,
     scene_overlay_scale_parse_args,
     {.ints = 7, .textures = 1},
     scene_overlay_scale_validate},
    {"overlay_stroke",
     scene_overlay_stroke,
     scene_overlay_stroke_parse_args,
     {.ints = 5, .floats = 2, .images = 1},
     scene_overlay_stroke_validate},
    {"overlay_palette_animation",
     scene_overlay_palette_animation,
     scene_overlay_palette_animation_parse_args,
     {.ints = 2, .floats = 1, .palette_animations = 1},
     scene_overlay_palette_animation_validate},
    {"overlay_starfield",
     scene_overlay_starfield,
     scene_overlay_starfield_parse_args,
     {.ints = 6, .floats = 2, .palettes = 1},
     scene_overlay_starfield_validate},
    {"overlay_clut_set1_pulsate",
     scene_overlay_clut_set1_pulsate,
     scene_overlay_clut_set1_pulsate_parse_args,
     {.ints = 7, .floats = 2},
     scene_overlay_clut_set1_pulsate_validate},
    {"fade_out_music",
     scene_fade_out_music,
     scene_fade_out_music_parse_args,
     {},
     nullptr,
     VEXIL_BINDING_ENDS_THE_PRODUCTION},
    {"video_clut_reset", scene_video_clut_reset, nullptr, {}, nullptr},
    {"video_clut_fade_to_color",
     scene_video_clut_fade_to_color,
     scene_video_clut_fade_to_color_parse_args,
     {.ints = 5},
     scene_clut_fade_to_color_validate},
    {"video_clear", scene_video_clear, scene_video_clear_parse_args, {.ints = 3}, scene_video_clear_validate},
    {"video_tunnel",
     scene_video_tunnel,
     scene_video_tunnel_parse_args,
     {.floats = 2, .textures = 1},
     scene_video_tunnel_validate},
    {"video_bumpmap",
     scene_video_bumpmap,
     scene_video_bumpmap_parse_args,
     {.ints = 4, .floats = 2, .stencils = 1, .textures = 2, .colors = 4},
     scene_video_bumpmap_validate},
    {"video_background",
     scene_video_background,
     scene_video_background_parse_args,
     {.ints = 4, .textures = 1},
     scene_video_background_validate},
    {"video_madpack",
     scene_video_madpack,
     scene_video_madpack_parse_args,
     {.floats = 2, .madpacks = 1},
     scene_video_madpack_validate},
    {"video_madpack_greets",
     scene_video_madpack_greets,
     scene_video_madpack_greets_parse_args,
     {.floats = 2, .madpacks = 1, .fonts = 1},
     scene_video_madpack_validate},
};
// The array is declared with VEXIL_BINDINGS_COUNT entries, so that macro sets this count, not the
// initialiser list; if it is above the 27 entries written, the extra ones are value-initialised
// with null names and functions. The shorter name of each prefix pair comes first,
// "overlay_clut_set" before "overlay_clut_set1_pulsate" and "video_madpack" before
// "video_madpack_greets", so a first-prefix match on the shorter name meets its own row.
const int bindings_count = VEXIL_BINDINGS_COUNT;

// As each kind's argument parser reads them (the positions count commas).
const vexil_binding_names binding_names[] = {
    {"load_sync", 1, {{0, VEXIL_NAMED_LABEL, nullptr}}},
    {"load_async", 1, {{0, VEXIL_NAMED_LABEL, nullptr}}},
    {"music_start", 1, {{0, VEXIL_RSRC_KIND_MUSIC, nullptr}}},
    {"overlay_rle_image", 1, {{0, VEXIL_RSRC_KIND_RLE_IMAGE, nullptr}}},
    {"overlay_stencil_set", 1, {{1, VEXIL_RSRC_KIND_STENCIL, nullptr}}},
    {"overlay_clut_set", 1, {{0, VEXIL_RSRC_KIND_PALETTE, nullptr}}},
    {"overlay_scale", 1, {{0, VEXIL_RSRC_KIND_TEXTURE, nullptr}}},
    {"overlay_stroke", 1, {{1, VEXIL_RSRC_KIND_IMAGE, nullptr}}},
    {"overlay_palette_animation", 1, {{1, VEXIL_RSRC_KIND_PALETTE_ANIMATION, nullptr}}},
    {"overlay_starfield", 2, {{1, VEXIL_RSRC_KIND_IMAGE, nullptr, 1}, {3, VEXIL_RSRC_KIND_PALETTE, nullptr}}},
    {"video_tunnel", 1, {{0, VEXIL_RSRC_KIND_TEXTURE, nullptr}}},
    {"video_bumpmap",
     3,
     {{0, VEXIL_RSRC_KIND_TEXTURE, nullptr},
      {1, VEXIL_RSRC_KIND_TEXTURE, nullptr},
      {2, VEXIL_RSRC_KIND_STENCIL, nullptr}}},
    {"video_background", 1, {{0, VEXIL_RSRC_KIND_TEXTURE, nullptr}}},
    {"video_madpack", 1, {{0, VEXIL_RSRC_KIND_MADPACK, nullptr}}},
    {"video_madpack_greets",
     3,
     {{0, VEXIL_RSRC_KIND_MADPACK, nullptr},
      {-1, VEXIL_RSRC_KIND_FONT, "greetings.fnt"},
      {-1, VEXIL_RSRC_KIND_TEXT, "greetings.ini"}}},
};
// Derived from the initialisers, so adding or removing an entry in binding_names needs no count
// change, unlike bindings, whose count follows the macro.
const int binding_names_count = (int)(sizeof binding_names / sizeof binding_names[0]);

// The match is exact, so video_madpack gets only its own entry and not the one for
// video_madpack_greets, even though its name is a prefix of that kind's name. Kinds that name no
// resources, such as music_sync, overlay_clear or fade_out_music, have no entry, and the search
// returns null for them.
const vexil_binding_names* vexil_binding_names_find(const vexil_binding_func* binding)
{
    // A linear scan over the 15 entries, comparing against the binding's own name, not the name
    // the row asked for.
    for (int i = 0; i < binding_names_count; i++)
        if (strcmp(binding_names[i].binding, binding->name) == 0)
            return &binding_names[i];
    return nullptr;
}

void vexil_bindings_register(vexil* d)
{
    // The runtime points at the static table rather than holding a copy, so every runtime
    // registered shares the one const array and its count.
    d->bindings = bindings;
    d->bindings_count = bindings_count;
}
