// The quillfern program run headless: it starts, runs its loop, and a SIGTERM
// (a quit event) ends it with status 0 and the cycle-block report; start-up
// failures of SDL and of the audio device exit 1 with their message. Runs one
// at a time: the program pins its main thread to CPU 0.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "app/host_program.h"
#include "support/windows_skip.h"

namespace {

// Runs that a signal ends (SIGTERM is SDL's quit event) have no counterpart
// there: nothing sends one program a signal, and headless wine has no console
// for a Ctrl-C.
#define QF_SKIP_NO_SIGNAL "ending the running program takes a signal, which Windows cannot send it"

const std::vector<std::string> HEADLESS = {"SDL_VIDEODRIVER=dummy"};

std::vector<std::string> with(std::vector<std::string> env, std::initializer_list<std::string> more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// The dummy video driver saves every presented window surface as a BMP in the
// working directory: the signals below wait for such frames, so that they
// reach a program whose start-up is over however long a loaded machine makes
// it take.
const std::vector<std::string> HEADLESS_SAVING = {"SDL_VIDEODRIVER=dummy", "SDL_VIDEO_DUMMY_SAVE_FRAMES=1"};

long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

TEST(ProgramHeadless, QuitEventEndsWithStatusZeroAndTheReport)
{
    QF_SKIP_ON_WINDOWS(QF_SKIP_NO_SIGNAL);
    struct {
        const char* why;
        const char* driver;
        bool disk;  // the disk driver writes the audio to a file: the quit waits for some
    } cases[] = {
        {"dummy audio", "SDL_AUDIODRIVER=dummy", false},
        {"disk audio", "SDL_AUDIODRIVER=disk", true},
    };
    for (auto& c : cases) {
        std::string dir = host_program_workdir();
        std::string disk_file = dir + "/audio.raw";
        std::vector<std::string> env = with(HEADLESS_SAVING, {c.driver, "SDL_DISKAUDIOFILE=" + disk_file});
        captured_run r = host_program_run_then_term(
            {}, dir, env, [&] { return host_program_frames_saved(dir) >= 1 && (!c.disk || file_size(disk_file) > 0); });
        EXPECT_EQ(r.exited, 1) << c.why << " " << r.err;
        EXPECT_EQ(r.status, 0) << c.why << " " << r.err;
        // The whole-run block is closed on a quit event too: the report has its
        // reference line and no share divided by zero.
        EXPECT_NE(r.out.find("[100.00%][hits:           1][cycles: "), std::string::npos) << c.why << r.out;
        EXPECT_NE(r.out.find("[CYCLES_BLOCK_TOTAL]\n"), std::string::npos) << c.why << r.out;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << c.why << r.out;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << c.why << r.out;
        EXPECT_EQ(r.out.find("unnamed block at"), std::string::npos) << c.why;
        if (c.disk) {
            // The audio callback ran: the disk driver wrote whole stereo 16-bit frames.
            const long size = file_size(disk_file);
            EXPECT_GT(size, 0);
            EXPECT_EQ(size % 4, 0);
        }
        host_program_remove_dir(dir);
    }
}

TEST(ProgramHeadless, InterruptEndsTheProcessAtOnce)
{
    QF_SKIP_ON_WINDOWS("the Windows build keeps SDL's interrupt handler (HostInterrupt tests it there)");
    // SIGINT is back at its default action once the start-up is over (a frame
    // was presented): no quit event, no report.
    std::string dir = host_program_workdir();
    captured_run r = host_program_run_then_term(
        {}, dir, with(HEADLESS_SAVING, {"SDL_AUDIODRIVER=dummy"}), [&] { return host_program_frames_saved(dir) >= 1; },
        SIGINT);
    EXPECT_EQ(r.exited, 0) << r.out << r.err;
    EXPECT_EQ(r.status, SIGINT);
    EXPECT_EQ(r.out, "");
    host_program_remove_dir(dir);
}

TEST(ProgramHeadless, StartUpFailures)
{
    std::string dir = host_program_workdir();
    struct {
        const char* why;
        std::vector<std::string> env;
        const char* err;  // a regular expression for all of standard error
    } cases[] = {
        // SDL's own reason follows on the next line (the system's error may follow the path).
        {"an audio driver that does not exist", with(HEADLESS, {"SDL_AUDIODRIVER=no_such_driver"}),
         "SDL_Init failed\n[^\n]*no_such_driver[^\n]*\n"},
        {"a video driver that does not exist",
         {"SDL_VIDEODRIVER=nosuchvideo", "SDL_AUDIODRIVER=dummy"},
         "SDL_Init failed\n[^\n]*nosuchvideo[^\n]*\n"},
        {"the disk driver writing to an unwritable path",
         with(HEADLESS, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/nonexistent_qf_dir/sub/audio.raw"}),
         "SDL_OpenAudioDevice failed\nCouldn't open /nonexistent_qf_dir/sub/audio\\.raw[^\n]*\n"},
    };
    for (auto& c : cases) {
        captured_run r = capture_program({host_program_path()}, dir, c.env, 30);
        EXPECT_EQ(r.exited, 1) << c.why;
        EXPECT_EQ(r.status, 1) << c.why;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << c.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.why;
    }
    host_program_remove_dir(dir);
}

TEST(ProgramHeadless, VerticalBlanksReachTheWindow)
{
    QF_SKIP_ON_WINDOWS(QF_SKIP_NO_SIGNAL);
    // Several presented frames, however slowly a loaded machine or a sanitizer
    // build gets there; a program that presents none is killed after the wait.
    std::string dir = host_program_workdir();
    captured_run r = host_program_run_then_term({}, dir, with(HEADLESS_SAVING, {"SDL_AUDIODRIVER=dummy"}),
                                                [&] { return host_program_frames_saved(dir) >= 3; });
    EXPECT_EQ(r.exited, 1) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> frames = capture_list_dir(dir, "SDL_window", ".bmp");
    EXPECT_GE(frames.size(), 3u);
    if (!frames.empty()) {
        SDL_Surface* s = SDL_LoadBMP((dir + "/" + frames.back()).c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->w * 3, s->h * 4) << "the window surface of the 4:3 dummy desktop";
        SDL_FreeSurface(s);
    }
    host_program_remove_dir(dir);
}

}  // namespace
