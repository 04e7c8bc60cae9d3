#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the help2man include of a command-line program: the notes of
# man-notes.h2m and, under COMMANDS, the --help of each sub-command.
#   man-include.sh PROGRAM NOTES OUT [SUBCOMMAND...]   ("srec info" as one word)
set -euo pipefail
program=$1 notes=$2 out=$3
shift 3
{
  cat "$notes"
  if (($#)); then
    echo
    echo "[COMMANDS]"
    for sub in "$@"; do
      echo ".SS \"$sub\""
      echo ".nf"
      # shellcheck disable=SC2086
      "$program" $sub --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s|^Usage: [^ ]*/|Usage: |"
      echo ".fi"
    done
  fi
} >"$out"
