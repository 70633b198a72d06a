#!/usr/bin/env bash
# Four shards of one run under GNU parallel, at the same time, into one target, against a single
# run: the trees must be byte-identical and the shards' JSON Lines records, merged, must name every
# photo exactly once and agree with the single run's records (compare_shard_run.py).
# Argument: QUORVANE_BATCH. Exits 77 (skipped) while the tool has no --shard or --report.
set -euo pipefail
export LC_ALL=C
tool=$1
shards=4

# The help is read whole first: grep -q stops reading at the first match, and under pipefail the
# tool's broken pipe would then count as a failed pipeline.
help=$("$tool" --help)
if ! grep -q -- '--shard' <<< "$help" || ! grep -q -- '--report' <<< "$help"; then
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
  "'$tool' ${flags[*]} --skip-existing --shard {}/$shards --report '$work/shard{}.jsonl' '$src' '$work/sharded' > '$work/shard{}.log' 2>&1" \
  ::: $(seq 0 $((shards - 1)))
set -e

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The damaged photo makes every run that meets it exit 1; 0 or 1 is a finished run, more is not.
[ "$one_rc" -le 1 ] || { cat "$work/one.log"; fail "the single run exited $one_rc"; }
while IFS=$'\t' read -r seq host start runtime send receive exitval signal command; do
  [ "$seq" = Seq ] && continue
  [ "$exitval" -le 1 ] && [ "$signal" = 0 ] || fail "a shard exited $exitval (signal $signal): $command"
done < "$work/joblog"
[ "$(($(wc -l < "$work/joblog") - 1))" -eq "$shards" ] || fail "parallel ran $(($(wc -l < "$work/joblog") - 1)) shards"

[ -n "$(find "$work/one" -name '*.jpg' -print -quit)" ] || fail "the single run wrote no photo"
python3 "$(dirname "$0")/compare_shard_run.py" "$src" "$work/one" "$work/one.jsonl" "$work/sharded" \
  $(for i in $(seq 0 $((shards - 1))); do echo "$work/shard$i.jsonl"; done) || failures=$((failures + 1))

# One shard run again into the same target, as a scheduler retries a shard: --skip-existing must
# leave every output the first try wrote, and the new records must name the same photos, those the
# first try converted now up-to-date.
outputs() { (cd "$work/sharded" && find . -name '*.jpg' -printf '%p %T@ %s\n' | sort); }
outputs_before=$(outputs)
set +e
"$tool" "${flags[@]}" --skip-existing --shard 1/$shards --report "$work/retry1.jsonl" "$src" "$work/sharded" \
  > "$work/retry1.log" 2>&1
retry_rc=$?
set -e
[ "$retry_rc" -le 1 ] || { cat "$work/retry1.log"; fail "the retried shard exited $retry_rc"; }
[ "$(outputs)" = "$outputs_before" ] || fail "the retried shard rewrote outputs of the first try"
python3 - "$work/shard1.jsonl" "$work/retry1.jsonl" <<'PY' || fail "the retried shard's records"
import json, sys
first = {r["source"]: r["status"] for r in map(json.loads, filter(str.strip, open(sys.argv[1])))}
retry = {r["source"]: r["status"] for r in map(json.loads, filter(str.strip, open(sys.argv[2])))}
if set(first) != set(retry):
    sys.exit(f"the retry names other photos: {sorted(set(first) ^ set(retry))}")
if not any(status == "converted" for status in first.values()):
    sys.exit("shard 1 converted no photo, so its retry shows nothing")
again = sorted(s for s, status in first.items() if status == "converted" and retry[s] != "up-to-date")
if again:
    sys.exit(f"converted again instead of left up-to-date: {again}")
PY

[ "$failures" -eq 0 ] || exit 1
echo "shards under GNU parallel: the same tree and records as one run"
