#!/bin/bash
# One quorvane-batch run split over a Slurm job array: array task I converts shard I of N, where N
# is the array's size. The array must be 0..N-1 (--array=0-15, not 1-16) so that the task ids are
# the shard numbers. All tasks write into one TARGET on storage every node mounts at the same path.
#
#   sbatch --export=ALL,SOURCE=/shared/photos,TARGET=/shared/out,REPORTS=/shared/reports \
#          deploy/slurm-shards.sbatch
# then, when every task has ended, merge the records (docs/cluster.md).
#
#SBATCH --job-name=quorvane-shards
#SBATCH --array=0-15
#SBATCH --cpus-per-task=4
#SBATCH --output=quorvane-shard-%A_%a.log

set -u
: "${SOURCE:?set SOURCE to the photo folder}" "${TARGET:?set TARGET to the output folder}"
REPORTS=${REPORTS:-$TARGET.reports}
QUORVANE_BATCH=${QUORVANE_BATCH:-quorvane-batch}
# The number of shards is the array's size, unless SHARDS says otherwise: a rerun of a few failed
# tasks (--array=3,7) is a smaller array, but its tasks are still shards of the first run's 16.
SHARDS=${SHARDS:-$SLURM_ARRAY_TASK_COUNT}
# Extra options for every shard (size, quality, effects), the same for all of them.
read -r -a options <<< "${QUORVANE_OPTIONS:--r}"
mkdir -p "$REPORTS" || exit 3

# --skip-existing: a rerun of the task (after a node failure, a time limit or a requeue) leaves the
# photos an earlier run of it finished, and converts only the rest. Its records name those photos
# up-to-date, so the shard's report still holds every photo of the shard once.
"$QUORVANE_BATCH" "${options[@]}" --quiet -j "${SLURM_CPUS_PER_TASK:-1}" --skip-existing \
  --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" \
  --report "$REPORTS/shard-$SLURM_ARRAY_TASK_ID.jsonl" \
  "$SOURCE" "$TARGET"
rc=$?
# 1 means some photos were skipped or damaged: the task did its work, and the records say which
# photos; only a worse exit should mark the task failed.
[ "$rc" -le 1 ] || exit "$rc"
