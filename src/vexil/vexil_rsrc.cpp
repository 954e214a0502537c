#include "vexil/vexil_rsrc.h"

#include <cstdio>
#include <cstring>

#include "core/io.h"
#include "image/palette.h"
#include "image/palette_image.h"
#include "n3d/mad.h"
#include "n3d/n3d_asset.h"
#include "vexil/fontbitmap.h"
#include "vexil/vexil_crash.h"
#include "vexil/vexil_image.h"
#include "vexil/vexil_note.h"
#include "vexil/vexil_rle_image.h"

void* vexil_rsrc_decode_stencil(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    (void)in_place;
    n3d_coveragebuffer* r = memarena_push_array_zeroed<n3d_coveragebuffer>(arena, 1);
    return n3d_io_coveragebuffer_load(arena, r, b, size, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_texture(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    n3d_texture* r = memarena_push_array_zeroed<n3d_texture>(arena, 1);
    return n3d_io_texture_load(arena, r, b, size, in_place, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_palette_animation(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    (void)in_place;
    palette_animation* r = memarena_push_array_zeroed<palette_animation>(arena, 1);
    return palette_animation_io_load(arena, r, b, size, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_palette(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    (void)in_place;
    palette* r = memarena_push_array_zeroed<palette>(arena, 1);
    return palette_io_load(arena, r, b, size, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_rle_image(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    vexil_rle_image* r = memarena_push_array_zeroed<vexil_rle_image>(arena, 1);
    return vexil_rle_image_load(arena, r, b, size, in_place, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_image(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    vexil_image* r = memarena_push_array_zeroed<vexil_image>(arena, 1);
    return vexil_image_load(arena, r, b, size, in_place, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_madpack(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    (void)in_place;
    mad_datapack* r = memarena_push_array_zeroed<mad_datapack>(arena, 1);
    return mad_datapack_load(r, arena, b, size, endian) ? r : nullptr;
}

void* vexil_rsrc_decode_font(memarena* arena, const uint8_t* b, uint64_t size, int endian, int in_place)
{
    (void)in_place;
    fontbitmap* r = memarena_push_array_zeroed<fontbitmap>(arena, 1);
    return fontbitmap_io_load(r, arena, b, size, endian) ? r : nullptr;
}

static char* vexil_strdup(memarena* arena, const char* s)
{
    size_t n = strlen(s);
    char* r = static_cast<char*>(memarena_push(arena, n + 1));
    memcpy(r, s, n + 1);
    return r;
}

// A row's request of a name as a kind, for the line
// "<function>: <kind> \"<name>\"[ in \"<ini>\"] (sequence line <line>)".
struct vexil_rsrc_request {
    const vexil_sequence_row* row;
    const char* ini;
    int kind;
};

#define VEXIL_RSRC_REQUEST_LINE "%s: %s \"%s%s%s\" (sequence line %d)\n"
// The line's arguments; inside the quotes: name" in "ini
#define VEXIL_RSRC_REQUEST_ARGS(r, name)                                                                         \
    (r).row->func_name, vexil_rsrc_kind_name((r).kind), name, (r).ini ? "\" in \"" : "", (r).ini ? (r).ini : "", \
        (r).row->line

static const char* vexil_rsrc_kind_name(int kind)
{
    const vexil_rsrc_kind* k = vexil_rsrc_kind_find(kind);
    return k ? k->name : "resource";
}

// A refusal of the cache: its message, then, while a row's scene is
// configured, that row's request of the name.
#define VEXIL_RSRC_REFUSE(d, name, kind, fmt, ...)                                                \
    do {                                                                                          \
        const vexil_scene_parse_context* c_ = (d)->configuring;                                   \
        if (!c_)                                                                                  \
            VEXIL_CRASH(fmt, __VA_ARGS__);                                                        \
        const vexil_rsrc_request r_ = {c_->row, c_->ini, kind};                                   \
        VEXIL_CRASH(fmt VEXIL_RSRC_REQUEST_LINE, __VA_ARGS__, VEXIL_RSRC_REQUEST_ARGS(r_, name)); \
    } while (0)

// A name asked for under a second kind. One the runtime loaded itself says so;
// one a row asked for names both rows' requests: the row that asked first,
// then the one asking now. The check of the rows asks in the order the rows
// load in a play from the start, so the first is the row whose load sets the
// kind and the second the first to load after it under another kind, where
// the play would stop.
[[noreturn]] static void vexil_rsrc_refuse_kind(const vexil* d, const vexil_rsrc_node* node, int kind)
{
    const char* name = node->name;
    if (!node->row)
        VEXIL_RSRC_REFUSE(d, name, kind, "\"%s\" was loaded with kind %d and cannot be used with kind %d\n", name,
                          node->kind, kind);
#define VEXIL_RSRC_KIND_LINE "\"%s\" is used as %s (kind %d) and as %s (kind %d): a name names one resource\n"
    const vexil_rsrc_request first = {node->row, node->ini, node->kind};
    VEXIL_RSRC_REFUSE(d, name, kind, VEXIL_RSRC_KIND_LINE VEXIL_RSRC_REQUEST_LINE, name,
                      vexil_rsrc_kind_name(first.kind), first.kind, vexil_rsrc_kind_name(kind), kind,
                      VEXIL_RSRC_REQUEST_ARGS(first, name));
#undef VEXIL_RSRC_KIND_LINE
}

void* vexil_load_resource(vexil* d, const char* name, int kind)
{
    // Keyed by name: names are unique across kinds within a production. One
    // reused under another kind would hand out an object of the wrong type,
    // so that production stops here instead.
    vexil_rsrc_node* tail = &d->rsrc_node_head;
    vexil_rsrc_node* node = nullptr;
    for (vexil_rsrc_node* n = &d->rsrc_node_head; n && !node; n = n->next) {
        if (n->name && strcmp(n->name, name) == 0)
            node = n;
        tail = n;
    }
    if (node && node->kind != kind)
        vexil_rsrc_refuse_kind(d, node, kind);
    // Found by an earlier load, or by the check as far as the check goes.
    const int checking = d->configuring && d->configuring->checking;
    if (node && (node->ptr || checking))
        return node->ptr;

    uint64_t tmp_marker = memarena_get_marker(d->tmp_arena);
    const vexil_rsrc_kind* k = vexil_rsrc_kind_find(kind);
    vexil_note note;
    vexil_note_push_named(&note, "loading", k ? k->name : "resource", name, nullptr);
    int endian = d->paks[0].header.endian;
    uint8_t* payload = nullptr;
    size_t size = 0;
    for (int i = d->paks_count - 1; i >= 0 && !payload; i--)
        payload = vexil_fs_get(&d->paks[i], kind, name, &size);
    if (!payload)
        VEXIL_RSRC_REFUSE(d, name, kind, "could not find \"%s\" with kind %d in pak file!\n", name, kind);
    if (!k)
        VEXIL_CRASH("kind %d??\n", kind);
    const int in_place = k->in_place && endian == IO_ENDIAN_NATIVE;
    void* result = nullptr;
    if (kind == VEXIL_RSRC_KIND_TEXT) {
        // The string must end inside its payload (the writer pads with zeros).
        // A text is used in place, so the check reads it as the load does.
        if (!memchr(payload, 0, size))
            VEXIL_RSRC_REFUSE(d, name, kind, "text \"%s\" is not terminated inside its payload of %zu bytes\n", name,
                              size);
        result = payload;
    } else if (checking) {
        result = nullptr;
    } else if (k->decoder) {
        // The payload's own marker is skipped: the first pack's byte order applies.
        if (size < 4) {
            printf("%s record refused: payload of %zu bytes has no room for its 4-byte endian marker\n", k->name, size);
            VEXIL_CRASH("failed load \"%s\" tag %d\n", name, kind);
        }
        result = k->decoder(d->arena, payload + 4, size - 4, endian, in_place);
        if (!result)
            VEXIL_CRASH("failed load \"%s\" tag %d\n", name, kind);
    } else if (kind == VEXIL_RSRC_KIND_MUSIC) {
        vexil_music* m = memarena_push_array_zeroed<vexil_music>(d->arena, 1);
        m->buffer = payload;
        m->size = (uint32_t)size;
        result = m;
    }

    if (!node) {
        node = memarena_push_array_zeroed<vexil_rsrc_node>(d->arena, 1);
        node->name = vexil_strdup(d->arena, name);
        node->kind = kind;
        if (d->configuring) {
            node->row = d->configuring->row;
            node->ini = d->configuring->ini;
        }
        tail->next = node;
    }
    node->ptr = result;
    memarena_goto_marker(d->tmp_arena, tmp_marker);
    vexil_note_pop(&note);
    return result;
}

n3d_coveragebuffer* vexil_load_stencil(vexil* d, const char* name)
{
    return static_cast<n3d_coveragebuffer*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_STENCIL));
}
n3d_texture* vexil_load_texture(vexil* d, const char* name)
{
    return static_cast<n3d_texture*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_TEXTURE));
}
palette_animation* vexil_load_palette_animation(vexil* d, const char* name)
{
    return static_cast<palette_animation*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_PALETTE_ANIMATION));
}
palette* vexil_load_palette(vexil* d, const char* name)
{
    return static_cast<palette*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_PALETTE));
}
vexil_rle_image* vexil_load_rle_image(vexil* d, const char* name)
{
    return static_cast<vexil_rle_image*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_RLE_IMAGE));
}
vexil_image* vexil_load_image(vexil* d, const char* name)
{
    return static_cast<vexil_image*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_IMAGE));
}
mad_datapack* vexil_load_madpack(vexil* d, const char* name)
{
    return static_cast<mad_datapack*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_MADPACK));
}
fontbitmap* vexil_load_font(vexil* d, const char* name)
{
    return static_cast<fontbitmap*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_FONT));
}
vexil_music* vexil_load_music(vexil* d, const char* name)
{
    return static_cast<vexil_music*>(vexil_load_resource(d, name, VEXIL_RSRC_KIND_MUSIC));
}

const char* vexil_rsrc_name(vexil* d, const void* ptr)
{
    for (vexil_rsrc_node* n = d->rsrc_node_head.next; n && ptr; n = n->next)
        if (n->ptr == ptr)
            return n->name;
    return "?";
}

vexil_rsrc_node* vexil_rsrc_tail(vexil* d)
{
    vexil_rsrc_node* n = &d->rsrc_node_head;
    while (n->next)
        n = n->next;
    return n;
}

void vexil_rsrc_rewind_keeping_names(vexil* d, vexil_rsrc_node* tail, uint64_t marker)
{
    // The nodes after tail lie above marker in list order, each followed by its
    // name, among what else was pushed. Laid out again from marker by the same
    // pushes on a copy of the arena, each lands at or below where it is, past
    // what was already moved: read first, then moved down. Nothing is rewound
    // (and so poisoned, in builds that poison) until all are in place.
    memarena layout = *d->arena;
    layout.sp = marker;
    vexil_rsrc_node* kept = tail;
    for (vexil_rsrc_node* n = tail->next; n;) {
        const vexil_rsrc_node node = *n;
        n = node.next;
        vexil_rsrc_node* moved = memarena_push_array<vexil_rsrc_node>(&layout, 1);
        *moved = node;
        const size_t size = strlen(node.name) + 1;
        moved->name = static_cast<char*>(memarena_push(&layout, size));
        memmove(moved->name, node.name, size);
        moved->next = nullptr;
        kept->next = moved;
        kept = moved;
    }
    memarena_goto_marker(d->arena, layout.sp);
}
