// The production runtime: update, loading steps and statistics.
#include "vexil/vexil.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/cycles_measure.h"
#include "core/posix_file_utils.h"
#include "host/demo_music.h"
#include "image/n2d.h"
#include "image/n3d_phong.h"
#include "vexil/vexil_args.h"
#include "vexil/vexil_bindings.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_note.h"
#include "vexil/vexil_perf.h"
#include "vexil/vexil_row_check.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_sequence.h"
#include "vexil/vexil_starfield.h"
#include "vexil/vexil_tunnel_func.h"
#include "vexil/vexil_walk.h"

// Seek steps of the debug keys, in 22050 Hz frames.
#define VEXIL_SEEK_SMALL 2205   // 0.1 s
#define VEXIL_SEEK_LARGE 22050  // 1 s

// Advanced by the 'i' and 'o' presses and taken modulo the count of back buffers or stencils when
// '8' or '9' is held, so they may grow freely and still pick a valid index.
unsigned vexil_overlay_backbuffer_dbg_show_counter = 0;
unsigned vexil_overlay_stencils_dbg_show_counter = 0;

// Points rc at fc, copies the texture context into it, zeroes the light context, and gives the
// space context both the view matrix and its inverse computed here, so callers supply only
// view_from_world.
void vexil_setup_render_context(n3d_render_context* rc, n3d_frame_context* fc, const n3d_textures_context* tc,
                                const mat4x4 view_from_world, float fov_y, float near_plane)
{
    rc->fc = fc;
    rc->tc = *tc;
    memset(&rc->lc, 0, sizeof rc->lc);
    mat4x4 world_from_view;
    mat4x4_invert(world_from_view, view_from_world);
    n3d_space_context_set(&rc->sc, fc, view_from_world, world_from_view, fov_y, near_plane);
}

// True only on the update a key goes down: set in args->keys_ascii now but not in
// d->keys_ascii_prev, which vexil_update copies at its end. The cast to uint8_t keeps a negative
// char from indexing below the arrays.
int pressed_key(vexil_args* args, char key)
{
    uint8_t k = (uint8_t)key;
    return args->keys_ascii[k] && !args->d->keys_ascii_prev[k];
}

void vexil_end_stats(vexil* d)
{
    printf("=== init system ===\n");
    // Bounded by 1000 as vexil_init_step is, since it times only steps 0 to 999.
    for (int i = 0; i < d->init_step && i < 1000; i++)
        printf("%.2f ms [step:%d] (cycles: %lu)\n", cycles_to_ms(d->cycles_per_step[i]), i,
               (unsigned long)d->cycles_per_step[i]);
    printf("=== load scenes ===\n");
    for (int i = 0; i < d->sequence.rows_count; i++) {
        vexil_sequence_row* row = &d->sequence.rows[i];
        // Load time is kept per scene, reached through the row's scene_index, so each row prints
        // the cycles of the scene it uses.
        vexil_scene* s = &d->scenes[row->scene_index];
        printf("%.2f ms [row: line %d func %s args: %s] (cycles: %lu)\n", cycles_to_ms(s->cycles_load), row->line,
               row->func_name, row->args ? row->args : "(null)", (unsigned long)s->cycles_load);
    }
    printf("=== runtime ===\n");
    // The labels of the two kinds, 0 and 1, that vexil_performance_print is asked for.
    static const char* kinds[2] = {"regular", "vbl"};
    for (int kind = 0; kind < 2; kind++) {
        printf("=== %s ===\n", kinds[kind]);
        vexil_performance_print("total", kind, &d->perf);
        for (int i = 0; i < d->scenes_count; i++)
            vexil_performance_print(d->scenes[i].name ? d->scenes[i].name : "(unloaded)", kind, &d->scenes[i].perf);
    }
}

// ---- loading steps ----

// Entry i = sin(2 pi x (i / N)), i / N in single precision; N + N/4 entries so
// the cosine is the same table a quarter period on.
template <typename T>
static T* vexil_sine_table(memarena* arena, int n, double scale, int truncate)
{
    // Example: n = 256 gives 320 entries; cos256_fp7 starts at entry 64, so its 256 angles read
    // entries 64 to 319 and stay inside the table.
    int count = n + n / 4;
    T* t = memarena_push_array<T>(arena, (uint64_t)count);
    for (int i = 0; i < count; i++) {
        double s = sin(2.0 * LINMATH_PI * (double)((float)i / (float)n));
        // With truncate the scaled sine is cut toward zero through int: for scale 127, a sine of
        // 0.5 stores 63 and -0.5 stores -63; without it the raw sine is stored, as for the float
        // table.
        t[i] = truncate ? (T)(int)(s * scale) : (T)s;
    }
    return t;
}

// How to get where the packs are: the Linux program is played from its build
// directory or by the script; the Windows one is unpacked from its zip with the
// packs beside it.
#if defined(_WIN32)
#define VEXIL_NO_PRODUCTION_ADVICE "start quillfern.exe from the folder its zip was unpacked into"
#else
// Printed by vexil_init_step0 when the first pack cannot be opened.
#define VEXIL_NO_PRODUCTION_ADVICE \
    "play the sample with scripts/play.sh, or start quillfern from its build directory (build/release)"
#endif

// Said once, when the sequence is read: a production with nothing to play, or
// with nothing that ends it, shows its window until the program is told to quit;
// one without music never moves its clock from 0.
static void vexil_sequence_warn(const vexil* d, const char* path)
{
    const vexil_sequence* seq = &d->sequence;
    // An empty sequence returns here, so it gets only this warning.
    if (seq->rows_count == 0) {
        fprintf(stderr, "sequence \"%s\" has no rows: nothing plays, the window stays until Escape\n", path);
        return;
    }
    bool end = false;
    // Once end is true, the || skips further flag lookups.
    for (int i = 0; i < seq->rows_count; i++)
        end = end || (vexil_binding_flags_of_row(d, &seq->rows[i]) & VEXIL_BINDING_ENDS_THE_PRODUCTION);
    // clock_starter_row must already be set; vexil_init_step0 computes it just before this call.
    if (d->clock_starter_row < 0)
        fprintf(stderr,
                "sequence \"%s\": no row starts the music: the clock stays at 0 and nothing after 0 plays "
                "(music_start needs the music's name)\n",
                path);
    if (!end)
        fprintf(stderr, "sequence \"%s\" has no row that ends the production (fade_out_music): it plays until Escape\n",
                path);
}

// Carves the runtime arenas from the caller's arena, then builds the overlay back buffers and
// stencils, the tables, star and shade storage, opens the packs, reads and checks sequence.csv and
// makes the scene records. Frame targets, tables and packs go on the caller's arena D, runtime
// records on d->arena, paths on the temp arena.
static void vexil_init_step0(vexil* d, vexil_args* args)
{
    memarena* D = args->arena;
    // A runtime given its kinds before it loads keeps them.
    if (!d->bindings)
        vexil_bindings_register(d);
    // Both arenas come out of the caller's arena, so D must have room for at least
    // VEXIL_ARENA_SIZE plus VEXIL_TMP_ARENA_SIZE here.
    memarena_init(&d->_arena, "vexil_arena", VEXIL_ARENA_SIZE, memarena_push(D, VEXIL_ARENA_SIZE));
    memarena_init(&d->_tmp_arena, "vexil_tmp_arena", VEXIL_TMP_ARENA_SIZE, memarena_push(D, VEXIL_TMP_ARENA_SIZE));
    d->arena = &d->_arena;
    d->tmp_arena = &d->_tmp_arena;
    d->frame_arena = D;
    memarena* A = d->arena;
    memarena* T = d->tmp_arena;

    // The back buffers and stencils take the overlay plane's size; n3d_coveragebuffer_init stops
    // on a width that is not a multiple of 32, so the overlay width must be one.
    int ow = args->fc_overlay->fb->w;
    int oh = args->fc_overlay->fb->h;
    d->fc_overlay_backbuffers_count = VEXIL_OVERLAY_BACKBUFFERS_COUNT;
    d->fc_overlay_backbuffers = memarena_push_array_zeroed<n3d_frame_context>(A, VEXIL_OVERLAY_BACKBUFFERS_COUNT);
    for (int i = 0; i < VEXIL_OVERLAY_BACKBUFFERS_COUNT; i++)
        n3d_framecontext_init(&d->fc_overlay_backbuffers[i], D, ow, oh, N3D_TEXEL_FORMAT_INDEX8_DISPLAY_INDEX8,
                              N3D_FRAMECONTEXT_COVERAGEBUFFER);
    d->overlay_stencils_count = VEXIL_OVERLAY_STENCILS_COUNT;
    d->overlay_stencils = memarena_push_array_zeroed<n3d_coveragebuffer>(A, VEXIL_OVERLAY_STENCILS_COUNT);
    for (int i = 0; i < VEXIL_OVERLAY_STENCILS_COUNT; i++) {
        n3d_coveragebuffer_init(&d->overlay_stencils[i], ow, oh, D);
        n3d_coveragebuffer_clear(&d->overlay_stencils[i]);
    }

    d->sin256_fp7 = vexil_sine_table<int8_t>(D, 256, 127.0, 1);
    // Each cosine pointer sits a quarter period into its sine table: 64 of 256, 512 of 2048. Scale
    // 127 fits int8_t; 2047 keeps the int16_t values within plus or minus 2047.
    d->cos256_fp7 = d->sin256_fp7 + 64;
    d->sin2048_fp11 = vexil_sine_table<int16_t>(D, 2048, 2047.0, 1);
    d->cos2048_fp11 = d->sin2048_fp11 + 512;
    d->sin2048_float = vexil_sine_table<float>(D, 2048, 1.0, 0);
    d->cos2048_float = d->sin2048_float + 512;

    n3d_phong_lut_init(&d->pbr_phong_lut, D, 0.3f, 0);
    n3d_build_phong_lut_for_pbr_shade_table(&d->pbr_phong_lut, 32);

    d->stars_capacity = VEXIL_STARS_CAPACITY;
    d->stars = memarena_push_array_zeroed<vexil_starfield_star>(A, VEXIL_STARS_CAPACITY);

    // Each cache slot gets its own table up front, 32-byte aligned on the runtime arena.
    for (int i = 0; i < VEXIL_SHADE_TABLE_CACHE_MAX; i++)
        d->shade_table_cache[i].shade_table =
            static_cast<uint16_t*>(memarena_push_align(A, VEXIL_SHADE_TABLE_BYTES, 32));

    // Started where there is no production: say where it was looked for and how
    // the sample is played, before the read fails.
    {
        // Only probes pak0 and closes it; the probe prints and does not stop loading.
        char* first = file_path_join(T, VEXIL_ASSET_DIR, "pak0.vxf");
        if (FILE* f = fopen(first, "rb")) {
            fclose(f);
        } else {
            // The error_code form gives an empty path instead of throwing when the working
            // directory cannot be read.
            std::error_code ec;
            std::string cwd = std::filesystem::current_path(ec).string();
            printf("no production at \"%s\" below \"%s\": %s\n", VEXIL_ASSET_DIR, cwd.c_str(),
                   VEXIL_NO_PRODUCTION_ADVICE);
        }
    }
    d->paks_count = VEXIL_PAKS_COUNT;
    d->paks = memarena_push_array_zeroed<vexil_fs>(D, VEXIL_PAKS_COUNT);
    for (int i = 0; i < VEXIL_PAKS_COUNT; i++) {
        char* name = memprintf(T, "pak%d.vxf", i);
        char* path = file_path_join(T, VEXIL_ASSET_DIR, name);
        vexil_fs_open_file(&d->paks[i], path, A);
        // Payloads are decoded in the first pack's byte order.
        if (d->paks[i].header.endian != d->paks[0].header.endian)
            VEXIL_CRASH("\"%s\" has another byte order than \"pak0.vxf\"\n", path);
    }
    // Paths and names are needed only while opening, so the temp arena is emptied once every pack
    // is open.
    memarena_reset(T);

    // Read through the packs opened above, so it must follow them; a missing text is fatal.
    char* text = static_cast<char*>(vexil_load_resource(d, "sequence.csv", VEXIL_RSRC_KIND_TEXT));
    if (!text)
        VEXIL_CRASH("failed open \"%s\"\n", "sequence.csv");
    vexil_load_sequence(&d->sequence, text, "sequence.csv", A, T);
    memarena_reset(T);
    d->clock_starter_row = vexil_clock_starter_row(d);
    vexil_sequence_warn(d, "sequence.csv");
    vexil_sequence_check_rows(d, "sequence.csv");
    vexil_sequence_check_music(d);

    d->scenes_count = d->sequence.scenes_count;
    vexil_note note;
    vexil_note_push_named(&note, "setting up the rows of", "sequence", "sequence.csv", nullptr);
    d->scenes = memarena_push_array_zeroed<vexil_scene>(A, (uint64_t)d->scenes_count);
    vexil_note_pop(&note);
    // Every scene starts with both first-run flags set, for its regular and its vertical-blank
    // runs.
    for (int i = 0; i < d->scenes_count; i++) {
        d->scenes[i].is_first_run = 1;
        d->scenes[i].vbl_is_first_run = 1;
    }
}

// Pushes a 640 by 480 ARGB1555 plane (2 bytes a pixel, 614400 bytes) on d->arena and fills it
// through vexil_tunnel_argb1555_init.
static void vexil_init_step1(vexil* d)
{
    // Pushed after the rows and their scenes, which can leave too little room.
    vexil_note note;
    vexil_note_push_named(&note, "making the tunnel's map beside the rows of", "sequence", "sequence.csv", nullptr);
    n3d_framebuffer_init_argb1555(&d->uv_map_tunnel, 640, 480, d->arena);
    vexil_note_pop(&note);
    vexil_tunnel_argb1555_init(&d->uv_map_tunnel);
}

// Runs one step per call: 0, then 1, then any later step sets initialized. Loading thus takes
// three updates and vexil_update runs the sequence from the fourth.
void vexil_init_step(vexil_args* args)
{
    vexil* d = args->d;
    cycles_t t0 = cycles_measure_get();
    int step = d->init_step;
    switch (step) {
    case 0:
        vexil_init_step0(d, args);
        break;
    case 1:
        vexil_init_step1(d);
        break;
    default:
        d->initialized = 1;
        break;
    }
    // The default step is timed too, so init_step steps 0, 1 and 2 all have entries.
    if (step >= 0 && step < 1000)
        d->cycles_per_step[step] = cycles_measure_get_delta(t0);
    d->init_step++;
    // The clock restarts at 0 after every step: loading never eats into the time line.
    vexil_music_start(d->sequence.music_start_22050hz);
}

// ---- update ----

static void vexil_debug_keys(vexil* d, vexil_args* args)
{
    // The digit keys act while held and overwrite the overlay plane on each such update; 'i' and
    // 'o' act once per press, choosing which back buffer or stencil the held '8' or '9' shows.
    n3d_framebuffer* overlay_fb = args->fc_overlay->fb;
    if (args->keys_ascii[(unsigned char)'6']) {
        printf("display overlay coverage buffer\n");
        n3d_coveragebuffer_display(args->fc_overlay->cb, overlay_fb);
    }
    if (args->keys_ascii[(unsigned char)'7']) {
        printf("display video coverage buffer\n");
        // The video context's coverage is drawn into the overlay plane too, over the part of the
        // plane it covers.
        n3d_coveragebuffer_display(args->fc->cb, overlay_fb);
    }
    if (pressed_key(args, 'i'))
        vexil_overlay_backbuffer_dbg_show_counter++;
    // The count test keeps the modulo below from dividing by zero.
    if (args->keys_ascii[(unsigned char)'8'] && d->fc_overlay_backbuffers_count > 0) {
        int k = (int)(vexil_overlay_backbuffer_dbg_show_counter % (unsigned)d->fc_overlay_backbuffers_count);
        printf("display overlay backbuffer[%d]\n", k);
        n2d_copy_fb(overlay_fb, d->fc_overlay_backbuffers[k].fb);
    }
    if (pressed_key(args, 'o'))
        vexil_overlay_stencils_dbg_show_counter++;
    if (args->keys_ascii[(unsigned char)'9'] && d->overlay_stencils_count > 0) {
        int k = (int)(vexil_overlay_stencils_dbg_show_counter % (unsigned)d->overlay_stencils_count);
        printf("display overlay stencil[%d]\n", k);
        n3d_coveragebuffer_display(&d->overlay_stencils[k], overlay_fb);
    }
}

void vexil_update(vexil_args* args)
{
    vexil* d = args->d;
    cycles_t t0 = cycles_measure_get();

    // Each seek key moves the music once per press: q and e by 0.1 s, a and d by 1 s.
    if (pressed_key(args, 'q'))
        vexil_music_move_position(-VEXIL_SEEK_SMALL);
    if (pressed_key(args, 'e'))
        vexil_music_move_position(VEXIL_SEEK_SMALL);
    if (pressed_key(args, 'a'))
        vexil_music_move_position(-VEXIL_SEEK_LARGE);
    if (pressed_key(args, 'd'))
        vexil_music_move_position(VEXIL_SEEK_LARGE);

    // 64-bit product: the 32-bit one overflows after about 13 hours of clock.
    int64_t pos = vexil_audio_position.load(std::memory_order_relaxed);
    // pos counts 22050 Hz frames; one 60 Hz tick is 367.5 frames, hence pos x 2 / 735. Example:
    // pos 22050 gives 60 ticks and t = 1.0. It runs before the init check, so loading updates see
    // the clock each step restarts.
    d->tick60hz = (int)(pos * 2 / 735);
    d->t = (float)d->tick60hz / 60.0f;

    // While loading, an update runs one init step and nothing else.
    if (!d->initialized) {
        vexil_init_step(args);
        return;
    }

    // On a vertical-blank update the overlay's coverage pair is swapped and the new current buffer
    // zeroed before the sequence draws, so the previous frame's coverage stays in cb_dirty.
    if (args->is_vbl) {
        n3d_framecontext_swap_cb(args->fc_overlay);
        n3d_coveragebuffer_clear(args->fc_overlay->cb);
    }
    vexil_run_sequence(d, args);
    vexil_debug_keys(d, args);
    // Copied after the sequence and debug keys, so pressed_key treats this update's keys as new
    // for the whole update.
    memcpy(d->keys_ascii_prev, args->keys_ascii, sizeof(d->keys_ascii_prev));
    // t0 was taken before the seek keys and the sequence, so the recorded time covers the whole
    // running update, filed by is_vbl.
    vexil_performance_update(&d->perf, t0, args->is_vbl);
}
