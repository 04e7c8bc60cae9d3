# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for zozuze-cli
_zozuze_cli() {
  local cur prev words cword
  # "sim:9" is one word, not two around the colon.
  _init_completion -n : || return

  local board="--port --variant --json --trace --port-map --fast --sim-flash --help"
  local sub="${words[1]}"
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "load verify read ports images srec --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --port)
      COMPREPLY=($(compgen -W "$(echo COM{1..20} sim:{1..10})" -- "$cur") $(compgen -f -- "$cur"))
      __ltrim_colon_completions "$cur"
      return ;;
    --variant)
      COMPREPLY=($(compgen -W "$(echo {1..10})" -- "$cur"))
      return ;;
    --rom | --trace | --sim-flash | -o | --output)
      _filedir
      return ;;
    --port-map | --from | --to)
      return ;;
  esac
  case $sub in
    load) COMPREPLY=($(compgen -W "$board --rom --allow-missing-end --restart --no-verify" -- "$cur")) ;;
    verify) COMPREPLY=($(compgen -W "$board --rom --allow-missing-end" -- "$cur")) ;;
    read) COMPREPLY=($(compgen -W "$board --from --to -o --output --force" -- "$cur")) ;;
    ports) COMPREPLY=($(compgen -W "--port-map --help" -- "$cur")) ;;
    images) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
    srec)
      if ((cword == 2)); then
        COMPREPLY=($(compgen -W "info --help" -- "$cur"))
      elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      else
        _filedir
      fi ;;
  esac
} && complete -F _zozuze_cli zozuze-cli
