/*
 * Writes and reads the renderer's texture, vertex-list and coverage-buffer records in a chosen
 * byte order, and loads textures and meshes from whole files. Each writer advances a raw output
 * pointer with the io_store helpers. Each reader pulls fields through a shared io_reader, checks
 * header values and sizes before pushing anything on the caller's arena, and returns 0 or 1 with
 * the reason left in the reader. The *_load wrappers build a reader over a buffer, call the
 * matching *_read and pass the result to asset_finish, which prints a refusal once and returns
 * null or the position after the record.
 */
#include "n3d/n3d_asset.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "container/n3d_io.h"
#include "core/crash.h"
#include "image/n3d_convert.h"
#include "image/texel.h"
#include "target/n3d_framebuffer.h"

// ---- helpers -------------------------------------------------------------------

static bool asset_aligned(const void* p, uintptr_t align)
{
    // Assumes align is a power of two, as every caller passes 1, 2, 4 or 8; all low bits of the
    // address must be zero, so address 0x1006 with align 4 leaves 2 and is not aligned.
    return (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0;
}

// Fails r with why (a whole phrase, kept as the reason) and returns 1.
static int asset_refuse(io_reader* r, const char* why)
{
    io_reader_fail(r, why);
    // Returning 1 lets a reader fail and give the read functions' failure result in one statement,
    // as in return asset_refuse(r, ...).
    return 1;
}

// The end of a whole-record load: a failure is reported once, naming the record.
static const uint8_t* asset_finish(io_reader* r, int failed, const char* record)
{
    // Checks both the caller's result and the reader's own flag, so a refusal raised by a check
    // and a short read both end here; "bad data" stands in when no reason was set.
    if (failed || r->failed) {
        printf("%s record refused: %s\n", record, r->what ? r->what : "bad data");
        return nullptr;
    }
    // On success the reader's position is the first byte after the record, which callers use to
    // find what follows it.
    return r->p;
}

// ---- textures -------------------------------------------------------------------

// Bytes a texel takes in memory, and the word read at once from a level: the
// rasterizers load a swizzled level's four vertically adjacent texels as one
// word (8 bytes of 16-bit texels, 4 bytes of 8-bit ones), row-by-row levels are
// read texel by texel. An in-place level must start on such a word.
static int texture_texel_bytes(int format) { return format == 2 ? 2 : format == 4 ? 4 : 1; }
// Swizzled format 2 levels need 8-byte alignment (four 16-bit texels) and other swizzled levels 4
// (four byte texels); row-by-row levels only need their texel size of 1, 2 or 4.
static uintptr_t texture_level_align(int format, int swizzled)
{
    if (swizzled)
        return format == 2 ? 8 : 4;
    return (uintptr_t)texture_texel_bytes(format);
}

static int texture_mip_table_count(const n3d_texture* t)
{
    // Sized for the largest slot texture_mip_slot can give, at the minimum levels. With w_log2 =
    // h_log2 = 8 and minimum levels 0 it is ((8 << 7) | 8) + 1 = 1033 slots, most unused, since
    // each 128-slot row only fills columns 0 to 8.
    return (((t->h_log2 - t->min_v_level) << 7) | (t->w_log2 - t->min_u_level)) + 1;
}

static int texture_mip_slot(const n3d_texture* t, int u_level, int v_level)
{
    // The v distance from the top level selects a 128-slot row and the u distance the column; log2
    // sizes are at most 14, so the column never reaches the row bits. For w_log2 = h_log2 = 8, u =
    // 5 and v = 3 give (5 << 7) | 3 = 643.
    return ((t->h_log2 - v_level) << 7) | (t->w_log2 - u_level);
}

// Writes the header, the colour tables of formats 1 and 3, then every level in the same nested u/v
// order n3d_io_texture_read expects; 16- and 32-bit values go through io_store16/io_store32 in the
// requested byte order, single bytes are copied as they are.
uint8_t* n3d_io_texture_store(void* bv, const n3d_texture* t, int endian)
{
    uint8_t* b = static_cast<uint8_t*>(bv);
    // Checked before anything is written, so an unsupported format aborts with the buffer
    // untouched.
    if (t->format < 1 || t->format > 4)
        n3d_crash("src/n3d_io", __LINE__, "not implemented for texture format %d\n", t->format);
    b = io_store8(b, (int8_t)t->format);
    b = io_store8(b, (int8_t)t->not_swizzled);
    b = io_store8(b, (int8_t)t->w_log2);
    b = io_store8(b, (int8_t)t->h_log2);
    b = io_store8(b, (int8_t)t->min_u_level);
    b = io_store8(b, (int8_t)t->min_v_level);
    if (t->format == 1 || t->format == 3) {
        b = io_store16(b, (uint16_t)t->colors_count, endian);
        b = io_store16(b, (uint16_t)t->shades_per_color, endian);
        // Negative counts are still written as their 16-bit casts but size the tables as zero
        // entries.
        const uint64_t colors = t->colors_count > 0 ? (uint64_t)t->colors_count : 0;
        const uint64_t shades = colors * (uint64_t)(t->shades_per_color > 0 ? t->shades_per_color : 0);
        if (t->format == 1) {
            const uint8_t* pal = static_cast<const uint8_t*>(t->palette);
            const uint8_t* st = static_cast<const uint8_t*>(t->shade_table);
            // Format 1 tables hold 16-bit entries, each fetched with memcpy and stored in the
            // requested byte order.
            for (uint64_t i = 0; i < colors; ++i) {
                uint16_t v;
                memcpy(&v, pal + 2 * i, 2);
                b = io_store16(b, v, endian);
            }
            for (uint64_t i = 0; i < shades; ++i) {
                uint16_t v;
                memcpy(&v, st + 2 * i, 2);
                b = io_store16(b, v, endian);
            }
        } else {
            // Format 3 entries are single bytes, copied as a block; the copy is skipped for an
            // empty table.
            if (colors)
                memcpy(b, t->palette, colors);
            b += colors;
            if (shades)
                memcpy(b, t->shade_table, shades);
            b += shades;
        }
    }
    // not_swizzled is 0 for the swizzled layout, which changes each level's size and so the bytes
    // written.
    const int swizzled = t->not_swizzled == 0;
    // Outer loop over u from the full width down, inner over v, matching the reader; both ask
    // n3d_mipmap_size with the same arguments, so they agree on every level's length.
    for (int u = t->w_log2; u >= t->min_u_level; --u) {
        for (int v = t->h_log2; v >= t->min_v_level; --v) {
            const uint32_t size = n3d_mipmap_size(t->format, swizzled, u, v);
            const uint8_t* level = t->mips[texture_mip_slot(t, u, v)];
            // Format 2 texels are converted 16 bits at a time and format 4 texels 32 bits at a
            // time; the byte texels of formats 1 and 3 are copied raw.
            if (t->format == 2) {
                for (uint32_t i = 0; i < size / 2; ++i) {
                    uint16_t x;
                    memcpy(&x, level + 2 * i, 2);
                    b = io_store16(b, x, endian);
                }
            } else if (t->format == 4) {
                for (uint32_t i = 0; i < size / 4; ++i) {
                    uint32_t x;
                    memcpy(&x, level + 4 * i, 4);
                    b = io_store32(b, x, endian);
                }
            } else {
                memcpy(b, level, size);
                b += size;
            }
        }
    }
    return b;
}

// A block of entries of `entry` bytes each: in place where allowed and aligned,
// else copied into an aligned arena block with 16- and 32-bit values converted.
static void* texture_read_block(io_reader* r, memarena* arena, uint64_t bytes, int entry, uintptr_t align, int in_place,
                                const char* what)
{
    // Takes bytes from the reader and, when in_place is set and they start on a multiple of align,
    // returns a pointer into the reader's buffer with no copy or conversion; otherwise converts
    // entries with the reader's byte order into an arena block aligned to align. Gives null when
    // the read or the push gives null.
    const uint8_t* p = io_read_bytes(r, bytes, what);
    if (!p)
        return nullptr;
    if (in_place && asset_aligned(p, align))
        return const_cast<uint8_t*>(p);
    uint8_t* dst = static_cast<uint8_t*>(memarena_push_align(arena, bytes, align));
    if (!dst)
        return nullptr;
    // Entry size picks the conversion: 2 and 4 go through io_load16/io_load32 with r->endian, any
    // other size is a plain byte copy.
    if (entry == 2) {
        for (uint64_t i = 0; i < bytes / 2; ++i) {
            uint16_t v;
            io_load16(&v, p + 2 * i, r->endian);
            memcpy(dst + 2 * i, &v, 2);
        }
    } else if (entry == 4) {
        for (uint64_t i = 0; i < bytes / 4; ++i) {
            uint32_t v;
            io_load32(&v, p + 4 * i, r->endian);
            memcpy(dst + 4 * i, &v, 4);
        }
    } else {
        memcpy(dst, p, bytes);
    }
    return dst;
}

int n3d_io_texture_read(io_reader* r, memarena* arena, n3d_texture* out, int ok_reuse_b)
{
    // Zeroed first so pointers and counts that a refusal leaves unread are null and zero.
    memset(out, 0, sizeof(*out));
    out->format = io_read8(r, "texture header does not fit");
    out->not_swizzled = io_read8(r, "texture header does not fit");
    out->w_log2 = io_read8(r, "texture header does not fit");
    out->h_log2 = io_read8(r, "texture header does not fit");
    out->min_u_level = io_read8(r, "texture header does not fit");
    out->min_v_level = io_read8(r, "texture header does not fit");
    // The six header reads share one reason, so one check after them stops on a short header.
    if (r->failed)
        return 1;
    if (out->format < 1 || out->format > 4)
        return asset_refuse(r, "texture format is not 1 to 4");
    const int swizzled = out->not_swizzled == 0;
    // Row-by-row textures (images, effect sources) may be larger than the
    // swizzled layout reaches.
    if (swizzled && (out->w_log2 > N3D_TEXTURE_MAX_LOG2 || out->h_log2 > N3D_TEXTURE_MAX_LOG2))
        return asset_refuse(r, "texture log2 size above 8");
    // Holds for both layouts; swizzled textures have already been held to the smaller limit above.
    if (out->w_log2 > N3D_TEXTURE_MAX_LOG2_NOT_SWIZZLED || out->h_log2 > N3D_TEXTURE_MAX_LOG2_NOT_SWIZZLED)
        return asset_refuse(r, "texture log2 size above 14");
    // Keeps the distances used by the level loops and texture_mip_table_count non-negative.
    if (out->min_u_level > out->w_log2 || out->min_v_level > out->h_log2)
        return asset_refuse(r, "texture minimum mip level above its log2 size");
    // So format 4 levels are always row by row, aligned to one 4-byte texel.
    if (swizzled && out->format == 4)
        return asset_refuse(r, "texture of format 4 stored swizzled");

    // Pointing into b is only allowed in native byte order, since data used in place is never
    // converted.
    const int in_place = ok_reuse_b && r->endian == IO_ENDIAN_NATIVE;
    const int texel_bytes = texture_texel_bytes(out->format);
    if (out->format == 1 || out->format == 3) {
        out->colors_count = io_read16(r, "texture colour counts do not fit");
        out->shades_per_color = io_read16(r, "texture colour counts do not fit");
        if (r->failed)
            return 1;
        // The rasterizers read shade_table[(texel << 5) | shade] for every texel byte.
        if (out->colors_count != N3D_TEXTURE_COLORS_COUNT || out->shades_per_color != N3D_TEXTURE_SHADES_PER_COLOR)
            return asset_refuse(r, "texture colour and shade counts are not 256 and 32");
        // Format 1 colours and shades are ARGB1555 values, format 3 ones CLUT indices.
        const int entry = out->format == 1 ? 2 : 1;
        const uint64_t colors = (uint64_t)out->colors_count;
        const uint64_t shades = colors * (uint64_t)out->shades_per_color;
        // Both tables are aligned to their entry size; 256 colours and 8192 shades take 512 and
        // 16384 bytes for format 1, 256 and 8192 for format 3.
        out->palette =
            texture_read_block(r, arena, colors * entry, entry, entry, in_place, "texture palette does not fit");
        out->shade_table =
            texture_read_block(r, arena, shades * entry, entry, entry, in_place, "texture shade table does not fit");
        if (r->failed)
            return 1;
    }

    // The table is zeroed, so slots outside the level chain stay null.
    const int slots = texture_mip_table_count(out);
    out->mips = memarena_push_array_zeroed<uint8_t*>(arena, (uint64_t)slots);
    for (int u = out->w_log2; u >= out->min_u_level; --u) {
        for (int v = out->h_log2; v >= out->min_v_level; --v) {
            const uint64_t size = n3d_mipmap_size(out->format, swizzled, u, v);
            // Format 4 levels are converted as 32-bit words, so their byte count must divide by 4.
            if (out->format == 4 && size % 4 != 0)
                return asset_refuse(r, "texture level of format 4 not whole texels");
            // The texel size doubles as the entry size, so copied format 2 levels are converted as
            // 16-bit values and format 4 levels as 32-bit ones.
            uint8_t* level = static_cast<uint8_t*>(texture_read_block(r, arena, size, texel_bytes,
                                                                      texture_level_align(out->format, swizzled),
                                                                      in_place, "texture mip level does not fit"));
            // A short record and a failed arena push both end here with the same reason.
            if (!level)
                return asset_refuse(r, "texture mip level does not fit");
            out->mips[texture_mip_slot(out, u, v)] = level;
        }
    }
    return 0;
}

const uint8_t* n3d_io_texture_load(memarena* arena, n3d_texture* out, const void* b, uint64_t size, int ok_reuse_b,
                                   int endian)
{
    // The reader starts at b with size bytes in the given byte order; texture_finish reports under
    // the name texture.
    io_reader r = io_reader_make(b, size, endian);
    int failed = n3d_io_texture_read(&r, arena, out, ok_reuse_b);
    return asset_finish(&r, failed, "texture");
}

// Not called by the system: a fixed two-byte tag (7, 2).
uint8_t* n3d_io_store_consts(void* bv, const n3d_texture* t, int endian)
{
    (void)t;
    (void)endian;
    uint8_t* b = static_cast<uint8_t*>(bv);
    b[0] = 7;
    b[1] = 2;
    return b + 2;
}

// ---- vertices -------------------------------------------------------------------

struct vertices_array_desc {
    // The mask bit that names this array in a record.
    uint32_t bit;
    // Bytes each vertex adds to this array; float arrays are converted as bytes / 4 values.
    int per_vertex_bytes;
    int is_bytes;  // joint indices: 4 bytes a vertex, never swapped
};

// File order of the arrays, one row per mask bit.
static const vertices_array_desc k_vertices_arrays[8] = {
    {N3D_VERTICES_STORAGE_XYZ, N3D_VERTICES_XYZ_BYTES, 0},
    {N3D_VERTICES_STORAGE_UV, N3D_VERTICES_UV_BYTES, 0},
    {N3D_VERTICES_STORAGE_N_XYZ, N3D_VERTICES_N_XYZ_BYTES, 0},
    {N3D_VERTICES_STORAGE_T_XYZ, N3D_VERTICES_T_XYZ_BYTES, 0},
    {N3D_VERTICES_STORAGE_B_XYZ, N3D_VERTICES_B_XYZ_BYTES, 0},
    {N3D_VERTICES_STORAGE_TB_NORM, N3D_VERTICES_TB_NORM_BYTES, 0},
    {N3D_VERTICES_STORAGE_JOINTS, N3D_VERTICES_JOINTS_BYTES, 1},
    {N3D_VERTICES_STORAGE_JOINTS_WEIGHTS, N3D_VERTICES_JOINTS_WEIGHTS_BYTES, 0},
};

// The array of row i of k_vertices_arrays. Each pointer is read and written as
// its own type (never through a void** view of the field).
static const void* vertices_array(const n3d_vertices* v, int i)
{
    // Case order must match the rows of k_vertices_arrays; any index of 7 or more gives
    // joints_weights.
    switch (i) {
    case 0:
        return v->xyz;
    case 1:
        return v->uv;
    case 2:
        return v->n_xyz;
    case 3:
        return v->t_xyz;
    case 4:
        return v->b_xyz;
    case 5:
        return v->tb_norm;
    case 6:
        return v->joints;
    default:
        return v->joints_weights;
    }
}

// Mirror of vertices_array with the same index-to-field mapping, used by the reader to fill each
// field.
static void vertices_array_set(n3d_vertices* v, int i, void* p)
{
    switch (i) {
    case 0:
        v->xyz = static_cast<float*>(p);
        break;
    case 1:
        v->uv = static_cast<float*>(p);
        break;
    case 2:
        v->n_xyz = static_cast<float*>(p);
        break;
    case 3:
        v->t_xyz = static_cast<float*>(p);
        break;
    case 4:
        v->b_xyz = static_cast<float*>(p);
        break;
    case 5:
        v->tb_norm = static_cast<float*>(p);
        break;
    case 6:
        v->joints = static_cast<uint8_t*>(p);
        break;
    default:
        v->joints_weights = static_cast<float*>(p);
        break;
    }
}

// Negative counts read as zero, so writers and comparisons never size arrays from a negative
// number.
static uint64_t vertices_count(const n3d_vertices* v) { return v->count > 0 ? (uint64_t)v->count : 0; }

uint8_t* n3d_io_vertices_store(void* bv, const n3d_vertices* vertices, int endian)
{
    uint8_t* b = static_cast<uint8_t*>(bv);
    // The mask comes from which array pointers are non-null, not from any stored flags.
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (vertices_array(vertices, i))
            mask |= k_vertices_arrays[i].bit;
    // Exactly the six legacy arrays are written as mask 0, which the reader maps back to 63; any
    // other set, such as one with joints, keeps its bits.
    if (mask == N3D_VERTICES_STORAGE_LEGACY)
        mask = 0;
    b = io_store32(b, mask, endian);
    // The count is written as given, while the array sizes below use the clamped count n.
    b = io_store32(b, (uint32_t)vertices->count, endian);
    const uint64_t n = vertices_count(vertices);
    for (int i = 0; i < 8; ++i) {
        const void* a = vertices_array(vertices, i);
        if (!a)
            continue;
        const uint64_t bytes = n * (uint64_t)k_vertices_arrays[i].per_vertex_bytes;
        // Joint indices are copied as raw bytes; every other array is float data written bytes / 4
        // values at a time in the requested byte order.
        if (k_vertices_arrays[i].is_bytes) {
            memcpy(b, a, bytes);
            b += bytes;
        } else {
            b = io_store_many_f32(b, static_cast<const float*>(a), (uint32_t)(bytes / 4), endian);
        }
    }
    return b;
}

int n3d_io_vertices_read(io_reader* r, memarena* arena, n3d_vertices* out)
{
    uint32_t mask = io_read32(r, "vertices header does not fit");
    uint32_t count = io_read32(r, "vertices header does not fit");
    if (r->failed)
        return 1;
    // Bits above the eight known arrays are refused, so the loops over k_vertices_arrays cover
    // every named array.
    if (mask & ~N3D_VERTICES_STORAGE_ALL)
        return asset_refuse(r, "vertices mask names unknown arrays");
    // Keeps count within out->count's int range; with count at most INT_MAX the 64-bit byte
    // products below cannot overflow.
    if (count > (uint32_t)INT_MAX)
        return asset_refuse(r, "vertices count above the largest int");
    // A stored mask of 0 stands for the six legacy arrays, so positions are required in either
    // form.
    const uint32_t named = mask == 0 ? N3D_VERTICES_STORAGE_LEGACY : mask;
    if (!(named & N3D_VERTICES_STORAGE_XYZ))
        return asset_refuse(r, "vertices record without positions");

    // Pass 0: the arrays' bytes, checked against the record before anything is pushed.
    uint64_t data_bytes = 0;
    uint64_t block_bytes = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(named & k_vertices_arrays[i].bit))
            continue;
        const uint64_t bytes = (uint64_t)count * (uint64_t)k_vertices_arrays[i].per_vertex_bytes;
        data_bytes += bytes;
        // Each array reserves 32 extra bytes so its alignment and padding stay inside the block;
        // two arrays of 120 bytes give data_bytes 240 and block_bytes 304.
        block_bytes += bytes + 32;
    }
    // Checking the total against the bytes left before pushing stops a large count in a short
    // record from reserving a large block.
    if (data_bytes > io_reader_remaining(r))
        return asset_refuse(r, "vertices arrays do not fit");
    out->count = (int)count;

    // Pass 1: one 32-byte aligned block, each array in it aligned and padded to 32.
    memarena local;
    void* block = memarena_push_align(arena, block_bytes, 32);
    // The sub-arena hands each array out of the one block in mask order; when the push gives null
    // it is given zero bytes.
    memarena_init(&local, "vertices_arena", block ? block_bytes : 0, block);
    for (int i = 0; i < 8; ++i) {
        if (!(named & k_vertices_arrays[i].bit))
            continue;
        const uint64_t bytes = (uint64_t)count * (uint64_t)k_vertices_arrays[i].per_vertex_bytes;
        void* dst = memarena_push_align_pad(&local, bytes, 32);
        // Each array's pointer is stored in out before its bytes are read.
        vertices_array_set(out, i, dst);
        if (k_vertices_arrays[i].is_bytes) {
            // Joint bytes are copied unconverted in any byte order; the copy is skipped when the
            // read gives null or the array is empty.
            const uint8_t* src = io_read_bytes(r, bytes, "vertices arrays do not fit");
            if (src && bytes)
                memcpy(dst, src, bytes);
        } else {
            // Float arrays are read bytes / 4 values at a time, converted per the reader's byte
            // order.
            io_read_many_f32(r, static_cast<float*>(dst), bytes / 4, "vertices arrays do not fit");
        }
    }
    // The loop does not stop on a failed read, so the result is decided here from the reader's
    // flag.
    return r->failed ? 1 : 0;
}

const uint8_t* n3d_io_vertices_load(n3d_vertices* out, memarena* arena, const void* b, uint64_t size, int endian)
{
    io_reader r = io_reader_make(b, size, endian);
    int failed = n3d_io_vertices_read(&r, arena, out);
    return asset_finish(&r, failed, "vertices");
}

uint8_t* n3d_io_asset_mesh_store(void* b, const n3d_asset_mesh* mesh, int endian)
{
    // An asset mesh is one vertices record, so storing it writes exactly that record.
    return n3d_io_vertices_store(b, &mesh->vertices, endian);
}

const uint8_t* n3d_io_asset_mesh_load(n3d_asset_mesh* out, memarena* arena, const void* b, uint64_t size, int endian)
{
    // Zeroing first leaves arrays the mask does not name null.
    memset(out, 0, sizeof(*out));
    return n3d_io_vertices_load(&out->vertices, arena, b, size, endian);
}

uint8_t* n3d_io_mesh_store(void* b, const n3d_mesh* mesh, int endian)
{
    return n3d_io_vertices_store(b, &mesh->vertices, endian);
}

const uint8_t* n3d_io_mesh_load(n3d_mesh* out, memarena* arena, const void* b, uint64_t size, int endian)
{
    // The whole n3d_mesh is cleared as raw bytes; only its vertices come from the record.
    memset(static_cast<void*>(out), 0, sizeof(*out));
    return n3d_io_vertices_load(&out->vertices, arena, b, size, endian);
}

int n3d_vertices_dbg_cmp(const n3d_vertices* a, const n3d_vertices* b)
{
    // A count mismatch returns at once; otherwise all eight arrays are checked, presence first and
    // then contents over the clamped count times each array's per-vertex bytes.
    if (a->count != b->count)
        return 1;
    int result = 0;
    const uint64_t n = vertices_count(a);
    for (int i = 0; i < 8; ++i) {
        const void* x = vertices_array(a, i);
        const void* y = vertices_array(b, i);
        if ((x == nullptr) != (y == nullptr)) {
            result = 1;
            continue;
        }
        if (x && memcmp(x, y, n * (uint64_t)k_vertices_arrays[i].per_vertex_bytes) != 0)
            result = 1;
    }
    return result;
}

// ---- coverage buffers ----------------------------------------------------------------

static uint64_t coverage_words(const n3d_coveragebuffer* cb)
{
    // A zero or negative side gives no words, so the writer stores the sizes alone.
    if (cb->w <= 0 || cb->h <= 0)
        return 0;
    // One 32-bit word covers 32 cells; 320 x 200 gives 64000 >> 5 = 2000 words.
    return ((uint64_t)cb->w * (uint64_t)cb->h) >> 5;
}

uint8_t* n3d_io_coveragebuffer_store(void* bv, const n3d_coveragebuffer* cb, int endian)
{
    uint8_t* b = static_cast<uint8_t*>(bv);
    b = io_store32(b, (uint32_t)cb->w, endian);
    b = io_store32(b, (uint32_t)cb->h, endian);
    const uint64_t words = coverage_words(cb);
    for (uint64_t i = 0; i < words; ++i)
        b = io_store32(b, cb->u32[i], endian);
    return b;
}

int n3d_io_coveragebuffer_read(io_reader* r, memarena* arena, n3d_coveragebuffer* out)
{
    // Zeroed first so a refused buffer has null words and zero size.
    memset(out, 0, sizeof(*out));
    uint32_t w = io_read32(r, "coverage buffer size does not fit");
    uint32_t h = io_read32(r, "coverage buffer size does not fit");
    if (r->failed)
        return 1;
    // A width divisible by 32 keeps w * h a multiple of 32, so the shift drops no cells.
    if (w % 32 != 0)
        return asset_refuse(r, "coverage buffer width not a multiple of 32");
    if (w > (uint32_t)INT_MAX || h > (uint32_t)INT_MAX)
        return asset_refuse(r, "coverage buffer size above the largest int");
    // Both sides are at most INT_MAX, so the 64-bit product cannot overflow; words * 4 is the byte
    // count checked against the record.
    const uint64_t words = ((uint64_t)w * (uint64_t)h) >> 5;
    if (words * 4 > io_reader_remaining(r))
        return asset_refuse(r, "coverage buffer words do not fit");
    out->w = (int)w;
    out->h = (int)h;
    // Words are pushed at MEMARENA_PLANE_ALIGN and then read one by one, each converted by
    // io_read32.
    out->u32 = memarena_push_array_align<uint32_t>(arena, words, MEMARENA_PLANE_ALIGN);
    for (uint64_t i = 0; i < words; ++i)
        out->u32[i] = io_read32(r, "coverage buffer words do not fit");
    return r->failed ? 1 : 0;
}

const uint8_t* n3d_io_coveragebuffer_load(memarena* arena, n3d_coveragebuffer* out, const void* b, uint64_t size,
                                          int endian)
{
    io_reader r = io_reader_make(b, size, endian);
    int failed = n3d_io_coveragebuffer_read(&r, arena, out);
    return asset_finish(&r, failed, "coverage buffer");
}

// ---- files -------------------------------------------------------------------------

// The line after a record's refusal that says which file it was read from.
static void asset_refused_file(const char* path) { printf("in file \"%s\"\n", path); }

n3d_texture* n3d_io_asset_texture_load_file(memarena* arena, const char* path)
{
    // n3d_io_load_file fills the buffer, its size and the byte order found in the file; the buffer
    // comes from arena.
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    int endian = 0;
    if (n3d_io_load_file(path, arena, &buffer, &size, &endian) != 0)
        return nullptr;
    // Not zeroed here because n3d_io_texture_read clears it first.
    n3d_texture* t = memarena_push_array<n3d_texture>(arena, 1);
    // ok_reuse_b is 0, so every table and level is copied into arena instead of pointing into the
    // file buffer.
    if (!n3d_io_texture_load(arena, t, buffer, size, 0, endian)) {
        // asset_finish has already printed the refusal; this adds the path.
        asset_refused_file(path);
        return nullptr;
    }
    return t;
}

n3d_asset_mesh* n3d_io_asset_mesh_load_file(memarena* arena, const char* path)
{
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    int endian = 0;
    if (n3d_io_load_file(path, arena, &buffer, &size, &endian) != 0)
        return nullptr;
    // Zeroed here and again by n3d_io_asset_mesh_load.
    n3d_asset_mesh* mesh = memarena_push_array_zeroed<n3d_asset_mesh>(arena, 1);
    if (!n3d_io_asset_mesh_load(mesh, arena, buffer, size, endian)) {
        asset_refused_file(path);
        return nullptr;
    }
    printf("%s -> vertices: %d\n", path, mesh->vertices.count);
    return mesh;
}
