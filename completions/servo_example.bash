# SPDX-License-Identifier: Apache-2.0
# Bash completion of servo_example: its options, serial devices and file names after -d, the servos'
# baud rates after -b and the protocol versions after -p.

# File names starting with $1, then those of the words $2 that start with it. (Each program's script
# has this helper, the same everywhere: bash-completion loads one script per command.)
_camarm_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1"; [[ -n ${2:-} ]] && compgen -W "$2" -- "$1")
}

_camarm_servo_example() {
  local cur=${COMP_WORDS[COMP_CWORD]} option='' i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n $option ]]; then
      option=
    elif [[ ${COMP_WORDS[i]} == -- ]]; then
      return  # the angles follow
    elif [[ ${COMP_WORDS[i]} == -[dbp] ]]; then
      option=${COMP_WORDS[i]}
    fi
  done
  case $option in
    -d) _camarm_complete_files "$cur" "$(compgen -G '/dev/camarm-servo'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*')" ;;
    -b) mapfile -t COMPREPLY < <(compgen -W '1000000 115200 57600 9600' -- "$cur") ;;
    -p) mapfile -t COMPREPLY < <(compgen -W '2.0 1.0' -- "$cur") ;;
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-d -b -p -h --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_servo_example servo_example
