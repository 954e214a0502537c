/*
 * Formats the notes an arena's out-of-memory report prints. Each note is either a sequence row or
 * a named resource with an optional line counter.
 */
#include "vexil/vexil_note.h"

#include <cstdio>

#include "vexil/vexil.h"

static void vexil_note_print(const void* subject)
{
    const vexil_note* n = static_cast<const vexil_note*>(subject);
    if (n->row) {
        printf("while %s %s (sequence line %d)\n", n->doing, n->row->func_name, n->row->line);
        return;
    }
    printf("while %s %s%s\"%s\"", n->doing, n->what ? n->what : "", n->what ? " " : "", n->name ? n->name : "");
    // The line is read through its pointer when the report prints, so it shows where that counter
    // stands at that moment.
    if (n->line)
        printf(", line %d", *n->line);
    printf("\n");
}

static void vexil_note_hold(vexil_note* n, const char* doing, const char* what, const char* name, const int* line,
                            const vexil_sequence_row* row)
{
    n->note.print = vexil_note_print;
    // The subject points at n itself, so n must stay where it is until it is popped.
    n->note.subject = n;
    n->doing = doing;
    n->what = what;
    n->name = name;
    n->line = line;
    n->row = row;
    memarena_note_push(&n->note);
}

void vexil_note_push_row(vexil_note* n, const char* doing, const vexil_sequence_row* row)
{
    vexil_note_hold(n, doing, nullptr, nullptr, nullptr, row);
}

void vexil_note_push_named(vexil_note* n, const char* doing, const char* what, const char* name, const int* line)
{
    vexil_note_hold(n, doing, what, name, line, nullptr);
}
