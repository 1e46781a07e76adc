# bash completion for pixmint                                  -*- shell-script -*-

_pixmint() {
  local cur prev words cword split
  _init_completion -s || return

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'compress invoke stats --help --version' -- "$cur"))
    return
  fi

  case ${words[1]} in
    compress)
      case $prev in
        --format)
          COMPREPLY=($(compgen -W 'jpg jpeg png webp avif' -- "$cur"))
          return
          ;;
        -o | --out)
          _filedir -d
          return
          ;;
        -l | --level | -j | --jobs | --memory | --long-edge)
          return
          ;;
      esac
      $split && return
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--level= --format= --long-edge= --keep-metadata --keep-location
          --preserve --out= --recursive --jobs= --memory= --dry-run --force --json --quiet --verbose
          --help' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
      fi
      _filedir
      ;;
    invoke)
      local i operands=0
      for ((i = 2; i < cword; i++)); do
        [[ ${words[i]} != -* ]] && ((operands++))
      done
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--verbose --help' -- "$cur"))
      elif ((operands == 0)); then
        COMPREPLY=($(compgen -W 'compress_image read_file prepare_drag_file set_window_background_color
          get_total_compressions get_total_memory_saved get_average_compression_percent
          get_file_type_stats' -- "$cur"))
      elif ((operands == 1)); then
        COMPREPLY=($(compgen -W '-' -- "$cur"))
      fi
      ;;
    stats)
      COMPREPLY=($(compgen -W '--json --verbose --help' -- "$cur"))
      ;;
  esac
} &&
  complete -F _pixmint pixmint

# ex: filetype=sh
