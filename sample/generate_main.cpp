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
// the packs, the plain-text sources and the music; the overlay's, the video
// page's and the datapack's painters stand in generate_overlay.cpp,
// generate_video.cpp and generate_madpack.cpp, and the record writers they all
// share in generate_records.cpp.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/crash.h"
#include "core/io.h"
#include "core/memarena.h"
#include "generate.h"
#include "host/acm_ima.h"
#include "sample_music.h"
#include "sample_text.h"
#include "vexil/vexil_fs.h"

#define GEN_ARENA_BYTES (256ull << 20)
#define GEN_SCRATCH_BYTES (128ull << 20)
#define GEN_TMP_BYTES (16ull << 20)
#define GEN_RECORD_BYTES (8u << 20)

// ---- files and packs ---------------------------------------------------------

static void gen_mkdirs(const char* path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec))
        crash_fail(2, "failed create directory \"%s\"\n", path);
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
