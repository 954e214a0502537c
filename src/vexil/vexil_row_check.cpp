#include "vexil/vexil_row_check.h"

#include "vexil/vexil_note.h"
#include "vexil/vexil_scene_load.h"

void vexil_sequence_check_rows(vexil* d)
{
    const uint64_t tmp_marker = memarena_get_marker(d->tmp_arena);
    for (int i = 0; i < d->sequence.rows_count; i++) {
        vexil_sequence_row* row = &d->sequence.rows[i];
        vexil_note note;
        vexil_note_push_row(&note, "checking", row);
        const vexil_binding_func* binding = vexil_binding_of_row(d, row);
        vexil_scene scene = {};
        vexil_scene_parse_context ctx = {d, row, d->tmp_arena, d->tmp_arena, 1, nullptr};
        vexil_scene_configure(&ctx, binding, &scene);
        vexil_note_pop(&note);
        memarena_goto_marker(d->tmp_arena, tmp_marker);
    }
}
