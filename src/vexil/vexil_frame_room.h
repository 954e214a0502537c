// Room in "demo_arena" for what the loaded rows will push there, checked when
// each row's scene is loaded. Scene calls push from that arena: scratch that a
// frame rewinds (the datapack scenes' matrices and pipeline) and records that a
// preparation keeps for good (starfield pools, stroke coverage buffers). Its
// level only grows between scene calls, so a row is refused at its load when
// its own pushes, the largest frame of any loaded row and the preparations still
// due of the rows loaded before it would not fit together in what is left,
// instead of the arena running out mid-show. Main thread; refusals go through
// vexil_scene_refuse with the arena's own out-of-memory line as the message.
#pragma once

#include <cstdint>

#include "vexil/vexil_scene_load.h"

// A frame of the row pushes and rewinds up to frame_bytes.
void vexil_frame_room_for_frame(vexil_scene_parse_context* ctx, uint64_t frame_bytes, const char* subject);
// The row's preparation will push bytes for good.
void vexil_frame_room_for_prepare(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t bytes,
                                  const char* subject);
// The scene's preparation has completed: what it pushed is in the arena's level now.
void vexil_frame_room_prepared(vexil* d, vexil_scene* scene);
