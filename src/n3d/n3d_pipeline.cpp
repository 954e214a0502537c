/*
 * Collects one round's draw commands and draws them in submission order or as depth-sorted runs.
 * Begin resets the counts and binds the frame and space contexts. Each cmd call copies a command
 * and adds its triangles to a capped count. End checks each command's texture format against its
 * rasterizer flags, then draws every command through the plain or phong path. The sorted drawing
 * splits commands into runs keyed by a depth bucket, counting-sorts them, caches each command's
 * mvp and model-space light and eye, and draws each run as a view into its command's vertex
 * arrays.
 */
#include "n3d/n3d_pipeline.h"

#include <cstring>

#include "core/crash.h"
#include "core/linmath_extended.h"
#include "image/n3d_convert.h"
#include "image/n3d_phong.h"
#include "n3d/n3d.h"
#include "n3d/n3d_draw.h"
#include "n3d/n3d_vertices.h"
#include "raster/n3d_raster.h"
#include "target/n3d_framebuffer.h"
#include "target/n3d_texel_format.h"

// Depths at or beyond this distance all land in the last bucket, 1023.
float n3d_pipeline_bucketing_z_far = 100.0f;

// A negative vertex count counts as none, so it can never make room for more
// triangles than the sort arrays hold.
int n3d_pipeline_triangles(const n3d_vertices* vs) { return vs->count > 0 ? vs->count / 3 : 0; }

static int n3d_pipeline_cmd_triangles(const struct n3d_pipeline_cmd* cmd)
{
    return n3d_pipeline_triangles(cmd->vertices);
}

const char* n3d_pipeline_missing_array(const n3d_vertices* vs, int draw_mode, const char** path)
{
    if (draw_mode & N3D_DRAW_MODE_PHONG)
        return n3d_draw_triangles_phong_argb1555_missing_array(vs, path);
    return n3d_draw_triangles_argb1555_missing_array(vs, path);
}

void n3d_pipeline_begin(n3d_pipeline* p, n3d_frame_context* fc, n3d_space_context* sc)
{
    p->cmds_count = 0;
    p->primitives_count = 0;
    p->fc = fc;
    p->sc = sc;
}

void n3d_pipeline_cmd(n3d_pipeline* p, const struct n3d_pipeline_cmd* cmd)
{
    // Checked before the copy, so a 101st command stops before it would write cmds[100].
    if (p->cmds_count > N3D_PIPELINE_DRAW_CMD_MAX_COUNT - 1)
        n3d_crash("src/n3d", __LINE__, "reached max cmds: %d (increase N3D_PIPELINE_DRAW_CMD_MAX_COUNT)\n",
                  N3D_PIPELINE_DRAW_CMD_MAX_COUNT);
    memcpy(&p->cmds[p->cmds_count], cmd, sizeof *cmd);
    p->cmds_count++;
    // Checked after the command is in: exactly 4096 triangles are allowed.
    p->primitives_count += n3d_pipeline_cmd_triangles(cmd);
    if (p->primitives_count > N3D_PIPELINE_MAX_PRIMITIVES)
        n3d_crash("src/n3d", __LINE__, "reached max primitives: %d (increase N3D_PIPELINE_MAX_PRIMITIVES)\n",
                  N3D_PIPELINE_MAX_PRIMITIVES);
}

void n3d_pipeline_validate_cmds(const n3d_pipeline* p)
{
    for (int i = 0; i < p->cmds_count; ++i) {
        const struct n3d_pipeline_cmd* cmd = &p->cmds[i];
        // A missing texture has no format, so it fits neither flag.
        const int format = cmd->texture ? cmd->texture->format : N3D_TEXEL_FORMAT_NONE;
        const int flags = cmd->rasterizer_flags;
        if ((flags & N3D_RASTERIZER_T0_I8ARGB1555) && format != N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555)
            n3d_crash("src/n3d", __LINE__,
                      "cmd[%d] has rasterizer flag N3D_RASTERIZER_T0_I8ARGB1555 but texture format is not "
                      "N3D_TEXEL_FORMAT_INDEX8_DISPLAY_ARGB1555!\n",
                      i);
        if ((flags & N3D_RASTERIZER_T0_ARGB1555) && format != N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555)
            n3d_crash("src/n3d", __LINE__,
                      "cmd[%d] has rasterizer flag N3D_RASTERIZER_T0_ARGB1555 but texture format is not "
                      "N3D_TEXEL_FORMAT_ARGB1555_DISPLAY_ARGB1555!\n",
                      i);
    }
}

void n3d_pipeline_draw_batch(n3d_pipeline* p, n3d_draw_args* draw_args)
{
    (void)p;
    // Only the plain and phong paths are reachable from here; the skinning path is never chosen.
    if (draw_args->draw_mode & N3D_DRAW_MODE_PHONG)
        n3d_draw_triangles_phong_argb1555(draw_args);
    else
        n3d_draw_triangles_argb1555(draw_args);
}

// Light and eye in the command's model space.
static void n3d_pipeline_model_positions(const n3d_pipeline* p, const struct n3d_pipeline_cmd* cmd,
                                         vec3 model_light_pos, vec3 model_view_pos)
{
    mat4x4_mul_vec3(model_light_pos, cmd->model_from_world, cmd->light_context->world_light_pos, 1.0f);
    mat4x4_mul_vec3(model_view_pos, cmd->model_from_world, p->sc->world_view_pos, 1.0f);
}

void n3d_pipeline_draw_directly(n3d_pipeline* p)
{
    n3d_draw_args args;
    // The args record is reused for every command, and each field the loop sets is overwritten
    // every iteration, so the zeroing only gives the remaining fields a value of 0.
    memset(&args, 0, sizeof args);
    args.fc = p->fc;
    args.batch_arena = &n3d_batch_arena;
    for (int i = 0; i < p->cmds_count; ++i) {
        struct n3d_pipeline_cmd* cmd = &p->cmds[i];
        // The texture and lut arrays and the material live on this iteration's stack, so they stay
        // valid only until draw_batch returns.
        n3d_texture* textures[1] = {cmd->texture};
        uint8_t* phong_luts[1] = {cmd->phong_lut ? cmd->phong_lut->lut : nullptr};
        n3d_material material = {textures, phong_luts};
        mat4x4 mvp;
        args.rasterizer_flags = cmd->rasterizer_flags;
        args.draw_mode = cmd->draw_mode;
        args.all_vs = cmd->vertices;
        args.material = &material;
        args.mesh_primitives_count = n3d_pipeline_cmd_triangles(cmd);
        // The mvp is clip_from_world times world_from_model, recomputed for every command.
        mat4x4_mul(mvp, p->sc->clip_from_world, cmd->world_from_model);
        args.mvp = &mvp;
        n3d_pipeline_model_positions(p, cmd, args.model_light_pos, args.model_view_pos);
        n3d_pipeline_draw_batch(p, &args);
    }
}

void n3d_pipeline_end(n3d_pipeline* p)
{
    n3d_pipeline_validate_cmds(p);
    n3d_pipeline_draw_directly(p);
}

// Bucket of a depth between near and far, defined for every input: below near
// (and NaN) 0, beyond far 1023.
static int n3d_pipeline_bucket(float depth, float near_plane, float far_plane)
{
    // Worked example: with near 0.1 and far 100, a depth of 50.05 gives 49.95 / 99.9 * 1023 =
    // 511.5, which truncates to bucket 511. A depth equal to near gives 0.
    const float b = (depth - near_plane) / (far_plane - near_plane) * static_cast<float>(N3D_PIPELINE_SORT_BUCKETS - 1);
    // Written as !(b > 0) so that a NaN also falls to bucket 0.
    if (!(b > 0.0f))
        return 0;
    if (b > static_cast<float>(N3D_PIPELINE_SORT_BUCKETS - 1))
        return N3D_PIPELINE_SORT_BUCKETS - 1;
    return static_cast<int>(b);
}

// Closes the open run [v_begin, v_end) of command cmd_i under key.
static void n3d_pipeline_store_run(n3d_pipeline* p, int* runs, int cmd_i, int v_begin, int v_end, int key)
{
    n3d_pipeline_sort_entry* e = &p->sort_entries[*runs];
    // These narrowing casts fit because of the header's static_asserts: cmd_i is below 100,
    // v_begin is below 12288, and v_count is at most 252.
    e->cmd_i = static_cast<uint8_t>(cmd_i);
    e->v_begin = static_cast<uint16_t>(v_begin);
    e->v_count = static_cast<uint8_t>(v_end - v_begin);
    p->sort_buckets[*runs] = static_cast<uint16_t>(key);
    ++*runs;
}

// Splits every command into runs of equal key and at most 252 vertices.
// Returns the number of runs (at most one per triangle, so within the arrays).
static int n3d_pipeline_make_runs(n3d_pipeline* p, int do_sort_near_to_far)
{
    const float near_plane = p->sc->near_plane;
    const float far_plane = n3d_pipeline_bucketing_z_far;
    int runs = 0;
    for (int c = 0; c < p->cmds_count; ++c) {
        const struct n3d_pipeline_cmd* cmd = &p->cmds[c];
        mat4x4 view_in_model;
        // Column 3 of model_from_world times world_from_view is the camera origin in model space,
        // and column 2 is the view z axis. The negated dot product below is therefore the distance
        // along the viewing direction, which is -z.
        mat4x4_mul(view_in_model, cmd->model_from_world, p->sc->world_from_view);
        vec3 origin = {view_in_model[3][0], view_in_model[3][1], view_in_model[3][2]};
        vec3 forward = {view_in_model[2][0], view_in_model[2][1], view_in_model[2][2]};
        vec3_norm(forward, forward);
        const float* xyz = cmd->vertices->xyz;
        const int triangles = n3d_pipeline_cmd_triangles(cmd);
        int run_begin = 0, run_key = 0;
        for (int t = 0; t < triangles; ++t) {
            const int v_i = 3 * t;
            // Starting at 1024 lets the minimum over the three vertices pick the nearest bucket.
            // Starting at -1 lets the maximum pick the farthest.
            int key = do_sort_near_to_far ? N3D_PIPELINE_SORT_BUCKETS : -1;
            for (int k = 0; k < 3; ++k) {
                vec3 d;
                vec3_sub(d, &xyz[3 * (v_i + k)], origin);
                const int b = n3d_pipeline_bucket(-vec3_mul_inner(forward, d), near_plane, far_plane);
                key = do_sort_near_to_far ? (b < key ? b : key) : (b > key ? b : key);
            }
            // The first triangle only opens the run and never closes one.
            if (t == 0) {
                run_key = key;
            } else if (key != run_key || v_i - run_begin > N3D_PIPELINE_SORT_RUN_MAX_VERTICES - 1) {
                n3d_pipeline_store_run(p, &runs, c, run_begin, v_i, run_key);
                run_begin = v_i;
                run_key = key;
            }
        }
        // Stores the open run. A command with no whole triangle stores nothing.
        if (3 * triangles > run_begin)
            n3d_pipeline_store_run(p, &runs, c, run_begin, 3 * triangles, run_key);
    }
    return runs;
}

// Stable counting sort of the runs by key into sorted_entries.
static void n3d_pipeline_sort_runs(n3d_pipeline* p, int runs)
{
    // Counting sort: the first pass counts each key into slot key+1. The prefix sums then turn
    // slot k into bucket k's first position. The last pass places runs in creation order, so equal
    // keys keep their order. Since there are at most 4096 runs, uint16 positions are enough.
    memset(p->buckets_first, 0, sizeof p->buckets_first);
    for (int i = 0; i < runs; ++i)
        p->buckets_first[p->sort_buckets[i] + 1]++;
    for (int i = 1; i <= N3D_PIPELINE_SORT_BUCKETS; ++i)
        p->buckets_first[i] = static_cast<uint16_t>(p->buckets_first[i] + p->buckets_first[i - 1]);
    for (int i = 0; i < runs; ++i)
        p->sorted_entries[p->buckets_first[p->sort_buckets[i]]++] = p->sort_entries[i];
}

void n3d_pipeline_draw_sorted(n3d_pipeline* p, int do_sort_near_to_far)
{
    const int runs = n3d_pipeline_make_runs(p, do_sort_near_to_far);
    n3d_pipeline_sort_runs(p, runs);

    // The per-command transforms are computed once here rather than once for every run.
    for (int c = 0; c < p->cmds_count; ++c) {
        const struct n3d_pipeline_cmd* cmd = &p->cmds[c];
        n3d_pipeline_cmd_cache* cache = &p->cmds_cache[c];
        mat4x4_mul(cache->mvp, p->sc->clip_from_world, cmd->world_from_model);
        n3d_pipeline_model_positions(p, cmd, cache->model_light_pos, cache->model_view_pos);
    }

    n3d_draw_args args;
    memset(&args, 0, sizeof args);
    args.fc = p->fc;
    args.batch_arena = &n3d_batch_arena;
    for (int n = 0; n < runs; ++n) {
        // Far to near walks the sorted array backwards, which gives buckets in descending order
        // but also reverses the creation order of runs within a bucket.
        const n3d_pipeline_sort_entry* e = &p->sorted_entries[do_sort_near_to_far ? n : runs - 1 - n];
        struct n3d_pipeline_cmd* cmd = &p->cmds[e->cmd_i];
        n3d_pipeline_cmd_cache* cache = &p->cmds_cache[e->cmd_i];
        const n3d_vertices* all = cmd->vertices;
        const int v = e->v_begin;
        // A view of the run: the arrays the two draw paths read, from its first vertex.
        n3d_vertices view;
        // Arrays not offset below stay null, so a run never carries arrays beyond the five the two
        // draw paths read.
        memset(&view, 0, sizeof view);
        view.count = e->v_count;
        view.xyz = all->xyz ? all->xyz + 3 * v : nullptr;
        view.uv = all->uv ? all->uv + 2 * v : nullptr;
        view.n_xyz = all->n_xyz ? all->n_xyz + 3 * v : nullptr;
        view.t_xyz = all->t_xyz ? all->t_xyz + 3 * v : nullptr;
        view.b_xyz = all->b_xyz ? all->b_xyz + 3 * v : nullptr;
        n3d_texture* textures[1] = {cmd->texture};
        uint8_t* phong_luts[1] = {cmd->phong_lut ? cmd->phong_lut->lut : nullptr};
        n3d_material material = {textures, phong_luts};
        args.rasterizer_flags = cmd->rasterizer_flags;
        args.draw_mode = cmd->draw_mode;
        args.all_vs = &view;
        args.material = &material;
        // A run's vertex count is a multiple of 3, so this is its exact triangle count.
        args.mesh_primitives_count = e->v_count / 3;
        args.mvp = &cache->mvp;
        // The args record holds the positions by value, so they are copied rather than pointed at.
        vec3_copy(args.model_light_pos, cache->model_light_pos);
        vec3_copy(args.model_view_pos, cache->model_view_pos);
        n3d_pipeline_draw_batch(p, &args);
    }
}
