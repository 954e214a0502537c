/*
 * Runs test code or a program in a forked child whose standard output and error go to unlinked
 * temporary files, then polls for its end and reads both files back into a captured_run.
 * capture_run and capture_program both end in capture_wait, which kills a child that passes its
 * deadline. capture_program_signalled first polls a readiness predicate and only then sends its
 * signal. capture_temp_dir records each directory it makes, and only the process that made the
 * first one removes them at exit.
 */
#include "support/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

static std::string capture_slurp(int fd)
{
    std::string s;
    char buf[4096];
    // The child wrote through a descriptor that shares this file offset, so the offset sits at the
    // end and must be rewound before reading.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    close(fd);
    return s;
}

static int capture_tmpfile()
{
    char name[] = "/tmp/qf_capture_XXXXXX";
    int fd = mkstemp(name);
    // Once unlinked, the file is reachable only through fd, so nothing stays in /tmp even when the
    // test dies.
    unlink(name);
    return fd;
}

static captured_run capture_wait(pid_t pid, int out_fd, int err_fd, int timeout_s)
{
    captured_run r{};
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This blocking wait reaps the killed child, so wstatus then reports SIGKILL.
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.exited = WIFEXITED(wstatus);
    // A child calling exit(3) gives exited 1 and status 3; a killed one gives exited 0 and status
    // 9.
    r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    r.out = capture_slurp(out_fd);
    r.err = capture_slurp(err_fd);
    return r;
}

captured_run capture_run(const std::function<void()>& fn)
{
    int out_fd = capture_tmpfile(), err_fd = capture_tmpfile();
    // Flushing before fork keeps buffered parent output from being copied into the child and
    // written again to its capture files.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        fn();
        fflush(stdout);
        fflush(stderr);
        // _exit skips atexit handlers, so the child leaves the parent's temporary directories
        // alone when fn returns.
        _exit(0);
    }
    return capture_wait(pid, out_fd, err_fd, CAPTURE_RUN_LIMIT_S);
}

static pid_t capture_spawn(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env, int out_fd, int err_fd)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // A failed chdir or exec is reported as exit status 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path to the program.
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

captured_run capture_program(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env, int timeout_s)
{
    int out_fd = capture_tmpfile(), err_fd = capture_tmpfile();
    pid_t pid = capture_spawn(argv, cwd, env, out_fd, err_fd);
    return capture_wait(pid, out_fd, err_fd, timeout_s);
}

captured_run capture_program_signalled(const std::vector<std::string>& argv, const std::string& cwd,
                                       const std::vector<std::string>& env, const std::function<bool()>& ready, int sig,
                                       int timeout_s)
{
    int out_fd = capture_tmpfile(), err_fd = capture_tmpfile();
    pid_t pid = capture_spawn(argv, cwd, env, out_fd, err_fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool is_ready = false;
    for (;;) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            // Ended by itself before the signal.
            captured_run r{};
            r.exited = WIFEXITED(wstatus);
            r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
            r.out = capture_slurp(out_fd);
            r.err = capture_slurp(err_fd);
            return r;
        }
        is_ready = ready();
        if (is_ready || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If ready never held before the deadline, the program gets SIGKILL instead of sig.
    kill(pid, is_ready ? sig : SIGKILL);
    // capture_wait starts a fresh timeout_s, so a run can take up to twice timeout_s in all.
    captured_run r = capture_wait(pid, out_fd, err_fd, timeout_s);
    if (!is_ready)
        r.err += "capture: not ready for the signal within " + std::to_string(timeout_s) + " s: killed\n";
    return r;
}

std::vector<std::string> capture_list_dir(const std::string& dir, const std::string& prefix, const std::string& suffix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            // The size check keeps both compares in range; an empty prefix and suffix match every
            // name.
            if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void capture_remove_dir(const std::string& dir)
{
    for (const std::string& n : capture_list_dir(dir, "", ""))
        unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

// The test program's directories go when it ends; a forked child that ends
// through exit (the crash path) leaves them to the parent that made them.
static std::vector<std::string>* capture_temp_dirs;
static pid_t capture_temp_owner;

static void capture_temp_dirs_remove()
{
    // A forked child that ends through exit runs this inherited handler too; the owner check stops
    // it from deleting the parent's directories.
    if (getpid() != capture_temp_owner)
        return;
    std::error_code ec;
    for (const std::string& d : *capture_temp_dirs)
        std::filesystem::remove_all(d, ec);
}

std::string capture_temp_dir()
{
    char name[] = "/tmp/qf_test_XXXXXX";
    char* d = mkdtemp(name);
    // When mkdtemp fails, /tmp itself is returned and not recorded, so it is never removed.
    if (!d)
        return "/tmp";
    if (!capture_temp_dirs) {
        // Allocated and never freed, so the exit handler can still read it whatever order static
        // objects are destroyed in.
        capture_temp_dirs = new std::vector<std::string>;
        capture_temp_owner = getpid();
        atexit(capture_temp_dirs_remove);
    }
    capture_temp_dirs->push_back(d);
    return d;
}
