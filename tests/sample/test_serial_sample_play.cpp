// The sample production played by the quillfern program itself, from the build
// directory where the build put its packs: headless to its end with the music
// written by SDL's disk driver and compared with the stream decoded offline,
// and under a virtual X11 screen with screenshots taken during the title and
// across the video scenes. Its overlay scenes are played in this process as
// well, with the clock moving as the host's does, and their pixels checked.
// Runs one at a time: the program pins its main thread to CPU 0.
#include <gtest/gtest.h>

#include <algorithm>

#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/memarena.h"
#include "host/acm_ima.h"
#include "support/capture.h"
#include "support/vexil_fixture.h"
#include "support/windows_skip.h"
#include "vexil/vexil.h"
#include "vexil/vexil_fs.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The music stream as the build packed it, decoded offline: left, right, ...
std::vector<int16_t> decoded_music()
{
    const uint64_t size = 32ull << 20;
    void* block = malloc(size);
    memarena arena;
    memarena_init(&arena, "test_arena", size, block);
    vexil_fs fs{};
    std::string path = std::string(QF_BINARY_DIR) + "/assets/vexil/le/pak0.vxf";
    vexil_fs_open_file(&fs, path.c_str(), &arena);
    size_t n = 0;
    const uint8_t* stream = vexil_fs_get(&fs, VEXIL_RSRC_KIND_MUSIC, "music.ima", &n);
    std::vector<int16_t> pcm;
    if (stream) {
        acm_ima_state l, r;
        acm_ima_init_state(&l);
        acm_ima_init_state(&r);
        pcm.resize(2 * n);
        for (size_t i = 0; i < n; i++) {
            pcm[2 * i] = acm_ima_decode(&l, stream[i] & 15);
            pcm[2 * i + 1] = acm_ima_decode(&r, stream[i] >> 4);
        }
    }
    free(block);
    return pcm;
}

size_t first_sound(const int16_t* s, size_t frames)
{
    size_t i = 0;
    while (i < frames && s[2 * i] == 0 && s[2 * i + 1] == 0)
        i++;
    return i;
}

const int RATE = 22050;
// From sequence.csv: the music starts 3 s into the clock; the closing
// fade_out_music row runs from 82 s to 91 s, so the music fades from 3 s before
// 91 s on (88 s on the clock, 85 s into the music) and the program ends at 91 s.
const size_t MUSIC_START = 3 * RATE;
const size_t TIMELINE_END = 91 * RATE;
const size_t FADE_START = (88 - 3) * RATE;

TEST(SamplePlay, HeadlessPlaysToItsEndWithTheMusicFrameForFrame)
{
    std::vector<int16_t> music = decoded_music();
    ASSERT_FALSE(music.empty()) << "no music.ima in pak0";
    const size_t music_frames = music.size() / 2;

    std::string dir = capture_temp_dir();
    // A short delay per 1024-frame buffer plays the 91 s time line in about 20 s:
    // the audio runs ahead of real time, so a main thread held up on a loaded
    // machine falls behind the clock by over four times as long. The fade must
    // begin before the music ends (below), which a main thread 3 s of clock
    // late would miss: about 0.65 s of real time here.
#if defined(_WIN32)
    // SDL 2.26 on Windows reads every variable into one buffer, so the disk
    // driver's file name is overwritten by the delay it reads next: both are
    // given one text, a file name in the program's working directory whose
    // leading 10 is the delay.
    const std::string delay_file = "10_sample_play_audio.raw";
    std::string disk = std::string(QF_BINARY_DIR) + "/" + delay_file;
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=" + delay_file,
                                    "SDL_DISKAUDIOFILE=" + delay_file};
#else
    std::string disk = dir + "/audio.raw";
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=10",
                                    "SDL_DISKAUDIOFILE=" + disk};
#endif
    captured_run r = capture_program({std::string(QF_BINARY_DIR) + "/quillfern"}, QF_BINARY_DIR, env, 240);
    ASSERT_EQ(r.exited, 1) << "killed after 240 s: the production did not end by itself\n" << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("crash"), std::string::npos) << r.err;
    // The production ended itself: the whole-run block was closed once and is
    // the reference of the report.
    EXPECT_NE(r.out.find("[100.00%][hits:           1][cycles: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("][CYCLES_BLOCK_TOTAL]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unhandled"), std::string::npos) << "an ini key the scenes do not know\n" << r.out;

    std::vector<uint8_t> raw = read_file(disk);
    ASSERT_EQ(raw.size() % 4, 0u);
    const size_t frames = raw.size() / 4;
    std::vector<int16_t> out(2 * frames);
    memcpy(out.data(), raw.data(), raw.size());

    // Leading silence: whole buffers before the music was handed over, then the
    // 3 s before its start on the clock.
    size_t lead = first_sound(out.data(), frames) - first_sound(music.data(), music_frames);
    ASSERT_GE(lead, MUSIC_START);
    EXPECT_EQ((lead - MUSIC_START) % 1024, 0u) << "lead " << lead;
    // The clock ran through the whole time line after the music was handed over.
    EXPECT_GE(frames - (lead - MUSIC_START), TIMELINE_END);

    // Frame for frame equal to the offline decode until the fade begins.
    size_t same = 0;
    while (same < music_frames && lead + same < frames && out[2 * (lead + same)] == music[2 * same] &&
           out[2 * (lead + same) + 1] == music[2 * same + 1])
        same++;
    EXPECT_GE(same, FADE_START) << "the played music differs from the stream at music frame " << same;

    // The fade row's first running call sets the fade start from the music
    // position it sees: F = row length + position - 3 s. That call comes in the
    // first update whose clock reaches the row's start, and the clock moves a
    // whole buffer at a time (from a buffer boundary, asserted above), so the
    // position is a boundary at or after the start. The run's own one is the
    // boundary whose F explains every frame from before the fade to the end of
    // the output exactly. The F of another boundary lies whole buffers away,
    // two level steps of 512 frames per buffer, and fails where the two fades
    // scale the music differently. The music ends with the time line (88 s
    // in, 91 s on the clock), so a late row's F can lie at or past its end:
    // such a fade scales no frame and would explain music that was never
    // faded. A start fits only if its fade changes frames of the output, that
    // is, begins before the music ends.
    const long lead0 = (long)(lead - MUSIC_START);  // output frame of clock 0
    auto fits = [&](long fade) {
        size_t changed = 0;  // frames the fade gives another value than the music's
        // Output buffers start at clock boundaries: lead0 plus whole buffers.
        const size_t from = lead + FADE_START - 4096;
        for (size_t b = (size_t)lead0 + (from - (size_t)lead0) / 1024 * 1024; b < frames; b += 1024) {
            const long p = (long)b - (long)lead;  // music frame of the buffer
            int level = 128;
            if (p > fade)
                level = 127 - (int)std::min<long>(127, (p - fade) >> 9);
            for (size_t k = b; k < b + 1024 && k < frames && k - lead < music_frames; k++)
                for (int c = 0; c < 2; c++) {
                    const int v = music[2 * (k - lead) + (size_t)c];
                    const int faded = level == 128 ? v : (v * level) >> 7;
                    if (out[2 * k + (size_t)c] != faded)
                        return false;
                    changed += faded != v;
                }
        }
        return changed > 0;
    };
    const long row_start_clock = (long)(TIMELINE_END - 9 * RATE);  // 82 s
    long first_run_clock = -1;
    // The pinned main thread may lag the audio on a loaded machine or in a
    // sanitizer build (the disk driver runs the audio ahead of real time): the
    // run's first running position is searched over the whole row. From 3 s
    // after the row's start on, its fade would begin at or past the music's
    // end and fits nothing: a main thread that late leaves the music unfaded,
    // as a program that never fades would, and fails here.
    for (long c = (row_start_clock + 1023) / 1024 * 1024; c < (long)TIMELINE_END && first_run_clock < 0; c += 1024)
        // Music position c - 3 s, so F = 9 s + (c - 3 s) - 3 s.
        if (fits(c + 9 * RATE - 2 * (long)MUSIC_START))
            first_run_clock = c;
    ASSERT_GE(first_run_clock, 0) << "no first running position of the fade row explains the output: the music is "
                                     "faded otherwise, or not before it ends";
    printf("fade row first ran at clock %ld (%ld frames after its start; clock 0 at output frame %ld)\n",
           first_run_clock, first_run_clock - row_start_clock, lead0);
    std::filesystem::remove(disk);
    std::filesystem::remove_all(dir);
}

// The host opens its audio device with 1024-frame buffers and the clock counts
// the frames handed to the device: it moves a whole buffer at a time, and while
// a buffer is heard the clock already counts all of it.
const int BUFFER = 1024;

// The clock while heard frame `heard` plays, its buffers of `step` frames
// starting at grid + k x step: grid 0 from the player's start; the debug keys'
// seeks (2205 and 22050 frames, no whole number of buffers) shift it. A device
// that SDL fills with two or four callbacks in a row moves it 2048 or 4096
// frames at a time.
int host_clock(int64_t heard, int grid, int step = BUFFER)
{
    int64_t k = heard >= grid ? (heard - grid) / step : -((grid - heard + step - 1) / step);
    return (int)(grid + (k + 1) * step);
}

// The last row of the sequence from `after` on that runs `func`, or the first
// when `first` is set.
const vexil_sequence_row* sample_row(const vexil* d, const char* func, int after, bool first)
{
    const vexil_sequence_row* found = nullptr;
    for (int i = 0; i < d->sequence.rows_count; i++) {
        const vexil_sequence_row* row = &d->sequence.rows[i];
        if (strcmp(row->func_name, func) != 0 || row->start_22050hz < after)
            continue;
        if (first)
            return row;
        found = row;
    }
    return found;
}

// The picture zooms in on the overlay, holds at 448 x 448 in its middle, then
// the way out shrinks it to nothing while healing gives back, from the overlay's
// back buffer 0, what the last frame covered and this one does not. The first
// frame of the way out has no frame before it to heal from: a clear under it
// takes the picture away in that frame, however far past its start the clock
// has moved when it comes, and the way out starts at the picture's own size, so
// that frame draws nothing outside the picture. The sample is played from the
// start with the clock in whole buffers and the frames at 60 Hz, both updates
// each frame as the host calls them; once the way out and its healing have
// ended, before the next section clears the overlay, every index of the
// overlay must be the back buffer's (in the sample both are the key, index 0:
// the video plane shows).
TEST(SamplePlay, ThePicturesWayOutLeavesOnlyTheBackgroundUnderTheHostsClock)
{
    // From sequence.csv: the picture stands at [96, 544) x [16, 464).
    const int PX0 = 96, PY0 = 16, PX1 = 544, PY1 = 464;
    auto on_outline = [&](int x, int y) {
        return ((x == PX0 || x == PX1 - 1) && y >= PY0 && y < PY1) ||
               ((y == PY0 || y == PY1 - 1) && x >= PX0 && x < PX1);
    };
    auto pixel = [](const n3d_framebuffer* fb, int x, int y) {
        return static_cast<const uint8_t*>(fb->b)[(size_t)y * (size_t)fb->row_bytes + (size_t)x];
    };
    struct clock_case {
        const char* why;
        int first;  // frames from the way out's start to the first buffer boundary at or past it;
                    // -1: the host's own boundaries, whole buffers from the player's start
        int held;   // buffers for which the main loop is held up (one long pass) from that
                    // boundary on, so the way out's first frame sees a later one
    };
    const clock_case cases[] = {
        {"the host's clock from the player's start", -1, 0},
        {"a buffer boundary on the way out's start", 0, 0},
        {"a whole buffer past the start", 1023, 0},
        // 1024 + 367 frames: a buffer and a frame (367.5) past the start.
        {"a buffer and a 60 Hz frame past the start", 367, 1},
        {"held two buffers (a 73 ms stall) past the start", 367, 2},
        {"held 0.25 s past the start", 0, 5},
        {"held 0.5 s past the start", 1023, 10},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.why);
        vexil_fixture_host h;
        vexil_fixture_start(&h, QF_BINARY_DIR);
        vexil* d = &h.ds->vexil;
        ASSERT_TRUE(d->initialized);
        const vexil_sequence_row* way_out = sample_row(d, "overlay_scale", 0, false);
        ASSERT_NE(way_out, nullptr);
        const vexil_sequence_row* heal = sample_row(d, "overlay_heal", way_out->start_22050hz, true);
        ASSERT_NE(heal, nullptr);
        const vexil_sequence_row* clear = sample_row(d, "overlay_clear", heal->end_22050hz + 1, true);
        ASSERT_NE(clear, nullptr);
        ASSERT_EQ(heal->start_22050hz, way_out->start_22050hz) << "the way out is healed from its first frame";
        ASSERT_GT(clear->start_22050hz, heal->end_22050hz);
        const vexil_scene* scene = &d->scenes[way_out->scene_index];
        const int start = way_out->start_22050hz;
        const int first = c.first >= 0 ? c.first : (BUFFER - start % BUFFER) % BUFFER;
        const int grid = (start + first) % BUFFER;
        const n3d_framebuffer* overlay = &h.ds->overlay_fb;
        const n3d_framebuffer* back = d->fc_overlay_backbuffers[0].fb;
        ASSERT_EQ(back->w, overlay->w);
        ASSERT_EQ(back->h, overlay->h);

        // Frames at 60 Hz of heard time: 367.5 frames of sound apart.
        int late = -1, last_clock = -1;
        long outline = 0, outline_shown = -1, first_outside = -1;
        for (int64_t f = 0;; f++) {
            const int clock = host_clock(f * 735 / 2, grid);
            if (clock >= clear->start_22050hz)
                break;
            if (clock >= start + first && clock < start + first + c.held * BUFFER)
                continue;
            if (scene->vbl_call_count_running == 0) {
                // The picture's one-pixel outline as the frame before the way out left it.
                outline = 0;
                outline_shown = 0;
                for (int y = PY0; y < PY1; y++)
                    for (int x = PX0; x < PX1; x++)
                        if (on_outline(x, y)) {
                            outline++;
                            outline_shown += pixel(overlay, x, y) != pixel(back, x, y);
                        }
            }
            vexil_audio_position.store(clock);
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
            last_clock = clock;
            if (late < 0 && scene->vbl_call_count_running == 1) {
                late = (int)scene->local_sample;
                // The way out's first frame against the background, outside the picture.
                first_outside = 0;
                for (int y = 0; y < overlay->h; y++)
                    for (int x = 0; x < overlay->w; x++)
                        if ((x < PX0 || x >= PX1 || y < PY0 || y >= PY1) && pixel(overlay, x, y) != pixel(back, x, y))
                            first_outside++;
            }
        }
        ASSERT_EQ(late, first + c.held * BUFFER) << "the way out's first frame came at another clock";
        ASSERT_GT(last_clock, heal->end_22050hz) << "no frame after the healing ended";
        EXPECT_EQ(outline_shown, outline) << "the picture's outline was not on the overlay before the way out";
        EXPECT_EQ(first_outside, 0) << "the way out's first frame drew outside the picture it shrinks from";

        // What the way out left: overlay indices other than the back buffer's.
        long left = 0, outline_left = 0;
        int bx0 = overlay->w, by0 = overlay->h, bx1 = -1, by1 = -1, shown = 0, background = 0;
        for (int y = 0; y < overlay->h; y++)
            for (int x = 0; x < overlay->w; x++) {
                if (pixel(overlay, x, y) == pixel(back, x, y))
                    continue;
                if (left++ == 0) {
                    shown = pixel(overlay, x, y);
                    background = pixel(back, x, y);
                }
                outline_left += on_outline(x, y);
                bx0 = std::min(bx0, x);
                by0 = std::min(by0, y);
                bx1 = std::max(bx1, x);
                by1 = std::max(by1, y);
            }
        printf("%s: the way out first drawn %d frames (%.1f ms) past its start; %ld pixels left on the overlay\n",
               c.why, late, late * 1000.0 / RATE, left);
        EXPECT_EQ(left, 0) << left << " overlay pixels at clock " << last_clock << " are not the background, in x "
                           << bx0 << ".." << bx1 << ", y " << by0 << ".." << by1 << ", " << outline_left
                           << " of them on the picture's outline (the first index " << shown << ", the background's "
                           << background << "); the way out was first drawn " << late << " frames past its start";
    }
}

// Every overlay scene of the sample, played as the host plays it when its frames
// come late: the main loop held up for 0.1, 0.25 or 0.5 s (a slow pass, a
// loaded machine) up to or across the end of each overlay scene, or a device
// that SDL fills with two or four callbacks in a row, so that the clock moves
// 2048 or 4096 frames at a time. Whatever a scene drew must be gone before the
// next one begins: the overlay then holds only the background the scene drew
// over, the back buffer it heals from (a section that begins with a clear of
// the overlay needs no check). In the closing the stars fly on until the
// production ends.
TEST(SamplePlay, EveryOverlaySceneLeavesOnlyTheBackgroundWhenFramesComeLate)
{
    struct late_case {
        const char* why;
        int step;       // frames the clock moves at a time
        double hold_s;  // the main loop held up this long (0: never) ...
        double lead_s;  // ... from this long before the end of each row that draws into the overlay
    };
    const late_case cases[] = {
        {"1024-frame buffers, frames on time", 1024, 0, 0},
        {"2048-frame steps", 2048, 0, 0},
        {"4096-frame steps", 4096, 0, 0},
        {"held 0.1 s up to the end", 1024, 0.1, 0.1},
        {"held 0.1 s across the end", 1024, 0.1, 0.05},
        {"held 0.25 s up to the end", 1024, 0.25, 0.25},
        {"held 0.25 s across the end", 1024, 0.25, 0.05},
        {"held 0.5 s up to the end", 1024, 0.5, 0.5},
        {"held 0.5 s across the end", 1024, 0.5, 0.25},
        {"4096-frame steps, held 0.25 s across the end", 4096, 0.25, 0.05},
    };
    // What the overlay must hold before a section's next scene begins (sequence.csv).
    struct checkpoint {
        const char* why;
        int after_ms;  // the end of the scene checked ...
        int ms;        // ... checked before the first update whose clock reaches this
        int back;      // the overlay back buffer it must equal
    };
    const checkpoint checks[] = {
        {"the planet, moon and stars cleared and the rings drawn, before the waves", 27000, 28000, 1},
        {"the waves healed, before the words", 34000, 34500, 1},
        {"the words erased, before the picture", 41000, 43000, 1},
        {"the picture's way out healed, before the tunnel", 50500, 51000, 0},
    };
    const char* drawing[] = {"overlay_rle_image", "overlay_stencil_animation", "overlay_stroke",
                             "overlay_scale",     "overlay_starfield",         "overlay_palette_animation"};
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.why);
        vexil_fixture_host h;
        vexil_fixture_start(&h, QF_BINARY_DIR);
        vexil* d = &h.ds->vexil;
        ASSERT_TRUE(d->initialized);
        const n3d_framebuffer* overlay = &h.ds->overlay_fb;
        const size_t overlay_bytes = (size_t)overlay->h * (size_t)overlay->row_bytes;
        // The ends of the rows that draw into the overlay, where the loop is held up.
        std::vector<int64_t> edges;
        int closing = -1, end = -1;
        for (int i = 0; i < d->sequence.rows_count; i++) {
            const vexil_sequence_row* row = &d->sequence.rows[i];
            for (const char* f : drawing)
                if (strcmp(row->func_name, f) == 0)
                    edges.push_back(row->end_22050hz);
            if (strcmp(row->func_name, "overlay_clut_fade_to_color") == 0)
                closing = row->start_22050hz;
            end = std::max(end, row->end_22050hz);
        }
        ASSERT_GT(closing, 0);
        auto held = [&](int64_t heard) {
            for (int64_t e : edges) {
                const int64_t from = e - (int64_t)(c.lead_s * RATE);
                if (heard >= from && heard < from + (int64_t)(c.hold_s * RATE))
                    return true;
            }
            return false;
        };
        // Frames whose overlay changed, per second of the closing.
        const int closing_seconds = (end - closing + RATE - 1) / RATE;
        std::vector<int> moved(closing_seconds > 0 ? (size_t)closing_seconds : 0, 0);
        std::vector<uint8_t> before(overlay_bytes);
        size_t next = 0;
        int frames = 0, last_clock = -1;
        for (int64_t f = 0; !d->quit; f++) {
            const int64_t heard = f * 735 / 2;
            if (held(heard))
                continue;
            const int clock = host_clock(heard, 0, c.step);
            for (; next < std::size(checks) && (int64_t)clock >= (int64_t)checks[next].ms * RATE / 1000; next++) {
                const checkpoint& k = checks[next];
                ASSERT_GE((int64_t)last_clock, (int64_t)k.after_ms * RATE / 1000)
                    << k.why << ": no frame between the scene's end and the check";
                const n3d_framebuffer* back = d->fc_overlay_backbuffers[k.back].fb;
                long left = 0;
                int bx0 = overlay->w, by0 = overlay->h, bx1 = -1, by1 = -1;
                for (int y = 0; y < overlay->h; y++)
                    for (int x = 0; x < overlay->w; x++) {
                        const size_t at = (size_t)y * (size_t)overlay->row_bytes + (size_t)x;
                        if (static_cast<const uint8_t*>(overlay->b)[at] == static_cast<const uint8_t*>(back->b)[at])
                            continue;
                        left++;
                        bx0 = std::min(bx0, x);
                        by0 = std::min(by0, y);
                        bx1 = std::max(bx1, x);
                        by1 = std::max(by1, y);
                    }
                EXPECT_EQ(left, 0) << k.why << ": " << left << " overlay pixels are not the background at clock "
                                   << clock << ", in x " << bx0 << ".." << bx1 << ", y " << by0 << ".." << by1;
            }
            ASSERT_LT(clock, end + 5 * RATE) << "the production did not end after its last row";
            if (clock >= closing)
                memcpy(before.data(), overlay->b, overlay_bytes);
            vexil_audio_position.store(clock);
            vexil_fixture_update(&h, 0);
            vexil_fixture_update(&h, 1);
            frames++;
            last_clock = clock;
            if (clock >= closing && clock < end && memcmp(before.data(), overlay->b, overlay_bytes) != 0)
                moved[(size_t)((clock - closing) / RATE)]++;
        }
        EXPECT_EQ(next, std::size(checks)) << "the production ended before every section was checked";
        int still = 0, first_still = -1;
        for (size_t k = 0; k < moved.size(); k++)
            if (moved[k] == 0 && still++ == 0)
                first_still = (int)k;
        EXPECT_EQ(still, 0) << "the overlay stood still in " << still << " of the closing's " << moved.size()
                            << " seconds, the first from " << (closing + first_still * RATE) / (double)RATE
                            << " s on: the stars stopped";
        printf("%s: %d frames\n", c.why, frames);
    }
}

bool have_tool(const char* name)
{
    std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The screenshot tools, as the script checks for them.
const char* const SCREENSHOT_TOOLS[] = {"Xvfb", "matchbox-window-manager", "xprop", "import"};

// The screenshot script stamps a shot with the audio written just before and
// just after it was taken, shot-<asked>-at-<before>-to-<after>.png, in seconds;
// false for any other name.
bool shot_stamps(const std::string& name, double* before, double* after)
{
    const size_t at = name.rfind("-at-"), to = name.rfind("-to-");
    if (name.rfind("shot-", 0) != 0 || at == std::string::npos || to == std::string::npos || to < at ||
        name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0)
        return false;
    *before = atof(name.c_str() + at + 4);
    *after = atof(name.c_str() + to + 4);
    return true;
}

// The stamps count the silence written while the production loaded too. The
// production's clock 0 is the output frame that the music's lead-in gives (as
// in the headless test above); in seconds of the audio written, or -1 when no
// music was written.
double production_clock0(const std::string& audio_path)
{
    std::vector<int16_t> music = decoded_music();
    std::vector<uint8_t> raw = read_file(audio_path);
    std::vector<int16_t> out(raw.size() / 2);
    if (!out.empty())
        memcpy(out.data(), raw.data(), out.size() * 2);
    const size_t sound = first_sound(out.data(), out.size() / 2);
    if (music.empty() || sound == out.size() / 2)
        return -1.0;
    return ((double)sound - (double)first_sound(music.data(), music.size() / 2) - (double)MUSIC_START) / RATE;
}

TEST(SamplePlay, UnderXvfbTheTitleIsOnScreen)
{
    QF_SKIP_ON_WINDOWS("the screenshot script runs the Linux program in a window on Xvfb");
    for (const char* tool : SCREENSHOT_TOOLS)
        if (!have_tool(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it); no X11 screenshot taken";
    std::string dir = capture_temp_dir();
    // The disk driver paces the music, and with it the clock, at real speed.
    // The title is on screen from 4 s to 10.5 s of the production's clock. A
    // shot waits for the audio written, which runs ahead of that clock by the
    // silence written while the production loaded, and is named by the audio
    // written just before and after it was taken: the shots that must show the
    // title are known however late a loaded machine took them. Loading took
    // 3.4 s of audio on a machine under a load of 40: the later shots still
    // find the title then. -k after the times, as the README writes it: the
    // program ends after the last shot rather than playing its 91 s.
    const char* times[] = {"6", "7.5", "9", "11", "13"};
    captured_run r = capture_program({"/bin/bash", std::string(QF_SOURCE_DIR) + "/scripts/screenshot.sh", "-b",
                                      QF_BINARY_DIR, "-o", dir, times[0], times[1], times[2], times[3], times[4], "-k"},
                                     "", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/audio.raw"}, 300);
    ASSERT_EQ(r.exited, 1) << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("quillfern ended"), std::string::npos) << "-k did not end the program\n" << r.out;
    const double clock0 = production_clock0(dir + "/audio.raw");
    ASSERT_GE(clock0, 0.0) << "no music in the audio written\n" << r.out << r.err;
    printf("the production's clock 0 came %.2f s into the audio\n", clock0);
    int with_title = 0, must_have_title = 0;
    for (const char* t : times) {
        std::string prefix = std::string("shot-") + t + "-at-";
        std::string shot;
        double before = 0, after = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && shot_stamps(name, &before, &after))
                shot = e.path().string();
        }
        ASSERT_FALSE(shot.empty()) << "no shot for " << t << " s\n" << r.out << r.err;
        EXPECT_GE(before, atof(t)) << shot << ": taken before it was asked for";
        EXPECT_GE(after, before) << shot;
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << shot;
        EXPECT_EQ(w, 640) << shot;
        EXPECT_EQ(h, 480) << shot;
        // The title's face runs from pale gold to orange; the sky behind it is navy.
        long face = 0, lit = 0;
        for (long i = 0; i < (long)w * h; i++) {
            int R = px[3 * i], G = px[3 * i + 1], B = px[3 * i + 2];
            if (R > 200 && G > 80 && B < 170)
                face++;
            if (R + G + B > 0)
                lit++;
        }
        stbi_image_free(px);
        // Taken while the clock went from one stamp to the other, both inside
        // the title's rows with a margin for the frame on screen.
        const bool must = before - clock0 >= 4.5 && after - clock0 <= 10.0;
        must_have_title += must;
        if (must) {
            EXPECT_GT(face, 5000) << shot << ": taken at clock " << before - clock0 << " to " << after - clock0
                                  << " s, inside the title's rows";
        }
        if (face > 5000) {
            with_title++;
            EXPECT_GT(lit, (long)w * h / 2) << shot << ": the title on a mostly black frame, the sky not faded in";
        }
    }
    EXPECT_GE(with_title, 1) << "the title is on none of the screenshots";
    printf("%d of the shots were taken inside the title's rows\n", must_have_title);
    std::string log;
    for (uint8_t c : read_file(dir + "/quillfern.log"))
        log += (char)c;
    EXPECT_NE(log.find("[100.00%]"), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

// A screenshot as RGB pixels with the measures the checks below use.
struct shot_image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    bool load(const std::string& path)
    {
        int n = 0;
        unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 3);
        if (!p)
            return false;
        px.assign(p, p + (size_t)w * h * 3);
        stbi_image_free(p);
        return true;
    }
    const uint8_t* at(int x, int y) const { return &px[((size_t)y * w + x) * 3]; }
    // Share of the pixels of [x0, x1) x [y0, y1) for which pred(r, g, b) holds.
    template <typename F>
    double share(int x0, int y0, int x1, int y1, F pred) const
    {
        long n = 0, hit = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++, n++) {
                const uint8_t* c = at(x, y);
                hit += pred((int)c[0], (int)c[1], (int)c[2]);
            }
        return n ? (double)hit / n : 0.0;
    }
    size_t distinct(int x0, int y0, int x1, int y1) const
    {
        std::set<uint32_t> seen;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t* c = at(x, y);
                seen.insert((uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]);
            }
        return seen.size();
    }
    // Share of the most frequent colour.
    double top_colour_share() const
    {
        std::map<uint32_t, long> count;
        long best = 0;
        for (size_t i = 0; i < px.size(); i += 3)
            best = std::max(best, ++count[(uint32_t)px[i] << 16 | (uint32_t)px[i + 1] << 8 | px[i + 2]]);
        return (double)best / ((double)w * h);
    }
};

// The video scenes under a virtual X11 screen: shots across the tunnel, the
// bump-mapped plate over its background, the datapack and the greetings, each
// checked for what its scene must show. The disk driver runs at twice real
// speed (a 23 ms delay per 46 ms buffer), so the section passes in about 17 s;
// a shot counts for a scene when the clock went from one of its stamps to the
// other inside the scene's rows, with a margin either side for the frame on
// screen; on a loaded machine some shots take long and count for none. Screen
// pixels are the 320 x 240 page doubled.
TEST(SamplePlay, UnderXvfbTheVideoScenesShowWhatTheyDraw)
{
    QF_SKIP_ON_WINDOWS("the screenshot script runs the Linux program in a window on Xvfb");
    for (const char* tool : SCREENSHOT_TOOLS)
        if (!have_tool(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it); no X11 screenshot taken";
    std::string dir = capture_temp_dir();
    std::vector<std::string> args = {
        "/bin/bash", std::string(QF_SOURCE_DIR) + "/scripts/screenshot.sh", "-b", QF_BINARY_DIR, "-o", dir, "-k"};
    // A shot a second of audio written from 50 s to 84 s: past the greetings'
    // end, so that the shots that loading moved ahead of the production's clock
    // still cover them.
    for (int i = 50; i <= 84; i++)
        args.push_back(std::to_string(i));
    captured_run r = capture_program(
        args, "", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIODELAY=23", "SDL_DISKAUDIOFILE=" + dir + "/audio.raw"}, 400);
    ASSERT_EQ(r.exited, 1) << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const double clock0 = production_clock0(dir + "/audio.raw");
    ASSERT_GE(clock0, 0.0) << "no music in the audio written";
    printf("the production's clock 0 came %.2f s into the audio\n", clock0);

    enum { TUNNEL, BUMPMAP, DATAPACK, GREETINGS, SCENES };
    // Clock windows inside each scene's rows (sequence.csv), 0.8 s or more from their edges.
    const double windows[SCENES][2] = {{51.8, 56.2}, {58.8, 62.2}, {63.8, 66.2}, {67.8, 78.2}};
    const char* names[SCENES] = {"tunnel", "bump map", "datapack", "greetings"};
    int seen[SCENES] = {};
    int greetings_with_text = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        double before = 0, after = 0;
        if (!shot_stamps(name, &before, &after))
            continue;
        // Taken while the clock went from one stamp to the other: both inside.
        int scene = -1;
        for (int k = 0; k < SCENES; k++)
            if (before - clock0 >= windows[k][0] && after - clock0 <= windows[k][1])
                scene = k;
        if (scene < 0)
            continue;
        seen[scene]++;
        shot_image im;
        ASSERT_TRUE(im.load(e.path().string())) << name;
        ASSERT_EQ(im.w, 640) << name;
        ASSERT_EQ(im.h, 480) << name;
        const std::string what = name + " (" + names[scene] + ")";
        // The greetings' dots are black, and the datapack's ground one dark plum.
        EXPECT_LT(im.top_colour_share(), scene == GREETINGS  ? 0.6
                                         : scene == DATAPACK ? 0.45
                                                             : 0.25)
            << what << ": mostly one colour";
        // Brass, lit or in shadow; the nebula's rose has more blue than green.
        auto warm = [](int R, int G, int B) { return R > B + 15 && G >= B; };
        auto blueish = [](int R, int G, int B) { return B > G + 15 && B + 10 >= R / 2; };
        switch (scene) {
        case TUNNEL: {
            // Spiral arms in four hues, saturated over the whole screen.
            EXPECT_GT(im.distinct(0, 0, 640, 480), 200u) << what;
            EXPECT_GT(im.share(0, 0, 640, 480,
                               [](int R, int G, int B) {
                                   return std::max({R, G, B}) - std::min({R, G, B}) > 60;
                               }),
                      0.6)
                << what;
            double teal = im.share(0, 0, 640, 480, [](int R, int G, int B) { return G > R + 30 && B > R + 30; });
            double violet = im.share(0, 0, 640, 480, [](int R, int G, int B) { return B > G + 50 && B > R; });
            double magenta = im.share(0, 0, 640, 480, [](int R, int G, int B) { return R > G + 60 && B > G + 30; });
            double gold = im.share(0, 0, 640, 480, [](int R, int G, int B) { return R > B + 50 && G > B + 20; });
            int hues = (teal > 0.03) + (violet > 0.03) + (magenta > 0.03) + (gold > 0.03);
            EXPECT_GE(hues, 3) << what << ": teal " << teal << " violet " << violet << " magenta " << magenta
                               << " gold " << gold;
            break;
        }
        case BUMPMAP: {
            // The plate stands at page (5, 0): brass right of the porthole, lit
            // and shadowed relief, the nebula in the porthole and above the plate.
            EXPECT_GT(im.share(340, 90, 560, 390, warm), 0.5) << what << ": no brass plate";
            EXPECT_GT(im.share(340, 90, 560, 390, [](int R, int, int) { return R > 220; }), 0.01)
                << what << ": no lit edges";
            EXPECT_GT(im.share(340, 90, 560, 390, [](int R, int, int) { return R < 130; }), 0.01)
                << what << ": no shadowed edges";
            // The porthole's centre (page 97, 120) and the band above the plate.
            EXPECT_LT(im.share(150, 200, 240, 280, warm), 0.1) << what << ": the porthole is not open";
            EXPECT_GT(im.share(150, 200, 240, 280, [](int R, int G, int B) { return R + G + B > 60; }), 0.5)
                << what << ": the porthole is dark";
            EXPECT_LT(im.share(0, 0, 640, 40, warm), 0.15) << what;
            EXPECT_GT(im.distinct(0, 0, 640, 40), 20u) << what << ": no background above the plate";
            break;
        }
        case DATAPACK: {
            // The dusk sky over the top rows, the sculpture in the middle: its
            // pixels differ from the sky at the left edge of their row.
            EXPECT_GT(im.share(0, 0, 640, 60, blueish), 0.7) << what << ": no sky at the top";
            long differ = 0, n = 0;
            for (int y = 120; y < 420; y++) {
                const uint8_t* edge = im.at(8, y);
                for (int x = 220; x < 420; x++, n++) {
                    const uint8_t* c = im.at(x, y);
                    differ += std::abs(c[0] - edge[0]) + std::abs(c[1] - edge[1]) + std::abs(c[2] - edge[2]) > 60;
                }
            }
            EXPECT_GT((double)differ / n, 0.2) << what << ": no sculpture in the middle";
            EXPECT_GT(im.distinct(0, 0, 640, 480), 100u) << what;
            break;
        }
        case GREETINGS: {
            // The dot matrix over page columns 99..222, rows 47..153: mostly
            // black dots, grey lettering; the backdrop round it.
            EXPECT_GT(im.share(200, 96, 444, 306, [](int R, int G, int B) { return R + G + B == 0; }), 0.5)
                << what << ": no dot matrix";
            double text = im.share(200, 96, 444, 306, [](int R, int G, int B) {
                return R > 90 && std::abs(R - G) < 12 && std::abs(G - B) < 12;
            });
            greetings_with_text += text > 0.002;
            EXPECT_GT(im.share(0, 0, 640, 60, blueish), 0.7) << what << ": no backdrop above the dot matrix";
            break;
        }
        }
    }
    for (int k = 0; k < SCENES; k++)
        EXPECT_GE(seen[k], 1) << "no shot inside the " << names[k] << "\n" << r.out;
    EXPECT_GE(greetings_with_text, 1) << "no greeting on any shot of the greetings";
    std::filesystem::remove_all(dir);
}

}  // namespace
