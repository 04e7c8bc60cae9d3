#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Whether the licences of the libraries each program links fit together.
#   licence_check.sh NOTICE PROGRAM...        the programs' NEEDED entries (readelf)
#                                             and what those load in turn (ldd)
#   licence_check.sh NOTICE --needed FILE     lines "PROGRAM: LIB LIB ... [+ LIB ...]" instead
# NOTICE is THIRD-PARTY: its [libraries] table gives each library's licence.
# A program is refused when it links a library with no row, or when no
# choice among the libraries' "OR" alternatives avoids both GPL-2.0-only
# and a licence that does not combine with it (a version-3 (L)GPL without
# a runtime exception, Apache-2.0) in one process. The libraries after "+"
# are those the linked ones load in turn: each with a row counts; one
# without is named but not refused (the system's own dependencies). The
# programs' own code is GPL-2.0-or-later and fits either side. Prints one
# line per program; exit 1 when any is refused.
set -euo pipefail
notice=$1
shift

needed_lines() {
  if [ "${1:-}" = --needed ]; then
    grep -v '^[[:space:]]*\(#\|$\)' "$2"
    return
  fi
  for program in "$@"; do
    local libs
    libs=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    [ -n "$libs" ] || libs="-"
    local pulled=""
    for lib in $(ldd "$program" | awk '$2 == "=>" {print $1}'); do
      case " $libs " in *" $lib "*) ;; *) pulled+="$lib " ;; esac
    done
    echo "$(basename "$program"): $libs${pulled:++ $pulled}"
  done
}

# The table: "soname|licence" lines.
table=$(awk -F'|' '/^\[libraries\]/ {on=1; next} /^\[end\]/ {on=0} on && NF >= 2 {
  gsub(/^[ \t]+|[ \t]+$/, "", $1); gsub(/^[ \t]+|[ \t]+$/, "", $2); print $1 "|" $2 }' "$notice")
[ -n "$table" ] || { echo "$notice: no [libraries] table" >&2; exit 2; }

# Of one licence expression, two flags: whether one of its alternatives is
# free of a version-3 (L)GPL, and whether one is free of GPL-2.0-only
# (terms WITH an exception count as neither).
avoid_flags() {
  awk -v expr="$1" 'BEGIN {
    n = split(expr, alts, / OR /); no_v3 = 0; no_2only = 0
    for (i = 1; i <= n; i++) {
      has_v3 = 0; has_2only = 0
      m = split(alts[i], terms, / AND /)
      for (j = 1; j <= m; j++) {
        t = terms[j]; gsub(/[()]/, "", t); gsub(/^ +| +$/, "", t)
        if (t ~ /WITH /) continue
        if (t ~ /^GPL-2\.0(-only)?$/) has_2only = 1
        if (t ~ /^L?GPL-3\.0/ || t ~ /^Apache-2\.0$/) has_v3 = 1
      }
      if (!has_v3) no_v3 = 1
      if (!has_2only) no_2only = 1
    }
    print no_v3, no_2only }'
}

status=0
while IFS= read -r line; do
  program=${line%%:*}
  libs=${line#*:}
  pulled=""
  if [[ $libs == *" + "* ]]; then
    pulled=${libs#* + }
    libs=${libs%% + *}
  fi
  all_avoid_v3=1 all_avoid_2only=1 in_pulled=0 unknown=() v3=() only2=() unlisted=()
  for lib in $libs + $pulled; do
    [ "$lib" = - ] && continue
    [ "$lib" = + ] && { in_pulled=1; continue; }
    licence=$(printf '%s\n' "$table" | awk -F'|' -v l="$lib" '$1 == l {print $2; exit}')
    if [ -z "$licence" ]; then
      if [ "${in_pulled:-0}" = 1 ]; then unlisted+=("$lib"); else unknown+=("$lib"); fi
      continue
    fi
    read -r no_v3 no_2only < <(avoid_flags "$licence")
    [ "$no_v3" = 1 ] || { all_avoid_v3=0; v3+=("$lib ($licence)"); }
    [ "$no_2only" = 1 ] || { all_avoid_2only=0; only2+=("$lib ($licence)"); }
  done
  if ((${#unknown[@]})); then
    echo "$program: REFUSED: no licence in $(basename "$notice") for ${unknown[*]}"
    status=1
  elif [ $all_avoid_v3 = 0 ] && [ $all_avoid_2only = 0 ]; then
    echo "$program: REFUSED: GPL-2.0-only ${only2[*]} does not combine with ${v3[*]}"
    status=1
  else
    echo "$program: fits: $libs${pulled:+ + $pulled}${unlisted[*]:+ (no row, pulled in: ${unlisted[*]})}"
  fi
done < <(needed_lines "$@")
exit $status
