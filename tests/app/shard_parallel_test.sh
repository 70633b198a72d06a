#!/usr/bin/env bash
# Four shards of one run under GNU parallel, at the same time, into one target, against a single
# run: the trees must be byte-identical and the shards' JSON Lines records, merged, must name every
# photo exactly once and agree with the single run's records (all but the time taken).
# Argument: QUORVANE_BATCH. Exits 77 (skipped) while the tool has no --shard or --report.
set -euo pipefail
export LC_ALL=C
tool=$1
shards=4

if ! "$tool" --help | grep -q -- '--shard' || ! "$tool" --help | grep -q -- '--report'; then
  echo "SKIP: $tool has no --shard/--report yet"; exit 77
fi
command -v parallel > /dev/null || { echo "SKIP: GNU parallel is not installed (scripts/setup)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/a/deep" "$src/b"

# 32 photos in three folders, in every input format, so that each shard gets some.
for i in $(seq 1 32); do
  case $((i % 4)) in
    0) dir=$src ext=jpg ;; 1) dir=$src/a ext=tif ;; 2) dir=$src/a/deep ext=bmp ;; 3) dir=$src/b ext=jpg ;;
  esac
  convert -size $((40 + i))x$((30 + i % 7)) -seed "$i" plasma: "$dir/photo$i.$ext"
done
# Two sources with one target (b/twin.jpg): the later must win in the sharded run as in one run,
# which holds only if both land in the same shard.
convert -size 36x24 -seed 100 plasma: "$src/b/twin.bmp"
convert -size 24x36 -seed 101 plasma: "$src/b/twin.jpg"
# A damaged photo and a file that is no photo.
head -c 300 "$src/photo4.jpg" > "$src/a/cut.jpg"
echo "not a photo" > "$src/b/notes.txt"

flags=(-r -j 1 --quiet -s 50% -q 80)

set +e
"$tool" "${flags[@]}" --report "$work/one.jsonl" "$src" "$work/one" > "$work/one.log" 2>&1
one_rc=$?
parallel --jobs "$shards" --joblog "$work/joblog" \
  "'$tool' ${flags[*]} --shard {}/$shards --report '$work/shard{}.jsonl' '$src' '$work/sharded' > '$work/shard{}.log' 2>&1" \
  ::: $(seq 0 $((shards - 1)))
set -e

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The damaged photo makes every run that meets it exit 1; 0 or 1 is a finished run, more is not.
[ "$one_rc" -le 1 ] || { cat "$work/one.log"; fail "the single run exited $one_rc"; }
while read -r seq host start runtime send receive exitval signal command; do
  [ "$seq" = Seq ] && continue
  [ "$exitval" -le 1 ] && [ "$signal" = 0 ] || fail "a shard exited $exitval (signal $signal): $command"
done < "$work/joblog"
[ "$(($(wc -l < "$work/joblog") - 1))" -eq "$shards" ] || fail "parallel ran $(($(wc -l < "$work/joblog") - 1)) shards"

diff -r "$work/one" "$work/sharded" > "$work/tree.diff" || { head -20 "$work/tree.diff"; fail "the trees differ"; }
[ -n "$(find "$work/one" -name '*.jpg' -print -quit)" ] || fail "the single run wrote no photo"

python3 - "$work" "$src" "$shards" <<'PY' || failures=$((failures + 1))
import json, os, sys
from collections import Counter

work, src, shards = sys.argv[1], sys.argv[2], int(sys.argv[3])

def records(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]

def key(r):
    return os.path.realpath(r["source"])

one = records(os.path.join(work, "one.jsonl"))
per_shard = [records(os.path.join(work, f"shard{i}.jsonl")) for i in range(shards)]
merged = [r for rs in per_shard for r in rs]
bad = []

photos = {os.path.realpath(os.path.join(d, f)) for d, _, fs in os.walk(src) for f in fs
          if f.lower().endswith((".jpg", ".tif", ".tiff", ".bmp"))}
for name, rs in (("single run", one), ("merged shards", merged)):
    counts = Counter(key(r) for r in rs)
    twice = sorted(k for k, n in counts.items() if n > 1)
    missing = sorted(photos - counts.keys())
    if twice: bad.append(f"{name}: recorded more than once: {twice}")
    if missing: bad.append(f"{name}: no record for {missing}")

# Every shard has work: a --shard that ignored its index, or a hash that sends everything one
# way, would leave shards empty (32 photos, four shards).
empty = [i for i, rs in enumerate(per_shard) if not rs]
if empty: bad.append(f"shards without photos: {empty}")

# The same photo gives the same record in both runs, apart from the time it took and the target
# folder's name.
def comparable(r, root):
    c = {k: v for k, v in r.items() if k != "ms"}
    if c.get("target"):
        c["target"] = os.path.relpath(os.path.realpath(c["target"]), os.path.realpath(root))
    return c
by_source = {key(r): comparable(r, os.path.join(work, "one")) for r in one}
for r in merged:
    got, expected = comparable(r, os.path.join(work, "sharded")), by_source.get(key(r))
    if expected is not None and got != expected:
        bad.append(f"records differ for {r['source']}: {got} vs {expected}")
statuses = Counter(r["status"] for r in merged)
if not statuses.get("converted"): bad.append(f"no photo converted: {dict(statuses)}")

for b in bad[:12]: print("FAIL:", b)
if len(bad) > 12: print(f"FAIL: ... and {len(bad) - 12} more")
if not bad:
    print(f"{len(merged)} records from {shards} shards ({[len(rs) for rs in per_shard]}) "
          f"match the single run: {dict(statuses)}")
sys.exit(1 if bad else 0)
PY

[ "$failures" -eq 0 ] || exit 1
echo "shards under GNU parallel: the same tree and records as one run"
