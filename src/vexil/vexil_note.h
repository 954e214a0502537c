// What the production pushes for: the note an arena's out-of-memory report
// prints before the arena's own line (core/memarena.h), naming the sequence row,
// the resource or the file whose work filled the arena. Held on the caller's
// stack around that work on the main thread; holding one formats nothing, so the
// sequence walk holds one around every scene call.
#pragma once

#include "core/memarena.h"

struct vexil_sequence_row;

struct vexil_note {
    memarena_note note;
    const char* doing;              // "loading", "running", "reading", ...
    const char* what;               // the kind of thing named ("texture", "sequence"), or null
    const char* name;               // its name or path, or null
    const int* line;                // a line counter that moves with the work, or null
    const vexil_sequence_row* row;  // a row: named by its function and line instead
};

// "while <doing> <function> (sequence line <line>)"
void vexil_note_push_row(vexil_note* n, const char* doing, const vexil_sequence_row* row);
// "while <doing> [<what> ]"<name>"[, line <*line>]"
void vexil_note_push_named(vexil_note* n, const char* doing, const char* what, const char* name, const int* line);
inline void vexil_note_pop(vexil_note* n) { memarena_note_pop(&n->note); }
