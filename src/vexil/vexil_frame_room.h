// Room in "demo_arena" for what the rows push there, counted along the time
// line. Scene calls push from that arena: records a preparation keeps for good
// (starfield pools, stroke coverage buffers, greetings lanes) and scratch that a
// running call rewinds (a datapack's matrices and pipeline, the greetings'
// grid). A frame meets only what was prepared before it: the arena's level and,
// of the preparations still due, those due by the row's last running call. Each
// row is registered when its scene loads, and every loaded row whose frames can
// still come is checked then. A row's frames come only while its scene would
// push in a running call, asked of the scene as the call asks it: the walk
// resets no flag when the clock is moved back, so a row whose cleanup has run
// pushes nothing again. A seek back brings back the frames of the rows ahead
// that still push, beside all that was prepared since, and is checked when the
// walk sees it: such a row has not been cleaned up because the clock has not
// yet been past its end since it ran (a seek forward over it gives it a late
// call, and one straight back again before its cleanup lets it draw once more
// beside what was prepared in that call's walk). Main thread; the records live
// in the scenes, their subjects in "vexil_arena"; a refusal stops through the
// crash path with the arena's own out-of-memory line, then the row and its line.
#pragma once

#include <cstdint>

#include "vexil/vexil_scene_load.h"

// The row's frames: each loop-pass running call for which runs holds pushes
// and rewinds up to frame_bytes, its first one up to first_frame_bytes;
// subject names them. runs must be given: a row registered without it is
// refused, naming the row.
void vexil_frame_room_for_frame(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t first_frame_bytes,
                                uint64_t frame_bytes, vexil_frame_room_runs_func* runs, const char* subject);
// The row's preparation will push bytes for good.
void vexil_frame_room_for_prepare(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t bytes,
                                  const char* subject);
// The scene's preparation has completed: what it pushed is in the arena's level now.
void vexil_frame_room_prepared(vexil* d, vexil_scene* scene);
// The clock of a walk, given once at its start. Below the previous walk's (a
// seek back), the frames of the rows whose window lies ahead and that still
// push come again beside all that was prepared since: refused then, naming the
// first that would not fit.
void vexil_frame_room_clock(vexil* d, int pos);
