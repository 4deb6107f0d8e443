# bash completion for pcmsuite: its commands, each command's options, the formats of --type, directories for
# --out-dir and file names for inputs and outputs.

# The options that take a value in the next word (or after "=").
_pcmsuite_takes_value() {
  case $1 in
    --width | -w | --start | --end | --amplitude | -a | --block | --max-gain | --factor | -f | --levels | -l | \
      --out-dir | -d | --type | --channels | --rate | --jobs | -j)
      return 0 ;;
  esac
  return 1
}

# The command word of the line being completed (smooth, gain, ...), or "" before it is typed.
_pcmsuite_command() {
  local i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* || $word == "=" ]]; then continue; fi
    if _pcmsuite_takes_value "${COMP_WORDS[i - 1]}" || [[ ${COMP_WORDS[i - 1]} == "=" ]]; then continue; fi
    printf '%s' "$word"
    return
  done
}

# Fills COMPREPLY with the words of the list $1 that start with $2.
_pcmsuite_reply_words() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_pcmsuite() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--type=wav" arrives as the words "--type", "=" and "wav".
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" && COMP_CWORD -gt 1 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  case $prev in
    --type)
      _pcmsuite_reply_words "wav flac aiff aif ogg oga au caf w64 rf64 aifc snd opus voc raw pcm" "$cur"
      return ;;
    --max-gain)
      _pcmsuite_reply_words "none" "$cur"
      return ;;
    --out-dir | -d)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
  esac
  # Numbers and times: nothing to offer.
  _pcmsuite_takes_value "$prev" && return

  local common="--help --verbose --type --channels --rate" options
  local command
  command=$(_pcmsuite_command)
  case $command in
    "")
      if [[ $cur == -* ]]; then
        _pcmsuite_reply_words "--help --version" "$cur"
      else
        _pcmsuite_reply_words "smooth detail gain bands stretch info" "$cur"
      fi
      return ;;
    smooth | detail) options="--width --start --end --out-dir --jobs $common" ;;
    gain) options="--amplitude --block --max-gain --start --end --out-dir --jobs $common" ;;
    bands) options="--levels --no-cuts --keep-outputs --out-dir --jobs $common" ;;
    stretch) options="--factor --out-dir --jobs $common" ;;
    info) options=$common ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    _pcmsuite_reply_words "$options" "$cur"
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -F _pcmsuite pcmsuite
