#!/usr/bin/env bash
# Submits scripts/cluster/qim-pitch-array.sbatch, unchanged, to a one-node Slurm cluster started
# here, and holds what its four tasks render to a one-machine batch of the same library, file by
# file. Then removes one output and submits again: only that file is rendered anew.
#
#   slurm-one-node.sh QIM_PITCH README
#
# Needs root (slurmd runs the job as its submitter) and Debian's slurm-wlm and munge. Every daemon
# runs from a temporary folder with its own key, socket, ports, state and logs, and is stopped on
# the way out, failed or not.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
script="$(realpath "$here/../../scripts/cluster/qim-pitch-array.sbatch")"
[ $# -eq 2 ] || { echo "usage: slurm-one-node.sh QIM_PITCH README" >&2; exit 2; }
qim_pitch="$(realpath "$1")" readme="$(realpath "$2")"

# The README shows the script as it is (its one bash block).
diff <(awk '/^```bash$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme") "$script" >&2 ||
    fail "README.md's copy of the script differs from $script (diff above: > the script)"

[ "$(id -u)" -eq 0 ] || fail "needs root: slurmd has to start jobs as the user who submits them"
need munged mungekey slurmctld slurmd sbatch scontrol sinfo squeue scancel ss sox jq timeout

tmp="$(mktemp -d)"
pids=()
ok=false

show_logs() {
    local f
    for f in "$tmp"/munge/munged.log "$tmp"/slurm/*.log "$tmp"/jobs/*; do
        [ -f "$f" ] || continue
        echo "----- $f" >&2
        tail -n 60 "$f" >&2
    done
}

cleanup() {
    set +e
    $ok || show_logs
    if [ -n "${SLURM_CONF:-}" ] && [ -e "$tmp/slurm/slurmctld.pid" ]; then
        # Ends any job still there (a run that timed out), then both Slurm daemons.
        timeout 10 scancel --quiet --user="$(id -un)" 2>/dev/null
        timeout 10 scontrol shutdown >/dev/null 2>&1
    fi
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        [ -z "$(ss -Htln "sport = :$port")" ] && [ "$port" != "${1:-}" ] && break
    done
    echo "$port"
}

wait_for() { # SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    fail "$what did not happen within $seconds s"
}

# munge: a key and a socket of our own, so that a system munged (if any) is neither used nor
# disturbed. --force: it would refuse folder permissions it finds too loose, and TMPDIR may be
# anywhere.
mkdir -p "$tmp/munge" "$tmp/slurm/state" "$tmp/slurm/spool" "$tmp/jobs"
chmod 755 "$tmp/munge"
mungekey --create --keyfile="$tmp/munge/munge.key"
munged --foreground --force --socket="$tmp/munge/munge.socket" \
    --key-file="$tmp/munge/munge.key" --pid-file="$tmp/munge/munged.pid" \
    --seed-file="$tmp/munge/munged.seed" 2>"$tmp/munge/munged.log" &
pids+=($!)
wait_for 10 "munged's socket" test -S "$tmp/munge/munge.socket"

# This host as the one node, reached at 127.0.0.1 whatever its name resolves to. No cgroups
# (a container may have none to give): linuxproc tracks a job's processes, task/none binds none.
host="$(hostname -s)"
ctld_port="$(free_port)"
slurmd_port="$(free_port "$ctld_port")"
export SLURM_CONF="$tmp/slurm/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=qimtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/munge.socket
StateSaveLocation=$tmp/slurm/state
SlurmdSpoolDir=$tmp/slurm/spool
SlurmctldPidFile=$tmp/slurm/slurmctld.pid
SlurmdPidFile=$tmp/slurm/slurmd.pid
SlurmctldLogFile=$tmp/slurm/slurmctld.log
SlurmdLogFile=$tmp/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
# In the foreground, so that their ids are ours to stop; they log to their files as well.
slurmctld -D -f "$SLURM_CONF" >"$tmp/slurm/slurmctld.console" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$tmp/slurm/slurmd.console" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ]; }
wait_for 30 "the node's registration" node_idle

make_library "$tmp/My Library"

# The script as a user submits it, with its defaults overridden from the environment. One CPU
# per task, so that two tasks share this machine and write into the same folder at once.
# sbatch --wait looks at the job after 2 s and then 8 s, so a submission takes about 10 s.
submit() {
    (cd "$tmp/jobs" &&
        LIBRARY="$tmp/My Library" OUT="$tmp/cluster out" PITCH=-5 QIM_PITCH="$qim_pitch" \
            timeout 90 sbatch --parsable --wait --cpus-per-task=1 "$script")
}
job="$(submit)" || fail "the array job failed (sbatch --wait gave $?)"
job="${job%%;*}"
reports=()
for task in 1 2 3 4; do
    reports+=("$tmp/jobs/qim-pitch-$job-$task.jsonl")
done

"$qim_pitch" render "$tmp/My Library" --out-dir "$tmp/one machine" --pitch -5 --quiet ||
    fail "the one-machine batch failed"
same_layout "$tmp/My Library" "$tmp/one machine"
same_trees "$tmp/one machine" "$tmp/cluster out"
check_reports "$tmp/My Library" rendered "${reports[@]}"

# Resubmitting resumes: a removed output is rendered again, the others are left as they are.
gone="sub/deeper/e.wav"
rm "$tmp/cluster out/$gone"
before="$(cd "$tmp/cluster out" && find . -type f -printf '%p %i %T@\n' | sort)"
job2="$(submit)" || fail "the resubmitted array job failed (sbatch --wait gave $?)"
job2="${job2%%;*}"
same_trees "$tmp/one machine" "$tmp/cluster out"
after="$(cd "$tmp/cluster out" && find . -type f ! -path "./$gone" -printf '%p %i %T@\n' | sort)"
[ "$before" = "$after" ] || fail "the resubmission touched files it should have skipped"
resumed="$(jq -r --arg gone "$tmp/My Library/$gone" 'select(.input == $gone) | .status' \
    "$tmp/jobs/qim-pitch-$job2"-*.jsonl)"
[ "$resumed" = rendered ] || fail "the removed file was reported as '$resumed', not rendered"

ok=true
echo "PASS: 4 Slurm tasks rendered the library as one machine does, and a resubmission resumed"
