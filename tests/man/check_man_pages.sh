#!/usr/bin/env bash
# Keeps the manual pages in step with the programs:
#   check_man_pages.sh MAN_DIR NAME=PROGRAM...
# For each NAME, MAN_DIR/NAME.1 must render without groff warnings, and
# compared with `PROGRAM --help` (run without a display):
#   - every option that --help prints (--long-name, -x) is documented by a
#     tag of the page's OPTIONS section;
#   - every option that the OPTIONS section or the SYNOPSIS mentions is one
#     that --help prints;
#   - when --help has a "Commands" block, its command words and the tags of
#     the page's COMMANDS section are the same set.
# Every mismatch is reported; the exit status is 1 when there was any.
set -uo pipefail

if (($# < 2)); then
  echo "usage: $0 MAN_DIR NAME=PROGRAM..." >&2
  exit 2
fi
man_dir="$1"
shift

if ! command -v groff >/dev/null 2>&1; then
  echo "FAIL: groff is not installed, so the manual pages cannot be checked" \
    "(Debian package groff-base)" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The option tokens of a text, one a line, sorted: "--name-with-dashes" or
# "-x", not inside a word (so "e-mail" and "0x-hex" are none).
option_tokens() {
  grep -oE '(^|[^[:alnum:]_-])--?[[:alpha:]][[:alnum:]-]*' | sed -E 's/^[^-]*//' | sort -u
}

# The lines of one .SH section of a troff source, without comment lines.
section() {
  awk -v want="$2" '
    /^\.\\"/ { next }
    /^\.SH/ { name = $0; sub(/^\.SH[ \t]*/, "", name); gsub(/"/, "", name); on = (name == want); next }
    on' "$1"
}

# The tag lines of .TP/.TQ paragraphs, without their leading macro.
tags() {
  awk '/^\.(TP|TQ)([ \t]|$)/ { tag = 1; next } tag { print; tag = 0 }' |
    sed -E -e 's/^\.[A-Za-z]+[[:space:]]*//' -e 's/"//g'
}

# troff text as read: font changes dropped, escaped characters plain.
plain() {
  sed -E -e 's/\\f(\[[^]]*\]|\(..|.)//g' -e 's/\\-/-/g' -e "s/\\\\\\(aq/'/g" \
    -e 's/\\\((lq|rq|dq)/"/g' -e 's/\\\(..//g' -e 's/\\[&%c]//g' -e 's/\\e/\\/g' -e 's/\\[ ~]/ /g'
}

# The words of `want` missing from `have` (both sorted, one a line).
missing() { comm -23 <(printf '%s\n' "$1" | sed '/^$/d') <(printf '%s\n' "$2" | sed '/^$/d'); }

checked_pages=()
for pair in "$@"; do
  name="${pair%%=*}"
  program="${pair#*=}"
  page="$man_dir/$name.1"
  checked_pages+=("$name.1")
  if [ ! -f "$page" ]; then
    fail "$name: no manual page $page"
    continue
  fi

  # The page renders cleanly, for print and for the terminal.
  for device in ps utf8; do
    warnings="$(groff -man -ww -z -t -T"$device" "$page" 2>&1)" || fail "$name.1: groff -T$device failed"
    [ -z "$warnings" ] && continue
    fail "$name.1: groff -T$device warns:"
    printf '    %s\n' "$warnings" >&2
  done

  name_line="$(section "$page" NAME | plain | head -n 1)"
  [[ "$name_line" == "$name - "* ]] || fail "$name.1: the NAME section does not begin with \"$name - \": $name_line"

  # The help, as a user without a display sees it.
  if ! help="$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" --help </dev/null 2>&1)"; then
    fail "$name: '$program --help' failed: $help"
    continue
  fi
  if [ -z "$help" ]; then
    fail "$name: '$program --help' printed nothing"
    continue
  fi

  help_options="$(printf '%s\n' "$help" | option_tokens)"
  documented="$(section "$page" OPTIONS | tags | plain | option_tokens)"
  mentioned="$(section "$page" OPTIONS | plain | option_tokens)"
  synopsis="$(section "$page" SYNOPSIS | plain | option_tokens)"
  if [ -z "$documented" ]; then
    fail "$name.1: the OPTIONS section documents no option (or is missing)"
  fi
  for option in $(missing "$help_options" "$documented"); do
    fail "$name: $option is in --help but not documented in the OPTIONS section of $name.1"
  done
  for option in $(missing "$mentioned" "$help_options"); do
    fail "$name: $option is in the OPTIONS section of $name.1 but not in --help"
  done
  for option in $(missing "$synopsis" "$help_options"); do
    fail "$name: $option is in the SYNOPSIS of $name.1 but not in --help"
  done

  # The standard-input commands: the first word of each line of --help's
  # "Commands" block (indented by two blanks; deeper lines continue one).
  help_commands="$(printf '%s\n' "$help" |
    awk '/^Commands/ { on = 1; next } on && /^[ \t]*$/ { exit } on && /^  [^ ]/ { print $1 }' | sort -u)"
  page_commands="$(section "$page" COMMANDS | tags | plain | awk '{ print $1 }' | sort -u)"
  if [ -z "$help_commands" ] && [ -n "$page_commands" ]; then
    fail "$name.1 has a COMMANDS section, but --help lists no commands"
  fi
  if [ -n "$help_commands" ] && [ -z "$page_commands" ]; then
    fail "$name.1 has no COMMANDS section (or it documents none), but --help lists commands"
  fi
  for command in $(missing "$help_commands" "$page_commands"); do
    fail "$name: the command \"$command\" is in --help but not in the COMMANDS section of $name.1"
  done
  for command in $(missing "$page_commands" "$help_commands"); do
    fail "$name: the command \"$command\" is in the COMMANDS section of $name.1 but not in --help"
  done

  echo "$name: $(printf '%s\n' "$help_options" | wc -l) options" \
    "and $(printf '%s\n' "$help_commands" | sed '/^$/d' | wc -l) commands checked"
done

# A page whose program this build does not have (the window without Qt).
for page in "$man_dir"/*.1; do
  base="$(basename "$page")"
  [[ " ${checked_pages[*]} " == *" $base "* ]] || echo "note: $base not checked: its program is not built"
done

if ((failures)); then
  echo "$failures problem(s) with the manual pages (see FAIL lines above)" >&2
  exit 1
fi
echo "the manual pages match --help"
