# SPDX-License-Identifier: Apache-2.0
# Bash completion of CamCalib: its options, file names after the options that take a file, and the
# cameras beside the files after -d.

# File names starting with $1, then those of the words $2 that start with it. (Each program's script
# has this helper, the same everywhere: bash-completion loads one script per command.)
_camarm_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1"; [[ -n ${2:-} ]] && compgen -W "$2" -- "$1")
}

_camarm_CamCalib() {
  local cur=${COMP_WORDS[COMP_CWORD]} option='' i
  COMPREPLY=()
  # getopt takes the word after an option that has an argument as that argument, whatever it is; flags
  # run together may end with such an option (-no FILE is -n -o FILE).
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n $option ]]; then
      option=
    elif [[ ${COMP_WORDS[i]} == -*([nh])[dpqoktTbr] ]]; then
      option=-${COMP_WORDS[i]: -1}
    fi
  done
  case $option in
    -o | -t | -T | -b) _camarm_complete_files "$cur" ;;
    -d) _camarm_complete_files "$cur" "$(compgen -G '/dev/video*')" ;;
    -p) mapfile -t COMPREPLY < <(compgen -W '9x6' -- "$cur") ;;
    -?) ;;  # a number or a size
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-d -r -p -q -k -o -t -T -b -n -h --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_CamCalib CamCalib
