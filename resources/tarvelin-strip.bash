# bash completion for tarvelin-strip: its options; the syntax names after --syntax=;
# folders after -t and --target-directory=; files for --files0-from= and for every INPUT,
# OUTPUT, FILE or SRC; nothing for the pattern of --include=.

_tarvelin_strip() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  # bash splits --opt=value at the '=' when it is a word break.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD-1]} cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  fi
  local syntaxes='nasm gas-x86 gas-arm gas-aarch64 gas-riscv'
  case $prev in
    --syntax)
      mapfile -t COMPREPLY < <(compgen -W "$syntaxes" -- "$cur")
      return ;;
    -t | --target-directory)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    --files0-from)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    -j | --include)
      return ;;
  esac
  case $cur in
    --include=*)
      return ;;
    --syntax=*)
      mapfile -t COMPREPLY < <(compgen -W "$syntaxes" -- "${cur#*=}")
      return ;;
    --target-directory=* | --files0-from=*)
      local option=${cur%%=*} value=${cur#*=} kind=-f
      [[ $option == --target-directory ]] && kind=-d
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen "$kind" -- "$value")
      return ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W '--force --quotes --keep-lines --syntax= --cpp
        --no-cpp --trim -t --target-directory= --files0-from= -r --recursive --include= -j
        --help --version' -- "$cur")
      [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
      return ;;
  esac
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _tarvelin_strip tarvelin-strip
