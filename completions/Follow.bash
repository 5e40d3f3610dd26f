# SPDX-License-Identifier: Apache-2.0
# Bash completion of Follow: its options, file names after the options that take a file, the cameras
# beside the files after -d, serial ports after -D, protocol versions after -P and baud rates after -B.

# File names starting with $1, then those of the words $2 that start with it. (Each program's script
# has this helper, the same everywhere: bash-completion loads one script per command.)
_camarm_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1"; [[ -n ${2:-} ]] && compgen -W "$2" -- "$1")
}

_camarm_Follow() {
  local cur=${COMP_WORDS[COMP_CWORD]} option='' i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n $option ]]; then
      option=
    elif [[ ${COMP_WORDS[i]} == -*([wnh])[cfsaiodrtpDPB] ]]; then
      option=-${COMP_WORDS[i]: -1}
    elif [[ ${COMP_WORDS[i]} == --@(gain|dead-band|max-step|lost) ]]; then
      option=${COMP_WORDS[i]}
    fi
  done
  case $option in
    -c | -i | -o | -p) _camarm_complete_files "$cur" ;;
    -d) _camarm_complete_files "$cur" "$(compgen -G '/dev/video*')" ;;
    -D) _camarm_complete_files "$cur" "$(compgen -G '/dev/tty[UA]*')" ;;
    -P) mapfile -t COMPREPLY < <(compgen -W '2.0 1.0' -- "$cur") ;;
    -B) mapfile -t COMPREPLY < <(compgen -W '1000000 115200 57600 9600' -- "$cur") ;;
    -? | --*) ;;  # a number, a size or a point
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-c -a -t -o -n -p -D -P -B -i -f -s -r -d -w -h --learn --gain --dead-band --max-step --lost --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_Follow Follow
