#include "vexil/vexil_frame_room.h"

#include "core/memarena.h"

static uint64_t frame_room_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Refused when the arena's level, the preparations still due, the largest
// frame and the row's own bytes exceed its capacity; "needed" is that sum.
static void frame_room_check(vexil_scene_parse_context* ctx, uint64_t frame_max, uint64_t own, const char* subject)
{
    const memarena* a = ctx->d->frame_arena;
    const uint64_t needed =
        frame_room_add(frame_room_add(frame_room_add(a->sp, ctx->d->frame_arena_reserved), frame_max), own);
    if (needed <= a->size)
        return;
    vexil_scene_refuse(ctx, subject, "arena: %s is out of mem, capacity is %llu but needed %llu tried alloc %llu\n",
                       a->name, (unsigned long long)a->size, (unsigned long long)needed, (unsigned long long)own);
}

void vexil_frame_room_for_frame(vexil_scene_parse_context* ctx, uint64_t frame_bytes, const char* subject)
{
    if (!ctx->d->frame_arena || ctx->checking)
        return;
    // Frames of different rows do not overlap: the largest one counts.
    frame_room_check(ctx, 0, frame_bytes, subject);
    if (frame_bytes > ctx->d->frame_arena_frame_max)
        ctx->d->frame_arena_frame_max = frame_bytes;
}

void vexil_frame_room_for_prepare(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t bytes,
                                  const char* subject)
{
    vexil* d = ctx->d;
    if (!d->frame_arena || ctx->checking || scene->completed_prepare)
        return;
    d->frame_arena_reserved -= scene->frame_arena_prepare;
    scene->frame_arena_prepare = 0;
    frame_room_check(ctx, d->frame_arena_frame_max, bytes, subject);
    scene->frame_arena_prepare = bytes;
    d->frame_arena_reserved += bytes;
}

void vexil_frame_room_prepared(vexil* d, vexil_scene* scene)
{
    d->frame_arena_reserved -= scene->frame_arena_prepare;
    scene->frame_arena_prepare = 0;
}
