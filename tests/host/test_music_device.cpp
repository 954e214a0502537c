// The player shared with a running audio thread: SDL's dummy driver calls the
// host's audio callback while the main thread arms, loads streams of changing
// lengths, seeks both ways and sets fades as fast as it can. Every stream is
// an exactly sized heap block, so a read outside one fails the sanitizer
// build; the clock must keep counting whole buffers. Runs in a child process.
// The changes go on until the callback has run a number of times meanwhile, not
// for a time: a loaded machine may give the audio thread little of any window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/demo_music.h"
#include "host/sdl2_host.h"
#include "support/capture.h"
#include "support/sdl_real.h"

// The host opens its device through this stand-in, which counts the calls of
// the host's callback.
static std::atomic<int> g_callbacks{0};
static SDL_AudioCallback g_host_callback;

static void counting_callback(void* userdata, Uint8* stream, int len)
{
    g_host_callback(userdata, stream, len);
    g_callbacks.fetch_add(1);
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes)
{
    SDL_AudioSpec counted = *desired;
    g_host_callback = desired->callback;
    counted.callback = counting_callback;
    return reinterpret_cast<SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int)>(
        qf_sdl_real("SDL_OpenAudioDevice"))(device, iscapture, &counted, obtained, allowed_changes);
}

namespace {

// Callbacks that must come while the main thread changes the player (about
// 0.7 s of audio), and the changes it must make meanwhile at least.
const int CALLBACKS_DURING = 16;
const int OPS_AT_LEAST = 1000;
// A callback that never comes ends each wait after this long (a hang, not
// load); both waits fit in CAPTURE_RUN_LIMIT_S.
const std::chrono::seconds CALLBACK_WAIT_LIMIT(120);

// True once the callback has run count times since the value before; false
// when the wait limit passed first.
bool callbacks_came(int before, int count)
{
    const auto limit = std::chrono::steady_clock::now() + CALLBACK_WAIT_LIMIT;
    while (g_callbacks.load() - before < count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        SDL_Delay(5);
    }
    return true;
}

TEST(MusicDevice, MainThreadChangesWhileTheCallbackRuns)
{
    captured_run r = capture_run([] {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_AUDIO) != 0) {
            printf("SDL_Init: %s\n", SDL_GetError());
            return;
        }
        SDL_AudioDeviceID dev = audio_init_device();
        demo_music_attach_device(dev);
        const int sizes[] = {5000, 700, 1, 30000, 2048};
        uint8_t* streams[5];
        for (int i = 0; i < 5; i++) {
            streams[i] = (uint8_t*)malloc(sizes[i]);
            for (int j = 0; j < sizes[i]; j++)
                streams[i][j] = (uint8_t)(j * 37 + i);
        }
        vexil_music_start(300);
        demo_music_load(streams[0], sizes[0], 0, 0);
        SDL_PauseAudioDevice(dev, 0);
        uint32_t x = 12345;
        int32_t max_seen = 0;
        const int before = g_callbacks.load();
        const auto limit = std::chrono::steady_clock::now() + CALLBACK_WAIT_LIMIT;
        int ops = 0;
        while ((g_callbacks.load() - before < CALLBACKS_DURING || ops < OPS_AT_LEAST) &&
               std::chrono::steady_clock::now() < limit) {
            x = x * 1664525u + 1013904223u;
            switch ((x >> 24) % 5) {
            case 0:
                demo_music_load(streams[(x >> 8) % 5], sizes[(x >> 8) % 5], 0, 0);
                break;
            case 1:
                vexil_music_move_position((int)((x >> 4) % 60000) - 30000);
                break;
            case 2:
                demo_music_fade_out_set((int)((x >> 6) % 4000));
                break;
            case 3:
                vexil_music_start((int)((x >> 10) % 2000));
                break;
            default:
                break;
            }
            int32_t now = vexil_audio_position.load(std::memory_order_relaxed);
            if (now < 0)
                printf("negative clock %d\n", now);
            if (now > max_seen)
                max_seen = now;
            ops++;
        }
        const int during = g_callbacks.load() - before;
        // Left alone, the clock counts whole 1024-frame buffers: two callbacks
        // after the start (one may have been under way when it was armed).
        vexil_music_start(0);
        const bool came = callbacks_came(g_callbacks.load(), 2);
        SDL_LockAudioDevice(dev);
        int32_t clock = vexil_audio_position.load(std::memory_order_relaxed);
        SDL_UnlockAudioDevice(dev);
        SDL_CloseAudioDevice(dev);
        SDL_Quit();
        if (during < CALLBACKS_DURING || !came)
            fprintf(stderr, "%d callbacks during %d changes; after the start %s\n", during, ops,
                    came ? "two" : "fewer than two");
        printf("ran %d clock>0 %d whole %d\n", during >= CALLBACKS_DURING && ops >= OPS_AT_LEAST ? 1 : 0,
               came && clock > 0 ? 1 : 0, clock % 1024 == 0 ? 1 : 0);
        for (uint8_t* s : streams)
            free(s);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran 1 clock>0 1 whole 1\n") << r.err;
}

}  // namespace
