#!/usr/bin/env python3
"""Checks a sharded quorvane-batch run against a single run of the same photos.

usage: compare_shard_run.py SOURCE ONE_TARGET ONE_REPORT SHARDED_TARGET SHARD_REPORT...

The two target trees must be byte-identical; the shards' JSON Lines records, merged, must name
every photo of SOURCE exactly once, as the single run's records do, and each must equal the single
run's record for that photo apart from the time taken and the target folder's name. Every shard
must have had work: a --shard that ignored its index, or a hash that sends everything one way,
would leave shards empty. Prints one line per fault; exits 1 on any.
"""
import filecmp
import json
import os
import sys
from collections import Counter

PHOTO_EXTENSIONS = (".jpg", ".jpeg", ".tif", ".tiff", ".bmp")


def records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def key(record):
    return os.path.realpath(record["source"])


def comparable(record, root):
    c = {k: v for k, v in record.items() if k != "ms"}
    if c.get("target"):
        c["target"] = os.path.relpath(os.path.realpath(c["target"]), os.path.realpath(root))
    return c


def tree_differences(a, b, prefix=""):
    cmp = filecmp.dircmp(a, b)
    out = [f"only in {a}: {prefix}{n}" for n in cmp.left_only]
    out += [f"only in {b}: {prefix}{n}" for n in cmp.right_only]
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    out += [f"bytes differ: {prefix}{n}" for n in mismatch + errors]
    for sub in cmp.common_dirs:
        out += tree_differences(os.path.join(a, sub), os.path.join(b, sub), f"{prefix}{sub}/")
    return out


def main(argv):
    if len(argv) < 6:
        print(__doc__)
        return 2
    src, one_dir, one_report, sharded_dir, shard_reports = argv[1], argv[2], argv[3], argv[4], argv[5:]
    bad = tree_differences(one_dir, sharded_dir)

    one = records(one_report)
    per_shard = [records(p) for p in shard_reports]
    merged = [r for rs in per_shard for r in rs]

    photos = {os.path.realpath(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs
              if f.lower().endswith(PHOTO_EXTENSIONS)}
    for name, rs in (("single run", one), ("merged shards", merged)):
        counts = Counter(key(r) for r in rs)
        twice = sorted(k for k, n in counts.items() if n > 1)
        missing = sorted(photos - counts.keys())
        if twice:
            bad.append(f"{name}: recorded more than once: {twice}")
        if missing:
            bad.append(f"{name}: no record for {missing}")

    empty = [p for p, rs in zip(shard_reports, per_shard) if not rs]
    if empty:
        bad.append(f"shards without photos: {empty}")

    expected = {key(r): comparable(r, one_dir) for r in one}
    for r in merged:
        got, want = comparable(r, sharded_dir), expected.get(key(r))
        if want is not None and got != want:
            bad.append(f"records differ for {r['source']}: {got} vs {want}")

    statuses = Counter(r.get("status") for r in merged)
    if not statuses.get("converted"):
        bad.append(f"no photo converted: {dict(statuses)}")

    for b in bad[:12]:
        print("FAIL:", b)
    if len(bad) > 12:
        print(f"FAIL: ... and {len(bad) - 12} more")
    if not bad:
        print(f"{len(merged)} records from {len(per_shard)} shards ({[len(rs) for rs in per_shard]}) "
              f"match the single run: {dict(statuses)}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
