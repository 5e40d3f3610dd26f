# SPDX-License-Identifier: Apache-2.0
# Bash completion of ServoSim: its options in short and long form, the protocol versions after -p, the
# servos' baud rates after -b, and the fault kinds in --fault ID:KIND.

_camarm_ServoSim() {
  local cur=${COMP_WORDS[COMP_CWORD]} option= i
  local kinds='none noreply crc otherid stray error long delay flood'
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n $option ]]; then
      # Bash splits --baud=VALUE into --baud, = and VALUE.
      [[ ${COMP_WORDS[i]} == = ]] || option=
    elif [[ ${COMP_WORDS[i]} == @(-[pibsf]|--protocol|--ids|--baud|--step|--fault) ]]; then
      option=${COMP_WORDS[i]}
    fi
  done
  [[ -n $option && $cur == = ]] && cur=
  # KIND after ID: (where : breaks words, as by default) the words are ID, : and KIND.
  if [[ $cur == : && ${COMP_WORDS[COMP_CWORD - 2]} == @(-f|--fault|=) ]] ||
    [[ ${COMP_WORDS[COMP_CWORD - 1]} == : && ${COMP_WORDS[COMP_CWORD - 3]} == @(-f|--fault|=) ]]; then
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
    *) [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-p -i -b -s -e -v -f -h --protocol --ids --baud --step --echo --verbose --fault --help --version' -- "$cur") ;;
  esac
}
complete -F _camarm_ServoSim ServoSim
