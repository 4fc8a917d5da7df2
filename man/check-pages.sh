#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the built manual pages and the bash completion. Usage: check-pages.sh ZOK PAGES_DIR
# COMPLETION. Each page renders through man -l without a warning, there is one page per
# command 'zok --help' lists, and each command's page names every option of its --help; the
# completion file parses, and completes commands, options and option values.
set -uo pipefail
zok=$1 pages=$2 completion=$3
export LC_ALL=C.UTF-8 MANWIDTH=80
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! command -v man >/dev/null; then
  echo "man is not installed: the pages are not checked"
else
  commands=$("$zok" --help | sed -nE 's/^  ([a-z]+) +.*/\1/p')
  [ -n "$commands" ] || fail "zok --help lists no commands"
  for page in zok $commands; do
    file=$pages/zok-$page.1
    [ "$page" = zok ] && file=$pages/zok.1
    if [ ! -s "$file" ]; then
      fail "no page $file"
      continue
    fi
    warnings=$(man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$file: $warnings"
    text=$(man -l "$file" 2>/dev/null | col -b)
    grep -q '^NAME' <<<"$text" || fail "$file has no NAME section"
    # The text without its line breaks, spaces and hyphenation, for the names to be found.
    text=$(tr -d ' \n\t' <<<"$text" | sed 's/\xe2\x80\x90//g')
    if [ "$page" != zok ]; then
      for option in $("$zok" "$page" --help | sed -nE 's/^ {2,6}(-., )? *(--[a-z0-9-]+).*/\2/p'); do
        grep -q -- "$option" <<<"$text" || fail "$file does not name $option"
      done
    else
      for command in $commands; do
        grep -q "zok-$command(1)" <<<"$text" || fail "$file does not refer to zok-$command(1)"
      done
    fi
  done
fi

bash -n "$completion" || fail "$completion does not parse"
# shellcheck source=/dev/null
source "$completion"
complete_line() {  # the words after zok, the last one being completed
  COMP_WORDS=("$zok" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zok
  echo "${COMPREPLY[*]}"
}
check() {  # expected reply, then the words
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || fail "completing 'zok $*': got '$got', want '$want'"
}
check "encode" en
check "decode demo" de
check "bench" help b
check "--fit" encode --fi
check "--frames --framemd5" decode --fr
check "crop pad scale" encode --fit ""
check "scale" encode --fit = s
check "png tiff dpx y4m yuy2 yuv10" decode -f ""
check "zok mkv" remux --output-format ""
check "first second" decode --field ""
check "p t b m" remux -i ""
check "input yuy2 rgb" bench --layout ""
check "1920x1080" encode --size 19
check "8 10" decode --depth ""
check "601 709" compare --matrix ""

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "pages and completion checked"
