#!/usr/bin/env python3
"""The screenshot script's arguments: options before or after the times are
taken as options, and an argument that is neither a known option nor a time in
seconds, or a build folder that is not there, is refused with the usage (exit
2) before anything is made. Runs
without a build or a virtual screen: an accepted command line goes on to the
tools and the program, which the empty build directory here lacks (exit 3)."""
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "screenshot.sh")


def run_script(args):
    return subprocess.run(["/bin/bash", SCRIPT] + args, capture_output=True, text=True, timeout=60)


class ScreenshotArguments(unittest.TestCase):
    def test_refused_with_the_usage(self):
        # (arguments after -b build -o out, the reason's line, why)
        cases = [
            (["5", "20", "40", "-x"], "neither an option nor a time in seconds: -x", "an unknown option after the times"),
            (["-q", "5"], "neither an option nor a time in seconds: -q", "an unknown option before the times"),
            (["5", "later"], "neither an option nor a time in seconds: later", "a word"),
            (["5", "-1"], "neither an option nor a time in seconds: -1", "a negative time"),
            (["1.2.3"], "neither an option nor a time in seconds: 1.2.3", "two decimal points"),
            (["5", "20s"], "neither an option nor a time in seconds: 20s", "a unit"),
            (["5", ""], "neither an option nor a time in seconds: ", "an empty argument"),
            (["-k"], "no time given", "-k alone"),
            ([], "no time given", "nothing after the options"),
            (["5", "-g"], "-g needs a value", "an option's value missing at the end"),
            (["-b", "{top}/missing", "5"], "no such build folder: {top}/missing", "a build folder that is not there"),
            (["5", "-b", "{top}/shots.txt"], "no such build folder: {top}/shots.txt", "a build folder that is a file"),
        ]
        for args, reason, why in cases:
            with self.subTest(why=why), tempfile.TemporaryDirectory() as top:
                out = os.path.join(top, "shots")
                with open(os.path.join(top, "shots.txt"), "w"):
                    pass
                args = [a.format(top=top) for a in args]
                reason = reason.format(top=top)
                r = run_script(["-b", top, "-o", out] + args)
                self.assertEqual(r.returncode, 2, f"{why}\n{r.stderr}")
                self.assertEqual(r.stdout, "", why)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 2, f"{why}\n{r.stderr}")
                self.assertEqual(lines[0], reason, why)
                self.assertTrue(lines[1].startswith("usage: ") and lines[1].endswith(" time..."), why)
                self.assertFalse(os.path.exists(out), f"{why}: the output directory was made")

    def test_options_before_or_after_the_times_are_accepted(self):
        cases = [
            (["5", "20", "40", "-k"], "-k after the times, as the README writes it"),
            (["-k", "0", "12.5", ".5", "7."], "-k first; whole, decimal and bare-point times"),
            (["5", "-g", "320x240", "6", "-k"], "an option with its value between the times"),
        ]
        for args, why in cases:
            with self.subTest(why=why), tempfile.TemporaryDirectory() as top:
                out = os.path.join(top, "shots")
                r = run_script(["-b", top, "-o", out] + args)
                # Past the arguments: the output directory is made, then the
                # missing program (or a missing tool) stops it.
                self.assertEqual(r.returncode, 3, f"{why}\n{r.stderr}")
                self.assertNotIn("usage:", r.stderr, why)
                self.assertTrue(os.path.isdir(out), why)
                self.assertTrue(
                    r.stderr == f"no program at {top}/quillfern: build first\n" or "is not installed" in r.stderr,
                    f"{why}\n{r.stderr}")


if __name__ == "__main__":
    unittest.main()
