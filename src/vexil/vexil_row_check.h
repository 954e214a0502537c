// The checks of the sequence when it loads, naming the row and its line: every
// row's scene configured as its load will configure it, and the music row the
// clock waits for. What the check covers stops the program at load instead of
// when the row comes due: the kind the row names, its ini file and arguments as
// the kind's parsers read them (an ini file is a text used in place, read by
// the check as by the load: one that does not end in its payload is refused),
// every resource name it gives found in the packs under its kind (one kind to
// a name across the rows), the counts the kind needs, and the values the
// kind's own checks refuse. What any other resource holds is not decoded and
// is checked when the row loads: a texture's format and size, a datapack's
// nodes, animations, camera and material textures, a run-length image against
// what it is drawn on, a record that does not decode; so is the room the loads
// and frames take. Called by the first loading step on the main thread, once
// the packs are open and before anything else is loaded; refusals stop through
// the crash path.
#pragma once

#include "vexil/vexil.h"

// Each row's scene configured (vexil_scene_configure) on a scratch scene with the
// arenas of its own load, rewound after the row: the resource cache finds every
// name it asks for under its kind and keeps it, without decoding it. The rows
// are taken in the order they load in a play from the start (the loading rows
// read first for the rows they load), so that of the rows naming one resource
// under two kinds, the refusal names first the one whose load sets the kind
// and then the first to load after it under another. The row's own messages;
// path names the sequence.
void vexil_sequence_check_rows(vexil* d, const char* path);
// The row whose music the clock waits for at 0, or -1 (vexil.clock_starter_row).
int vexil_clock_starter_row(const vexil* d);
// Refuses a production whose clock would stand at 0 for good, naming the rows.
void vexil_sequence_check_music(const vexil* d);
