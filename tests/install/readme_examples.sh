#!/usr/bin/env bash
# Runs every "$ command" of README.md's examples in a scratch folder, one after the other as a
# reader would type them, and compares what each prints with the lines below it: a line "..."
# stands for any number of lines, a line ending in "..." for any line that starts so.
#   readme_examples.sh README BIN_DIR...
set -uo pipefail
readme=$1
shift
for dir in "$@"; do
  PATH=$(cd "$dir" && pwd):$PATH
done
export PATH LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t lines <"$readme"

failures=0
command=
expected=()
in_block=0

# Whether a line is the one shown; a shown line ending in "..." gives only its start.
same_line() {
  local got=$1 shown=$2
  if [[ $shown == ?*... ]]; then
    [[ $got == "${shown%...}"* ]]
  else
    [ "$got" = "$shown" ]
  fi
}

# Whether the output lines $1... match the expected ones, "..." matching any run of lines.
matches() {
  local -a got=("$@")
  local g=0 e=0
  while [ "$e" -lt "${#expected[@]}" ]; do
    if [ "${expected[e]}" = "..." ]; then
      e=$((e + 1))
      [ "$e" -eq "${#expected[@]}" ] && return 0
      while [ "$g" -lt "${#got[@]}" ] && ! same_line "${got[g]}" "${expected[e]}"; do
        g=$((g + 1))
      done
    fi
    [ "$g" -lt "${#got[@]}" ] && same_line "${got[g]}" "${expected[e]}" || return 1
    g=$((g + 1))
    e=$((e + 1))
  done
  [ "$g" -eq "${#got[@]}" ]
}

run_pending() {
  [ -n "$command" ] || return 0
  local output
  output=$(cd "$work" && bash -c "$command" 2>&1 </dev/null)
  local -a got=()
  [ -z "$output" ] || mapfile -t got <<<"$output"
  # A terminal shows CSV's CRLF line ends as README does.
  got=("${got[@]%$'\r'}")
  if ! matches "${got[@]}"; then
    echo "README example failed: \$ $command"
    printf '  expected: %s\n' "${expected[@]}"
    printf '  got:      %s\n' "${got[@]}"
    failures=$((failures + 1))
  fi
  command=
  expected=()
}

count=0
continued=0
for line in "${lines[@]}"; do
  if [[ $line == '```'* ]]; then
    run_pending
    in_block=$((1 - in_block))
    continue
  fi
  [ "$in_block" -eq 1 ] || continue
  if [ "$continued" -eq 1 ]; then
    command+=$'\n'$line
  elif [[ $line == '$ '* ]]; then
    run_pending
    command=${line#'$ '}
    count=$((count + 1))
  elif [ -z "$line" ]; then
    run_pending
  elif [ -n "$command" ]; then
    expected+=("$line")
  fi
  [[ $line == *\\ && -n $command ]] && continued=1 || continued=0
done
run_pending

[ "$count" -gt 0 ] || {
  echo "no examples found in $readme"
  exit 1
}
[ "$failures" -eq 0 ] || exit 1
echo "$count README examples give what README shows"
