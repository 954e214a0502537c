#!/usr/bin/env python3
"""How a screenshot run ends: a run that did not take every shot it was asked
for fails (exit 4) and names the shots not taken; a signal ends a run, and the
script by that signal, and however many signals come, the cleanup runs to its
end: nothing the run started is left running, nor its folder in TMPDIR. Stand-in
programs stand for quillfern on a real virtual screen. Skipped where the tools
the script needs are not installed (scripts/setup.sh installs them)."""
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

# Writes half a second of audio and stays, five minutes at most. It notes its
# process id in the output folder and, when asked to quit (TERM), that it was:
# it quits then, unless STUBBORN is set.
STAYS = r"""#!/bin/sh
out=$(dirname "$SDL_DISKAUDIOFILE")
echo $$ > "$out/program.pid"
trap 'touch "$out/asked-to-quit"; [ -n "$STUBBORN" ] || exit 0' TERM
head -c 44100 /dev/zero > "$SDL_DISKAUDIOFILE"
i=0
while [ "$i" -lt 3000 ]; do
  i=$((i + 1))
  sleep 0.1
done
"""

# Stands for a tool on the PATH: notes its process id in $PIDS/<tool>, then
# becomes the real tool.
NOTES_ITS_PID = 'echo $$ >> "$PIDS/$(basename "$0")"\nexec "$REAL" "$@"\n'


def running(pid):
    """Whether the process is there and no zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class ScreenshotEnds(ScreenshotCase):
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
        # when asked, the signals sent to the script each once its sign is
        # there: the shot taken or the program asked to quit, the signal the
        # script ends by)
        cases = [
            ("a TERM", [], True, [("shot", TERM)], TERM),
            ("an INT", [], True, [("shot", INT)], INT),
            ("a HUP", [], True, [("shot", HUP)], HUP),
            ("a second TERM while the program will not quit", [], False, [("shot", TERM), ("asked", TERM)], TERM),
            ("a second INT while the program will not quit", [], False, [("shot", INT), ("asked", INT)], INT),
            ("a TERM after a HUP, the program will not quit", [], False, [("shot", HUP), ("asked", TERM)], HUP),
            ("a TERM while -k ends a program that will not quit", ["-k"], False, [("asked", TERM)], TERM),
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
                for sign, sig in steps:
                    deadline = time.monotonic() + 120
                    while not signs[sign](out) and p.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.05)
                    if not signs[sign](out):
                        self.fail(f"not {sign} before the {sig.name}: {finish(p)}")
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
                self.assertEqual(os.listdir(tmp), [], "left in TMPDIR")
                self.assertEqual(status, -want, f"not ended by {want.name}\n{stdout}{stderr}")
                self.assertTrue(signs["asked"](out), "the program was not asked to quit")
                # The program is killed at once when a signal comes while the
                # cleanup waits for it, not after the minute it is given.
                self.assertLess(ended - sent, 45, "the cleanup waited for the program")


if __name__ == "__main__":
    unittest.main(verbosity=2)
