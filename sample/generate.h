// The sample generator's shared parts (sample/generate_*.cpp): its state, the
// show's colour-table layout, the small maths every painter uses, the writers
// that turn a painted canvas into an asset record in a pack, and the asset
// makers the entry calls, grouped by the file that holds them.
// Offline tool on one thread: memory comes from the three arenas of gen (each
// maker works in scratch under a marker it rewinds, the one record buffer lives
// to the end, and the texture builder, whose results go to scratch, works in
// tmp, which it rewinds itself); any failure prints its message and exits 1.
#pragma once

#include <cstdint>

#include "core/memarena.h"
#include "image/bitmap.h"
#include "sample_text.h"
#include "vexil/vexil_fs.h"

#define GEN_PAKS 3
#define GEN_PI 3.14159265358979323846

// The overlay is 640x480; every full-screen asset has that size.
#define GEN_SCREEN_W 640
#define GEN_SCREEN_H 480

// Colour-table layout of the show (entry 0 is the overlay's key).
#define PAL_LOADER_FRAME 1
#define PAL_LOADER_BAR 2
#define PAL_LOADER_TEXT 3
#define PAL_LOADER_ICON 4  // 8 shades
#define PAL_STARS 16       // 16 brightness levels
#define PAL_STARS_COUNT 16
#define PAL_TITLE 32  // 16-step face gradient
#define PAL_TITLE_OUTLINE 48
#define PAL_PLANET 50  // 8 shades
#define PAL_RING 58    // 2 shades
#define PAL_MOON 60    // 4 shades
#define PAL_WAVE 64
#define PAL_STROKE 70
#define PAL_SUBTITLE 71
#define PAL_PICTURE 80  // 48 entries, see gen_picture_palette
#define PAL_PICTURE_COUNT 48
#define PAL_SKY 80      // 20 steps
#define PAL_SUN 100     // 6 steps
#define PAL_BORDER 106  // 4
#define PAL_HILL 110    // 6
#define PAL_FERN 116    // 12
#define PAL_RINGS 128   // the palette animation's range
#define PAL_RINGS_COUNT 128
#define RINGS_FRAMES 32

struct gen {
    memarena arena;    // lives to the end
    memarena scratch;  // rewound after each asset
    memarena tmp;      // the texture builder's own scratch, rewound by it on return
    const char* src_dir;
    const char* out_dir;
    const char* work_dir;
    sample_font font;
    vexil_fs_pack paks[GEN_PAKS];
    uint8_t* record;        // one asset record at a time
    uint8_t show[256 * 4];  // the show's colour table
};

// ---- small maths ---------------------------------------------------------------

inline double gen_clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double gen_mixd(double a, double b, double t) { return a + (b - a) * t; }

// 4x4 ordered dither threshold in [0, 1).
inline double gen_bayer(int x, int y)
{
    static const int M[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (M[y & 3][x & 3] + 0.5) / 16.0;
}

inline int gen_log2_ceil(int v)
{
    int l = 0;
    while ((1 << l) < v)
        l++;
    return l;
}

// ---- record writers (generate_records.cpp) ---------------------------------------

// dir/name, pushed from the arena that lives to the end.
char* gen_path(gen* g, const char* dir, const char* name);
// Writes the record [g->record, end) as an asset file (the endian marker first)
// and adds it to pack pak under name.
void gen_add_record(gen* g, int pak, int kind, const char* name, const uint8_t* end);
// Run-length image of a w x h index canvas, index 0 transparent.
void gen_rle(gen* g, int pak, const char* name, uint8_t* pixels, int w, int h);
// Stencil with a bit wherever mask is non-zero; the width must be a multiple of 32.
void gen_stencil(gen* g, int pak, const char* name, const uint8_t* mask, int w, int h);
// Image: the w x h texels in an unswizzled index8 texture of one level.
void gen_image(gen* g, int pak, const char* name, const uint8_t* texels, int w, int h);
// Text into a w x h coverage canvas, the centre of its inked box at (cx, cy).
void gen_text_centred(gen* g, uint8_t* canvas, int w, int h, const char* text, float pixel_height, float max_w, int cx,
                      int cy);
// Inked rows of a coverage canvas (first and last, -1 when empty).
void gen_ink_rows(const uint8_t* a, int w, int h, int threshold, int* first, int* last);

// ---- the overlay's assets (generate_overlay.cpp) -------------------------------------

// The show's whole colour table, 256 RGBA entries.
void gen_show_palette(uint8_t* pal);
// A palette record of table's entries offset .. offset + count - 1.
void gen_palette(gen* g, int pak, const char* name, const uint8_t* table, int offset, int count);
void gen_loading_screen(gen* g);
void gen_title(gen* g);
void gen_sky_objects(gen* g);
void gen_stroke(gen* g, const char* name, const char* text);
void gen_waves(gen* g);
void gen_rings(gen* g);
void gen_picture(gen* g);

// ---- the video page's assets (generate_video.cpp) ------------------------------------

// A w x h RGBA canvas in scratch and its painters.
bitmap gen_canvas(gen* g, int w, int h);
void gen_put(bitmap* bm, int x, int y, double r, double gr, double b);
// A texture of the given format built from the canvas, stored as name.
void gen_texture(gen* g, int pak, const char* name, const bitmap* bm, int format, int swizzle, int use_mips);
// A deterministic hash of a lattice point in [0, 1).
double gen_hash01(int x, int y, int seed);
// Four octaves of value noise over a canvas of size cells, in [0, 1).
double gen_fbm(double u, double v, int cells, int seed);
void gen_mix3(double out[3], const double a[3], const double b[3], double t);
void gen_tunnel_map(gen* g);
void gen_bumpmap(gen* g);
void gen_background(gen* g);

// ---- the datapack and the greetings' font (generate_madpack.cpp) --------------------

void gen_font(gen* g);
void gen_madpack_textures(gen* g);
void gen_madpack(gen* g);
