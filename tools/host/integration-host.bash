# Bash completion for integration-host: commands, their options, device
# names (asked of the host itself, so through the service when one runs) and
# integration types.
_integration_host() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="list show add remove set setup save cancel startup shutdown run functions
    control error assembly toolbar audit security doctor install uninstall shell serve status help"
  local global="--json --root --yes --version --help"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --root) ((i++)) ;;
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done
  if [[ $prev == --root ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
    return
  fi
  local -A options=(
    [add]="--connection --deck" [setup]="--set" [audit]="--verify --all --device --from --since --to --kind --offset --limit"
    [serve]="--foreground --port" [security]="--reason"
    [install]="--description --progid --iid --assembly-change-progid --assembly-change-iid
      --pre-error-action --post-error-action --error-response-options"
  )
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${options[$command]} $global" -- "$cur"))
    return
  fi
  local host=${words[0]}
  local IFS=$'\n'
  case $command in
    show | remove | set | setup | startup | shutdown | run | functions | control | error | assembly)
      if ((i + 1 == cword)); then
        COMPREPLY=($(compgen -W "$("$host" list 2>/dev/null | sed -n 's/^    instanceName: //p')" -- "${cur//\\/}"))
        COMPREPLY=("${COMPREPLY[@]// /\\ }")
      elif [[ $command == assembly ]] && ((i + 2 == cword)); then
        IFS=' ' COMPREPLY=($(compgen -W "load-commands unload-commands is-empty is-full set-empty
          set-not-empty barcode enable-barcode has-barcode-reader load unload prepare" -- "$cur"))
      elif [[ $command == control ]] && ((i + 2 == cword)); then
        IFS=' ' COMPREPLY=($(compgen -W "get set valid" -- "$cur"))
      elif [[ $command == set ]] && ((i + 2 == cword)); then
        IFS=' ' COMPREPLY=($(compgen -W "connection deck" -- "$cur"))
      fi
      ;;
    add)
      COMPREPLY=($(compgen -W "$("$host" list 2>/dev/null | sed -n 's/^    type: //p')" -- "${cur//\\/}"))
      COMPREPLY=("${COMPREPLY[@]// /\\ }")
      ;;
    install)
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    help)
      IFS=' ' COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      ;;
    toolbar)
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
  esac
}
complete -F _integration_host integration-host
