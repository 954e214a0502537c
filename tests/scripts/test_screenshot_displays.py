#!/usr/bin/env python3
"""The screenshot script's virtual screens: runs started together each start a
screen of their own, and each run's window manager, program and shots use that
screen alone; a run whose screen does not start stops with exit 3 and says so,
and a window manager that exits at once is started again, up to three times.
A stand-in program reports the screen it was given; each run asks for a screen
of another size, so a program or a shot on another run's screen shows in the
sizes. Skipped where the tools the script needs are not installed
(scripts/setup.sh installs them)."""
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "screenshot.sh")
# xwininfo, which the stand-in asks for its screen's size, comes with xprop.
TOOLS = ["Xvfb", "matchbox-window-manager", "xprop", "import", "xwininfo"]

# Tells its display and the size of its screen, writes half a second of
# silence to the disk audio file, which the shot at 0.1 s waits for, and stays
# until a shot is in the output folder (for a minute at most): the run then
# ends as the program does.
STAND_IN = r"""#!/bin/sh
echo "DISPLAY=$DISPLAY"
xwininfo -root
head -c 44100 /dev/zero > "$SDL_DISKAUDIOFILE"
out=$(dirname "$SDL_DISKAUDIOFILE")
i=0
while ! ls "$out"/shot-*.png > /dev/null 2>&1; do
  i=$((i + 1))
  [ "$i" -lt 3000 ] || { echo "no shot in a minute"; exit 9; }
  sleep 0.02
done
"""


def make_build(top):
    build = os.path.join(top, "build")
    os.makedirs(build)
    program = os.path.join(build, "quillfern")
    with open(program, "w") as f:
        f.write(STAND_IN)
    os.chmod(program, 0o755)
    return build


def start_script(args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE")}
    # A session of its own, so that a run that hangs is ended with all it started.
    return subprocess.Popen(["/bin/bash", SCRIPT] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, start_new_session=True)


def finish(p, timeout=180):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGTERM)
        out, err = p.communicate()
        raise AssertionError(f"the script did not end in {timeout} s\n{out}{err}")
    return p.returncode, out, err


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


class ScreenshotDisplays(unittest.TestCase):
    def setUp(self):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            self.skipTest(", ".join(missing) + " not installed (scripts/setup.sh installs them)")
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)
        self.build = make_build(self.top)

    def test_runs_started_together_use_screens_of_their_own(self):
        sizes = [(320, 200), (336, 208), (352, 216)]
        outs = [os.path.join(self.top, f"shots-{w}x{h}") for w, h in sizes]
        runs = [start_script(["-b", self.build, "-o", out, "-g", f"{w}x{h}", "0.1"]) for (w, h), out in zip(sizes, outs)]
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

    def test_a_window_manager_that_exits_at_once_is_started_again(self):
        # A stand-in window manager on the PATH that exits at once in the
        # attempts before the given one, then runs the real one.
        real = shutil.which("matchbox-window-manager")
        bin_dir = os.path.join(self.top, "bin")
        os.makedirs(bin_dir)
        count = os.path.join(self.top, "attempts")
        wm = os.path.join(bin_dir, "matchbox-window-manager")
        with open(wm, "w") as f:
            f.write(f"""#!/bin/sh
n=$(($(cat {count} 2>/dev/null || echo 0) + 1))
echo "$n" > {count}
[ "$n" -ge "$WORKS_FROM" ] && exec {real} "$@"
echo "exits at once"
exit 1
""")
        os.chmod(wm, 0o755)
        for works_from, want in [(3, 0), (4, 3)]:
            with self.subTest(works_from=works_from):
                if os.path.exists(count):
                    os.remove(count)
                out = os.path.join(self.top, f"shots-{works_from}")
                os.environ["PATH"], path = bin_dir + os.pathsep + os.environ["PATH"], os.environ["PATH"]
                os.environ["WORKS_FROM"] = str(works_from)
                try:
                    status, stdout, stderr = finish(start_script(["-b", self.build, "-o", out, "0.1"]))
                finally:
                    os.environ["PATH"] = path
                    del os.environ["WORKS_FROM"]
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
