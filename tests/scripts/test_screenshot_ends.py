#!/usr/bin/env python3
"""How a screenshot run ends: a run that did not take every shot it was asked
for fails (exit 4) and names the shots not taken; a signal, to the script alone
or to its whole process group as a terminal sends it, ends a run at once
whatever the run waits for, and the script by that signal; however many
signals come, the cleanup runs to its end: nothing the run started is left
running, nor its folder in TMPDIR, and the script says in its own words when it
had to kill the program. Stand-in programs stand for quillfern on a real
virtual screen. Skipped where the tools the script needs are not installed
(scripts/setup.sh installs them)."""
import os
import signal
import tempfile
import time
import unittest

from test_screenshot_displays import (STAND_IN, ScreenshotCase, finish, make_build, stand_in_bin, start_script,
                                      with_path_first)

# Ends at once, before any audio is written.
GONE_AT_ONCE = """#!/bin/sh
echo "gone at once"
"""

# Writes half a second of audio and stays, five minutes at most, as one process
# with no children, so that whatever is left in the run's process group was
# left by the script. It notes its process id in the output folder, and each
# INT and TERM it takes in program-got. It ignores INT; a TERM makes it quit,
# unless STUBBORN is set, and one from the script, which asks it to quit, is
# noted in asked-to-quit too. A stubborn one thus ignores INT and TERM, from
# the script or the group.
STAYS = r"""#!/usr/bin/env python3
import os, signal, sys, time

out = os.path.dirname(os.environ["SDL_DISKAUDIOFILE"])
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
with open(os.path.join(out, "program.pid"), "w") as f:
    f.write(f"{os.getpid()}\n")
with open(os.environ["SDL_DISKAUDIOFILE"], "wb") as f:
    f.write(bytes(44100))
end = time.monotonic() + 300
while time.monotonic() < end:
    got = signal.sigtimedwait({signal.SIGINT, signal.SIGTERM}, max(0, end - time.monotonic()))
    if got is None:
        break
    with open(os.path.join(out, "program-got"), "a") as f:
        f.write(signal.Signals(got.si_signo).name + "\n")
    if got.si_signo == signal.SIGTERM:
        if got.si_pid == os.getppid():
            open(os.path.join(out, "asked-to-quit"), "w").close()
        if not os.environ.get("STUBBORN"):
            sys.exit(0)
"""

# Stands for a tool on the PATH: notes its process id in $PIDS/<tool>, then
# becomes the real tool.
NOTES_ITS_PID = 'echo $$ >> "$PIDS/$(basename "$0")"\nexec "$REAL" "$@"\n'
# Stands for a tool on the PATH that never does its work: notes its process id
# in $PIDS/<tool>, then waits five minutes.
HANGS = 'echo $$ >> "$PIDS/$(basename "$0")"\nexec sleep 300\n'

# Stands for mktemp: makes the folder, then sends TERM to its process group,
# the run's, before it names the folder, as a terminal's signal could.
MKTEMP_SIGNALS_ITS_GROUP = 'dir=$("$REAL" "$@") || exit\nkill -TERM 0\necho "$dir"\n'
# Stands for xprop, which the run calls while it waits for the window manager:
# sends TERM to its process group, the run's, itself included.
XPROP_SIGNALS_ITS_GROUP = 'kill -TERM 0\n'
# Stands for rm: dies of KILL the first time it is to remove a folder in TMPDIR,
# noting in $PIDS that it did.
RM_KILLED_ONCE = """case "$*" in
  *"$TMPDIR"*) [ -e "$PIDS/rm-killed" ] || { touch "$PIDS/rm-killed"; kill -KILL $$; } ;;
esac
exec "$REAL" "$@"
"""

# Stand for mv, which the run calls in the foreground after a shot: send INT to
# the script, or to its process group, mv itself included, then move.
MV_INTERRUPTS_THE_SCRIPT = 'kill -INT $PPID\nexec "$REAL" "$@"\n'
MV_INTERRUPTS_ITS_GROUP = 'kill -INT 0\nexec "$REAL" "$@"\n'

# The line the script writes when it had to kill the program.
KILLED = "killed the program: it had not quit when asked\n"


def running(pid):
    """Whether the process is there and no zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def left_in_group(pgid):
    """The processes of the group that are there and no zombies, each as its
    id and command line: after a run, what the run left behind."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                state, _, group = f.read().rsplit(")", 1)[1].split()[:3]
            with open(f"/proc/{pid}/cmdline") as f:
                command = f.read().replace("\0", " ").strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if state != "Z" and int(group) == pgid:
            left.append(f"{pid} {command}")
    return left


def taken(out, sig):
    """How many of the signal the stand-in program STAYS has taken."""
    try:
        with open(os.path.join(out, "program-got")) as f:
            return f.read().split().count(sig.name)
    except FileNotFoundError:
        return 0


def wait_until(ready, p=None, seconds=120):
    """Polls until ready() holds, the script p (if given) has ended or the
    seconds have passed, and says whether ready() holds."""
    deadline = time.monotonic() + seconds
    while not ready() and (p is None or p.poll() is None) and time.monotonic() < deadline:
        time.sleep(0.05)
    return ready()


def send(p, to, sig):
    """Sends the signal to the script alone, or to its process group as a
    terminal and timeout do: the script and every process of the run."""
    if to == GROUP:
        os.killpg(p.pid, sig)
    else:
        p.send_signal(sig)


SCRIPT, GROUP = "the script", "the group"


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class ScreenshotEnds(ScreenshotCase):
    def assert_nothing_left(self, p, tmp):
        """Nothing the run started is running in its process group, and its
        TMPDIR is empty."""
        self.assertEqual(left_in_group(p.pid), [], "left running in the run's process group")
        self.assertEqual(os.listdir(tmp), [], "left in TMPDIR")

    def test_a_run_that_missed_shots_fails_and_names_them(self):
        # (why, program, arguments after -b and -o, shots taken, shots not taken)
        # STAND_IN writes half a second of audio and ends after the first shot.
        cases = [
            ("the program ends at once", GONE_AT_ONCE, ["5", "0.1"], [], "0.1 5"),
            ("the program ends at once, -k", GONE_AT_ONCE, ["-k", "5", "0.1"], [], "0.1 5"),
            ("the program ends after the first shot", STAND_IN, ["7", "0.1", "5"], ["0.1"], "5 7"),
            ("the program ends after the first shot, -k", STAND_IN, ["0.1", "5", "-k"], ["0.1"], "5"),
        ]
        for why, program, args, taken, not_taken in cases:
            with self.subTest(why=why):
                out = tempfile.mkdtemp(prefix="shots-", dir=self.top)
                status, stdout, stderr = finish(start_script(["-b", make_build(self.top, program), "-o", out] + args))
                self.assertEqual(status, 4, stdout + stderr)
                first_missing = not_taken.split()[0]
                self.assertEqual(stderr.splitlines(), [
                    f"the program ended before the shot at {first_missing} s (see {out}/quillfern.log)",
                    f"shots not taken: {not_taken}",
                ])
                lines = stdout.splitlines()
                if "-k" not in args:
                    self.assertEqual(lines.pop(), f"quillfern ended with status 0 (output in {out}/quillfern.log)")
                self.assertEqual([line.split("/")[-1].split("-at-")[0] for line in lines],
                                 [f"shot-{t}" for t in taken], stdout)
                self.assertEqual(sorted(n for n in os.listdir(out) if n.startswith("shot")),
                                 sorted(os.path.basename(line) for line in lines))

    def test_signals_end_a_run_and_leave_nothing_behind(self):
        signs = {
            "shot": lambda out: any(n.startswith("shot-") for n in os.listdir(out)),
            "asked": lambda out: os.path.exists(os.path.join(out, "asked-to-quit")),
        }
        TERM, INT, HUP = signal.SIGTERM, signal.SIGINT, signal.SIGHUP
        # (why, arguments before the shot at 0.1 s, whether the program quits
        # when asked, the signals sent each once its sign is there: the shot
        # taken or the program asked to quit, with the signal and whether it
        # goes to the script alone or to its group, the signal the script ends
        # by). A signal to the group reaches the cleanup's own commands too.
        cases = [
            ("a TERM", [], True, [("shot", TERM, SCRIPT)], TERM),
            ("an INT", [], True, [("shot", INT, SCRIPT)], INT),
            ("a HUP", [], True, [("shot", HUP, SCRIPT)], HUP),
            ("a second TERM while the program will not quit", [], False,
             [("shot", TERM, SCRIPT), ("asked", TERM, SCRIPT)], TERM),
            ("a second INT while the program will not quit", [], False,
             [("shot", INT, SCRIPT), ("asked", INT, SCRIPT)], INT),
            ("a TERM after a HUP, the program will not quit", [], False,
             [("shot", HUP, SCRIPT), ("asked", TERM, SCRIPT)], HUP),
            ("a TERM while -k ends a program that will not quit", ["-k"], False, [("asked", TERM, SCRIPT)], TERM),
            ("an INT to the group", [], True, [("shot", INT, GROUP)], INT),
            ("a second INT to the group while the program will not quit", [], False,
             [("shot", INT, GROUP), ("asked", INT, GROUP)], INT),
            ("a second TERM to the group while the program will not quit", [], False,
             [("shot", TERM, GROUP), ("asked", TERM, GROUP)], TERM),
            ("an INT to the group after a HUP to the script, the program will not quit", [], False,
             [("shot", HUP, SCRIPT), ("asked", INT, GROUP)], HUP),
            ("a TERM to the group while -k ends a program that will not quit", ["-k"], False,
             [("asked", TERM, GROUP)], TERM),
        ]
        build = make_build(self.top, STAYS)
        bins = [stand_in_bin(self.top, tool, NOTES_ITS_PID) for tool in ("Xvfb", "matchbox-window-manager")]
        for why, args, quits, steps, want in cases:
            with self.subTest(why=why):
                out, tmp, pids = (tempfile.mkdtemp(prefix=p, dir=self.top) for p in ("shots-", "tmp-", "pids-"))
                env = with_path_first(*bins) | {"PIDS": pids, "TMPDIR": tmp} | ({} if quits else {"STUBBORN": "1"})
                p = start_script(["-b", build, "-o", out] + args + ["0.1"], env)
                # Whatever the run left behind is in its process group.
                self.addCleanup(kill_group, p.pid)
                for sign, sig, to in steps:
                    if not wait_until(lambda: signs[sign](out), p):
                        self.fail(f"not {sign} before the {sig.name}: {finish(p)}")
                    if to == GROUP:
                        # The processes of the group take the signal in an
                        # order the machine's load picks. Here the program
                        # takes it while the script is stopped: a TERM that the
                        # cleanup sends it next could otherwise merge with the
                        # group's, still pending, and not show as asked.
                        before = taken(out, sig)
                        os.kill(p.pid, signal.SIGSTOP)
                        os.killpg(p.pid, sig)
                        wait_until(lambda: taken(out, sig) != before)
                        os.kill(p.pid, signal.SIGCONT)
                    else:
                        p.send_signal(sig)
                    sent = time.monotonic()
                status, stdout, stderr = finish(p)
                ended = time.monotonic()
                started = {}
                for what, path in [("the program", os.path.join(out, "program.pid")),
                                   ("Xvfb", os.path.join(pids, "Xvfb")),
                                   ("matchbox-window-manager", os.path.join(pids, "matchbox-window-manager"))]:
                    with open(path) as f:
                        started[what] = f.read().split()
                    self.assertTrue(started[what], f"{what} was not started")
                left = {what: [pid for pid in ids if running(int(pid))] for what, ids in started.items()}
                self.assertEqual({what: ids for what, ids in left.items() if ids}, {}, "left running")
                self.assert_nothing_left(p, tmp)
                self.assertEqual(status, -want, f"not ended by {want.name}\n{stdout}{stderr}")
                self.assertTrue(signs["asked"](out), "the program was not asked to quit")
                # A program that will not quit is killed, and the script says
                # so; nothing else comes on stderr, bash's own notes on the
                # jobs it reaped least of all.
                self.assertEqual(stderr, "" if quits else KILLED)
                # The program is killed at once when a signal comes while the
                # cleanup waits for it, not after the minute it is given.
                self.assertLess(ended - sent, 45, "the cleanup waited for the program")

    def test_a_signal_cuts_every_wait_short(self):
        TERM = signal.SIGTERM
        # (why, a tool that never does its work, the audio driver, where the
        # TERM goes). The TERM is sent once the tool, or else the program, has
        # started, and a second later, so that the run is in its wait: for
        # Xvfb's display or the window manager, each up to a minute; for the
        # shot at 300 s, or for the shot being taken.
        cases = [
            ("Xvfb's display", "Xvfb", "disk", SCRIPT),
            ("the window manager", "matchbox-window-manager", "disk", SCRIPT),
            ("the window manager, TERM to the group", "matchbox-window-manager", "disk", GROUP),
            ("the shot's time, written audio", None, "disk", SCRIPT),
            ("the shot's time, another audio driver", None, "dummy", SCRIPT),
            ("the shot's time, another audio driver, TERM to the group", None, "dummy", GROUP),
            ("the shot being taken", "import", "disk", SCRIPT),
        ]
        build = make_build(self.top, STAYS)
        for why, hangs, driver, to in cases:
            with self.subTest(why=why):
                out, tmp, pids = (tempfile.mkdtemp(prefix=p, dir=self.top) for p in ("shots-", "tmp-", "pids-"))
                env = {"PIDS": pids, "TMPDIR": tmp, "SDL_AUDIODRIVER": driver}
                if hangs:
                    env |= with_path_first(stand_in_bin(tempfile.mkdtemp(dir=self.top), hangs, HANGS))
                # A shot just after the audio the program writes, or at 300 s.
                p = start_script(["-b", build, "-o", out, "0.1" if hangs == "import" else "300"], env)
                self.addCleanup(kill_group, p.pid)
                sign = os.path.join(pids, hangs) if hangs else os.path.join(out, "program.pid")
                if not wait_until(lambda: os.path.exists(sign), p):
                    self.fail(f"{hangs or 'the program'} was not started: {finish(p)}")
                time.sleep(1)
                send(p, to, TERM)
                sent = time.monotonic()
                status, stdout, stderr = finish(p)
                self.assertLess(time.monotonic() - sent, 20, f"the run went on waiting for {why}")
                self.assertEqual(status, -TERM, f"not ended by TERM\n{stdout}{stderr}")
                self.assert_nothing_left(p, tmp)
                self.assertEqual(stderr, "")

    def test_a_second_int_hurries_the_cleanup_after_one_during_a_command(self):
        # bash waits for a command in the foreground with a handler of its own
        # for INT. A first INT that comes then, which the stand-in mv sends,
        # ends the run; the second, once the script has asked the program that
        # will not quit, still has it killed at once.
        cases = [
            ("an INT to the script", MV_INTERRUPTS_THE_SCRIPT, SCRIPT),
            ("an INT to the group", MV_INTERRUPTS_ITS_GROUP, GROUP),
        ]
        build = make_build(self.top, STAYS)
        for why, mv, to in cases:
            with self.subTest(why=why):
                out, tmp = (tempfile.mkdtemp(prefix=p, dir=self.top) for p in ("shots-", "tmp-"))
                env = with_path_first(stand_in_bin(tempfile.mkdtemp(dir=self.top), "mv", mv))
                p = start_script(["-b", build, "-o", out, "0.1"], env | {"TMPDIR": tmp, "STUBBORN": "1"})
                self.addCleanup(kill_group, p.pid)
                asked = os.path.join(out, "asked-to-quit")
                if not wait_until(lambda: os.path.exists(asked), p):
                    self.fail(f"the program was not asked to quit: {finish(p)}")
                send(p, to, signal.SIGINT)
                sent = time.monotonic()
                status, stdout, stderr = finish(p)
                self.assertLess(time.monotonic() - sent, 45, "the second INT did not hurry the cleanup")
                self.assertEqual(status, -signal.SIGINT, stdout + stderr)
                self.assertEqual(stderr, KILLED)
                self.assert_nothing_left(p, tmp)

    def test_a_signal_that_ends_one_of_its_commands_leaves_nothing_behind(self):
        # (why, a tool and its stand-in, arguments, the status the script ends with)
        cases = [
            ("a TERM to the group as mktemp makes the folder", "mktemp", MKTEMP_SIGNALS_ITS_GROUP, ["0.1"],
             -signal.SIGTERM),
            ("a TERM to the group as xprop looks for the window manager", "xprop", XPROP_SIGNALS_ITS_GROUP, ["0.1"],
             -signal.SIGTERM),
            ("the cleanup's rm killed", "rm", RM_KILLED_ONCE, ["-k", "0.1"], 0),
        ]
        build = make_build(self.top, STAYS)
        for why, tool, body, args, want in cases:
            with self.subTest(why=why):
                out, tmp, pids = (tempfile.mkdtemp(prefix=p, dir=self.top) for p in ("shots-", "tmp-", "pids-"))
                env = with_path_first(stand_in_bin(tempfile.mkdtemp(dir=self.top), tool, body))
                p = start_script(["-b", build, "-o", out] + args, env | {"PIDS": pids, "TMPDIR": tmp})
                self.addCleanup(kill_group, p.pid)
                status, stdout, stderr = finish(p)
                self.assertEqual(status, want, stdout + stderr)
                self.assert_nothing_left(p, tmp)
                self.assertEqual(stderr, "")
                if tool == "rm":
                    self.assertTrue(os.path.exists(os.path.join(pids, "rm-killed")), "rm was not killed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
