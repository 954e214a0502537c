// The sample generator's record writers, which every painter shares: each
// turns a painted canvas (or text drawn into one) into an asset record, writes
// it as an asset file in the work directory and adds it to a pack. They work in
// scratch under a marker they rewind; any failure prints its message and exits 1.
#include <cstring>

#include "container/n3d_io.h"
#include "core/crash.h"
#include "core/io.h"
#include "core/memarena.h"
#include "core/posix_file_utils.h"
#include "generate.h"
#include "image/n3d_convert.h"
#include "n3d/n3d_asset.h"
#include "sample_text.h"
#include "target/n3d_framebuffer.h"
#include "target/n3d_texel_format.h"
#include "vexil/vexil_fs.h"
#include "vexil/vexil_image.h"
#include "vexil/vexil_rle_image.h"

// ---- files and packs ---------------------------------------------------------

char* gen_path(gen* g, const char* dir, const char* name) { return file_path_join(&g->arena, dir, name); }

// Writes the record [g->record, end) as an asset file (the endian marker first)
// and adds it to pack pak under name.
void gen_add_record(gen* g, int pak, int kind, const char* name, const uint8_t* end)
{
    char* path = gen_path(g, g->work_dir, name);
    if (n3d_io_store_file(path, g->record, end, IO_ENDIAN_NATIVE) != 0)
        crash_fail(2, "failed write \"%s\"\n", path);
    vexil_fs_pack_add_file(&g->paks[pak], &g->arena, kind, 0, name, path);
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
