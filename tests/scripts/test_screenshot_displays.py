#!/usr/bin/env python3
"""The screenshot script's virtual screens: runs started together each start a
screen of their own, and each run's window manager, program and shots use that
screen alone; a run whose screen does not start stops with exit 3 and says so;
the screen does not reset when a client leaves, and a window manager that
exits at once is started again, up to three times.
A stand-in program reports the screen it was given; each run asks for a screen
of another size, so a program or a shot on another run's screen shows in the
sizes. A run may end before another run's Xvfb starts, which may then take the
same number again: runs are compared while all of them hold their screens.
Skipped where the tools the script needs are not installed (scripts/setup.sh
installs them)."""
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "screenshot.sh")
# xwininfo, which the stand-in asks for its screen's size, comes with xprop.
TOOLS = ["Xvfb", "matchbox-window-manager", "xprop", "import", "xwininfo"]

# Tells its display and the size of its screen, writes half a second of
# silence to the disk audio file, which the shot at 0.1 s waits for, and stays
# until a shot is in the output folder and, where HOLD_UNTIL names a file,
# until that file is there too (for two minutes at most): the run then ends as
# the program does.
STAND_IN = r"""#!/bin/sh
echo "DISPLAY=$DISPLAY"
xwininfo -root
head -c 44100 /dev/zero > "$SDL_DISKAUDIOFILE"
out=$(dirname "$SDL_DISKAUDIOFILE")
i=0
while ! ls "$out"/shot-*.png > /dev/null 2>&1 || { [ -n "$HOLD_UNTIL" ] && [ ! -e "$HOLD_UNTIL" ]; }; do
  i=$((i + 1))
  [ "$i" -lt 6000 ] || { echo "no shot, or not let go, in two minutes"; exit 9; }
  sleep 0.02
done
"""


def make_build(top, program=STAND_IN):
    """A build folder of its own under top whose quillfern is the given script."""
    build = tempfile.mkdtemp(prefix="build-", dir=top)
    path = os.path.join(build, "quillfern")
    with open(path, "w") as f:
        f.write(program)
    os.chmod(path, 0o755)
    return build


def start_script(args, env=None):
    """Starts the script with the given variables set, over this environment
    less what would choose a screen or an audio driver for it."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "HOLD_UNTIL")} | (env or {})
    # A session of its own, so that a test can signal the run's whole process
    # group, as a terminal's Ctrl-C does, and end a run that hangs with all it
    # started. INT and HUP are set back to their defaults, as a terminal's
    # foreground job has them, even where this test runs with them ignored (as
    # in a background job): bash cannot trap a signal ignored when it starts.
    return subprocess.Popen(["/bin/bash", SCRIPT] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, start_new_session=True, preexec_fn=default_signals)


def default_signals():
    for s in (signal.SIGINT, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def finish(p, timeout=180):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGTERM)
        out, err = p.communicate()
        raise AssertionError(f"the script did not end in {timeout} s\n{out}{err}")
    return p.returncode, out, err


def stand_in_bin(top, name, body):
    """A folder holding a stand-in for the named tool, which runs the given sh
    lines with $REAL set to the real tool: to be put first on a run's PATH."""
    bin_dir = os.path.join(top, f"bin-{name}")
    os.makedirs(bin_dir, exist_ok=True)
    tool = os.path.join(bin_dir, name)
    with open(tool, "w") as f:
        f.write(f"#!/bin/sh\nREAL={shlex.quote(shutil.which(name))}\n{body}")
    os.chmod(tool, 0o755)
    return bin_dir


def with_path_first(*bin_dirs):
    return {"PATH": os.pathsep.join(bin_dirs + (os.environ["PATH"],))}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


class ScreenshotCase(unittest.TestCase):
    """Skipped without the script's tools; self.top is a folder removed afterwards."""

    def setUp(self):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            self.skipTest(", ".join(missing) + " not installed (scripts/setup.sh installs them)")
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)


class ScreenshotDisplays(ScreenshotCase):
    def setUp(self):
        super().setUp()
        self.build = make_build(self.top)

    def test_runs_started_together_use_screens_of_their_own(self):
        sizes = [(320, 200), (336, 208), (352, 216)]
        # A stand-in Xvfb that starts the real one 3 s late: the other runs
        # have long taken their shots by then.
        late = with_path_first(stand_in_bin(self.top, "Xvfb", 'sleep 3\nexec "$REAL" "$@"\n'))
        for case, env_of_first in [("together", {}), ("the first run's Xvfb 3 s late", late)]:
            with self.subTest(case=case):
                self.check_runs_use_screens_of_their_own(sizes, env_of_first)

    def check_runs_use_screens_of_their_own(self, sizes, env_of_first):
        outs = [tempfile.mkdtemp(prefix=f"shots-{w}x{h}-", dir=self.top) for w, h in sizes]
        # The programs are let go once every run has its shot, so that all the
        # screens are up at once and so on different displays.
        let_go = os.path.join(tempfile.mkdtemp(dir=self.top), "let-go")
        runs = [
            start_script(["-b", self.build, "-o", out, "-g", f"{w}x{h}", "0.1"],
                         {"HOLD_UNTIL": let_go} | (env_of_first if i == 0 else {}))
            for i, ((w, h), out) in enumerate(zip(sizes, outs))
        ]
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline and all(p.poll() is None for p in runs):
            if all(any(n.startswith("shot-") for n in os.listdir(out)) for out in outs):
                break
            time.sleep(0.05)
        open(let_go, "w").close()
        results = [finish(p) for p in runs]
        displays = []
        for (w, h), out, (status, stdout, stderr) in zip(sizes, outs, results):
            with self.subTest(screen=f"{w}x{h}"):
                self.assertEqual(status, 0, stdout + stderr)
                lines = stdout.splitlines()
                self.assertEqual(len(lines), 2, stdout)
                self.assertTrue(lines[0].startswith(f"{out}/shot-0.1-at-"), stdout)
                self.assertEqual(lines[1], f"quillfern ended with status 0 (output in {out}/quillfern.log)")
                # The shot is of this run's screen...
                self.assertEqual(png_size(lines[0]), (w, h), f"{lines[0]}: the screen of another run")
                # ...and so is the program's.
                with open(os.path.join(out, "quillfern.log")) as f:
                    log = f.read()
                display = re.search(r"^DISPLAY=(:\d+)$", log, re.M)
                width = re.search(r"^\s*Width: (\d+)$", log, re.M)
                height = re.search(r"^\s*Height: (\d+)$", log, re.M)
                self.assertTrue(display and width and height, log)
                self.assertEqual((int(width[1]), int(height[1])), (w, h), f"the program on another run's screen\n{log}")
                displays.append(display[1])
        self.assertEqual(len(set(displays)), len(sizes), f"not a display for each run: {displays}")

    def test_a_screen_that_does_not_start_stops_the_run(self):
        out = os.path.join(self.top, "shots")
        # Xvfb refuses a screen size that is no WxH.
        status, stdout, stderr = finish(start_script(["-b", self.build, "-o", out, "-g", "wide", "0.1"]))
        self.assertEqual(status, 3, stdout + stderr)
        self.assertEqual(stdout, "")
        self.assertEqual(stderr, f"Xvfb did not start (see {out}/xvfb.log)\n")
        with open(os.path.join(out, "xvfb.log")) as f:
            self.assertIn("wide", f.read())
        self.assertFalse(os.path.exists(os.path.join(out, "quillfern.log")), "the program was started")

    def test_a_client_that_leaves_does_not_reset_the_screen(self):
        # Xvfb resets when its last client leaves, unless told not to, and a
        # window manager that connects during the reset is refused. A stand-in
        # window manager, whose screen has no other client most of the time,
        # marks the root window and leaves, then starts the real one only if
        # the mark is still there.
        bin_dir = stand_in_bin(self.top, "matchbox-window-manager", """xprop -root -f _QF_MARK 8s -set _QF_MARK kept
xprop -root _QF_MARK | grep -q kept || { echo "the screen was reset"; exit 1; }
exec "$REAL" "$@"
""")
        out = os.path.join(self.top, "shots")
        status, stdout, stderr = finish(start_script(["-b", self.build, "-o", out, "0.1"], with_path_first(bin_dir)))
        with open(os.path.join(out, "wm.log")) as f:
            log = f.read()
        self.assertEqual(status, 0, stdout + stderr)
        self.assertNotIn("the screen was reset", log)
        self.assertNotIn("attempt 2", log)

    def test_a_window_manager_that_exits_at_once_is_started_again(self):
        # A stand-in window manager on the PATH that exits at once in the
        # attempts before the given one, then runs the real one.
        count = os.path.join(self.top, "attempts")
        bin_dir = stand_in_bin(self.top, "matchbox-window-manager", f"""n=$(($(cat {count} 2>/dev/null || echo 0) + 1))
echo "$n" > {count}
[ "$n" -ge "$WORKS_FROM" ] && exec "$REAL" "$@"
echo "exits at once"
exit 1
""")
        for works_from, want in [(3, 0), (4, 3)]:
            with self.subTest(works_from=works_from):
                if os.path.exists(count):
                    os.remove(count)
                out = os.path.join(self.top, f"shots-{works_from}")
                status, stdout, stderr = finish(
                    start_script(["-b", self.build, "-o", out, "0.1"],
                                 with_path_first(bin_dir) | {"WORKS_FROM": str(works_from)}))
                self.assertEqual(status, want, stdout + stderr)
                with open(os.path.join(out, "wm.log")) as f:
                    log = f.read()
                self.assertEqual(log.count("exits at once\n"), min(works_from - 1, 3), log)
                if want == 0:
                    self.assertTrue(os.path.exists(os.path.join(out, "quillfern.log")))
                else:
                    self.assertTrue(stderr.startswith(f"the window manager did not start (see {out}/wm.log):\n"), stderr)
                    self.assertIn("attempt 3 on display", stderr)
                    self.assertFalse(os.path.exists(os.path.join(out, "quillfern.log")), "the program was started")


if __name__ == "__main__":
    unittest.main(verbosity=2)
