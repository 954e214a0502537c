// The sample production with one resource grown far past what the sample
// holds, every other payload as the build packed it, played in this process as
// the host plays it (the clock scripted by the test): its datapack grown by
// tens of thousands of empty nodes plays to its end across seeks back, and its
// loading screen's ini file grown by more integers than a scratch arena holds
// loads and plays. Each run goes in a child, which a refusal ends through the
// crash path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/io.h"
#include "core/memarena.h"
#include "n3d/mad.h"
#include "support/capture.h"
#include "support/vexil_fixture.h"
#include "vexil/vexil.h"
#include "vexil/vexil_fs.h"

namespace {

const int RATE = 22050;

typedef std::vector<std::vector<vexil_fixture_payload>> sample_paks;

// Every payload of the build's three packs, in pack and directory order, as
// stored (a text with its zero byte, so nothing is padded again).
sample_paks read_sample_paks()
{
    sample_paks paks(VEXIL_PAKS_COUNT);
    for (int i = 0; i < VEXIL_PAKS_COUNT; i++) {
        const std::string path = std::string(QF_BINARY_DIR) + "/" VEXIL_ASSET_DIR "/pak" + std::to_string(i) + ".vxf";
        std::string image = vexil_fixture_read_file(path);
        EXPECT_FALSE(image.empty()) << path;
        if (image.empty())
            return {};
        // The directory and its names; the payloads stay in the image.
        std::vector<uint8_t> block(1u << 20);
        memarena arena;
        memarena_init(&arena, "test_arena", block.size(), block.data());
        vexil_fs fs{};
        vexil_fs_open(&fs, image.data(), image.size(), &arena, path.c_str());
        for (int e = 0; e < fs.header.entries_count; e++) {
            const vexil_fs_entry& en = fs.header.entries[e];
            paks[(size_t)i].push_back(
                {en.name, en.tag, std::string(reinterpret_cast<const char*>(en.data), en.size), 0});
        }
    }
    return paks;
}

// The one payload of this kind and name in the packs, or null.
vexil_fixture_payload* sample_payload(sample_paks* paks, int kind, const char* name)
{
    vexil_fixture_payload* found = nullptr;
    for (auto& pak : *paks)
        for (auto& p : pak)
            if (p.kind == kind && p.name == name) {
                EXPECT_EQ(found, nullptr) << name << " is in the packs twice";
                found = &p;
            }
    return found;
}

// The datapack payload (marker and record) grown by `more` nodes without mesh,
// skin or camera, at rest, all children of node `parent`; its node count after
// that into nodes_count. Empty when the record does not load.
std::string grown_datapack(const std::string& payload, const char* parent, int more, int* nodes_count)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(payload.data()) + 4;
    const uint64_t n = payload.size() - 4;
    std::vector<uint8_t> block(8 * n + (1u << 20));
    memarena arena;
    memarena_init(&arena, "test_arena", block.size(), block.data());
    mad_datapack dp{};
    if (payload.size() < 4 || mad_datapack_load(&dp, &arena, b, n, IO_ENDIAN_NATIVE) != b + n)
        return "";
    const int at = mad_node_find_by_name(&dp, parent);
    if (at < 0)
        return "";
    // The nodes move to an array of their own: parent and channel pointers
    // follow them there (the writer turns pointers back into indices by their
    // distance from the array it is given).
    std::vector<mad_node> nodes((size_t)dp.nodes_count + (size_t)more);
    for (int i = 0; i < dp.nodes_count; i++) {
        nodes[(size_t)i] = dp.nodes[i];
        if (dp.nodes[i].parent)
            nodes[(size_t)i].parent = nodes.data() + (dp.nodes[i].parent - dp.nodes);
    }
    for (int a = 0; a < dp.animations_count; a++)
        for (int c = 0; c < dp.animations[a].channels_count; c++) {
            mad_channel* ch = &dp.animations[a].channels[c];
            ch->node = nodes.data() + (ch->node - dp.nodes);
        }
    static char name[] = "empty";
    std::vector<int> children(nodes[(size_t)at].children_index,
                              nodes[(size_t)at].children_index + nodes[(size_t)at].children_count);
    for (int i = dp.nodes_count; i < dp.nodes_count + more; i++) {
        mad_node* node = &nodes[(size_t)i];
        node->name = name;
        node->scale[0] = node->scale[1] = node->scale[2] = 1.0f;
        node->rotation[3] = 1.0f;
        node->parent = &nodes[(size_t)at];
        children.push_back(i);
    }
    nodes[(size_t)at].children_index = children.data();
    nodes[(size_t)at].children_count = (int)children.size();
    dp.nodes = nodes.data();
    dp.nodes_count += more;
    // A new node's record is its name and 16 words (counts, references, ten
    // floats), and a word more in the parent's list: far below 128 bytes.
    std::vector<uint8_t> out(n + (size_t)more * 128 + 4096);
    const uint8_t* end = mad_datapack_store(out.data(), &dp, IO_ENDIAN_NATIVE);
    *nodes_count = dp.nodes_count;
    return vexil_fixture_asset(std::string(reinterpret_cast<const char*>(out.data()), (size_t)(end - out.data())));
}

// Writes the sample's packs under dir with the payload `name` of this kind
// replaced by what `grow` makes of it; false when the sample has no such
// payload or grow gives nothing.
template <typename Grow>
bool write_grown_sample(const std::string& dir, int kind, const char* name, Grow grow)
{
    sample_paks paks = read_sample_paks();
    vexil_fixture_payload* p = sample_payload(&paks, kind, name);
    if (!p)
        return false;
    p->bytes = grow(p->bytes);
    if (p->bytes.empty())
        return false;
    vexil_fixture_write_production(dir, paks);
    return true;
}

// The production under dir started and loaded on h, or null (said on standard
// output) when loading did not finish.
const vexil* start_grown_sample(vexil_fixture_host* h, const std::string& dir)
{
    vexil_fixture_start(h, dir);
    const vexil* d = &h->ds->vexil;
    if (d->initialized)
        return d;
    printf("not initialised after loading\n");
    return nullptr;
}

// The rows of the sequence whose kind's name starts with prefix.
std::vector<const vexil_sequence_row*> rows_of(const vexil* d, const char* prefix)
{
    std::vector<const vexil_sequence_row*> rows;
    for (int i = 0; i < d->sequence.rows_count; i++)
        if (strncmp(d->sequence.rows[i].func_name, prefix, strlen(prefix)) == 0)
            rows.push_back(&d->sequence.rows[i]);
    return rows;
}

// The lines "<what> (sequence line <n>): <a> <b>" of a child's output, as
// {n, a, b}.
std::vector<std::vector<int>> reported_rows(const std::string& out, const std::string& what)
{
    std::vector<std::vector<int>> rows;
    size_t at = 0;
    while ((at = out.find(what + " (sequence line ", at)) != std::string::npos) {
        int line = 0, a = 0, b = 0;
        if (sscanf(out.c_str() + at + what.size(), " (sequence line %d): %d %d", &line, &a, &b) == 3)
            rows.push_back({line, a, b});
        at += what.size();
    }
    return rows;
}

// The sample's datapack "sculpture", 7 nodes, grown to 31,007 by empty nodes
// under the camera's rig, played from the start as the host plays it (a
// loop-pass update, then a vertical-blank update, the clock 0.1 s on each
// time) and seeked back from where every datapack row has run and been cleaned
// up. The walk sets no flag back on a seek, so those rows draw nothing again:
// the frames they would push in "demo_arena" must not be counted beside what
// was prepared since, and the production plays on to its end, where the
// closing row sets quit. A first seek from inside the greetings back before
// the other two datapack rows lets them pass again without drawing, and the
// seek after it plays on as well.
TEST(SampleGrown, DatapackOfThirtyOneThousandNodesPlaysToTheEndAcrossSeeksBack)
{
    const int MORE = 31000;
    const int STEP = 2205;  // 0.1 s: 22050 a second, so every whole second is a step
    const std::string dir = capture_temp_dir();
    int nodes = 0;
    ASSERT_TRUE(write_grown_sample(dir, VEXIL_RSRC_KIND_MADPACK, "sculpture", [&](const std::string& payload) {
        return grown_datapack(payload, "rig", MORE, &nodes);
    }));
    ASSERT_EQ(nodes, 31007);
    const struct {
        const char* why;
        std::vector<std::pair<int, int>> seeks;  // seconds: at, back to
    } cases[] = {
        {"25 s back at 86 s, into the bump map, every datapack row cleaned up", {{86, 61}}},
        {"back to the start at 88 s, while the closing fades", {{88, 0}}},
        {"from the greetings at 75 s back before the datapack rows, which pass again, then 25 s back at 86 s",
         {{75, 62}, {86, 61}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        captured_run res = capture_run([&] {
            vexil_fixture_host h;
            const vexil* d = start_grown_sample(&h, dir);
            if (!d)
                return;
            size_t seek = 0;
            int pos = 0;
            bool after_seek = false;
            while (!d->quit && pos < 100 * RATE) {
                vexil_audio_position.store(pos);
                vexil_fixture_update(&h, 0);
                vexil_fixture_update(&h, 1);
                if (after_seek)
                    printf("on from the seek\n");
                after_seek = false;
                if (d->quit)
                    printf("quit at clock %d\n", pos);
                if (seek < c.seeks.size() && pos >= c.seeks[seek].first * RATE) {
                    printf("seek back to %d s at %d s\n", c.seeks[seek].second, c.seeks[seek].first);
                    pos = c.seeks[seek].second * RATE;
                    after_seek = true;
                    seek++;
                } else {
                    pos += STEP;
                }
            }
            for (const vexil_sequence_row* row : rows_of(d, "video_madpack")) {
                const vexil_scene* s = &d->scenes[row->scene_index];
                printf("%s (sequence line %d): %d %d\n", row->func_name, row->line,
                       s->madpacks_count > 0 ? s->madpacks[0]->nodes_count : 0, s->call_count_running);
            }
        });
        EXPECT_EQ(res.exited, 1);
        EXPECT_EQ(res.status, 0) << res.out << res.err;
        EXPECT_EQ(res.err.find("crash in "), std::string::npos) << res.err;
        if (res.status != 0)
            continue;
        size_t from = 0, seeks = 0;
        while ((from = res.out.find("seek back to ", from)) != std::string::npos) {
            seeks++;
            from = res.out.find('\n', from);
            EXPECT_EQ(res.out.compare(from + 1, 17, "on from the seek\n"), 0) << "no frame after a seek\n" << res.out;
        }
        EXPECT_EQ(seeks, c.seeks.size()) << res.out;
        // The closing row ends at 91 s: quit in its first update past that.
        int quit = -1;
        const size_t q = res.out.find("quit at clock ");
        if (q != std::string::npos)
            quit = atoi(res.out.c_str() + q + 14);
        EXPECT_GT(quit, 91 * RATE) << res.out;
        EXPECT_LE(quit, 91 * RATE + STEP) << res.out;
        // Every datapack row played the grown datapack.
        std::vector<std::vector<int>> rows = reported_rows(res.out, "video_madpack");
        std::vector<std::vector<int>> greets = reported_rows(res.out, "video_madpack_greets");
        rows.insert(rows.end(), greets.begin(), greets.end());
        EXPECT_EQ(rows.size(), 3u) << res.out;
        for (const auto& r : rows) {
            EXPECT_EQ(r[1], nodes) << "sequence line " << r[0];
            EXPECT_GT(r[2], 0) << "sequence line " << r[0] << " had no running call";
        }
    }
    vexil_fixture_remove_production(dir);
}

// The loading screen's ini file with 1,700,000 more integers (6.8 MB as the
// scene's array): the check of every row at load configures each with the
// arenas of its own load, "vexil_arena" (30 MiB) for the scene's arrays, not
// the 6 MiB scratch arena. The production loads, and the loading row plays
// through its window with all the integers.
TEST(SampleGrown, LoadingIniGrownPastTheScratchArenaLoadsAndPlays)
{
    const int MORE = 1700000;
    const std::string dir = capture_temp_dir();
    int integers = -1;
    ASSERT_TRUE(write_grown_sample(dir, VEXIL_RSRC_KIND_TEXT, "loader.ini", [&](const std::string& payload) {
        std::string text = payload.substr(0, payload.find('\0'));
        const size_t key = text.find("\nintegers = [");
        const size_t close = key == std::string::npos ? key : text.find(']', key);
        if (close == std::string::npos)
            return std::string();
        std::istringstream listed(text.substr(key + 13, close - key - 13));
        std::string word;
        for (integers = 0; listed >> word;)
            integers++;
        std::string more;
        for (int i = 0; i < MORE; i++)
            more += "0 ";
        text.insert(close, more);
        return text + '\0';
    }));
    ASSERT_EQ(integers, 7);
    captured_run res = capture_run([&] {
        vexil_fixture_host h;
        const vexil* d = start_grown_sample(&h, dir);
        if (!d)
            return;
        const std::vector<const vexil_sequence_row*> rows = rows_of(d, "overlay_load_progress");
        int end = 0;
        for (const vexil_sequence_row* row : rows)
            end = std::max(end, row->end_22050hz);
        // The host's frames at 60 Hz, until a second past the loading rows.
        for (int64_t f = 0; f * 735 / 2 < end + RATE; f++) {
            vexil_audio_position.store((int)(f * 735 / 2));
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
        }
        for (const vexil_sequence_row* row : rows) {
            const vexil_scene* s = &d->scenes[row->scene_index];
            printf("%s (sequence line %d): %d %d\n", row->func_name, row->line, s->ints_count, s->call_count_running);
        }
    });
    EXPECT_EQ(res.exited, 1);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(res.err.find("crash in "), std::string::npos) << res.err;
    const std::vector<std::vector<int>> rows = reported_rows(res.out, "overlay_load_progress");
    ASSERT_EQ(rows.size(), 1u) << res.out;
    EXPECT_EQ(rows[0][1], integers + MORE);
    EXPECT_GT(rows[0][2], 0) << "the loading row had no running call";
    vexil_fixture_remove_production(dir);
}

}  // namespace
