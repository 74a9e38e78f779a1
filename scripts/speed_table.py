#!/usr/bin/env python3
"""Prints frames per second of this tree beside a baseline commit, side by side.

Both trees are built the same way (Release, Ninja, ccache, the test cartridges
cpu_instrs, instr_timing, tobu and FGB as extra images translated from static
discovery alone) under build-speed/ (or CORVANE_SPEED_BUILD_DIR): this tree in
build-speed/current, the baseline extracted into build-speed/baseline-<rev>/src
and built in build-speed/baseline-<rev>/build; a baseline already extracted and
built is reused. Every case runs headless for the same frames in the normal mode
(--headless) and the benchmark loop (--benchmark), translated (the image's own
program, or corvane for the built-in cartridge) and interpreted (corvane-null
with the image given through the open-file dialog). The runs of one case
alternate between the trees, so that the machine's drift hits both alike, and
each figure is the median of the repeats.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTROMS = os.path.normpath(os.path.join(ROOT, "..", "shared", "testroms"))
EXTRA_IMAGES = {
    "cpu_instrs": "blargg/cpu_instrs/cpu_instrs.gb",
    "instr_timing": "blargg/instr_timing/instr_timing.gb",
    "tobu": "homebrew/tobu.gb",
    "fgb": "homebrew/fgb.gb",
}
TARGETS = ["corvane", "corvane-null"] + ["corvane-" + name for name in EXTRA_IMAGES]
BUILTIN = None  # the built-in cartridge: program corvane, image from the build

# label, image name (None: the built-in one), model, input script, serial banner
CASES = [
    ("cpu_instrs (DMG)", "cpu_instrs", "dmg", "", "cpu_instrs"),
    ("cpu_instrs (CGB)", "cpu_instrs", "cgb", "", "cpu_instrs"),
    ("instr_timing (DMG)", "instr_timing", "dmg", "", "instr_timing"),
    ("built-in (DMG)", BUILTIN, "dmg", "F300:S:5", ""),
    ("built-in (CGB)", BUILTIN, "cgb", "F300:S:5", ""),
    ("tobu (DMG)", "tobu", "dmg", "F300:S:5,F420:A:5", ""),
    ("FGB (CGB, 2x speed)", "fgb", "cgb", "F400:A:10,F700:A:10,F1000:S:10", ""),
]
MODES = [("--headless", "normal headless mode (--headless)"), ("--benchmark", "benchmark loop (--benchmark)")]
KINDS = ["translated", "interpreted"]
# The four shades a DMG frame is drawn with; a CGB frame uses other colours.
DMG_SHADES = {bytes.fromhex(c) for c in ("e6f6cd", "73bd62", "319c52", "081010")}
FRAMES_PER_SECOND = 4194304 / 70224
VERIFY_FRAMES = 600


class Failure(Exception):
    pass


def parse_args():
    p = argparse.ArgumentParser(
        prog="scripts/speed_table.py",
        description="Frames per second of this tree and a baseline commit, side by side.")
    p.add_argument("--baseline", metavar="REV", default="3ff4c65",
                   help="commit to compare with (default 3ff4c65)")
    p.add_argument("--frames", metavar="N", type=positive, default=3000, help="frames of each run (3000)")
    p.add_argument("--repeat", metavar="N", type=positive, default=5,
                   help="runs of each case and tree; the median counts (5)")
    p.add_argument("--cpu-ms", action="store_true",
                   help="also the CPU time of one emulated second of the built-in game with sound")
    p.add_argument("-j", metavar="N", dest="jobs", type=positive, default=4, help="build jobs (4)")
    return p.parse_args()


def positive(text):
    if not text.isdigit() or int(text) == 0:
        raise argparse.ArgumentTypeError("not a whole number above zero: %r" % text)
    return int(text)


def run_logged(cmd, log, what):
    with open(log, "w") as out:
        if subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
            with open(log) as f:
                tail = f.readlines()[-30:]
            sys.stderr.write("".join(tail))
            raise Failure("%s failed (log: %s)" % (what, log))


class Tree:
    def __init__(self, name, src, build):
        self.name, self.src, self.build = name, src, build

    def program(self, name):
        return os.path.join(self.build, name)

    def builtin_image(self):
        return os.path.join(self.build, "game", "vorlix_brackle.gb")

    def make(self, jobs, logs):
        images = ";".join(os.path.join(TESTROMS, path) for path in EXTRA_IMAGES.values())
        configure = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DCORVANE_EXTRA_IMAGES=" + images,
                     # An older tree's Release build may warn where this one does not.
                     "-DCORVANE_WERROR=OFF",
                     # Static discovery alone in both trees: no learning run.
                     "-DCORVANE_LEARN=OFF", "--no-warn-unused-cli"]
        ccache = shutil.which("ccache")
        if ccache:
            configure += ["-DCMAKE_C_COMPILER_LAUNCHER=" + ccache, "-DCMAKE_CXX_COMPILER_LAUNCHER=" + ccache]
        print("building %s tree in %s" % (self.name, self.build), flush=True)
        run_logged(configure, os.path.join(logs, self.name + "-configure.log"), "configuring the %s tree" % self.name)
        for name in EXTRA_IMAGES:
            # A roots file from a learning run would widen one tree's translation.
            if os.path.exists(os.path.join(self.build, name + ".roots")):
                raise Failure("%s holds %s.roots from a learning run; remove it" % (self.build, name))
        run_logged(["cmake", "--build", self.build, "--", "-j%d" % jobs] + TARGETS,
                   os.path.join(logs, self.name + "-build.log"), "building the %s tree" % self.name)


def baseline_tree(rev, base_dir):
    try:
        full = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "--quiet", rev + "^{commit}"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except subprocess.CalledProcessError:
        raise Failure("no such commit: %s" % rev)
    home = os.path.join(base_dir, "baseline-" + full[:7])
    src = os.path.join(home, "src")
    stamp = os.path.join(home, "src.extracted")
    if not os.path.exists(stamp):
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", full], stdout=subprocess.PIPE)
        untar = subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout)
        archive.stdout.close()
        if archive.wait() != 0 or untar.returncode != 0:
            raise Failure("extracting %s into %s failed" % (rev, src))
        open(stamp, "w").close()
    return Tree("baseline", src, os.path.join(home, "build")), full[:7]


class Runner:
    def __init__(self, scratch):
        self.scratch = scratch
        dialog = os.path.join(scratch, "dialog-bin")
        os.makedirs(dialog)
        zenity = os.path.join(dialog, "zenity")
        with open(zenity, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$CHOSEN_IMAGE"\n')
        os.chmod(zenity, 0o755)
        self.dialog = dialog
        self.count = 0

    def command(self, tree, case, kind, extra):
        """Program, arguments and environment of one run."""
        _, image, model, script, _ = case
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "CORVANE_BENCHMARK", "CORVANE_LEARN_ROOTS")}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        if kind == "translated":
            program = tree.program("corvane" if image is BUILTIN else "corvane-" + image)
        else:
            program = tree.program("corvane-null")
            chosen = tree.builtin_image() if image is BUILTIN else os.path.join(TESTROMS, EXTRA_IMAGES[image])
            # The open-file dialog answers with the image.
            env.update(DISPLAY=":96", PATH=self.dialog + ":" + env.get("PATH", "/usr/bin:/bin"),
                       CHOSEN_IMAGE=chosen)
        args = ["--model", model] + (["--input", script] if script else []) + extra
        return program, args, env

    def run(self, tree, case, kind, mode, frames, extra=()):
        """Runs once in a fresh save folder; returns (wall seconds, CPU seconds, output, folder)."""
        self.count += 1
        home = os.path.join(self.scratch, "run%d" % self.count)
        os.makedirs(home)
        program, args, env = self.command(tree, case, kind, list(extra))
        env.update(XDG_DATA_HOME=home, HOME=home)
        cmd = [program, mode, "--limit-frames", str(frames), "--save-dir", home] + args
        out_path = os.path.join(home, "output.txt")
        with open(out_path, "w") as out:
            start = time.perf_counter()
            proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    env=env, cwd=home)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        with open(out_path, errors="replace") as f:
            output = f.read()
        if proc.returncode != 0 or "Reached frame limit" not in output:
            sys.stderr.write(output[-3000:])
            raise Failure("run failed (exit status %d): %s" % (proc.returncode, " ".join(cmd)))
        return wall, usage.ru_utime + usage.ru_stime, output, home


def frame_colours(path):
    with open(path, "rb") as f:
        data = f.read()
    pixels = data.split(b"\n", 3)[3]
    return {pixels[i:i + 3] for i in range(0, len(pixels), 3)}


def verify(runner, trees, notes):
    """Short runs that show each program runs its image on the model asked for."""
    print("checking what each run runs (%d frames each)" % VERIFY_FRAMES, flush=True)
    for case in CASES:
        label, _, model, _, banner = case
        for tree in trees:
            hashes = {}
            for kind in KINDS:
                last = VERIFY_FRAMES - 1
                extra = ["--dump-frames", str(last), "--serial-stdout"]
                _, _, output, home = runner.run(tree, case, kind, "--headless", VERIFY_FRAMES,
                                                extra + ["--screenshot-prefix", "frame"])
                where = "%s, %s tree, %s" % (label, tree.name, kind)
                if banner and banner not in output:
                    raise Failure("%s: no %r on the serial port" % (where, banner))
                shot = os.path.join(home, "frame_%05d.ppm" % last)
                if not os.path.exists(shot):
                    raise Failure("%s: no frame %d written" % (where, last))
                dmg_frame = frame_colours(shot) <= DMG_SHADES
                if dmg_frame != (model == "dmg"):
                    raise Failure("%s: frame %d is not drawn the %s way" % (where, last, model.upper()))
                hashes[kind] = [line for line in output.splitlines() if "hash:" in line]
            if hashes["translated"] != hashes["interpreted"]:
                notes.append("%s, %s tree: translated and interpreted frame %d differ (%s / %s)"
                             % (label, tree.name, VERIFY_FRAMES - 1, " ".join(hashes["translated"]),
                                " ".join(hashes["interpreted"])))


def measure(runner, trees, frames, repeat):
    fps = {}
    for case in CASES:
        for mode, _ in MODES:
            for kind in KINDS:
                walls = {tree.name: [] for tree in trees}
                for _ in range(repeat):
                    for tree in trees:
                        wall, _, _, home = runner.run(tree, case, kind, mode, frames)
                        shutil.rmtree(home)
                        walls[tree.name].append(wall)
                for tree in trees:
                    fps[(case[0], mode, kind, tree.name)] = frames / statistics.median(walls[tree.name])
        print("  measured %s" % case[0], flush=True)
    return fps


def ratio(a, b):
    return "%.2f" % (a / b) if b > 0 else "-"


def print_tables(fps, frames, repeat, rev):
    print("\nFrames per second, %d frames a run, median of %d; baseline %s, current this tree\n"
          % (frames, repeat, rev))
    width = max(len(c[0]) for c in CASES)
    for mode, title in MODES:
        print(title)
        head = "%-*s | %-24s | %-24s | %-7s" % (width, "", "translated", "interpreted", "current")
        sub = "%-*s | %7s %7s %8s | %7s %7s %8s | %7s" % (
            width, "case", "base", "cur", "cur/base", "base", "cur", "cur/base", "tr/int")
        if mode == "--benchmark":
            head += " | %-9s" % "current"
            sub += " | %9s" % "bench/hl"
        print(head)
        print(sub)
        for case in CASES:
            label = case[0]
            f = lambda kind, tree: fps[(label, mode, kind, tree)]
            line = "%-*s |" % (width, label)
            for kind in KINDS:
                base, cur = f(kind, "baseline"), f(kind, "current")
                line += " %7.0f %7.0f %8s |" % (base, cur, ratio(cur, base))
            line += " %7s" % ratio(f("translated", "current"), f("interpreted", "current"))
            if mode == "--benchmark":
                line += " | %9s" % ratio(f("translated", "current"), fps[(label, "--headless", "translated", "current")])
            print(line)
        print()
    print("tr/int: translated over interpreted; bench/hl: --benchmark over --headless, translated.")


def cpu_ms(runner, trees, frames, repeat):
    case = next(c for c in CASES if c[1] is BUILTIN)
    seconds = frames / FRAMES_PER_SECOND
    cpu = {tree.name: [] for tree in trees}
    for _ in range(repeat):
        for tree in trees:
            # --headless keeps the sound unit running; --benchmark would switch it off.
            _, used, _, home = runner.run(tree, case, "translated", "--headless", frames)
            shutil.rmtree(home)
            cpu[tree.name].append(used)
    print()
    for tree in trees:
        print("built-in game, one emulated second with sound: %.2f ms CPU (%s)"
              % (1000 * statistics.median(cpu[tree.name]) / seconds, tree.name))


def main():
    args = parse_args()
    base_dir = os.environ.get("CORVANE_SPEED_BUILD_DIR", os.path.join(ROOT, "build-speed"))
    try:
        subprocess.run([os.path.join(ROOT, "scripts", "setup.sh")], check=True)
        os.makedirs(base_dir, exist_ok=True)
        baseline, rev = baseline_tree(args.baseline, base_dir)
        current = Tree("current", ROOT, os.path.join(base_dir, "current"))
        trees = [baseline, current]
        for tree in trees:
            tree.make(args.jobs, base_dir)
        notes = []
        with tempfile.TemporaryDirectory(prefix="corvane-speed-") as scratch:
            runner = Runner(scratch)
            verify(runner, trees, notes)
            fps = measure(runner, trees, args.frames, args.repeat)
            print_tables(fps, args.frames, args.repeat, rev)
            if args.cpu_ms:
                cpu_ms(runner, trees, args.frames, args.repeat)
        for note in notes:
            print("note: " + note)
    except Failure as e:
        print("speed_table: %s" % e, file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print("speed_table: %s failed" % " ".join(e.cmd), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
