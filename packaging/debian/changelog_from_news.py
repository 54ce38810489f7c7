#!/usr/bin/python3
"""Writes the Debian changelog from NEWS.md: one entry per release there, the
newest first, each dated by the release's time.

    changelog_from_news.py NEWS.md VERSION MAINTAINER SOURCE_DIR OUTPUT

The entry of VERSION (the version being built) is dated by SOURCE_DATE_EPOCH,
else by the time a source release recorded (cmake/source-date-epoch), else by
the last commit of SOURCE_DIR; earlier ones by the commit that last changed
their heading's line. OUTPUT is left alone when it would not change, so the
package is not made again for nothing."""
import os
import re
import subprocess
import sys
import textwrap
import time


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


def release_epoch(source):
    epoch = os.environ.get('SOURCE_DATE_EPOCH', '').strip()
    if epoch.isdigit():
        return int(epoch)
    try:
        with open(os.path.join(source, 'cmake', 'source-date-epoch')) as f:
            recorded = f.read().strip()
        if recorded.isdigit():
            return int(recorded)
    except OSError:
        pass
    r = subprocess.run(['git', '-C', source, 'log', '-1', '--format=%ct'],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode == 0 and r.stdout.strip().isdigit():
        return int(r.stdout)
    sys.exit('changelog_from_news: no release time: set SOURCE_DATE_EPOCH')


def heading_epoch(source, version, fallback):
    r = subprocess.run(['git', '-C', source, 'log', '-1', '--format=%ct', '-S',
                        '## ' + version, '--', 'NEWS.md'],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else fallback


def changelog(news, version, maintainer, source):
    found = entries(news)
    if not any(v == version for v, _ in found):
        sys.exit('changelog_from_news: NEWS.md has no entry "## %s"' % version)
    newest = release_epoch(source)
    text = []
    for v, items in found:
        if not items:
            sys.exit('changelog_from_news: the entry of %s in NEWS.md is empty' % v)
        when = newest if v == version else heading_epoch(source, v, newest)
        text.append('quorlen1 (%s) unstable; urgency=medium\n\n' % v)
        for item in items:
            text.append(textwrap.fill(item, width=78, initial_indent='  * ',
                                      subsequent_indent='    ', break_on_hyphens=False) + '\n')
        date = time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime(when))
        text.append('\n -- %s  %s\n\n' % (maintainer, date))
    return ''.join(text).rstrip('\n') + '\n'


def main(news_path, version, maintainer, source, output):
    with open(news_path, encoding='utf-8') as f:
        text = changelog(f.read(), version, maintainer, source)
    try:
        with open(output, encoding='utf-8') as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(output, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 6:
        sys.exit(__doc__.split('\n\n')[1])
    sys.exit(main(*sys.argv[1:]))
