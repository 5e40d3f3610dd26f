# SPDX-License-Identifier: Apache-2.0
# Bash completion of ServoSim: its options in short and long form, the protocol versions after -p, the
# servos' baud rates after -b, the fault kinds in --fault ID:KIND, and file names after -j.

# File names starting with $1, then those of the words $2 that start with it. (Each program's script
# has this helper, the same everywhere: bash-completion loads one script per command.)
_camarm_complete_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1"; [[ -n ${2:-} ]] && compgen -W "$2" -- "$1")
}

# The option a word names as ServoSim reads it (getopt_long with its shortcuts): a long name shortened
# while it stays unambiguous stands for the whole (--ba for --baud), and flags run together stand for
# their last letter (-eb for -b); any other word stands for itself.
_camarm_ServoSim_option() {
  local word=$1 names
  if [[ $word == --+([a-z-]) ]]; then
    mapfile -t names < <(compgen -W 'protocol ids baud step fault echo line-speed motion joint-state verbose help version' -- "${word#--}")
    [[ ${#names[@]} -eq 1 ]] && word=--${names[0]}
  elif [[ $word == -+([elmvh])[pibsfj] ]]; then
    word=-${word: -1}
  fi
  echo "$word"
}

_camarm_ServoSim() {
  local cur=${COMP_WORDS[COMP_CWORD]} option='' word i
  local kinds='none noreply crc otherid stray error long delay flood'
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n $option ]]; then
      # Bash splits --baud=VALUE into --baud, = and VALUE.
      [[ ${COMP_WORDS[i]} == = ]] || option=
      continue
    fi
    word=$(_camarm_ServoSim_option "${COMP_WORDS[i]}")
    if [[ $word == @(-[pibsfj]|--protocol|--ids|--baud|--step|--fault|--joint-state) ]]; then
      option=$word
    fi
  done
  [[ -n $option && $cur == = ]] && cur=
  # KIND after ID: (where : breaks words, as by default) the words are ID, : and KIND.
  if [[ $cur == : && $(_camarm_ServoSim_option "${COMP_WORDS[COMP_CWORD - 2]}") == @(-f|--fault|=) ]] ||
    [[ ${COMP_WORDS[COMP_CWORD - 1]} == : &&
      $(_camarm_ServoSim_option "${COMP_WORDS[COMP_CWORD - 3]}") == @(-f|--fault|=) ]]; then
    [[ $cur == : ]] && cur=
    mapfile -t COMPREPLY < <(compgen -W "$kinds" -- "$cur")
    return
  fi
  case $option in
    -p | --protocol) mapfile -t COMPREPLY < <(compgen -W '2.0 1.0' -- "$cur") ;;
    -b | --baud) mapfile -t COMPREPLY < <(compgen -W '1000000 115200 57600 9600' -- "$cur") ;;
    -j | --joint-state) _camarm_complete_files "$cur" ;;
    -f | --fault)
      # ID:KIND as one word, where : does not break words.
      if [[ $cur == *:* ]]; then
        mapfile -t COMPREPLY < <(compgen -P "${cur%%:*}:" -W "$kinds" -- "${cur#*:}")
      fi
      ;;
    -? | --*) ;;  # IDs or a number
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-p -i -b -s -e -l -m -j -v -f -h --protocol --ids --baud --step --echo --line-speed --motion --joint-state --verbose --fault --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_ServoSim ServoSim
