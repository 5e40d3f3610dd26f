#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The man page and the bash completion of one installed program, as installed below PREFIX.
#
#   program_docs_test.sh PREFIX PROGRAM HAS_MAN_PAGE MANDIR COMPLETIONDIR DOCDIR FULL_DOCDIR
#
# The page must have the eight sections a reader looks for, format without warnings and name only
# manuals that are installed. The completion script must load in a plain bash, register a function for
# PROGRAM, and complete as the table below says.
set -euo pipefail
[[ $# -eq 7 ]] || { echo "usage: $0 PREFIX PROGRAM HAS_MAN_PAGE MANDIR COMPLETIONDIR DOCDIR FULL_DOCDIR" >&2; exit 2; }
prefix=$1 program=$2 has_man_page=$3 mandir=$4 completiondir=$5 docdir=$6 full_docdir=$7
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# ---- Man page
page="$prefix/$mandir/man1/$program.1"
if [[ $has_man_page == 1 ]]; then
  if [[ ! -f $page ]]; then
    fail "no man page $page"
  else
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
      grep -Eq "^\.SH \"?$section\"?\$" "$page" || fail "$program.1 has no section $section"
    done
    grep -A1 '^\.SH NAME$' "$page" | grep -q "^$program \\\\-" || fail "$program.1: NAME does not name $program"
    grep -q '@[A-Z_]*@' "$page" && fail "$program.1 holds an unreplaced @VARIABLE@: $(grep -o '@[A-Z_]*@' "$page" | head -1)"
    # Every manual the page points to is installed.
    while read -r manual; do
      [[ -f $prefix/$docdir/${manual#"$full_docdir"/} ]] || fail "$program.1 names $manual, which is not installed"
    done < <(grep -o "$full_docdir/[^\\ ]*\\.md" "$page" | sort -u)
    if command -v man >/dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot format $program.1"
      [[ -z $warnings ]] || fail "$program.1 formats with warnings: $warnings"
    fi
  fi
elif [[ -e $page ]]; then
  fail "$page is installed, yet this build makes no man pages"
fi

# ---- Completion
script="$prefix/$completiondir/$program"
[[ -f $script ]] || { fail "no completion script $script"; exit 1; }
registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' bash "$script" "$program" 2>&1) ||
  { fail "$script does not load or registers nothing for $program: $registered"; exit 1; }
function=$(sed -n 's/^complete .*-F \([^ ]*\) .*$/\1/p' <<<"$registered")
[[ -n $function ]] || { fail "$script registers no function: $registered"; exit 1; }

# Cases: program | the words after the program, the last one being completed ('' is an empty word) |
# a word the completions hold, or (none). Words are as bash splits them: --baud=57600 is three words
# (--baud, =, 57600) and 1:crc three (1, :, crc) where = and : break words, as by default.
cases="
HsvTune       | -                      | -o
HsvTune       | --he                   | --help
HsvTune       | -c col                 | colour.xml
HsvTune       | -f ''                  | (none)
HsvTune       | -o -c ''               | (none)
HsvTune       | -wc col                | colour.xml
HueTrail      | -                      | -n
HueTrail      | -o col                 | colour.xml
HueTrail      | -a ''                  | (none)
HueTrail      | -nmo col               | colour.xml
CamCalib      | -                      | -k
CamCalib      | -t col                 | colour.xml
CamCalib      | -k ''                  | (none)
CamCalib      | -nt col                | colour.xml
StereoCalib   | -                      | -S
StereoCalib   | -j col                 | colour.xml
StereoCalib   | -k ''                  | (none)
StereoCalib   | -nSi col               | colour.xml
DisparityTune | -                      | -l
DisparityTune | --on                   | --once
DisparityTune | --once col             | colour.xml
DisparityTune | -Sc col                | colour.xml
DisparityTune | -r ''                  | (none)
ServoTool     | pi                     | ping
ServoTool     | ''                     | scan
ServoTool     | set-b                  | set-baud
ServoTool     | -                      | -d
ServoTool     | --pro                  | --protocol
ServoTool     | --v                    | --version
ServoTool     | ping 1 --d             | --device
ServoTool     | -p ''                  | 2.0
ServoTool     | --protocol = ''        | 1.0
ServoTool     | --baud=1               | --baud=115200
ServoTool     | -d col                 | colour.xml
ServoTool     | --device = col         | colour.xml
ServoTool     | -b 57600 s             | scan
ServoTool     | set-baud 1 ''          | 57600
ServoTool     | ping ''                | (none)
ServoTool     | -- -                   | (none)
ServoSim      | --ec                   | --echo
ServoSim      | -                      | -f
ServoSim      | -p ''                  | 2.0
ServoSim      | --baud = ''            | 9600
ServoSim      | --fault 1 : cr         | crc
ServoSim      | --fault 1 :            | flood
ServoSim      | -f 1:de                | 1:delay
ServoSim      | -i ''                  | (none)
ServoSim      | --ba ''                | 9600
ServoSim      | -evb ''                | 57600
ServoSim      | --prot = ''            | 1.0
ServoSim      | --fa 1 : cr            | crc
ServoSim      | -ef 1:no               | 1:noreply
ServoSim      | --li                   | --line-speed
ServoSim      | -lb ''                 | 57600
ServoSim      | --mo                   | --motion
ServoSim      | -j col                 | colour.xml
Follow        | --le                   | --learn
Follow        | -P ''                  | 2.0
Follow        | -np col                | colour.xml
Follow        | --gain ''              | (none)
servo_example | -                      | -d
servo_example | --v                    | --version
servo_example | -b ''                  | 1000000
servo_example | -d col                 | colour.xml
servo_example | -- -                   | (none)
"

# A directory with one file to complete.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/colour.xml"
cd "$work"

count=0
while IFS='|' read -r name words expected; do
  name=${name//[[:space:]]/}
  [[ $name == "$program" ]] || continue
  expected=${expected//[[:space:]]/}
  words=$(sed 's/^ *//; s/ *$//' <<<"$words")
  eval "set -- $words"
  reply=$(bash --norc --noprofile -c '
      source "$1" 2>/dev/null; function=$2; shift 2
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}"' bash "$script" "$function" "$program" "$@" 2>&1) ||
    { fail "'$program $words': the completion function failed: $reply"; continue; }
  count=$((count + 1))
  if [[ $expected == "(none)" ]]; then
    [[ -z ${reply//[[:space:]]/} ]] || fail "'$program $words' completes to ${reply//$'\n'/ }, expected nothing"
  elif ! grep -qxF -- "$expected" <<<"$reply"; then
    fail "'$program $words' completes to [${reply//$'\n'/ }], without $expected"
  fi
done <<<"$cases"
[[ $count -gt 0 ]] || fail "no completion case for $program in this test's table"

if [[ $failures -gt 0 ]]; then
  echo "$program: $failures failure(s)" >&2
  exit 1
fi
echo "$program: man page and $count completion cases ok"
