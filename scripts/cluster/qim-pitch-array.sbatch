#!/bin/bash
# Renders a library on a Slurm cluster. Each task of the array renders its own share of the files
# (--shard), so the tasks together render every file once, into one output folder on storage all
# nodes see. Submitting it again resumes: files already rendered are skipped.
#
#   LIBRARY=/shared/library OUT=/shared/library-up PITCH=12 sbatch qim-pitch-array.sbatch
#
#SBATCH --job-name=qim-pitch
#SBATCH --array=1-4
#SBATCH --cpus-per-task=8
#SBATCH --output=qim-pitch-%A-%a.out
set -euo pipefail

LIBRARY=${LIBRARY:-$HOME/library}
OUT=${OUT:-$HOME/library-up}
PITCH=${PITCH:-12}
QIM_PITCH=${QIM_PITCH:-qim-pitch}

# One report per task, named like its log; a resubmission gets a new job id and new files.
exec "$QIM_PITCH" render "$LIBRARY" --out-dir "$OUT" --pitch "$PITCH" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --jobs "$SLURM_CPUS_PER_TASK" \
    --skip-existing --report "qim-pitch-$SLURM_ARRAY_JOB_ID-$SLURM_ARRAY_TASK_ID.jsonl"
