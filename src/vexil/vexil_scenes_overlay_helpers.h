// Helpers that the overlay scene kinds (vexil_scenes_overlay.cpp) and the
// colour-table scene kinds (vexil_scenes_clut.cpp) share: a clamp, the argument
// arrays their parsers reserve in the parse context's arena, and the gates of the
// prepare calls. Internal to those two files; main thread; an integer argument
// that does not parse stops through the crash path (parse_arg_int).
#pragma once

#include <cstdint>

#include "core/memarena.h"
#include "core/saturate.h"
#include "vexil/vexil.h"
#include "vexil/vexil_args.h"

static inline float overlay_clamp01(float t) { return sat_clamp(t, 0.0f, 1.0f); }

// Parsers push an array only when the scene's array is smaller than needed;
// every integer parsed is counted again from zero.
static inline void overlay_reserve_ints(vexil_scene* scene, vexil_scene_parse_context* ctx, int n)
{
    if (!scene->ints || scene->ints_count < n)
        scene->ints = memarena_push_array_zeroed<int>(ctx->arena, (uint64_t)n);
    scene->ints_count = 0;
}

static inline void overlay_reserve_floats(vexil_scene* scene, vexil_scene_parse_context* ctx, int n)
{
    if (!scene->floats || scene->floats_count < n)
        scene->floats = memarena_push_array_zeroed<float>(ctx->arena, (uint64_t)n);
    scene->floats_count = n;
}

template <typename T>
static inline void overlay_reserve_one(T*** array, int* count, vexil_scene_parse_context* ctx)
{
    if (!*array || *count < 1)
        *array = memarena_push_array_zeroed<T*>(ctx->arena, 1);
    *count = 1;
}

static inline int overlay_int(vexil_scene* scene, char** s, vexil_sequence_row* row)
{
    return parse_arg_int(&scene->ints_count, s, row);
}

// Sets completed_prepare on the first call of either kind; 1 when this was
// that prepare call.
static inline int overlay_prepare_any(vexil_scene* scene)
{
    if (scene->completed_prepare)
        return 0;
    scene->completed_prepare = 1;
    return 1;
}

// Sets completed_prepare only in a loop-pass call; 1 while still preparing.
static inline int overlay_prepare_loop_pass(vexil_scene* scene, vexil_args* args)
{
    if (scene->completed_prepare)
        return 0;
    if (!args->is_vbl)
        scene->completed_prepare = 1;
    return 1;
}
