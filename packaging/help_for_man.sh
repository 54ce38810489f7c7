#!/bin/sh
# help2man runs this in place of a program (PROGRAM ARGS...): the program's own
# --help and --version, with two habits of our help texts spelled out the way
# help2man reads them: further usage lines ("       quorlen1-grab --list") become
# "  or:  quorlen1-grab --list", and an option whose description follows after a
# single space (a long argument name filled the column) gets the two spaces that
# part an option from its description. The list of demo screens under --demo
# ("                        vga32           VGA, ...") becomes one tagged paragraph
# a screen, which help2man would otherwise run into one sentence. A form of PORT
# as long as its column ("  rfc2217://HOST:PORT Telnet ...") has its description
# moved to the next line, in the column of the lines that follow it, so the
# form is the item's term and its example stays in its paragraph.
set -eu
program=$1
shift
out=$("$program" "$@")
printf '%s\n' "$out" | sed -E \
  -e 's/^       (quorlen1-[a-z]+ )/  or:  \1/' \
  -e 's/^(  (-[[:alnum:]], )?--[[:alnum:]-]+(\[=[A-Z]+\]| [A-Z]+)?) ([a-z])/\1  \4/' \
  -e 's/^(  [a-z0-9]+:[^ ]+) ([[:alpha:]])/\1\n                      \2/' \
  -e 's/^ {20,}([a-z]+[0-9]+( \(default\))?) +([A-Z])/\n        \1  \3/'
