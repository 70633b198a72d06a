#!/usr/bin/env python3
"""How quickly quorvane-batch stops on SIGINT in the middle of a large photo.

Converts one photo (a folder holding only it) again and again, sends SIGINT at a random moment of
the conversion, and measures the time from the signal to the process's exit. It also tells whether
the photo in hand was written after the signal (it must not be: a stopped run abandons it).

    scripts/measure-stop.py --batch build/bin/quorvane-batch --photo big.jpg [--trials 20] [-- ARGS]

ARGS go to quorvane-batch before the folders (default: -j 1). Make a 48-megapixel photo with
    convert -size 8000x6000 plasma:fractal -quality 92 big.jpg
and use a Release build; other work on the machine shows in the figures.
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def run_whole(cmd):
    started = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--batch", required=True, help="the quorvane-batch program")
    parser.add_argument("--photo", required=True, help="the photo to convert")
    parser.add_argument("--trials", type=int, default=20, help="stopped runs wanted (up to three times as many tries)")
    parser.add_argument("--seed", type=int, default=1, help="for the moments of the signals")
    parser.add_argument("args", nargs="*", help="options for quorvane-batch (after --)")
    options = parser.parse_args()
    extra = options.args or ["-j", "1"]

    work = tempfile.mkdtemp(prefix="qv-stop-")
    try:
        source = os.path.join(work, "src")
        os.mkdir(source)
        name = os.path.basename(options.photo)
        shutil.copy(options.photo, os.path.join(source, name))
        target = os.path.join(work, "out")
        output = os.path.join(target, os.path.splitext(name)[0] + ".jpg")
        cmd = [options.batch, "--quiet", *extra, source, target]

        # The length of a whole conversion, so that the signals fall inside one.
        whole = []
        for _ in range(2):
            shutil.rmtree(target, ignore_errors=True)
            whole.append(run_whole(cmd))
        length = min(whole)
        print(f"whole conversion: {length * 1000:.0f} ms ({' '.join(f'{w * 1000:.0f}' for w in whole)})")

        rng = random.Random(options.seed)
        stops, written_after, finished_before, codes = [], 0, 0, {}
        trial = -1
        while len(stops) < options.trials and trial + 1 < 3 * options.trials:
            trial += 1
            shutil.rmtree(target, ignore_errors=True)
            delay = rng.uniform(0.05, 0.95) * length
            process = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            if process.poll() is not None or os.path.exists(output):
                finished_before += 1
                process.wait()
                print(f"trial {trial + 1}: the photo was done before the signal at {delay * 1000:.0f} ms")
                continue
            signalled = time.monotonic()
            process.send_signal(signal.SIGINT)
            code = process.wait()
            stop = time.monotonic() - signalled
            after = os.path.exists(output)
            written_after += after
            codes[code] = codes.get(code, 0) + 1
            stops.append(stop)
            print(f"trial {trial + 1}: signal at {delay * 1000:5.0f} ms, exit after {stop * 1000:6.1f} ms, "
                  f"status {code}{', PHOTO WRITTEN AFTER THE SIGNAL' if after else ''}")

        if stops:
            print(f"\n{len(stops)} stopped runs: median {statistics.median(stops) * 1000:.1f} ms, "
                  f"maximum {max(stops) * 1000:.1f} ms, minimum {min(stops) * 1000:.1f} ms from SIGINT to exit")
        print(f"photo written after the signal: {written_after} of {len(stops)}; "
              f"done before the signal (not counted): {finished_before}; exit statuses {codes}")
        return 1 if written_after else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
