#!/usr/bin/python3
"""Puts right what help2man makes of two habits of our --help texts:

    man_fixup.py PAGE.1

- The demo screens listed under --demo come out as options of their own
  (tagged paragraphs at the options' level): they are nested under --demo
  (.RS/.RE), where they belong.
- The one-line exit status summary that ends --help would stand beside the
  page's own EXIT STATUS section: it is left out of the description.
- A heading with quotes of its own ('Checking ... (README: "Checking a
  board's screen"):') is one quoted argument to .SS, so its inner quotes
  would end it: they become \\(dq, the quote character.
- Characters beyond ASCII (the wildcard cell, the rules' section sign) become
  groff's \\[uXXXX] escapes, which read the same whatever encoding groff
  takes its input in.
The page is rewritten in place; a page without either is left as it was."""
import re
import sys

SCREEN_TAG = re.compile(r'^[a-z]+[0-9]+( \(default\))?$')
QUOTED_HEADING = re.compile(r'^(\.S[HS] ")(.*)"$')


def quote_heading(line):
    m = QUOTED_HEADING.match(line)
    return m.group(1) + m.group(2).replace('"', r'\(dq') + '"' if m else line


def fix(text):
    lines = [quote_heading(line) for line in text.split('\n')]
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        # The tag line of --demo's paragraph, its text, then the screens.
        if not (line == '.TP' and i < len(lines) and '\\-\\-demo' in lines[i]):
            continue
        out.append(lines[i])  # the tag
        i += 1
        while i < len(lines) and not lines[i].startswith('.'):
            out.append(lines[i])  # the description
            i += 1
        screens = []
        while (i + 2 < len(lines) and lines[i] == '.TP' and SCREEN_TAG.match(lines[i + 1])
               and not lines[i + 2].startswith('.')):
            screens += lines[i:i + 3]
            i += 3
        if screens:
            out += ['.RS'] + screens + ['.RE']
    text = '\n'.join(out)
    if '.SH "EXIT STATUS"' in text:
        # The summary paragraph (".PP" then "Exit status: ...") up to the next request.
        text = re.sub(r'\n\.PP\nExit status:[^\n]*(?:\n[^.\n][^\n]*)*', '', text)
    return ''.join(c if ord(c) < 128 else '\\[u%04X]' % ord(c) for c in text)


def main(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    fixed = fix(text)
    if fixed != text:
        with open(path, 'w', encoding='utf-8') as f:
            f.write(fixed)
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: man_fixup.py PAGE.1')
    sys.exit(main(sys.argv[1]))
