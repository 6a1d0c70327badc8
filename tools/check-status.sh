#!/bin/sh
# Reads the log of R CMD check (00check.log) and fails on any ERROR or
# WARNING, and on any NOTE of a check not named in the list of allowed NOTEs
# (tools/allowed-notes.txt). Every NOTE that the Status line counts must be
# found under a check, so that none passes unattributed.
#   tools/check-status.sh CHECK_LOG ALLOWED_NOTES
log=$1
allowed=$2
[ -f "$log" ] || { echo "R CMD check: no log $log"; exit 1; }
status=$(grep '^Status:' "$log" | tail -1)
[ -n "$status" ] || { echo "R CMD check: no status"; exit 1; }
case "$status" in
  *ERROR*|*WARNING*) echo "R CMD check: failed ($status)"; exit 1 ;;
esac

# The check under which each NOTE appears: a result word ends the line of
# the check or, after output of its own, a later line.
notes=$(awk '
  /^\* DONE/ || /^Status:/ { exit }
  /^\* checking / { name = $0; sub(/^\* checking /, "", name); sub(/ \.\.\..*$/, "", name) }
  /(^|[ .])NOTE$/ && name != "" { print name }
' "$log")
counted=$(echo "$status" | sed -n 's/.* \([0-9][0-9]*\) NOTEs*.*/\1/p')
[ -n "$counted" ] || counted=0
found=0
bad=""
old_ifs=$IFS
IFS='
'
for name in $notes; do
  found=$((found + 1))
  if ! grep -v '^#' "$allowed" | grep -Fqx "$name"; then
    bad="$bad
  $name"
  fi
done
IFS=$old_ifs
if [ -n "$bad" ]; then
  echo "R CMD check: NOTEs that are not allowed (see $allowed):$bad"
  exit 1
fi
if [ "$found" -ne "$counted" ]; then
  echo "R CMD check: $counted NOTEs counted, $found found under a check"
  exit 1
fi
echo "R CMD check: passed ($status; allowed NOTEs only)"
