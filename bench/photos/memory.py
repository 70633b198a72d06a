#!/usr/bin/python3
"""Peak memory and CPU of one photo, side by side: the batch tool, the codec floor, vips resize and
vipsthumbnail, for 12 MP and 48 MP JPEGs at 50 % and fitted into 1024×768, and a 20000×20000
photo (JPEG and LZW TIFF) fitted into 2048×2048 under --max-memory 256M.

Every figure comes from GNU time around one process (peak resident size, user + system CPU); the
median of --reps runs. The table replaces the memory section of docs/benchmarks.md (between its
markers), unless --no-report.

    bench/photos/memory.py [--reps N] [--quick] [--no-report]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (spawn, paths, tool locations)

QUALITY = run.QUALITY
BIG = 20000
START_MARK = "<!-- memory table: bench/photos/memory.py -->"
END_MARK = "<!-- end of memory table -->"
QV = os.path.join(run.BIN, "quorvane-batch")
VIPSTHUMBNAIL = "/usr/bin/vipsthumbnail"


def big_photos(folder):
    """The 20000×20000 photos, made once with libvips (streamed: it never holds the picture)."""
    os.makedirs(folder, exist_ok=True)
    jpeg = os.path.join(folder, "big.jpg")
    tiff = os.path.join(folder, "big.tif")
    if not os.path.exists(jpeg) or not os.path.exists(tiff):
        v = os.path.join(folder, "big.v")
        # Shading plus grain: something a JPEG and an LZW TIFF must work for.
        subprocess.run([run.VIPS, "xyz", v + ".xy.v", str(BIG), str(BIG)], check=True)
        subprocess.run([run.VIPS, "gaussnoise", v + ".n.v", str(BIG), str(BIG), "--sigma", "12", "--mean", "0"],
                       check=True)
        subprocess.run([run.VIPS, "extract_band", v + ".xy.v", v + ".x.v", "0"], check=True)
        subprocess.run([run.VIPS, "linear", v + ".x.v", v + ".s.v", str(200 / BIG), "30"], check=True)
        subprocess.run([run.VIPS, "add", v + ".s.v", v + ".n.v", v + ".g.v"], check=True)
        subprocess.run([run.VIPS, "cast", v + ".g.v", v + ".c.v", "uchar"], check=True)
        subprocess.run([run.VIPS, "bandjoin", f"{v}.c.v {v}.c.v {v}.c.v", v], check=True)
        subprocess.run([run.VIPS, "jpegsave", v, jpeg, "--Q", "85"], check=True)
        subprocess.run([run.VIPS, "tiffsave", v, tiff, "--compression", "lzw"], check=True)
        for name in os.listdir(folder):
            if name.endswith(".v"):
                os.unlink(os.path.join(folder, name))
    return jpeg, tiff


def ours(src, dst, size, extra=()):
    """One photo through the batch tool: a folder holding just that photo into another."""
    folder = dst + ".src"
    target = dst + ".out"
    if not os.path.isdir(folder):
        os.makedirs(folder)
        os.link(src, os.path.join(folder, os.path.basename(src)))
    shutil.rmtree(target, ignore_errors=True)
    r = run.spawn([QV, "-s", size, "-q", str(QUALITY), "--quiet", *extra, folder, target])
    written = os.path.join(target, os.path.splitext(os.path.basename(src))[0] + ".jpg")
    if os.path.exists(written):
        shutil.copyfile(written, dst)
    elif os.path.exists(dst):
        os.unlink(dst)
    return r


def corpus_photos(scratch):
    """The first 12 MP and the first 48 MP photo of the benchmark's corpus (made alone, with the
    corpus's own recipe and seeds, when the corpus is not there)."""
    import make_corpus
    photos = []
    for label, folder in (("12 MP JPEG", "jpeg12"), ("48 MP JPEG", "jpeg48")):
        d = os.path.join(run.CORPUS, folder)
        if os.path.isdir(d) and os.listdir(d):
            photos.append((label, os.path.join(d, sorted(os.listdir(d))[0])))
            continue
        _, ext, _, w, h, seed = next(s for s in make_corpus.SETS if s[0] == folder)
        path = os.path.join(scratch, f"{folder}.{ext}")
        make_corpus.make_photo(seed, w, h).save(path, "JPEG", quality=92, subsampling=2)
        photos.append((label, path))
    return photos


def floor(src, dst, ppm):
    """djpeg of the whole photo, then cjpeg of the output-size picture: the codec alone."""
    if src.endswith(".tif"):
        decode = run.spawn([run.TIFFCP, "-c", "none", src, dst + ".raw.tif"])
        os.unlink(dst + ".raw.tif")
    else:
        decode = run.spawn([run.DJPEG, "-outfile", os.devnull, src])
    encode = run.spawn([run.CJPEG, "-rgb", "-progressive", "-quality", str(QUALITY), "-outfile", dst, ppm])
    return run.chain(decode, encode)


def vips_resize(src, dst, scale):
    return run.spawn([run.VIPS, "resize", src, f"{dst}[Q={QUALITY},interlace]", repr(scale)])


def vipsthumbnail(src, dst, box):
    return run.spawn([VIPSTHUMBNAIL, src, "--size", f"{box[0]}x{box[1]}", "-o", f"{dst}[Q={QUALITY},interlace]"])


def size_of(path):
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as im:
        return im.size


def floor_ppm(src, out_jpeg, scratch):
    """The floor's encoder input: our output's size, a PPM cut from our own output (its pixels do
    not matter to the encoder's cost, only their number)."""
    ppm = os.path.join(scratch, os.path.basename(out_jpeg) + ".ppm")
    subprocess.run([run.DJPEG, "-outfile", ppm, out_jpeg], check=True)
    return ppm


def median_run(fn, reps):
    runs = [fn() for _ in range(reps)]
    return run.Run(statistics.median(r.wall for r in runs), int(statistics.median(r.rss_kb for r in runs)),
                   int(statistics.median(r.minflt for r in runs)), statistics.median(r.cpu for r in runs))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="one repetition, no 20000×20000 photo")
    ap.add_argument("--no-report", action="store_true")
    args = ap.parse_args()
    reps = 1 if args.quick else args.reps
    if not os.access(QV, os.X_OK):
        sys.exit(f"{QV} is missing: make bench-photos builds it")
    scratch = os.path.join(run.RESULTS, "memory")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    photos = corpus_photos(scratch)
    rows = []  # (photo, rule, tool, Run)
    t0 = time.time()
    for label, src in photos:
        w, h = size_of(src)
        for rule, size, scale in (("50 %", "50%", 0.5), ("fit 1024×768", "1024x768", min(1024 / w, 768 / h))):
            out = os.path.join(scratch, os.path.basename(src) + ".ours.jpg")
            r = median_run(lambda: ours(src, out, size), reps)
            rows.append((label, rule, "quorvane-batch", r))
            ppm = floor_ppm(src, out, scratch)
            rows.append((label, rule, "codec floor (djpeg, cjpeg)", median_run(lambda: floor(src, out + ".f.jpg", ppm), reps)))
            os.unlink(ppm)
            rows.append((label, rule, "vips resize", median_run(lambda: vips_resize(src, out + ".v.jpg", scale), reps)))
            if rule != "50 %":
                rows.append((label, rule, "vipsthumbnail", median_run(lambda: vipsthumbnail(src, out + ".t.jpg", (1024, 768)), reps)))
            r2 = median_run(lambda: ours(src, out, size, ("--ycbcr", "--fast")), reps)
            rows.append((label, rule, "quorvane-batch --ycbcr --fast", r2))
    big_rows = []
    if not args.quick:
        jpeg, tiff = big_photos(os.path.join(run.HERE, "corpus", "big"))
        for label, src in (("20000² JPEG", jpeg), ("20000² LZW TIFF", tiff)):
            out = os.path.join(scratch, os.path.basename(src) + ".big.jpg")
            tmpdir = os.path.join(scratch, "tmp")
            os.makedirs(tmpdir, exist_ok=True)
            env_tmp = os.environ.get("TMPDIR")
            os.environ["TMPDIR"] = tmpdir  # a temporary file of the pixel store would land here
            try:
                r = median_run(lambda: ours(src, out, "2048x2048", ("--max-memory", "256M")), 1)
            finally:
                if env_tmp is None:
                    del os.environ["TMPDIR"]
                else:
                    os.environ["TMPDIR"] = env_tmp
            written = os.path.exists(out) and size_of(out)
            big_rows.append((label, "quorvane-batch --max-memory 256M", r, written, os.listdir(tmpdir)))
            big_rows.append((label, "vipsthumbnail", median_run(lambda: vipsthumbnail(src, out + ".t.jpg", (2048, 2048)), 1),
                             size_of(out + ".t.jpg"), []))
    text = report(rows, big_rows, reps, time.time() - t0)
    print(text)
    if not args.no_report:
        path = os.path.join(run.DOCS, "benchmarks.md")
        with open(path) as f:
            doc = f.read()
        if START_MARK in doc:
            head = doc[:doc.index(START_MARK)]
            tail = doc[doc.index(END_MARK) + len(END_MARK):] if END_MARK in doc else ""
        else:
            head, tail = doc.rstrip("\n") + "\n\n", "\n"
        with open(path, "w") as f:
            f.write(head + START_MARK + "\n" + text + END_MARK + tail)


def report(rows, big_rows, reps, elapsed):
    out = ["## Memory: one photo, peak resident size and CPU", "",
           f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {run.machine()}",
           f"- Command: `bench/photos/memory.py` (run by `make bench-photos`; median of {reps} runs; {elapsed / 60:.1f} min)",
           "- Each figure is one process under GNU time: peak RSS (MB) and user + system CPU (ms). The codec floor"
           " is two processes (djpeg of the photo, cjpeg of the output-size picture): the larger peak, the summed CPU.",
           f"- All outputs progressive JPEG, quality {QUALITY}.", ""]
    by_case = {}
    for photo, rule, tool, r in rows:
        by_case.setdefault((photo, rule), []).append((tool, r))
    out += ["RSS × peer: against vips resize at 50 %, against vipsthumbnail for the fitted sizes.", "",
            "| photo | size rule | tool | peak RSS MB | CPU ms | RSS × peer | CPU × floor |",
            "|---|---|---|---:|---:|---:|---:|"]
    for (photo, rule), tools in by_case.items():
        ref_rss = dict(tools).get("vipsthumbnail", dict(tools)["vips resize"]).rss_kb
        ref_cpu = dict(tools)["codec floor (djpeg, cjpeg)"].cpu
        for tool, r in tools:
            out.append(f"| {photo} | {rule} | {tool} | {r.rss_kb / 1024:.0f} | {r.cpu * 1000:.0f} | "
                       f"{r.rss_kb / ref_rss:.2f}× | {r.cpu / ref_cpu:.2f}× |")
    if big_rows:
        out += ["", "20000 × 20000 photos fitted into 2048 × 2048 (one run each):", "",
                "| photo | tool | peak RSS MB | CPU ms | output | temporary files |", "|---|---|---:|---:|---|---|"]
        for photo, tool, r, written, temps in big_rows:
            shown = f"{written[0]}×{written[1]}" if written else "none"
            out.append(f"| {photo} | {tool} | {r.rss_kb / 1024:.0f} | {r.cpu * 1000:.0f} | {shown} | "
                       f"{len(temps) if tool.startswith('quorvane') else '–'} |")
    out.append("")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    main()
