# SPDX-License-Identifier: Apache-2.0
# Bash completion of ServoSim: its options in short and long form, the protocol versions after -p, the
# servos' baud rates after -b, and the fault kinds in --fault ID:KIND.

# The option a word names as ServoSim reads it (getopt_long with its shortcuts): a long name shortened
# while it stays unambiguous stands for the whole (--ba for --baud), and flags run together stand for
# their last letter (-eb for -b); any other word stands for itself.
_camarm_ServoSim_option() {
  local word=$1 names
  if [[ $word == --+([a-z-]) ]]; then
    mapfile -t names < <(compgen -W 'protocol ids baud step fault echo line-speed verbose help version' -- "${word#--}")
    [[ ${#names[@]} -eq 1 ]] && word=--${names[0]}
  elif [[ $word == -+([elvh])[pibsf] ]]; then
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
    if [[ $word == @(-[pibsf]|--protocol|--ids|--baud|--step|--fault) ]]; then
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
    -f | --fault)
      # ID:KIND as one word, where : does not break words.
      if [[ $cur == *:* ]]; then
        mapfile -t COMPREPLY < <(compgen -P "${cur%%:*}:" -W "$kinds" -- "${cur#*:}")
      fi
      ;;
    -? | --*) ;;  # IDs or a number
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-p -i -b -s -e -l -v -f -h --protocol --ids --baud --step --echo --line-speed --verbose --fault --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_ServoSim ServoSim
