// The sample production's generator: makes every binary asset of the sample
// procedurally (palettes, run-length images, images, stencils, a palette
// animation, a texture and the music), writes each through the system's own
// record writer as an asset file, and packs them with the plain-text sources
// (sequence.csv and the scene ini files) into "pak0.vxf" .. "pak2.vxf".
// The greetings font is made ahead of the scene that prints with it.
// The build runs it; the same build always writes the same bytes.
//
//   sample_generate <source dir> <output dir> <work dir> <font file>
//
// Offline tool on one thread: all memory comes from three arenas over one heap
// block; any failure prints its message and exits 1. This file holds the entry,
// the packs and the record writers every painter shares, and the music; the
// overlay's, the video page's and the datapack's painters stand in
// generate_overlay.cpp, generate_video.cpp and generate_madpack.cpp.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "container/n3d_io.h"
#include "core/crash.h"
#include "core/io.h"
#include "core/memarena.h"
#include "core/posix_file_utils.h"
#include "generate.h"
#include "host/acm_ima.h"
#include "image/n3d_convert.h"
#include "n3d/n3d_asset.h"
#include "sample_music.h"
#include "sample_text.h"
#include "target/n3d_framebuffer.h"
#include "target/n3d_texel_format.h"
#include "vexil/vexil_fs.h"
#include "vexil/vexil_image.h"
#include "vexil/vexil_rle_image.h"

#define GEN_ARENA_BYTES (256ull << 20)
#define GEN_SCRATCH_BYTES (128ull << 20)
#define GEN_TMP_BYTES (16ull << 20)
#define GEN_RECORD_BYTES (8u << 20)

// ---- files and packs ---------------------------------------------------------

static char* gen_path(gen* g, const char* dir, const char* name) { return file_path_join(&g->arena, dir, name); }

static void gen_mkdirs(const char* path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec))
        crash_fail(2, "failed create directory \"%s\"\n", path);
}

// Writes the record [g->record, end) as an asset file (the endian marker first)
// and adds it to pack pak under name.
void gen_add_record(gen* g, int pak, int kind, const char* name, const uint8_t* end)
{
    char* path = gen_path(g, g->work_dir, name);
    if (n3d_io_store_file(path, g->record, end, IO_ENDIAN_NATIVE) != 0)
        crash_fail(2, "failed write \"%s\"\n", path);
    vexil_fs_pack_add_file(&g->paks[pak], &g->arena, kind, 0, name, path);
}

// Raw payloads (music) carry no marker.
static void gen_add_raw(gen* g, int pak, int kind, const char* name, const uint8_t* bytes, uint64_t size)
{
    char* path = gen_path(g, g->work_dir, name);
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(bytes, 1, (size_t)size, f) != (size_t)size || fclose(f) != 0)
        crash_fail(2, "failed write \"%s\"\n", path);
    vexil_fs_pack_add_file(&g->paks[pak], &g->arena, kind, 0, name, path);
}

static int gen_name_cmp(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

// The sequence and every scene ini file of the source directory, as text
// payloads (one zero byte of padding ends each string), in name order.
static void gen_add_sources(gen* g, int pak)
{
    vexil_fs_pack_add_file(&g->paks[pak], &g->arena, VEXIL_RSRC_KIND_TEXT, 1, "sequence.csv",
                           gen_path(g, g->src_dir, "sequence.csv"));
    DIR* d = opendir(g->src_dir);
    if (!d)
        crash_fail(2, "failed open directory \"%s\"\n", g->src_dir);
    char* names[256];
    int n = 0;
    while (dirent* e = readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len > 4 && strcmp(e->d_name + len - 4, ".ini") == 0) {
            if (n == 256)
                crash_fail(2, "too many ini files in \"%s\"\n", g->src_dir);
            names[n] = (char*)memarena_push(&g->arena, len + 1);
            memcpy(names[n], e->d_name, len + 1);
            n++;
        }
    }
    closedir(d);
    qsort(names, (size_t)n, sizeof names[0], gen_name_cmp);
    for (int i = 0; i < n; i++)
        vexil_fs_pack_add_file(&g->paks[pak], &g->arena, VEXIL_RSRC_KIND_TEXT, 1, names[i],
                               gen_path(g, g->src_dir, names[i]));
}

// ---- record makers -------------------------------------------------------------

// Run-length image of a w x h index canvas, index 0 transparent.
void gen_rle(gen* g, int pak, const char* name, uint8_t* pixels, int w, int h)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    n3d_framebuffer fb = {};
    fb.format = N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8;
    fb.w = w;
    fb.h = h;
    fb.row_bytes = w;
    fb.b = pixels;
    vexil_rle_image img;
    vexil_rle_image_from_framebuffer(&img, &g->scratch, &fb, 0);
    gen_add_record(g, pak, VEXIL_RSRC_KIND_RLE_IMAGE, name, vexil_rle_image_store(g->record, &img, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}

// Stencil (coverage-buffer record) with a bit wherever mask is non-zero; the
// width must be a multiple of 32.
void gen_stencil(gen* g, int pak, const char* name, const uint8_t* mask, int w, int h)
{
    if (w % 32 != 0)
        crash_fail(2, "stencil \"%s\" width %d is not a multiple of 32\n", name, w);
    uint64_t marker = memarena_get_marker(&g->scratch);
    n3d_coveragebuffer cb = {};
    cb.w = w;
    cb.h = h;
    cb.u32 = memarena_push_array_zeroed<uint32_t>(&g->scratch, (uint64_t)w * h / 32);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (mask[y * w + x])
                cb.u32[(y * w + x) / 32] |= 0x80000000u >> (x & 31);
    gen_add_record(g, pak, VEXIL_RSRC_KIND_STENCIL, name,
                   n3d_io_coveragebuffer_store(g->record, &cb, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}

// Image: the w x h texels as the top-left corner of an unswizzled index8
// texture of the next power-of-two size (at least 4 wide), one level, with the
// identity palette and shade table the texture record requires.
void gen_image(gen* g, int pak, const char* name, const uint8_t* texels, int w, int h)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    int wl = gen_log2_ceil(w < 4 ? 4 : w), hl = gen_log2_ceil(h < 4 ? 4 : h);
    int tw = 1 << wl, th = 1 << hl;
    vexil_image img = {};
    img.w = w;
    img.h = h;
    n3d_texture* t = &img.texture;
    t->format = N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8;
    t->not_swizzled = 1;
    t->w_log2 = wl;
    t->h_log2 = hl;
    t->min_u_level = wl;
    t->min_v_level = hl;
    t->mips = memarena_push_array_zeroed<uint8_t*>(&g->scratch, 1);
    t->mips[0] = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)tw * th);
    for (int y = 0; y < h; y++)
        memcpy(t->mips[0] + (size_t)y * tw, texels + (size_t)y * w, (size_t)w);
    t->colors_count = N3D_TEXTURE_COLORS_COUNT;
    t->shades_per_color = N3D_TEXTURE_SHADES_PER_COLOR;
    uint8_t* pal = (uint8_t*)memarena_push(&g->scratch, N3D_TEXTURE_COLORS_COUNT);
    uint8_t* shades = (uint8_t*)memarena_push(&g->scratch, N3D_TEXTURE_COLORS_COUNT * N3D_TEXTURE_SHADES_PER_COLOR);
    for (int c = 0; c < N3D_TEXTURE_COLORS_COUNT; c++) {
        pal[c] = (uint8_t)c;
        for (int s = 0; s < N3D_TEXTURE_SHADES_PER_COLOR; s++)
            shades[c * N3D_TEXTURE_SHADES_PER_COLOR + s] = (uint8_t)c;
    }
    t->palette = pal;
    t->shade_table = shades;
    gen_add_record(g, pak, VEXIL_RSRC_KIND_IMAGE, name, vexil_image_store(g->record, &img, IO_ENDIAN_NATIVE));
    memarena_goto_marker(&g->scratch, marker);
}

// ---- text ------------------------------------------------------------------------

// Draws text into a w x h coverage canvas with the centre of its inked box at
// (cx, cy), at pixel_height or smaller so it fits max_w.
void gen_text_centred(gen* g, uint8_t* canvas, int w, int h, const char* text, float pixel_height, float max_w, int cx,
                      int cy)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    float ph = sample_text_fit(&g->font, text, pixel_height, max_w);
    const int tw = 2048, th = 512;
    uint8_t* tmp = (uint8_t*)memarena_push_zeroed(&g->scratch, (uint64_t)tw * th);
    sample_text_draw(&g->font, &g->scratch, tmp, tw, th, 32.0f, 384.0f, text, ph);
    int x0 = tw, y0 = th, x1 = -1, y1 = -1;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
            if (tmp[y * tw + x]) {
                if (x < x0)
                    x0 = x;
                if (x > x1)
                    x1 = x;
                if (y < y0)
                    y0 = y;
                if (y > y1)
                    y1 = y;
            }
    if (x1 < 0)
        crash_fail(2, "text \"%s\" rasterized to nothing\n", text);
    int dx = cx - (x0 + x1 + 1) / 2, dy = cy - (y0 + y1 + 1) / 2;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            int ox = x + dx, oy = y + dy;
            if (ox < 0 || oy < 0 || ox >= w || oy >= h)
                crash_fail(2, "text \"%s\" does not fit its %dx%d canvas\n", text, w, h);
            uint8_t a = tmp[y * tw + x];
            if (a > canvas[oy * w + ox])
                canvas[oy * w + ox] = a;
        }
    memarena_goto_marker(&g->scratch, marker);
}

// Inked rows of a coverage canvas (first and last, -1 when empty).
void gen_ink_rows(const uint8_t* a, int w, int h, int threshold, int* first, int* last)
{
    *first = -1;
    *last = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (a[y * w + x] >= threshold) {
                if (*first < 0)
                    *first = y;
                *last = y;
                break;
            }
}

// ---- the music ------------------------------------------------------------------------------

// One byte a stereo frame: the left channel's code in the low nibble.
static void gen_music(gen* g)
{
    uint64_t marker = memarena_get_marker(&g->scratch);
    int16_t* pcm = memarena_push_array<int16_t>(&g->scratch, 2ull * SAMPLE_MUSIC_FRAMES);
    sample_music_render(pcm);
    uint8_t* stream = (uint8_t*)memarena_push(&g->scratch, SAMPLE_MUSIC_FRAMES);
    acm_ima_state left, right;
    acm_ima_init_state(&left);
    acm_ima_init_state(&right);
    for (int i = 0; i < SAMPLE_MUSIC_FRAMES; i++) {
        int l = acm_ima_encode(&left, pcm[2 * i]);
        int r = acm_ima_encode(&right, pcm[2 * i + 1]);
        stream[i] = (uint8_t)((l & 15) | (r & 15) << 4);
    }
    gen_add_raw(g, 0, VEXIL_RSRC_KIND_MUSIC, "music.ima", stream, SAMPLE_MUSIC_FRAMES);
    memarena_goto_marker(&g->scratch, marker);
}

int main(int argc, char** argv)
{
    if (argc != 5)
        crash_fail(2, "usage: %s <source dir> <output dir> <work dir> <font file>\n",
                   argc > 0 ? argv[0] : "sample_generate");
    static gen g;
    void* block = malloc(GEN_ARENA_BYTES + GEN_SCRATCH_BYTES + GEN_TMP_BYTES);
    if (!block)
        crash_fail(2, "out of memory\n");
    memarena_init(&g.arena, "sample_arena", GEN_ARENA_BYTES, block);
    memarena_init(&g.scratch, "sample_scratch", GEN_SCRATCH_BYTES, (uint8_t*)block + GEN_ARENA_BYTES);
    memarena_init(&g.tmp, "sample_tmp", GEN_TMP_BYTES, (uint8_t*)block + GEN_ARENA_BYTES + GEN_SCRATCH_BYTES);
    g.src_dir = argv[1];
    g.out_dir = argv[2];
    g.work_dir = argv[3];
    gen_mkdirs(g.out_dir);
    gen_mkdirs(g.work_dir);
    // The writers report every file they write; that goes to a log beside the
    // intermediate files, so the build output stays short. Failures still reach
    // standard error.
    char* log = gen_path(&g, g.work_dir, "generate.log");
    if (!freopen(log, "w", stdout))
        crash_fail(2, "failed open \"%s\"\n", log);
    sample_font_load(&g.font, &g.arena, argv[4]);
    g.record = (uint8_t*)memarena_push(&g.arena, GEN_RECORD_BYTES);
    for (int i = 0; i < GEN_PAKS; i++)
        vexil_fs_pack_begin(&g.paks[i], IO_ENDIAN_NATIVE);
    gen_show_palette(g.show);

    // pak0: the sequence, the scene ini files, the loading screen and the music;
    // pak1: palettes, run-length images, images and stencils of the show;
    // pak2: the large ones, the palette animation and the texture.
    gen_add_sources(&g, 0);
    gen_loading_screen(&g);
    gen_music(&g);
    gen_palette(&g, 1, "show.pal", g.show, 0, 256);
    gen_palette(&g, 1, "stars.pal", g.show, PAL_STARS, PAL_STARS_COUNT);
    gen_title(&g);
    gen_sky_objects(&g);
    gen_stroke(&g, "software_stroke", "drawn in software");
    gen_stroke(&g, "beat_stroke", "to a steady beat");
    gen_waves(&g);
    gen_font(&g);
    gen_rings(&g);
    gen_picture(&g);
    gen_tunnel_map(&g);
    gen_bumpmap(&g);
    gen_background(&g);
    gen_madpack_textures(&g);
    gen_madpack(&g);

    for (int i = 0; i < GEN_PAKS; i++) {
        char name[16];
        snprintf(name, sizeof name, "pak%d.vxf", i);
        vexil_fs_pack_end(&g.paks[i], gen_path(&g, g.out_dir, name), &g.scratch);
    }
    fflush(stdout);
    free(block);
    return 0;
}
