# bash completion for kavelo-cli

_kavelo_cli_products() {
  # Installed and catalog product ids, from the program itself (no network wait when offline:
  # the stored catalog answers).
  kavelo-cli --json list 2>/dev/null | grep -o '"id":"[^"]*"' | cut -d'"' -f4
}

_kavelo_cli() {
  local cur prev words cword
  _init_completion || return
  local commands="list info install update repair uninstall launch quit versions rollback hold unhold kept free-kept verify cache diagnostics settings sign-in sign-out help"
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --json --help --version" -- "$cur"))
    return
  fi
  case $command in
    install)
      [[ $prev == --version ]] && return
      COMPREPLY=($(compgen -W "--version --json --help $(_kavelo_cli_products)" -- "$cur")) ;;
    update)
      COMPREPLY=($(compgen -W "--all --json --help $(_kavelo_cli_products)" -- "$cur")) ;;
    uninstall)
      COMPREPLY=($(compgen -W "--delete-data --json --help $(_kavelo_cli_products)" -- "$cur")) ;;
    info | repair | launch | quit | versions | rollback | hold | unhold | verify)
      COMPREPLY=($(compgen -W "--json --help $(_kavelo_cli_products)" -- "$cur")) ;;
    cache)
      COMPREPLY=($(compgen -W "clear --json --help" -- "$cur")) ;;
    settings)
      COMPREPLY=($(compgen -W "set theme language install_dir auto_update notifications channel launch_at_login run_in_background check_interval_hours keep_previous --json --help" -- "$cur")) ;;
    sign-in)
      COMPREPLY=($(compgen -W "--password-stdin --google --json --help" -- "$cur")) ;;
    help)
      COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    *)
      COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
  esac
}
complete -F _kavelo_cli kavelo-cli
