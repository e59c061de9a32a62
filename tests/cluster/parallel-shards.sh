#!/usr/bin/env bash
# Runs the README's GNU parallel line, word for word, and holds what its four shards render to a
# one-machine batch of the same library, file by file.
#
#   parallel-shards.sh QIM_PITCH README
#
# Its hosts, node1 and node2, are reached through a stand-in for ssh (PARALLEL_SSH, which
# parallel uses instead of ssh) that does here what ssh does there: the remote shell gets the
# command's words joined by spaces, in the home folder. So the library's name with a space has to
# survive parallel's quoting for a remote shell, as on real machines; what it does not show is a
# node's own PATH and file system (the nodes need qim-pitch installed and the same paths).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/common.sh"
[ $# -eq 2 ] || { echo "usage: parallel-shards.sh QIM_PITCH README" >&2; exit 2; }
qim_pitch="$(realpath "$1")" readme="$(realpath "$2")"
need parallel perl sox

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

line="$(grep -E '^parallel -S 1/node1,1/node2 ' "$readme")" ||
    fail "README.md has no line starting 'parallel -S 1/node1,1/node2 '"
[ "$(wc -l <<<"$line")" -eq 1 ] || fail "README.md has more than one parallel line: $line"

mkdir -p "$tmp/bin" "$tmp/home"
ln -s "$qim_pitch" "$tmp/bin/qim-pitch"
cat >"$tmp/bin/ssh-here" <<'EOF'
#!/bin/bash
# ssh HOST -- WORDS...: one line for the login shell, run from the home folder with the
# login's SHELL, which sshd sets and parallel's remote side runs the command with.
shift
[ "${1:-}" = -- ] && shift
cd && SHELL=/bin/bash exec bash -c "$*"
EOF
chmod +x "$tmp/bin/ssh-here"
make_library "$tmp/My Library"

# The line's own variables, and a home of our own for parallel's files.
LIBRARY="$tmp/My Library" OUT="$tmp/shards out"
export HOME="$tmp/home" PATH="$tmp/bin:$PATH" PARALLEL_SSH="$tmp/bin/ssh-here"
echo "$line"
eval "$line" </dev/null || fail "the README's parallel line failed"

"$qim_pitch" render "$LIBRARY" --out-dir "$tmp/one machine" --pitch 12 --quiet ||
    fail "the one-machine batch failed"
same_layout "$LIBRARY" "$tmp/one machine"
same_trees "$tmp/one machine" "$OUT"

echo "PASS: four shards through parallel rendered the library as one machine does"
