#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks the servo adapter's udev rule without a device (`udevadm test` needs one):
#   - every rule parses: KEY[{NAME}]OP"VALUE" pairs separated by commas, known keys, match operators
#     (==, !=) on match keys and assignments (=, +=, -=, :=) on assignment keys;
#   - every rule applies on "add" and on "change" (`udevadm trigger` sends "change");
#   - every rule, the one setting latency_timer too, names the same vendor/product IDs as the one
#     adding /dev/camarm-servo, so no other USB device is touched;
#   - a name made from $env{X} or $attr{X} stands on a rule that requires X to be set, so an adapter
#     without a serial number gets no /dev/camarm-servo-;
#   - `udevadm verify` accepts the file, where udevadm has it (systemd 254 or later).
# Then it breaks the rule in the ways of the table at the end and expects each copy to be refused.
#
#   rule_test.sh RULE_FILE
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 RULE_FILE" >&2; exit 2; }
rule_file=$1

match_keys=" ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS ATTRS TAGS TEST PROGRAM RESULT CONST "
assign_keys=" GROUP MODE OWNER RUN OPTIONS SECLABEL IMPORT LABEL GOTO "
either_keys=" ATTR SYSCTL ENV TAG SYMLINK NAME "
named_keys=" ATTR ATTRS ENV IMPORT SYSCTL SECLABEL CONST "   # KEY{NAME} only
optionally_named_keys=" TEST RUN "

# The rules of FILE, one a line: comments and blank lines dropped, continued lines joined.
rules() {
  awk '/^[[:space:]]*(#|$)/ && !held {next}
       /\\$/ {held = held substr($0, 1, length($0) - 1); next}
       {print held $0; held = ""}' "$1"
}

# Splits a rule into lines KEY, NAME, OP, VALUE separated by $sep; on what does not parse, prints
# why as the last line and fails.
sep=$'\x1f'
pairs() {
  local rest=$1
  local pair='^[[:space:]]*([A-Z_]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,(.*))?$'
  while [[ -n ${rest//[[:space:]]/} ]]; do
    [[ $rest =~ $pair ]] || { echo "does not parse: $rest"; return 1; }
    printf "%s$sep%s$sep%s$sep%s\n" "${BASH_REMATCH[1]}" "${BASH_REMATCH[3]}" "${BASH_REMATCH[4]}" "${BASH_REMATCH[5]}"
    [[ -n ${BASH_REMATCH[6]} ]] || return 0
    rest=${BASH_REMATCH[7]}
    [[ -n ${rest//[[:space:]]/} ]] || { echo "ends in a comma"; return 1; }
  done
}

# Whether the udev pattern PATTERN (glob alternatives separated by |) matches WORD.
matches() {
  local alternative
  local -a alternatives
  IFS='|' read -ra alternatives <<<"$1"
  for alternative in "${alternatives[@]}"; do
    # shellcheck disable=SC2053  # the alternative is a glob
    [[ $2 == $alternative ]] && return 0
  done
  return 1
}

# Prints what is wrong with the rules of FILE, one problem a line; fails if anything is.
check_rules() {
  local file=$1 failures=0 number=0 rule key name op value entry
  local reference_ids="" vendor product actions latency links guards parsed
  local -a rule_ids=()   # "NUMBER IDS" of every rule, checked against the reference once it is known
  fail() {
    echo "rule $number: $*"
    failures=$((failures + 1))
  }
  while IFS= read -r rule; do
    number=$((number + 1))
    parsed=$(pairs "$rule") || { fail "${parsed##*$'\n'}"; continue; }
    vendor="" product="" actions="" latency=0 links="" guards=" "
    while IFS=$sep read -r key name op value; do
      if [[ $match_keys == *" $key "* ]]; then
        [[ $op == == || $op == != ]] || fail "$key is matched, with == or !=, not set with $op"
      elif [[ $assign_keys == *" $key "* ]]; then
        [[ $op != == && $op != != ]] || fail "$key is set, with =, not matched with $op"
      elif [[ $either_keys != *" $key "* ]]; then
        fail "unknown key $key"
      fi
      if [[ $named_keys == *" $key "* ]]; then
        [[ -n $name ]] || fail "$key needs {NAME}"
      elif [[ -n $name && $optionally_named_keys != *" $key "* ]]; then
        fail "$key takes no {NAME}"
      fi
      case "$key/$op" in
        ACTION/==) actions+="$value|" ;;
        ATTRS/==) [[ $name == idVendor ]] && vendor=$value
          [[ $name == idProduct ]] && product=$value ;;
        ATTR/= | ATTR/:=) [[ $name == latency_timer ]] && latency=1 ;;
        SYMLINK/= | SYMLINK/+= | SYMLINK/:=) links+=" $value" ;;
      esac
      [[ $op == == && $value == "?*" ]] && guards+="$key:$name "
    done <<<"$parsed"
    if ! matches "${actions%|}" add || ! matches "${actions%|}" change; then
      fail "does not apply on both add and change (ACTION==\"${actions%|}\")"
    fi
    if [[ -z $vendor || -z $product ]]; then
      fail "names no vendor/product IDs$([[ $latency == 1 ]] && echo ", yet sets latency_timer")"
    else
      rule_ids+=("$number $vendor:$product")
      [[ " $links " == *" camarm-servo "* ]] && reference_ids="$vendor:$product"
    fi
    while read -r value; do
      name=${value#*\{} name=${name%\}}
      [[ $value == \$env* ]] && key=ENV || key=ATTRS
      [[ $guards == *" $key:$name "* ]] || fail "makes a name from $value without $key{$name}==\"?*\""
    done < <(grep -o '\$\(env\|attr\){[^}]*}' <<<"$links")
  done < <(rules "$file")
  if [[ -z $reference_ids ]]; then
    echo "no rule adds /dev/camarm-servo with vendor/product IDs"
    failures=$((failures + 1))
  fi
  for entry in "${rule_ids[@]}"; do
    number=${entry%% *}
    [[ ${entry#* } == "$reference_ids" ]] ||
      fail "IDs ${entry#* } differ from those of /dev/camarm-servo, $reference_ids"
  done
  [[ $failures -eq 0 ]]
}

status=0
echo "== $rule_file"
check_rules "$rule_file" || status=1
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$rule_file" || status=1
else
  echo "   (no udevadm verify here: the syntax check above stands alone)"
fi

# Faults the checks must find: a sed script that breaks the rule, what it breaks, and the words of the
# check that must refuse it.
breakages=(
  's/ACTION=="add|change"/ACTION=="add"/'
  "applies on plug-in only" "does not apply on both add and change"
  '/SUBSYSTEM=="usb-serial"/,$ s/ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001|6014", //'
  "latency_timer on every FTDI device" "names no vendor/product IDs, yet sets latency_timer"
  '/SUBSYSTEM=="usb-serial"/,$ s/6001|6014/6001|6015/'
  "latency_timer on other IDs" "differ from those of /dev/camarm-servo"
  's/ENV{ID_SERIAL_SHORT}=="?\*", //'
  "a name for an adapter without a serial number" 'without ENV{ID_SERIAL_SHORT}=="?*"'
  's/ENV{ID_SERIAL_SHORT}=="?\*"/ENV{ID_SERIAL_SHORT}="?*"/'
  "the serial number's test written as an assignment" 'without ENV{ID_SERIAL_SHORT}=="?*"'
  's/GROUP="dialout"/GROUP=="dialout"/'
  "an assignment written as a match" "GROUP is set, with =, not matched with =="
  's/SUBSYSTEM=="tty"/SUBSYSTEM="tty"/'
  "a match written as an assignment" "SUBSYSTEM is matched, with == or !=, not set with ="
  's/MODE="0660"/MODE="0660/'
  "an unclosed quote" "does not parse"
  's/SYMLINK+="camarm-servo"/SYMLNK+="camarm-servo"/'
  "a misspelt key" "unknown key SYMLNK"
  's/ATTR{latency_timer}/ATTR/'
  "an attribute without its name" "ATTR needs {NAME}"
)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for ((i = 0; i < ${#breakages[@]}; i += 3)); do
  script=${breakages[i]} fault=${breakages[i + 1]} reason=${breakages[i + 2]}
  sed -e "$script" "$rule_file" >"$scratch/broken.rules"
  if cmp -s "$rule_file" "$scratch/broken.rules"; then
    echo "FAIL: $fault: the sed script no longer changes the rule; update it" >&2
    status=1
  elif check_rules "$scratch/broken.rules" >"$scratch/why"; then
    echo "FAIL: $fault passes the checks" >&2
    status=1
  elif ! grep -qF -- "$reason" "$scratch/why"; then
    echo "FAIL: $fault is refused, but not with \"$reason\":" >&2
    cat "$scratch/why" >&2
    status=1
  else
    echo "   refused, $fault: $(grep -F -- "$reason" "$scratch/why" | head -1)"
  fi
done
exit "$status"
