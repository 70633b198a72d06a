#!/usr/bin/env bash
# Drives the bash completion the way bash does (COMP_WORDS, COMP_CWORD) and checks that it offers
# every option of `quorvane-batch --help` and the values of the options that have a fixed set.
# Arguments: COMPLETION_FILE QUORVANE_BATCH
set -uo pipefail
export LC_ALL=C
completion=$1 tool=$2
# shellcheck source=/dev/null
source "$completion"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Completes the last of the given words; the offers land in COMPREPLY.
complete_words() {
  COMP_WORDS=(quorvane-batch "$@")
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMPREPLY=()
  _quorvane_batch quorvane-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
}
offers() { printf '%s\n' "${COMPREPLY[@]}"; }

# A new flag of the tool that nobody added to the completion's lists shows up here.
complete_words --
options=$("$tool" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u)
[ -n "$options" ] || fail "no options found in --help"
for option in $options; do
  offers | grep -qxF -- "$option" || fail "completion does not offer $option"
done

complete_words -s ''
[ "$(offers | sort | tr '\n' ' ')" = "10% 100% 25% 50% " ] || fail "--size offers: $(offers | tr '\n' ' ')"

# A comma-separated list: the items already typed stay, the last one is completed.
complete_words --effects equalize,b
[ "$(offers | sort | tr '\n' ' ')" = "equalize,blur equalize,bw " ] || fail "--effects offers: $(offers | tr '\n' ' ')"

# A number takes no offers, where a file name would be wrong.
complete_words --jobs ''
[ ${#COMPREPLY[@]} -eq 0 ] || fail "--jobs offers: $(offers | tr '\n' ' ')"

# Positional arguments are folders and photo files.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/photos" && touch "$dir/photo.jpg"
complete_words "$dir/ph"
[ "$(offers | sort | tr '\n' ' ')" = "$dir/photo.jpg $dir/photos " ] || fail "SOURCE offers: $(offers | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "bash completion: $(wc -w <<< "$options") options of --help offered, value lists right"
