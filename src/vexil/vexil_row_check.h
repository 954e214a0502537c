// The checks of the sequence when it loads, so that what would stop a row when
// it comes due stops the program at load instead, naming the row and its line:
// every row's scene configured as its load will configure it, and the music row
// the clock waits for. Called by the first loading step on the main thread, once
// the packs are open; scratch from "vexil_tmp_arena"; refusals stop through the
// crash path.
#pragma once

#include "vexil/vexil.h"

// Each row's scene configured (vexil_scene_configure) on a scratch scene in the
// tmp arena, the resource cache finding every name it asks for under its kind
// without decoding it: what a resource holds is checked when the row loads.
// The row's own messages.
void vexil_sequence_check_rows(vexil* d);
// The row whose music the clock waits for at 0, or -1 (vexil.clock_starter_row).
int vexil_clock_starter_row(const vexil* d);
// Refuses a production whose clock would stand at 0 for good, naming the rows.
void vexil_sequence_check_music(const vexil* d);
