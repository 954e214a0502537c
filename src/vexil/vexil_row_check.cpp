#include "vexil/vexil_row_check.h"

#include <algorithm>

#include "vexil/vexil_crash.h"
#include "vexil/vexil_note.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_scene_load.h"
#include "vexil/vexil_scenes.h"

// When a row's scene loads in a play from the start, counted in walks of the
// sequence from the first after loading. The host walks it at least twice
// every 1/60 s, in its loop pass and in its vertical blank; counted at just
// those two, the clock moves 735/4 frames a walk, from the first walk on (the
// row the clock waits for hands the music over there), and stands at 0 when no
// row hands music over: the rows due after 0 then never load, and come after
// every walk, by their time. A row loads in the first walk whose clock has
// reached its preparation or its start, whichever is sooner (the clock reads no
// less than 0, and the row the clock waits for loads in the first walk), at its
// own place in that walk's file order; or earlier, by a loading row, at the
// loading row's place, from the first walk whose clock has reached the loading
// row's preparation: a load_sync loads the rows before its label in file order
// in that walk, a load_async one of them a call, a call a walk, so that the
// rows due meanwhile load before its later ones. Rows whose loads lie closer
// than one walk can load in another order (a loop that turns more often than
// the vertical blank makes a load_async's calls sooner), and a seek can change
// the order.
struct row_check_load {
    int64_t walk;  // the walk that loads it
    int by;        // the row whose place in the walk loads it
    int row;       // the row loaded: file order among the rows a loading row loads
};
// Held in "vexil_arena" while the rows are checked: less than the scenes that
// their loads find there, so each row is checked with at least its load's room.
static_assert(sizeof(row_check_load) <= sizeof(vexil_scene), "the load order takes no room the loads have");

// Past every walk: more than the walks to the latest clock and a call for each row.
#define ROW_CHECK_NO_WALK ((int64_t)1 << 40)

// The walk whose clock first reaches at, and the calls-th walk after it.
static int64_t row_check_walk(const vexil* d, int at, int calls)
{
    if (at <= 0)
        return calls;
    if (d->clock_starter_row < 0)
        return ROW_CHECK_NO_WALK + at + calls;
    return ((int64_t)at * 4 + 734) / 735 + calls;  // at / (735 / 4), rounded up
}

static bool row_check_load_before(const row_check_load& a, const row_check_load& b)
{
    if (a.walk != b.walk)
        return a.walk < b.walk;
    if (a.by != b.by)
        return a.by < b.by;
    return a.row < b.row;
}

// Configures the row's scene on a scratch scene as its load will, with the
// arenas of that load (nothing else is loaded yet, so they have at least its
// room), rewound after it: the names it asked for are kept with their kinds, or
// dropped. Returns the row a loading scene stops before.
static int row_check_configure(vexil* d, vexil_sequence_row* row, bool keep_names)
{
    vexil_note note;
    vexil_note_push_row(&note, "checking", row);
    const vexil_binding_func* binding = vexil_binding_of_row(d, row);
    const uint64_t marker = memarena_get_marker(d->arena);
    const uint64_t tmp_marker = memarena_get_marker(d->tmp_arena);
    vexil_rsrc_node* names = vexil_rsrc_tail(d);
    vexil_scene scene = {};
    vexil_scene_parse_context ctx = {d, row, d->arena, d->tmp_arena, 1, nullptr};
    vexil_scene_configure(&ctx, binding, &scene);
    const int loads_until = vexil_scene_label_row(&scene, d);
    if (keep_names) {
        vexil_rsrc_rewind_keeping_names(d, names, marker);
    } else {
        names->next = nullptr;
        memarena_goto_marker(d->arena, marker);
    }
    memarena_goto_marker(d->tmp_arena, tmp_marker);
    vexil_note_pop(&note);
    return loads_until;
}

void vexil_sequence_check_rows(vexil* d, const char* path)
{
    const vexil_sequence* seq = &d->sequence;
    const uint64_t marker = memarena_get_marker(d->arena);
    vexil_rsrc_node* names = vexil_rsrc_tail(d);
    vexil_note note;
    vexil_note_push_named(&note, "ordering the rows of", "sequence", path, nullptr);
    row_check_load* loads = memarena_push_array<row_check_load>(d->arena, (uint64_t)seq->rows_count);
    vexil_note_pop(&note);
    for (int i = 0; i < seq->rows_count; i++) {
        const vexil_sequence_row* row = &seq->rows[i];
        const int at =
            row->start_prepare_22050hz < row->start_22050hz ? row->start_prepare_22050hz : row->start_22050hz;
        loads[i] = {row_check_walk(d, i == d->clock_starter_row ? 0 : at, 0), i, i};
    }
    // The loading rows first, for the rows they load, each read as its load
    // reads it; what they ask for is asked again in their turn.
    for (int l = 0; l < seq->rows_count; l++) {
        const vexil_binding_func* b = vexil_binding_find_of_row(d, &seq->rows[l]);
        const bool is_sync = b && b->scene_func == scene_load_sync;
        if (!is_sync && !(b && b->scene_func == scene_load_async))
            continue;
        const int until = row_check_configure(d, &seq->rows[l], false);
        const int at = seq->rows[l].start_prepare_22050hz;
        for (int i = 0; i < until; i++) {
            const row_check_load by_loader = {row_check_walk(d, at, is_sync ? 0 : i), l, i};
            if (row_check_load_before(by_loader, loads[i]))
                loads[i] = by_loader;
        }
    }
    // In the order the rows load, so that of the rows asking for one name, the
    // first to load sets its kind, as in the play.
    std::sort(loads, loads + seq->rows_count, row_check_load_before);
    for (int i = 0; i < seq->rows_count; i++)
        row_check_configure(d, &seq->rows[loads[i].row], true);
    vexil_rsrc_rewind_keeping_names(d, names, marker);
}

// A row that hands music to the player: a kind that starts the clock, given
// the music's name as its argument (an ini file configures no music).
static bool vexil_row_starts_the_music(const vexil* d, const vexil_sequence_row* row)
{
    return (vexil_binding_flags_of_row(d, row) & VEXIL_BINDING_STARTS_THE_CLOCK) && row->args && row->args[0] &&
           row->args[0] != '@';
}

// Of the rows that hand music over, the one the clock waits for at 0, or -1:
// the earliest to start, a start at or before 0 counting as 0. Of those that
// start by 0, one also prepared by 0 runs there by itself, and one prepared
// only after 0 never runs (refused at load) whatever rows start later: a later
// one run at 0 in its place would have its music replaced as soon as the clock
// reached that preparation. Of those that start after 0, the walk runs the
// earliest at 0. Among equals the first in the file. A later music row is a
// change of music at its own start.
int vexil_clock_starter_row(const vexil* d)
{
    const vexil_sequence* seq = &d->sequence;
    auto rank = [](const vexil_sequence_row* r) {
        return r->start_22050hz > 0 ? 2 : r->start_prepare_22050hz <= 0 ? 0 : 1;
    };
    int best = -1;
    for (int i = 0; i < seq->rows_count; i++) {
        const vexil_sequence_row* r = &seq->rows[i];
        if (!vexil_row_starts_the_music(d, r))
            continue;
        const vexil_sequence_row* b = best < 0 ? nullptr : &seq->rows[best];
        if (!b || rank(r) < rank(b) || (rank(r) == 2 && rank(b) == 2 && r->start_22050hz < b->start_22050hz))
            best = i;
    }
    return best;
}

// The clock stands at 0 until a row hands the music over. The row it waits
// for waits for a clock that never moves when it starts at or before 0 and is
// prepared only after 0, or when a barrier before it holds it behind a row
// that does not finish at 0: nothing after 0 plays and nothing ends the
// production. Refused at load.
void vexil_sequence_check_music(const vexil* d)
{
    if (d->clock_starter_row < 0)
        return;
    const vexil_sequence* seq = &d->sequence;
    const vexil_sequence_row* row = &seq->rows[d->clock_starter_row];
    if (row->start_22050hz <= 0 && row->start_prepare_22050hz > 0)
        VEXIL_CRASH("the clock stands at 0 until the music is handed over, and this row is prepared only after its "
                    "start: the clock would stay at 0 forever\n%s: start_prep_rel_ms %d, music \"%s\" (sequence "
                    "line %d)\n",
                    row->func_name, row->start_prep_rel_ms, row->args, row->line);
    // A barrier holds the running calls of every row after it until the row
    // before it has run and the clock plus one frame has left its window; at 0
    // that row must start and be prepared by 0 and end by frame 1. The first
    // barrier whose row does not holds everything after it.
    for (int i = 0; i < seq->barriers_count; i++) {
        const vexil_sequence_barrier* b = &seq->barriers[i];
        if (b->row_i < 0 || b->row_i >= d->clock_starter_row)
            continue;
        const vexil_sequence_row* before = &seq->rows[b->row_i];
        if (before->start_22050hz <= 0 && before->start_prepare_22050hz <= 0 && before->end_22050hz <= 1)
            continue;
        VEXIL_CRASH("the clock stands at 0 until the music is handed over, and the barrier on line %d holds this row "
                    "until the row before the barrier has finished, which it does not while the clock stands at 0: "
                    "the clock would stay at 0 forever\n%s: the row before the barrier, prepared at %.3f s, from "
                    "%.3f s to %.3f s (sequence line %d)\n%s: music \"%s\" (sequence line %d)\n",
                    b->line_i, before->func_name, before->start_prepare_22050hz / (double)VEXIL_SAMPLE_RATE,
                    before->start_22050hz / (double)VEXIL_SAMPLE_RATE, before->end_22050hz / (double)VEXIL_SAMPLE_RATE,
                    before->line, row->func_name, row->args, row->line);
    }
}
