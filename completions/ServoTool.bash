# SPDX-License-Identifier: Apache-2.0
# Bash completion of ServoTool: the commands, the options in short and long form (before or after the
# command), serial devices and file names after -d, the servos' baud rates after -b and set-baud's
# RATE, the protocol versions after -p.

# File names starting with $1, then those of the words $2 that start with it. (Each program's script
# has this helper, the same everywhere: bash-completion loads one script per command.)
_camarm_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1"; [[ -n ${2:-} ]] && compgen -W "$2" -- "$1")
}

_camarm_ServoTool() {
  local cur=${COMP_WORDS[COMP_CWORD]} word option='' subcommand='' arguments=0 ended='' i
  local rates='1000000 115200 57600 9600'
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $option ]]; then
      # Bash splits --device=VALUE into --device, = and VALUE.
      [[ $word == = ]] || option=
    elif [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == @(-d|-b|-p|--device|--baud|--protocol) ]]; then
      option=$word
    elif [[ -z $ended && $word == -?* ]]; then
      :  # -h, or an option with its value attached (-d/dev/ttyUSB1, --baud=57600)
    elif [[ -z $subcommand ]]; then
      subcommand=$word
    else
      arguments=$((arguments + 1))
    fi
  done
  # --device=VALUE as one word, where = does not break words.
  if [[ -z $ended && $cur == --@(device|baud|protocol)=* ]]; then
    option=${cur%%=*}
    cur=${cur#*=}
  elif [[ -n $option && $cur == = ]]; then
    cur=
  fi
  case $option in
    -d | --device) _camarm_complete_files "$cur" "$(compgen -G '/dev/camarm-servo'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*')" ;;
    -b | --baud) mapfile -t COMPREPLY < <(compgen -W "$rates" -- "$cur") ;;
    -p | --protocol) mapfile -t COMPREPLY < <(compgen -W '2.0 1.0' -- "$cur") ;;
    *)
      if [[ -z $ended && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-d -b -p -h --device --baud --protocol --help --version' -- "$cur")
      elif [[ -z $subcommand ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'scan ping read write set-id set-baud reboot monitor' -- "$cur")
      elif [[ $subcommand == set-baud && $arguments -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$rates" -- "$cur")
      fi
      ;;
  esac
  # A value in --option=VALUE form that readline sees as one word keeps its option in front.
  if [[ ${COMP_WORDS[COMP_CWORD]} == --*=* ]]; then
    COMPREPLY=("${COMPREPLY[@]/#/${COMP_WORDS[COMP_CWORD]%%=*}=}")
  fi
}
complete -F _camarm_ServoTool ServoTool
