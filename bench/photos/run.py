#!/usr/bin/python3
"""Whole-photo benchmark: Quorvane's photo path next to the codec alone and next to peer tools.

    bench/photos/run.py [--reps N] [--quick] [--peer-threads N] [--no-report]

Called by `make bench-photos` (which builds build-bench first; BENCH_ARGS passes options). Makes the
seeded corpus once (bench/photos/corpus/), then for each scenario (50 %, fit into 1024 × 768; JPEG
quality 75, progressive output) runs every tool over the same photos, alternating tools photo by
photo so that a slow minute of the machine falls on all of them alike. Prints the tables and writes
them with a bar chart into docs/benchmarks.md and docs/benchmarks.png.

Tools:
  floor     djpeg of the source to PPM (into /dev/null), then cjpeg -rgb -progressive of a PPM already
            at the output size (made beforehand, untimed). BMP: the decode is reading the file; TIFF:
            tiffcp -c none (libtiff's LZW decode to an uncompressed file in /dev/shm).
  window    build-bench/bin/qv-window-path: one image component for a whole folder, as the window
            converts; its per-photo figures come from inside the process (no process start).
  batch     build-bench/bin/quorvane-batch --jobs 1 / --jobs 2 (and --fast when the build has it)
            over each folder; per photo = wall time of the run / photos.
  peers     ImageMagick convert, GraphicsMagick gm convert, libvips vips resize, Pillow (BOX filter),
            one process per photo.
Byte identity of --jobs 1, --jobs 2 and the window path is checked on every photo.
"""
import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import time

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BIN = os.path.join(ROOT, "build-bench", "bin")
CORPUS = os.path.join(HERE, "corpus")
RESULTS = os.path.join(HERE, "results")
DOCS = os.path.join(ROOT, "docs")
QUALITY = 75

CATEGORIES = [  # (folder, label)
    ("jpeg12", "12 MP JPEG"),
    ("jpeg48", "48 MP JPEG"),
    ("bmp", "6 MP BMP"),
    ("tiff", "6 MP LZW TIFF"),
]
QUICK_COUNTS = {"jpeg12": 4, "jpeg48": 1, "bmp": 1, "tiff": 1}
SCENARIOS = [  # (key, label, size argument of our tools)
    ("half", "50 %", "50%"),
    ("box", "fit into 1024 × 768", "1024x768"),
]
BOX = (1024, 768)

CONVERT = "/usr/bin/convert"  # ImageMagick itself, not a wrapper that may come first on PATH
GM = "/usr/bin/gm"
VIPS = "/usr/bin/vips"
PYTHON = "/usr/bin/python3"
DJPEG = "/usr/bin/djpeg"
CJPEG = "/usr/bin/cjpeg"
TIFFCP = "/usr/bin/tiffcp"
COMPARE = "/usr/bin/compare"
TIME = "/usr/bin/time"  # GNU time
LOAD_AT_START = "?"


# ---------------------------------------------------------------------------------------------- runs

class Run:
    def __init__(self, wall, rss_kb, minflt, cpu):
        self.wall = wall  # seconds
        self.rss_kb = rss_kb
        self.minflt = minflt
        self.cpu = cpu  # user + system seconds


class ChildFailed(RuntimeError):
    pass


def spawn(argv, stdout_path=os.devnull, env=None):
    """Runs one child and returns its wall time and its own resource use.

    The child is started by GNU time rather than straight from this process: a child forked from a
    large process inherits that process's peak resident size in ru_maxrss, which would hide the
    tool's own figure. time's stats line gives the peak (kB), minor faults and CPU seconds."""
    err_path = os.path.join(RESULTS, "last-stderr.txt")
    stats_path = os.path.join(RESULTS, "last-rusage.txt")
    actions = [
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    wrapped = [TIME, "-f", "%M %R %U %S", "-o", stats_path] + argv
    t0 = time.perf_counter()
    pid = os.posix_spawn(TIME, wrapped, env if env is not None else os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - t0
    rc = os.waitstatus_to_exitcode(status)
    if rc != 0:
        with open(err_path, errors="replace") as f:
            raise ChildFailed(f"{' '.join(argv)}: exit {rc}\n{f.read()[-2000:]}")
    with open(stats_path) as f:
        rss_kb, minflt, user, system = f.read().strip().splitlines()[-1].split()
    return Run(wall, int(rss_kb), int(minflt), float(user) + float(system))


def chain(*runs):
    """Two steps of one tool counted as one: times and faults add, the peak is the larger one."""
    return Run(sum(r.wall for r in runs), max(r.rss_kb for r in runs), sum(r.minflt for r in runs),
               sum(r.cpu for r in runs))


# ---------------------------------------------------------------------------------------------- tools

class Tool:
    def __init__(self, key, label, per_photo):
        self.key = key
        self.label = label
        self.per_photo = per_photo  # one process per photo, or one run over a folder


def tool_list(has_fast):
    tools = [
        Tool("floor", "codec floor (djpeg + cjpeg)", True),
        Tool("window", "Quorvane window path", False),
        Tool("j1", "quorvane-batch --jobs 1", False),
        Tool("j2", "quorvane-batch --jobs 2", False),
    ]
    if has_fast:
        tools += [Tool("fast1", "quorvane-batch --fast --jobs 1", False),
                  Tool("fast2", "quorvane-batch --fast --jobs 2", False)]
    if has_flag("--ycbcr"):
        # The compact coding every peer writes: the rows to read beside libvips for file size.
        tools += [Tool("ycc1", "quorvane-batch --ycbcr --jobs 1", False),
                  Tool("yccfast1", "quorvane-batch --ycbcr --fast --jobs 1", False)]
    if has_flag("--format"):
        # The smaller format: WebP at the same quality, for its size and time beside the JPEGs.
        tools += [Tool("webp1", "quorvane-batch --format webp --jobs 1", False)]
    tools += [
        Tool("im", "ImageMagick convert", True),
        Tool("gm", "GraphicsMagick gm convert", True),
        Tool("vips", "libvips vips resize", True),
        Tool("pil", "Pillow resize (BOX)", True),
    ]
    return tools


def peer_env(threads):
    env = dict(os.environ)
    if threads:
        n = str(threads)
        env.update(OMP_NUM_THREADS=n, MAGICK_THREAD_LIMIT=n, VIPS_CONCURRENCY=n)
    return env


def run_per_photo(tool, scenario, cat, src, dst, ctx):
    size_arg = scenario[2]
    tw, th = ctx.target_size[(scenario[0], cat, os.path.basename(src))]
    if tool.key == "floor":
        tmp = os.path.join(ctx.scratch, "decoded")
        # The decoded pixels go nowhere where the tool allows it: the floor is the decode, not the
        # cost of storing 36 MB in a file.
        if cat in ("jpeg12", "jpeg48"):
            decode = spawn([DJPEG, "-outfile", os.devnull, src])
        elif cat == "bmp":
            decode = spawn(["/bin/cat", src])
        else:  # tiffcp needs a file it can seek in; it lives in memory (/dev/shm)
            decode = spawn([TIFFCP, "-c", "none", src, tmp + ".tif"])
        ppm = ctx.floor_ppm[(scenario[0], cat, os.path.basename(src))]
        encode = spawn([CJPEG, "-rgb", "-progressive", "-quality", str(QUALITY), "-outfile", dst, ppm])
        if os.path.exists(tmp + ".tif"):
            os.unlink(tmp + ".tif")
        total = chain(decode, encode)
        total.parts = (decode, encode)
        return total
    if tool.key == "im":
        return spawn([CONVERT, src, "-resize", size_arg, "-quality", str(QUALITY), "-interlace", "JPEG", dst],
                     env=ctx.env)
    if tool.key == "gm":
        return spawn([GM, "convert", src, "-resize", size_arg, "-quality", str(QUALITY), "-interlace", "Line", dst],
                     env=ctx.env)
    if tool.key == "vips":
        w, h = ctx.source_size[src]
        scale = 0.5 if scenario[0] == "half" else min(BOX[0] / w, BOX[1] / h)
        return spawn([VIPS, "resize", src, f"{dst}[Q={QUALITY},interlace]", repr(scale)], env=ctx.env)
    if tool.key == "pil":
        return spawn([PYTHON, os.path.join(HERE, "pil_resize.py"), src, dst, str(tw), str(th), str(QUALITY)],
                     env=ctx.env)
    raise ValueError(tool.key)


def run_folder(tool, scenario, cat, srcdir, files, outdir):
    """One run over a folder. Returns (Run, per-photo list of (ms, minflt)) — the list only for the
    window path, whose figures come from inside the process."""
    size_arg = scenario[2]
    os.makedirs(outdir, exist_ok=True)
    if tool.key == "window":
        log = os.path.join(RESULTS, "window-path.txt")
        r = spawn([os.path.join(BIN, "qv-window-path"), size_arg, str(QUALITY), outdir] + files, stdout_path=log)
        per = []
        with open(log) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if parts[0] == "photo":
                    per.append((float(parts[2]), int(parts[3])))
        if len(per) != len(files):
            raise ChildFailed(f"qv-window-path reported {len(per)} of {len(files)} photos")
        return r, per
    jobs = "2" if tool.key in ("j2", "fast2") else "1"
    argv = [os.path.join(BIN, "quorvane-batch"), "-s", size_arg, "-q", str(QUALITY), "--quiet", "--jobs", jobs]
    if tool.key.startswith("ycc"):
        argv.append("--ycbcr")
    if tool.key.startswith("fast") or tool.key == "yccfast1":
        argv.append("--fast")
    if tool.key == "webp1":
        argv += ["--format", "webp"]
    return spawn(argv + [srcdir, outdir]), None


# ---------------------------------------------------------------------------------------------- setup

class Context:
    pass


def tool_versions():
    def first_line(argv, stream="stdout"):
        try:
            p = subprocess.run(argv, capture_output=True, text=True)
            text = p.stdout if stream == "stdout" else p.stderr
            return text.strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"
    import PIL
    return {
        "libjpeg-turbo (djpeg/cjpeg)": first_line([DJPEG, "-version"], "stderr").replace("libjpeg-turbo version ", ""),
        "ImageMagick": first_line([CONVERT, "-version"]).replace("Version: ImageMagick ", ""),
        "GraphicsMagick": first_line([GM, "version"]).replace("GraphicsMagick ", ""),
        "libvips": first_line([VIPS, "--version"]).replace("vips-", ""),
        "Pillow": PIL.__version__,
    }


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem_gb = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{os.cpu_count()} cores (nproc {len(os.sched_getaffinity(0))}), {model}, {mem_gb:.0f} GB RAM"


def has_flag(flag):
    p = subprocess.run([os.path.join(BIN, "quorvane-batch"), "--help"], capture_output=True, text=True)
    return flag in p.stdout + p.stderr


def has_fast_flag():
    return has_flag("--fast")


def prepare(args):
    for exe in ("quorvane-batch", "qv-window-path"):
        if not os.access(os.path.join(BIN, exe), os.X_OK):
            sys.exit(f"{os.path.join(BIN, exe)} is missing: build build-bench first (make bench-photos does)")
    subprocess.run([PYTHON, os.path.join(HERE, "make_corpus.py"), CORPUS], check=True)
    ctx = Context()
    ctx.env = peer_env(args.peer_threads)
    ctx.scratch = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else RESULTS, f"qv-bench-{os.getpid()}")
    os.makedirs(ctx.scratch, exist_ok=True)
    shutil.rmtree(os.path.join(RESULTS, "src"), ignore_errors=True)
    # The photos of this run, as hard links in one folder per kind (the batch tool takes folders).
    ctx.files = {}
    ctx.source_size = {}
    for cat, _ in CATEGORIES:
        names = sorted(os.listdir(os.path.join(CORPUS, cat)))
        if args.quick:
            names = names[:QUICK_COUNTS[cat]]
        d = os.path.join(RESULTS, "src", cat)
        os.makedirs(d)
        ctx.files[cat] = []
        for n in names:
            os.link(os.path.join(CORPUS, cat, n), os.path.join(d, n))
            path = os.path.join(d, n)
            ctx.files[cat].append(path)
            with Image.open(path) as im:
                ctx.source_size[path] = im.size
    # Untimed: one batch run per scenario gives the output sizes (and warms the page cache); the
    # floor's encoder then gets a PPM of that size, resized from the decoded source.
    ctx.target_size = {}
    ctx.floor_ppm = {}
    for sc in SCENARIOS:
        for cat, _ in CATEGORIES:
            ref = os.path.join(RESULTS, "ref", sc[0], cat)
            shutil.rmtree(ref, ignore_errors=True)
            spawn([os.path.join(BIN, "quorvane-batch"), "-s", sc[2], "-q", str(QUALITY), "--quiet", "--jobs", "2",
                   os.path.join(RESULTS, "src", cat), ref])
            for src in ctx.files[cat]:
                name = os.path.basename(src)
                with Image.open(os.path.join(ref, os.path.splitext(name)[0] + ".jpg")) as out:
                    ctx.target_size[(sc[0], cat, name)] = out.size
                ppm = os.path.join(ctx.scratch, f"floor-{sc[0]}-{cat}-{os.path.splitext(name)[0]}.ppm")
                with Image.open(src) as im:
                    im.convert("RGB").resize(out.size, Image.Resampling.BOX).save(ppm)
                ctx.floor_ppm[(sc[0], cat, name)] = ppm
    return ctx


# ---------------------------------------------------------------------------------------------- checks

def outputs_of(tool_key, scenario_key, cat, files):
    d = os.path.join(RESULTS, "out", scenario_key, tool_key, cat)
    ext = ".webp" if tool_key == "webp1" else ".jpg"
    return [os.path.join(d, os.path.splitext(os.path.basename(f))[0] + ext) for f in files]


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


NAMES = {"j1": "quorvane-batch --jobs 1", "j2": "--jobs 2", "window": "window path",
         "fast1": "quorvane-batch --fast --jobs 1", "fast2": "--fast --jobs 2"}


def check_identity(ctx, keys):
    """Outputs of the given tools must match byte for byte per photo. Returns (lines, ok)."""
    lines, ok = [], True
    for sc in SCENARIOS:
        compared, mismatches = 0, 0
        for cat, _ in CATEGORIES:
            outs = {k: outputs_of(k, sc[0], cat, ctx.files[cat]) for k in keys}
            for i in range(len(ctx.files[cat])):
                first = outs[keys[0]][i]
                for k in keys[1:]:
                    if not same_bytes(first, outs[k][i]):
                        mismatches += 1
                        lines.append(f"MISMATCH ({sc[1]}): {NAMES[keys[0]]} {first} differs from {NAMES[k]} {outs[k][i]}")
                compared += 1
        names = " / ".join(NAMES[k] for k in keys)
        if mismatches:
            ok = False
        else:
            lines.append(f"{sc[1]}: {names} byte-identical on all {compared} photos")
    return lines, ok


def psnr(a, b):
    if same_bytes(a, b):
        return float("inf")
    p = subprocess.run([COMPARE, "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    text = p.stderr.strip().split()[0] if p.stderr.strip() else ""
    try:
        return float(text)
    except ValueError:
        return float("inf") if text == "inf" else float("nan")


def check_outputs(ctx, tools):
    """Every tool must have written a progressive JPEG at (about) our output size."""
    notes = []
    for sc in SCENARIOS:
        for t in tools:
            for cat, _ in CATEGORIES:
                for src, out in zip(ctx.files[cat], outputs_of(t.key, sc[0], cat, ctx.files[cat])):
                    want = ctx.target_size[(sc[0], cat, os.path.basename(src))]
                    with Image.open(out) as im:
                        if out.endswith(".jpg") and not im.info.get("progressive") and not im.info.get("progression"):
                            notes.append(f"{t.label} ({sc[1]}, {os.path.basename(out)}): not progressive")
                        if abs(im.size[0] - want[0]) > 1 or abs(im.size[1] - want[1]) > 1:
                            notes.append(f"{t.label} ({sc[1]}, {os.path.basename(out)}): {im.size[0]}×{im.size[1]}"
                                         f", ours {want[0]}×{want[1]}")
    return notes


# ---------------------------------------------------------------------------------------------- main loop

def measure(ctx, tools, reps):
    """samples[(scenario, tool, category)] = list of (ms per photo, rss kb, minflt per photo, cpu ms per
    photo); folder runs give one sample per run, the window path one per photo."""
    samples = {}
    per_photo = [t for t in tools if t.per_photo]
    per_folder = [t for t in tools if not t.per_photo]
    for rep in range(reps):
        for sc in SCENARIOS:
            for cat, label in CATEGORIES:
                files = ctx.files[cat]
                print(f"rep {rep + 1}/{reps}  {sc[1]:<20} {label:<14} ", end="", flush=True)
                t0 = time.perf_counter()
                for i, src in enumerate(files):
                    shift = (rep + i) % len(per_photo)
                    for t in per_photo[shift:] + per_photo[:shift]:
                        dst = outputs_of(t.key, sc[0], cat, [src])[0]
                        os.makedirs(os.path.dirname(dst), exist_ok=True)
                        r = run_per_photo(t, sc, cat, src, dst, ctx)
                        samples.setdefault((sc[0], t.key, cat), []).append(
                            (r.wall * 1e3, r.rss_kb, r.minflt, r.cpu * 1e3))
                        for part, pr in zip(("floor-decode", "floor-encode"), getattr(r, "parts", ())):
                            samples.setdefault((sc[0], part, cat), []).append(
                                (pr.wall * 1e3, pr.rss_kb, pr.minflt, pr.cpu * 1e3))
                shift = rep % len(per_folder)
                for t in per_folder[shift:] + per_folder[:shift]:
                    outdir = os.path.dirname(outputs_of(t.key, sc[0], cat, files)[0])
                    r, per = run_folder(t, sc, cat, os.path.join(RESULTS, "src", cat), files, outdir)
                    n = len(files)
                    if per is not None:
                        for ms, flt in per:
                            samples.setdefault((sc[0], t.key, cat), []).append((ms, r.rss_kb, flt, r.cpu * 1e3 / n))
                    else:
                        samples.setdefault((sc[0], t.key, cat), []).append(
                            (r.wall * 1e3 / n, r.rss_kb, r.minflt / n, r.cpu * 1e3 / n))
                print(f"{time.perf_counter() - t0:6.1f} s", flush=True)
    return samples


def summarise(samples, key):
    s = samples.get(key)
    if not s:
        return None
    return {
        "ms": statistics.median(x[0] for x in s),
        "rss_mb": max(x[1] for x in s) / 1024,
        "minflt": statistics.median(x[2] for x in s),
        "cpu": statistics.median(x[3] for x in s),
    }


def jpeg_layout(path):
    """The colour coding of a JPEG as its frame header gives it: RGB or YCbCr, and the subsampling."""
    if path.endswith(".webp"):
        return "WebP (lossy, 4:2:0)"
    with Image.open(path) as im:
        layer = im.layer  # (component id, horizontal, vertical sampling, table)
    if len(layer) != 3:
        return f"{len(layer)} components"
    space = "RGB" if [c[0] for c in layer] == [82, 71, 66] else "YCbCr"
    h, v = layer[0][1] // layer[1][1], layer[0][2] // layer[1][2]
    sampling = {(1, 1): "4:4:4", (2, 1): "4:2:2", (2, 2): "4:2:0"}.get((h, v), f"{h}×{v}")
    return f"{space} {sampling}"


def output_figures(ctx, key, scenario_key, cat):
    outs = outputs_of(key, scenario_key, cat, ctx.files[cat])
    return statistics.median(os.path.getsize(o) for o in outs) / 1024, jpeg_layout(outs[0])


def fmt_ratio(a, b):
    return f"{a / b:.2f}×" if a is not None and b else "–"


def tables(ctx, tools, samples, has_fast, psnrs):
    """Markdown tables, one block per scenario."""
    out = []
    for sc in SCENARIOS:
        out.append(f"### {sc[1]}, quality {QUALITY}\n")
        # Main table: 12 MP JPEG.
        n12 = len(ctx.files["jpeg12"])
        out.append(f"12 MP JPEG photos ({n12} photos; median per photo):\n")
        out.append("| tool | ms / photo | × floor | × ours | CPU ms / photo | peak RSS MB | minor faults / photo "
                   "| output kB | JPEG coding |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        floor = summarise(samples, (sc[0], "floor", "jpeg12"))
        ours = summarise(samples, (sc[0], "j1", "jpeg12"))
        for t in tools:
            s = summarise(samples, (sc[0], t.key, "jpeg12"))
            if not s:
                continue
            kb, layout = output_figures(ctx, t.key, sc[0], "jpeg12")
            out.append(f"| {t.label} | {s['ms']:.0f} | {fmt_ratio(s['ms'], floor['ms'])} | "
                       f"{fmt_ratio(s['ms'], ours['ms'])} | {s['cpu']:.0f} | {s['rss_mb']:.0f} | {s['minflt']:.0f} "
                       f"| {kb:.0f} | {layout} |")
        dec = summarise(samples, (sc[0], "floor-decode", "jpeg12"))
        enc = summarise(samples, (sc[0], "floor-encode", "jpeg12"))
        if dec and enc:
            out.append(f"\nThe floor's two steps (medians, process start included): djpeg {dec['ms']:.0f} ms, "
                       f"cjpeg {enc['ms']:.0f} ms.")
        out.append("")
        # Other sources.
        out.append("Other sources (median ms per photo; × ours = against quorvane-batch --jobs 1; peak RSS MB):\n")
        head = "| tool |"
        rule = "|---|"
        for cat, label in CATEGORIES[1:]:
            head += f" {label} ms | × ours | RSS MB |"
            rule += "---:|---:|---:|"
        out.append(head)
        out.append(rule)
        for t in tools:
            row = f"| {t.label} |"
            for cat, _ in CATEGORIES[1:]:
                s = summarise(samples, (sc[0], t.key, cat))
                o = summarise(samples, (sc[0], "j1", cat))
                row += f" {s['ms']:.0f} | {fmt_ratio(s['ms'], o['ms'])} | {s['rss_mb']:.0f} |" if s else " – | – | – |"
            out.append(row)
        out.append("")
        # Throughput.
        out.append("Throughput of the batch tool (photos per second, median run):\n")
        head = "| run |" + "".join(f" {label} |" for _, label in CATEGORIES) + " whole corpus |"
        out.append(head)
        out.append("|---|" + "---:|" * (len(CATEGORIES) + 1))
        for key in ("j1", "j2") + (("fast1", "fast2") if has_fast else ()):
            label = next(t.label for t in tools if t.key == key)
            row, total_s, total_n = f"| {label} |", 0.0, 0
            for cat, _ in CATEGORIES:
                s = summarise(samples, (sc[0], key, cat))
                n = len(ctx.files[cat])
                row += f" {1000 / s['ms']:.2f} |"
                total_s += s["ms"] * n / 1000
                total_n += n
            out.append(row + f" {total_n / total_s:.2f} |")
        out.append("")
        if has_fast:
            vals = psnrs.get(sc[0], {})
            parts = []
            for cat, label in CATEGORIES:
                v = vals.get(cat)
                if v:
                    finite = [x for x in v if x != float("inf")]
                    if not finite:
                        parts.append(f"{label}: identical")
                    else:
                        parts.append(f"{label}: median {statistics.median(v):.2f} dB, lowest {min(v):.2f} dB")
            out.append("PSNR of --fast output against the exact output (ImageMagick compare): " + "; ".join(parts) + "\n")
    return "\n".join(out)


def chart(ctx, tools, samples, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(SCENARIOS), figsize=(12, 0.45 * len(tools) + 1.6), sharey=True)
    for ax, sc in zip(axes, SCENARIOS):
        labels, values, colours = [], [], []
        for t in tools:
            s = summarise(samples, (sc[0], t.key, "jpeg12"))
            if not s:
                continue
            labels.append(t.label)
            values.append(s["ms"])
            colours.append("#888888" if t.key == "floor" else
                           "#d62728" if t.key in ("window", "j1", "j2", "fast1", "fast2", "ycc1", "yccfast1") else "#1f77b4")
        y = range(len(labels))
        ax.barh(list(y), values, color=colours)
        for yi, v in zip(y, values):
            ax.text(v, yi, f" {v:.0f}", va="center", fontsize=8)
        ax.set_yticks(list(y))
        ax.set_yticklabels(labels, fontsize=9)
        ax.set_title(f"{sc[1]}, q{QUALITY}: 12 MP JPEG, ms per photo (median)", fontsize=10)
        ax.set_xlim(0, max(values) * 1.15)
        ax.grid(axis="x", alpha=0.3)
    axes[0].invert_yaxis()  # the y axis is shared: once turns both
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reps", type=int, help="repetitions of every measurement (default 3; 1 with --quick)")
    ap.add_argument("--quick", action="store_true", help="a subset: 4 + 1 JPEGs, 1 BMP, 1 TIFF")
    ap.add_argument("--peer-threads", type=int, default=1,
                    help="threads allowed to ImageMagick, GraphicsMagick and libvips (0: their default; default 1, "
                         "like quorvane-batch --jobs 1)")
    ap.add_argument("--no-report", action="store_true", help="print only; leave docs/ alone")
    args = ap.parse_args()
    reps = args.reps if args.reps else (1 if args.quick else 3)
    started = time.perf_counter()
    global LOAD_AT_START
    LOAD_AT_START = " ".join(f"{x:.2f}" for x in os.getloadavg())
    if os.getloadavg()[0] > 0.7:
        print(f"warning: the machine is busy (load {LOAD_AT_START}); the figures will be noisy", flush=True)
    os.makedirs(RESULTS, exist_ok=True)
    ctx = prepare(args)
    try:
        has_fast = has_fast_flag()
        tools = tool_list(has_fast)
        shutil.rmtree(os.path.join(RESULTS, "out"), ignore_errors=True)
        samples = measure(ctx, tools, reps)
        identity_lines, identical = check_identity(ctx, ["j1", "j2", "window"])
        if has_fast:
            more, fast_ok = check_identity(ctx, ["fast1", "fast2"])
            identity_lines += more
            identical = identical and fast_ok
        psnrs = {}
        if has_fast:
            for sc in SCENARIOS:
                for cat, _ in CATEGORIES:
                    exact = outputs_of("j1", sc[0], cat, ctx.files[cat])
                    fast = outputs_of("fast1", sc[0], cat, ctx.files[cat])
                    psnrs.setdefault(sc[0], {})[cat] = [psnr(f, e) for f, e in zip(fast, exact)]
        notes = check_outputs(ctx, tools)
    finally:
        shutil.rmtree(ctx.scratch, ignore_errors=True)
    elapsed = time.perf_counter() - started

    text = tables(ctx, tools, samples, has_fast, psnrs)
    print()
    print(text)
    for line in identity_lines:
        print(("!!! " if line.startswith("MISMATCH") else "") + line)
    for n in notes:
        print("note:", n)
    print(f"run time {elapsed / 60:.1f} min")

    if not args.no_report:
        write_report(ctx, tools, samples, text, identity_lines, notes, has_fast, reps, args, elapsed)
    return 0 if identical else 1


def write_report(ctx, tools, samples, text, identity_lines, notes, has_fast, reps, args, elapsed):
    os.makedirs(DOCS, exist_ok=True)
    chart(ctx, tools, samples, os.path.join(DOCS, "benchmarks.png"))
    versions = tool_versions()
    cmd = "make bench-photos" + (f" BENCH_ARGS=\"{' '.join(sys.argv[1:])}\"" if sys.argv[1:] else "")
    counts = ", ".join(f"{len(ctx.files[c])} × {label}" for c, label in CATEGORIES)
    lines = [
        "# Whole-photo benchmark",
        "",
        "<!-- Generated by bench/photos/run.py; edit that script, not this file. -->",
        "",
        f"- Date: {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}",
        f"- Machine: {machine()}",
        f"- Command: `{cmd}` ({reps} repetition{'s' if reps != 1 else ''}, run time {elapsed / 60:.1f} min)",
        f"- Photos: {counts}; seeded, made by bench/photos/make_corpus.py (shading, hard-edged shapes, grain;"
        " JPEGs at quality 92, 4:2:0)",
        "- Tools: " + "; ".join(f"{k} {v}" for k, v in versions.items()),
        "",
        "All outputs are progressive JPEGs at quality 75. The tools run alternately, photo by photo, in one"
        f" process tree. Load average when the run started: {LOAD_AT_START}.",
        "",
        "![ms per 12 MP photo](benchmarks.png)",
        "",
        text,
        "### Byte identity",
        "",
    ]
    lines += [f"- {line}" for line in identity_lines]
    lines += [
        "",
        "### How to read this",
        "",
        "- **codec floor**: `djpeg` of the source to PPM (written to /dev/null) plus"
        " `cjpeg -rgb -progressive -quality 75` of a PPM already at the output size (made beforehand, untimed,"
        " read from /dev/shm): the decode and the encode with nothing between, in the same JPEG coding as ours"
        " (RGB components, no subsampling). For BMP the decode is reading the file (`cat` to /dev/null), for TIFF"
        " `tiffcp -c none` (libtiff's LZW decode to an uncompressed file in /dev/shm). Two process starts are"
        " included, and the encoder parses a PPM file that our path never has to.",
        "- **JPEG coding**: ours and the floor write RGB components at full resolution; the peers write their"
        " default YCbCr 4:2:0, half the samples to code, so their encode is cheaper and their files smaller.",
        "- **Quorvane window path**: `qv-window-path`, one image component kept over a folder with its undo"
        " copies on, as the window converts (quorvane-batch turns them off); times are measured inside the process around each photo, so no"
        " process start is in them. Peak RSS is the whole run over the folder.",
        "- **quorvane-batch**: wall time of one run over the folder divided by its photos (process start and"
        " folder scan included); `--jobs 2` per-photo figures are therefore throughput on both cores."
        " “× ours” is against `--jobs 1`.",
        "- **Peers**: one process per photo. ImageMagick `convert SRC -resize 50% -quality 75 -interlace JPEG DST`"
        " (`-resize 1024x768` for the box), GraphicsMagick `gm convert` with the same options and `-interlace Line`,"
        " `vips resize SRC DST[Q=75,interlace] SCALE` (scale 0.5, or fitted to the box from the source size),"
        " Pillow `Image.resize(size, BOX)` then `save(quality=75, progressive=True)` (bench/photos/pil_resize.py)."
        " Each uses its own default filter.",
        (f"- Peers run with OMP_NUM_THREADS, MAGICK_THREAD_LIMIT and VIPS_CONCURRENCY set to {args.peer_threads},"
         " so that they compare with the single-threaded `--jobs 1`; the CPU column shows what each used"
         " (user + system time)." if args.peer_threads else
         "- Peers run with their default threading; the CPU column shows what each used (user + system time)."),
        "- ImageMagick runs under Debian's default resource policy (memory 256 MiB): larger photos spill its"
        " pixel cache to disk, which is what a default install does.",
        "- Peak RSS is the tool's own ru_maxrss as GNU time reports it, the highest over all its runs; minor faults"
        " are ru_minflt, CPU is user + system time (GNU time gives it in hundredths of a second).",
    ]
    if not has_fast:
        lines.append("- The `--fast` columns are missing: this build of quorvane-batch has no `--fast` flag.")
    if notes:
        lines += ["", "### Notes from the output check", ""] + [f"- {n}" for n in notes]
    with open(os.path.join(DOCS, "benchmarks.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {os.path.join(DOCS, 'benchmarks.md')} and benchmarks.png")


if __name__ == "__main__":
    sys.exit(main())
