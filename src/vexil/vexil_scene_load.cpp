/*
 * Binds a sequence row's function name to a scene kind, configures the scene from an ini text
 * resource ("@name") or from the row's own arguments, then checks the result against the kind's
 * minimum counts, finite floats and the kind's validator. vexil_load_scene wraps configuration
 * with a load note, cycle timing and a scratch-arena marker that it rewinds afterwards.
 * vexil_scene_configure points d->configuring at its context for the duration of the call and then
 * restores the previous one. The ini handlers fetch named resources through the resource cache and
 * store them in arrays pushed from the context's arena. Refusals stop through the crash path,
 * citing the row's function name and sequence line.
 */
#include "vexil/vexil_scene_load.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles_measure.h"
#include "vexil/parse_ini.h"
#include "vexil/vexil_bindings.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_note.h"
#include "vexil/vexil_rsrc.h"
#include "vexil/vexil_sequence.h"

static void vexil_scene_check_count(int have, int need, const char* what, vexil_sequence_row* row)
{
    // For example, a kind needing 2 textures on a scene holding 1 stops with "needs at least 2
    // textures, has 1".
    if (have < need)
        VEXIL_SCENES_CRASH("%s: needs at least %d %s, has %d (sequence line %d)\n", row->func_name, need, what, have,
                           row->line);
}

// Speeds, durations and angles: a float that is not a finite number is refused
// by either path (strtof and strtod both read "nan" and "inf").
static void vexil_scene_check_floats(vexil_scene* s, vexil_sequence_row* row)
{
    // The null test also ends the loop when a count was set but no array was pushed, so nothing is
    // read through a null pointer.
    for (int i = 0; i < s->floats_count && s->floats; i++)
        if (!std::isfinite(s->floats[i]))
            VEXIL_SCENES_CRASH("%s: floats[%d] is %f, must be a finite number (sequence line %d)\n", row->func_name, i,
                               (double)s->floats[i], row->line);
}

// The arrays are named as the ini keys that fill them.
static void vexil_scene_check_needs(vexil_scene* s, vexil_sequence_row* row, const vexil_scene_needs* n)
{
    // Each crash stops at once, so this order decides which shortfall is reported when several
    // arrays are short.
    vexil_scene_check_count(s->ints_count, n->ints, "integers", row);
    vexil_scene_check_count(s->floats_count, n->floats, "floats", row);
    vexil_scene_check_count(s->palettes_count, n->palettes, "palettes", row);
    vexil_scene_check_count(s->rle_images_count, n->rle_images, "rle_images", row);
    vexil_scene_check_count(s->images_count, n->images, "images", row);
    vexil_scene_check_count(s->stencils_count, n->stencils, "stencils", row);
    vexil_scene_check_count(s->textures_count, n->textures, "textures", row);
    vexil_scene_check_count(s->palette_animations_count, n->palette_animations, "palette_animations", row);
    vexil_scene_check_count(s->madpacks_count, n->madpacks, "madpacks", row);
    vexil_scene_check_count(s->colors_count, n->colors, "colors", row);
    vexil_scene_check_count(s->fonts_count, n->fonts, "fonts", row);
    vexil_scene_check_count(s->music_tracks_count, n->music_tracks, "music_tracks", row);
}

void vexil_scene_refuse(const vexil_scene_parse_context* ctx, const char* subject, const char* fmt, ...)
{
    va_list args, again;
    va_start(args, fmt);
    // The sizing call consumes args, so the second, writing call needs its own copy.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A negative length from an encoding error is clamped to 0, leaving a one-byte buffer that
    // holds just the terminator.
    char* message = static_cast<char*>(memarena_push(ctx->tmp_arena, (uint64_t)(n > 0 ? n : 0) + 1));
    vsnprintf(message, (size_t)(n > 0 ? n : 0) + 1, fmt, again);
    va_end(again);
    // The check's message comes first and ends in its own newline, then the function, subject and
    // line follow on a second line.
    VEXIL_SCENES_CRASH("%s%s: %s (sequence line %d)\n", message, ctx->row->func_name, subject, ctx->row->line);
}

const vexil_binding_func* vexil_find_binding_by_name(const vexil_binding_func* table, int table_count, const char* name,
                                                     int name_n)
{
    // The row's name must begin the table's name: row "fade" (name_n 4) matches "fade_out_music",
    // while row "tunnel2" does not match "tunnel", because the terminator differs from '2'. The
    // first match in table order wins.
    for (int i = 0; i < table_count; i++)
        if (strncmp(table[i].name, name, (size_t)name_n) == 0)
            return &table[i];
    return nullptr;
}

const vexil_binding_func* vexil_binding_find_of_row(const vexil* d, const vexil_sequence_row* row)
{
    // An empty name begins every name: it binds nothing.
    if (!row->func_name[0])
        return nullptr;
    return vexil_find_binding_by_name(d->bindings, d->bindings_count, row->func_name, (int)strlen(row->func_name));
}

int vexil_binding_flags_of_row(const vexil* d, const vexil_sequence_row* row)
{
    const vexil_binding_func* b = vexil_binding_find_of_row(d, row);
    return b ? b->flags : 0;
}

const vexil_binding_func* vexil_binding_of_row(const vexil* d, const vexil_sequence_row* row)
{
    // The empty name is reported on its own, because the lookup returns null for it just as it
    // does for an unknown name.
    if (!row->func_name[0])
        VEXIL_CRASH("no function name on line: %d\n", row->line);
    const vexil_binding_func* binding = vexil_binding_find_of_row(d, row);
    // A kind found by name whose scene_func is null cannot run, so it is refused like a name that
    // binds nothing.
    if (!binding || !binding->scene_func)
        VEXIL_CRASH("failed find binding for \"%s\" on line: %d\n", row->func_name, row->line);
    return binding;
}

void vexil_scene_configure(vexil_scene_parse_context* ctx, const vexil_binding_func* binding, vexil_scene* scene)
{
    vexil* d = ctx->d;
    vexil_sequence_row* row = ctx->row;
    // The previous context is restored at the end of the call, so a configuration started inside
    // another hands the outer one back on return.
    const vexil_scene_parse_context* outer = d->configuring;
    d->configuring = ctx;
    scene->scene_func = binding->scene_func;
    const char* args = row->args;
    // With "@", the rest of args is a text resource name, and its ini text fills the scene through
    // the two handlers below.
    if (args && args[0] == '@') {
        const char* name = args + 1;
        char* text = static_cast<char*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_TEXT));
        if (!text)
            VEXIL_CRASH("failed open ini file (line: %d in sequence file): \"%s\"\n", row->line, name);
        vexil_parse_ini_scene_user user = {d, scene, ctx->arena, ctx->tmp_arena, d->bindings, d->bindings_count};
        // ctx->ini holds the ini resource's name only while the parse runs.
        ctx->ini = name;
        parse_ini(text, name, vexil_parse_ini_scene_key_value, vexil_parse_ini_scene_key_array, &user);
        ctx->ini = nullptr;
        // Configured from the ini file: the row's arguments are done with (the
        // check leaves the row as the load will find it).
        args = nullptr;
        if (!ctx->checking)
            row->args = nullptr;
    }
    if (args) {
        // Arguments given to a kind that has no argument parser are refused rather than ignored.
        if (!binding->parse_args_func)
            VEXIL_CRASH("sequence args not supported for function \"%s\" (line: %d in sequence file)\n", row->func_name,
                        row->line);
        binding->parse_args_func(scene, ctx);
    }
    // Either path ends here: each check and its message exist once.
    vexil_scene_check_needs(scene, row, &binding->needs);
    vexil_scene_check_floats(scene, row);
    // The validator runs last, so it can count on the needs already being met and the floats being
    // finite.
    if (binding->validate_func)
        binding->validate_func(scene, ctx);
    d->configuring = outer;
}

void vexil_load_scene(vexil* d, vexil_scene* scene, vexil_sequence_row* row)
{
    // Later calls for a loaded scene do nothing, so the sync load, async load and sequence walk
    // can all reach the same row safely.
    if (scene->loaded)
        return;
    // Scratch pushed during configuration (argument strings, refusal text) is released at the end,
    // while the scene's arrays stay in d->arena.
    uint64_t tmp_marker = memarena_get_marker(d->tmp_arena);
    cycles_t t0 = cycles_measure_get();
    const vexil_binding_func* binding = vexil_binding_of_row(d, row);
    vexil_note note;
    vexil_note_push_row(&note, "loading", row);
    // The context here is a real load, not the row check; its arrays go to the persistent arena.
    vexil_scene_parse_context ctx = {d, row, d->arena, d->tmp_arena, 0, nullptr};
    vexil_scene_configure(&ctx, binding, scene);
    // An ini "scene_name" key takes precedence; otherwise the scene is named after the row's
    // function name.
    if (!scene->name)
        scene->name = row->func_name;
    // Both first-run flags are set here, and scene_music_start reads them to hand over the music
    // only once.
    scene->is_first_run = 1;
    scene->vbl_is_first_run = 1;
    scene->loaded = 1;
    scene->cycles_load = cycles_measure_get_delta(t0);
    memarena_goto_marker(d->tmp_arena, tmp_marker);
    vexil_note_pop(&note);
}

// ---- ini configuration ----

// The key is compared over its own length: the first name it begins wins.
static int vexil_ini_key_matches(const char* name, const char* key, int key_n)
{
    // The key must be a prefix of the name: "palette" matches "palette_animations", while
    // "palettes" fails there at its eighth character and matches "palettes".
    return (size_t)key_n <= strlen(name) && strncmp(name, key, (size_t)key_n) == 0;
}

void vexil_parse_ini_scene_key_value(char* key, int key_n, char* value, int value_n, void* user)
{
    vexil_parse_ini_scene_user* u = static_cast<vexil_parse_ini_scene_user*>(user);
    if (vexil_ini_key_matches("scene_name", key, key_n)) {
        // Only value_n characters belong to the value, so it is copied and terminated into the
        // persistent arena.
        char* name = static_cast<char*>(memarena_push(u->arena, (uint64_t)value_n + 1));
        memcpy(name, value, (size_t)value_n);
        name[value_n] = 0;
        u->scene->name = name;
        return;
    }
    // An unknown key is printed and skipped, not refused.
    printf("[%.*s]=[%.*s] - unhandled key value pair?\n", key_n, key, value_n, value);
}

enum vexil_ini_array_kind {
    VEXIL_INI_PALETTE_ANIMATIONS,
    VEXIL_INI_PALETTES,
    VEXIL_INI_RLE_IMAGES,
    VEXIL_INI_IMAGES,
    VEXIL_INI_STENCILS,
    VEXIL_INI_TEXTURES,
    VEXIL_INI_INTEGERS,
    VEXIL_INI_FLOATS,
};

// Because prefixes match the first row, "palette_animations" must come before "palettes" for a
// short key such as "palette" to find it.
static const struct {
    const char* name;
    vexil_ini_array_kind kind;
} vexil_ini_array_keys[] = {
    {"palette_animations", VEXIL_INI_PALETTE_ANIMATIONS},
    {"palettes", VEXIL_INI_PALETTES},
    {"rle_images", VEXIL_INI_RLE_IMAGES},
    {"images", VEXIL_INI_IMAGES},
    {"stencils", VEXIL_INI_STENCILS},
    {"textures", VEXIL_INI_TEXTURES},
    {"integers", VEXIL_INI_INTEGERS},
    {"floats", VEXIL_INI_FLOATS},
};

// At index 0 the array is pushed with the announced count; an array key given
// twice replaces the earlier array.
template <typename T>
static void vexil_ini_array_store(T** array, int* count, memarena* arena, int index, int array_length, T value)
{
    // Entries arriving before index 0 find no array and are dropped, as are indices outside the
    // announced count.
    if (index == 0) {
        *array = memarena_push_array_zeroed<T>(arena, (uint64_t)array_length);
        *count = array_length;
    }
    if (*array && index >= 0 && index < *count)
        (*array)[index] = value;
}

void vexil_parse_ini_scene_key_array(char* key, int key_n, char* value, int value_n, int index, int array_length,
                                     void* user)
{
    vexil_parse_ini_scene_user* u = static_cast<vexil_parse_ini_scene_user*>(user);
    vexil_scene* s = u->scene;
    for (const auto& k : vexil_ini_array_keys) {
        if (!vexil_ini_key_matches(k.name, key, key_n))
            continue;
        switch (k.kind) {
        case VEXIL_INI_PALETTE_ANIMATIONS:
            // The resource is fetched before the store, so even an entry that is dropped is looked
            // up and recorded by the cache.
            vexil_ini_array_store(&s->palette_animations, &s->palette_animations_count, u->arena, index, array_length,
                                  vexil_load_palette_animation(u->d, value));
            break;
        case VEXIL_INI_PALETTES:
            vexil_ini_array_store(&s->palettes, &s->palettes_count, u->arena, index, array_length,
                                  vexil_load_palette(u->d, value));
            break;
        case VEXIL_INI_RLE_IMAGES:
            vexil_ini_array_store(&s->rle_images, &s->rle_images_count, u->arena, index, array_length,
                                  vexil_load_rle_image(u->d, value));
            break;
        case VEXIL_INI_IMAGES:
            vexil_ini_array_store(&s->images, &s->images_count, u->arena, index, array_length,
                                  vexil_load_image(u->d, value));
            break;
        case VEXIL_INI_STENCILS:
            vexil_ini_array_store(&s->stencils, &s->stencils_count, u->arena, index, array_length,
                                  vexil_load_stencil(u->d, value));
            break;
        case VEXIL_INI_TEXTURES:
            vexil_ini_array_store(&s->textures, &s->textures_count, u->arena, index, array_length,
                                  vexil_load_texture(u->d, value));
            break;
        case VEXIL_INI_INTEGERS:
            // atoi gives 0 for text that is not a number; no error is reported.
            vexil_ini_array_store(&s->ints, &s->ints_count, u->arena, index, array_length, atoi(value));
            break;
        case VEXIL_INI_FLOATS:
            // strtod rather than atof, which the Windows C runtime has read "nan"
            // and "inf" as 0, passing the check above as a finite number.
            vexil_ini_array_store(&s->floats, &s->floats_count, u->arena, index, array_length,
                                  (float)strtod(value, nullptr));
            break;
        }
        return;
    }
    // A key that prefixes no table name is printed and skipped.
    printf("[%.*s][%d/%d]=[%.*s] - unhandled key array?\n", key_n, key, index, array_length, value_n, value);
}
