#!/usr/bin/python3
"""Writes debian/changelog from NEWS.md: one entry per release there, the
newest first, signed by the maintainer packaging/metadata names.

    packaging/changelog_from_news.py [--check] [SOURCE_DIR]

A release already in debian/changelog keeps its Debian revision and its date
(the date is the packages' SOURCE_DATE_EPOCH, so it must not move); a new one
gets revision -1 and the current time. --check writes nothing and fails,
showing the difference, when debian/changelog is not what NEWS.md gives."""
import difflib
import os
import re
import sys
import textwrap
import time


def read_metadata(path):
    values = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                key, _, value = line.partition('=')
                values[key.strip()] = value.strip()
    return values


def maintainer(meta):
    name, mail = meta.get('MAINTAINER_NAME', ''), meta.get('MAINTAINER_EMAIL', '')
    if not (name and mail):
        sys.exit('changelog_from_news: packaging/metadata needs MAINTAINER_NAME and '
                 'MAINTAINER_EMAIL')
    return '%s <%s>' % (name, mail)


def entries(news):
    """[(version, [item, ...])] in the file's order; an item is a bullet or a
    paragraph, its Markdown marks taken off."""
    out = []
    for m in re.finditer(r'^## (\S+)[^\n]*\n(.*?)(?=^## |\Z)', news, re.M | re.S):
        items, current = [], None
        for line in m.group(2).splitlines():
            text = line.strip()
            if not text:
                current = None
                continue
            if text.startswith('- '):
                current = [text[2:]]
                items.append(current)
            elif current is not None:
                current.append(text)
            else:
                current = [text]
                items.append(current)
        out.append((m.group(1), [' '.join(i).replace('`', '') for i in items]))
    return out


def existing(changelog):
    """{upstream version: (Debian version, date)} of the entries there."""
    out = {}
    heads = re.finditer(r'^quorlen1 \((\S+?)(?:-(\w[\w.+~]*))?\) [^\n]*$', changelog, re.M)
    trailers = re.finditer(r'^ -- .+?  (.+)$', changelog, re.M)
    for head, trailer in zip(heads, trailers):
        upstream, revision = head.group(1), head.group(2) or '1'
        out.setdefault(upstream, ('%s-%s' % (upstream, revision), trailer.group(1)))
    return out


def changelog(news, signer, known):
    text = []
    for version, items in entries(news):
        if not items:
            sys.exit('changelog_from_news: the entry of %s in NEWS.md is empty' % version)
        debian_version, date = known.get(version, (version + '-1', None))
        if date is None:
            date = time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime())
        text.append('quorlen1 (%s) unstable; urgency=medium\n\n' % debian_version)
        for item in items:
            text.append(textwrap.fill(item, width=78, initial_indent='  * ',
                                      subsequent_indent='    ', break_on_hyphens=False) + '\n')
        text.append('\n -- %s  %s\n\n' % (signer, date))
    return ''.join(text).rstrip('\n') + '\n'


def main(args):
    check = '--check' in args
    rest = [a for a in args if a != '--check']
    source = rest[0] if rest else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(source, 'debian', 'changelog')
    try:
        with open(path, encoding='utf-8') as f:
            current = f.read()
    except FileNotFoundError:
        current = ''
    with open(os.path.join(source, 'NEWS.md'), encoding='utf-8') as f:
        news = f.read()
    signer = maintainer(read_metadata(os.path.join(source, 'packaging', 'metadata')))
    text = changelog(news, signer, existing(current))
    if text == current:
        return 0
    if check:
        sys.stdout.writelines(difflib.unified_diff(
            current.splitlines(True), text.splitlines(True), 'debian/changelog',
            'from NEWS.md'))
        print('debian/changelog is not what NEWS.md gives: run packaging/changelog_from_news.py')
        return 1
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
