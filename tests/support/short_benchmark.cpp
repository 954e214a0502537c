// Linked only into quillfern_short_benchmark, the test copy of the program:
// each benchmark measurement ends after 2000 drawn triangles instead of 5 s,
// however little of the machine the run gets.
#include "n3d/n3d.h"

static const int short_benchmark_set = (n3d_benchmark_run_triangles = 2000, 0);
