# bash completion for pcmsuite: its commands, each command's options, the formats of --type, directories for
# --out-dir and file names for inputs and outputs.

# The program asks itself for its words: `pcmsuite --complete-words` lists the commands, and with a
# command its options, those that take a value ending in '='.
_pcmsuite_words() {
  command "${COMP_WORDS[0]}" --complete-words "$@" 2>/dev/null
}

# The options that take a value in the next word (or after "="), of the command $2.
_pcmsuite_takes_value() {
  [[ $1 == -* ]] || return 1
  _pcmsuite_words "$2" | grep -qxF -- "$1="
}

# The command word of the line being completed (smooth, gain, ...), or "" before it is typed: in a
# chain (smooth -w 4 : gain ...), the effect after the last lone ':'.
_pcmsuite_command() {
  local i word command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == ":" ]]; then command=""; continue; fi
    [[ -n $command ]] && continue
    if [[ $word == -* || $word == "=" ]]; then continue; fi
    if [[ ${COMP_WORDS[i - 1]} == "=" ]] || _pcmsuite_takes_value "${COMP_WORDS[i - 1]}" "${COMP_WORDS[1]}"; then continue; fi
    command=$word
  done
  printf '%s' "$command"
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
  local command options
  command=$(_pcmsuite_command)
  # Numbers and times: nothing to offer.
  [[ -n $command ]] && _pcmsuite_takes_value "$prev" "$command" && return
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _pcmsuite_reply_words "--help --version" "$cur"
    else
      _pcmsuite_reply_words "$(_pcmsuite_words)" "$cur"
    fi
    return
  fi
  options=$(_pcmsuite_words "$command" | sed 's/=$//') || return

  if [[ $cur == -* ]]; then
    _pcmsuite_reply_words "$options" "$cur"
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

complete -F _pcmsuite pcmsuite
