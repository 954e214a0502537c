#!/usr/bin/env python3
"""How a screenshot run ends: a run that did not take every shot it was asked
for fails (exit 4) and names the shots not taken. Stand-in programs stand for
quillfern on a real virtual screen. Skipped where the tools the script needs
are not installed (scripts/setup.sh installs them)."""
import os
import shutil
import tempfile
import unittest

from test_screenshot_displays import STAND_IN, TOOLS, finish, start_script

# Ends at once, before any audio is written.
GONE_AT_ONCE = """#!/bin/sh
echo "gone at once"
"""


def make_build(top, program):
    build = tempfile.mkdtemp(prefix="build-", dir=top)
    path = os.path.join(build, "quillfern")
    with open(path, "w") as f:
        f.write(program)
    os.chmod(path, 0o755)
    return build


class ScreenshotEnds(unittest.TestCase):
    def setUp(self):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            self.skipTest(", ".join(missing) + " not installed (scripts/setup.sh installs them)")
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top, True)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
