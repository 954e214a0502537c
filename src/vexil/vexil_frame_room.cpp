#include "vexil/vexil_frame_room.h"

#include <climits>
#include <cstring>

#include "core/memarena.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_crash.h"

static uint64_t frame_room_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

static double frame_room_seconds(int frames) { return frames / (double)VEXIL_SAMPLE_RATE; }

// A frame still to come: the most it pushes, and the latest clock it can come
// at (what is prepared by then is in the arena beside it).
struct frame_room_event {
    uint64_t bytes;
    int at;
    int first;  // the row's first running call
};

// The frames of a listed scene that can still come with the clock at now, while
// its running call would push (asked with a loop pass's arguments, from the
// scene's own flags as they stand): its first running call while it has not
// come (at once when its time has passed, as a row that never ran gets one call
// however late), and the others until its last. Returns how many (0 to 2).
static int frame_room_events(const vexil_scene* s, int now, frame_room_event out[2])
{
    const vexil_frame_room_row* r = &s->frame_room;
    static const vexil_args loop_pass = {};
    if (!r->runs || !r->runs(s, &loop_pass))  // a row listed for its preparation alone has no frames
        return 0;
    int n = 0;
    if (r->first_frame && s->is_first_run)
        out[n++] = {r->first_frame, r->first_at > now ? r->first_at : now, 1};
    if (r->frame && r->until > now)
        out[n++] = {r->frame, r->until, 0};
    return n;
}

// The arena's level, what the preparations still due by clock at push, and bytes.
static uint64_t frame_room_needed(const vexil* d, int at, uint64_t bytes)
{
    uint64_t needed = d->frame_arena->sp;
    for (const vexil_scene* s = d->frame_room_rows; s; s = s->frame_room.next)
        if (s->frame_room.prepare && s->frame_room.row->start_prepare_22050hz <= at)
            needed = frame_room_add(needed, s->frame_room.prepare);
    return frame_room_add(needed, bytes);
}

#define FRAME_ROOM_ARENA_LINE "arena: %s is out of mem, capacity is %llu but needed %llu tried alloc %llu\n"

[[noreturn]] static void frame_room_refuse(vexil_scene_parse_context* ctx, const char* subject, uint64_t needed,
                                           uint64_t own, const char* beside)
{
    const memarena* a = ctx->d->frame_arena;
    vexil_scene_refuse(ctx, subject, FRAME_ROOM_ARENA_LINE "%s", a->name, (unsigned long long)a->size,
                       (unsigned long long)needed, (unsigned long long)own, beside);
}

// The running calls of a row after a barrier wait until the row before the
// barrier has finished: it has run, and the clock plus one frame has left its
// window. No frame of the row comes before that.
static int frame_room_held_until(const vexil* d, const vexil_sequence_row* row)
{
    const vexil_sequence* seq = &d->sequence;
    const int64_t index = row - seq->rows;
    int held = INT_MIN;
    for (int i = 0; i < seq->barriers_count; i++) {
        const int before = seq->barriers[i].row_i;
        if (before < 0 || before >= index)
            continue;
        const vexil_sequence_row* r = &seq->rows[before];
        const int times[3] = {r->start_22050hz, r->start_prepare_22050hz,
                              r->end_22050hz > INT_MIN ? r->end_22050hz - 1 : INT_MIN};
        for (int t : times)
            held = t > held ? t : held;
    }
    return held;
}

// Lists the scene the first time it registers a push: its first running call
// comes at its start, its last before its end, both no earlier than a barrier
// lets them.
static void frame_room_list(vexil_scene_parse_context* ctx, vexil_scene* scene)
{
    vexil* d = ctx->d;
    vexil_frame_room_row* r = &scene->frame_room;
    if (r->row)
        return;
    const vexil_sequence_row* row = ctx->row;
    const int held = frame_room_held_until(d, row);
    r->row = row;
    r->first_at = row->start_22050hz > held ? row->start_22050hz : held;
    r->until = row->end_22050hz > held ? row->end_22050hz : held;
    r->next = d->frame_room_rows;
    d->frame_room_rows = scene;
}

void vexil_frame_room_for_frame(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t first_frame_bytes,
                                uint64_t frame_bytes, vexil_frame_room_runs_func* runs, const char* subject)
{
    vexil* d = ctx->d;
    // Frames come only while the predicate says the running call pushes: a
    // kind that registers frames without one would have them counted never.
    if (!runs)
        vexil_scene_refuse(ctx, subject, "frames registered without the predicate of the running calls that push\n");
    if (!d->frame_arena || ctx->checking)
        return;
    frame_room_list(ctx, scene);
    vexil_frame_room_row* r = &scene->frame_room;
    r->first_frame = first_frame_bytes;
    r->frame = frame_bytes;
    r->runs = runs;
    const size_t n = strlen(subject);
    char* kept = static_cast<char*>(memarena_push(d->arena, (uint64_t)n + 1));
    memcpy(kept, subject, n + 1);
    r->subject = kept;
    // Its own frames beside the arena's level and the preparations due by then.
    frame_room_event e[2];
    const int count = frame_room_events(scene, d->frame_room_clock, e);
    for (int i = 0; i < count; i++) {
        const uint64_t needed = frame_room_needed(d, e[i].at, e[i].bytes);
        if (needed > d->frame_arena->size)
            frame_room_refuse(ctx, subject, needed, e[i].bytes, "");
    }
}

void vexil_frame_room_for_prepare(vexil_scene_parse_context* ctx, vexil_scene* scene, uint64_t bytes,
                                  const char* subject)
{
    vexil* d = ctx->d;
    if (!d->frame_arena || ctx->checking || scene->completed_prepare)
        return;
    frame_room_list(ctx, scene);
    // A scene is loaded once: its preparation registers once.
    scene->frame_room.prepare = bytes;
    d->frame_room_pending += bytes;
    const memarena* a = d->frame_arena;
    // Every preparation still due, at the end of the show.
    const uint64_t all = frame_room_add(a->sp, d->frame_room_pending);
    if (all > a->size)
        frame_room_refuse(ctx, subject, all, bytes, "");
    // Every frame still to come that this preparation comes before.
    const int prepare_at = ctx->row->start_prepare_22050hz;
    for (const vexil_scene* s = d->frame_room_rows; s; s = s->frame_room.next) {
        frame_room_event e[2];
        const int count = frame_room_events(s, d->frame_room_clock, e);
        for (int i = 0; i < count; i++) {
            if (e[i].at < prepare_at)
                continue;
            const uint64_t needed = frame_room_needed(d, e[i].at, e[i].bytes);
            if (needed <= a->size)
                continue;
            const vexil_sequence_row* other = s->frame_room.row;
            const char* beside = s == scene ? ""
                                            : memprintf(ctx->tmp_arena,
                                                        "%s: %s (sequence line %d) is %s %.2f s, after this row is "
                                                        "prepared at %.2f s\n",
                                                        other->func_name, s->frame_room.subject, other->line,
                                                        e[i].first ? "first drawn at" : "drawn until",
                                                        frame_room_seconds(e[i].at), frame_room_seconds(prepare_at));
            frame_room_refuse(ctx, subject, needed, bytes, beside);
        }
    }
}

void vexil_frame_room_prepared(vexil* d, vexil_scene* scene)
{
    d->frame_room_pending -= scene->frame_room.prepare;
    scene->frame_room.prepare = 0;
}

void vexil_frame_room_clock(vexil* d, int pos)
{
    const int before = d->frame_room_clock;
    d->frame_room_clock = pos;
    if (!d->frame_arena || pos >= before)
        return;
    const memarena* a = d->frame_arena;
    for (const vexil_scene* s = d->frame_room_rows; s; s = s->frame_room.next) {
        frame_room_event e[2];
        const int count = frame_room_events(s, pos, e);
        for (int i = 0; i < count; i++) {
            const uint64_t needed = frame_room_needed(d, e[i].at, e[i].bytes);
            if (needed <= a->size)
                continue;
            const vexil_sequence_row* row = s->frame_room.row;
            VEXIL_CRASH(FRAME_ROOM_ARENA_LINE
                        "after the seek back to %.2f s this row runs again, beside what was prepared since\n%s: %s "
                        "(sequence line %d)\n",
                        a->name, (unsigned long long)a->size, (unsigned long long)needed,
                        (unsigned long long)e[i].bytes, frame_room_seconds(pos), row->func_name, s->frame_room.subject,
                        row->line);
        }
    }
}
