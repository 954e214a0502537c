// The check of every row when the sequence loads, so that what would stop a
// row's load when it comes due stops the program at load instead, naming the
// row and its line: each row's scene is configured as its load will configure
// it (vexil_scene_configure), on a scratch scene in "vexil_tmp_arena", with the
// resource cache finding every name it asks for under its kind without decoding
// it. What a resource holds is checked when the row loads. Called by the first
// loading step on the main thread, once the packs are open; refusals stop
// through the crash path with the row's own messages.
#pragma once

#include "vexil/vexil.h"

void vexil_sequence_check_rows(vexil* d);
