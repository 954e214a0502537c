#include "vexil/vexil_row_check.h"

#include "vexil/vexil_crash.h"
#include "vexil/vexil_note.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_scene_load.h"

void vexil_sequence_check_rows(vexil* d)
{
    for (int i = 0; i < d->sequence.rows_count; i++) {
        vexil_sequence_row* row = &d->sequence.rows[i];
        vexil_note note;
        vexil_note_push_row(&note, "checking", row);
        const vexil_binding_func* binding = vexil_binding_of_row(d, row);
        // The arenas of the row's own load, with at least the room it will have:
        // nothing is loaded yet.
        const uint64_t marker = memarena_get_marker(d->arena);
        const uint64_t tmp_marker = memarena_get_marker(d->tmp_arena);
        vexil_rsrc_node* names = vexil_rsrc_tail(d);
        vexil_scene scene = {};
        vexil_scene_parse_context ctx = {d, row, d->arena, d->tmp_arena, 1, nullptr};
        vexil_scene_configure(&ctx, binding, &scene);
        vexil_rsrc_rewind_keeping_names(d, names, marker);
        memarena_goto_marker(d->tmp_arena, tmp_marker);
        vexil_note_pop(&note);
    }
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
