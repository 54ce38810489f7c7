#!/usr/bin/python3
"""packaging/metadata is the one place that says who answers for the packages:
debian/control, debian/copyright, debian/changelog and the viewer's AppStream
metainfo say the same, and debian/changelog is what NEWS.md gives, at the
version CMakeLists.txt builds; and what the device font's own notice (its
name table) says of its parts, every notice of ours about it says too."""
import glob
import os
import re
import subprocess
import sys
import unittest

import packaging_env as pe


metadata = pe.metadata


def stanzas(path):
    """debian/control's paragraphs as {field: value}, comments left out."""
    with open(os.path.join(pe.SOURCE, path), encoding='utf-8') as f:
        text = ''.join(l for l in f if not l.startswith('#'))
    out = []
    for block in re.split(r'\n\s*\n', text.strip()):
        fields = {}
        for m in re.finditer(r'^([\w-]+):(.*(?:\n[ \t].*)*)', block, re.M):
            fields[m.group(1)] = m.group(2).strip()
        out.append(fields)
    return out


class OnePlace(unittest.TestCase):

    def setUp(self):
        self.meta = metadata()
        self.maintainer = '%s <%s>' % (self.meta['MAINTAINER_NAME'], self.meta['MAINTAINER_EMAIL'])

    def test_debian_control_names_the_maintainer_home_page_and_synopses(self):
        source, *binaries = stanzas('debian/control')
        self.assertEqual(source['Maintainer'], self.maintainer)
        self.assertEqual(source.get('Homepage', ''), self.meta['HOMEPAGE'])
        self.assertEqual(source.get('Bugs', ''), self.meta['BUGS'])
        synopses = {b['Package']: b['Description'].split('\n')[0] for b in binaries}
        self.assertEqual(synopses, {k[len('SYNOPSIS_'):]: v for k, v in self.meta.items()
                                    if k.startswith('SYNOPSIS_')})
        self.assertEqual(len(set(synopses.values())), len(synopses))
        for package, synopsis in synopses.items():
            # A noun phrase: not the verb of a sentence, no capital, no full stop.
            self.assertRegex(synopsis, r'^[a-z][^.]*[^.]$', package)
            self.assertNotRegex(synopsis.split()[0], r'(s|es)$', package)

    def test_copyright_names_the_upstream_contact(self):
        with open(os.path.join(pe.SOURCE, 'debian', 'copyright'), encoding='utf-8') as f:
            header = f.read().split('\n\n', 1)[0]
        self.assertIn('\nUpstream-Contact: %s\n' % self.maintainer, header + '\n')

    def test_changelog_is_the_news_at_the_built_version_signed_by_the_maintainer(self):
        r = subprocess.run([sys.executable, os.path.join(pe.SOURCE, 'packaging',
                                                         'changelog_from_news.py'), '--check',
                            pe.SOURCE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        changelog = os.path.join(pe.SOURCE, 'debian', 'changelog')
        parsed = {}
        for field in ('Version', 'Maintainer'):
            parsed[field] = pe.run(['dpkg-parsechangelog', '-l', changelog, '-S', field]
                                   ).stdout.decode().strip()
        with open(os.path.join(pe.SOURCE, 'CMakeLists.txt'), encoding='utf-8') as f:
            project = re.search(r'project\(\w+ VERSION (\S+)', f.read()).group(1)
        self.assertEqual(parsed['Version'].rsplit('-', 1)[0], project)
        self.assertEqual(parsed['Maintainer'], self.maintainer)

    def test_news_names_every_program_the_release_ships(self):
        programs = set()
        for install in glob.glob(os.path.join(pe.SOURCE, 'debian', '*.install')):
            with open(install, encoding='utf-8') as f:
                programs |= set(re.findall(r'^usr/bin/(\S+)$', f.read(), re.M))
        with open(os.path.join(pe.SOURCE, 'packaging', 'CMakeLists.txt'), encoding='utf-8') as f:
            programs |= {t + '.exe' for t in
                         re.findall(r'install\(TARGETS (\S+) RUNTIME DESTINATION \.\)', f.read())}
        self.assertLessEqual({'quorlen1-grab', 'quorlen1-view', 'quorlen1.exe'}, programs)
        with open(os.path.join(pe.SOURCE, 'NEWS.md'), encoding='utf-8') as f:
            news = f.read()
        entry = news.split('\n## %s' % pe.VERSION, 1)[1].split('\n## ', 1)[0]
        self.assertEqual(sorted(p for p in programs if '`%s`' % p not in entry), [])

    def test_appstream_metainfo_links_only_what_exists(self):
        path = os.path.join(pe.BUILD, 'viewer', 'org.quorlen1.view.metainfo.xml')
        if not os.path.exists(path):
            self.skipTest('the viewer is not built here (no Qt 6)')
        with open(path, encoding='utf-8') as f:
            xml = f.read()
        urls = dict(re.findall(r'<url type="(\w+)">([^<]*)</url>', xml))
        want = {k: v for k, v in (('homepage', self.meta['HOMEPAGE']),
                                  ('bugtracker', self.meta['BUGS'])) if v}
        self.assertEqual(urls, want)
        self.assertIn('<developer_name>%s</developer_name>' % self.meta['MAINTAINER_NAME'], xml)


def plain(text):
    """Words alone: no case, comment marks, Debian's continuation dots, line
    breaks or the article DejaVu's notice leaves out ("in public domain")."""
    text = re.sub(r'(?m)^[ #]*\.?[ \t]*', ' ', text.lower())
    return re.sub(r'\s+', ' ', text).replace('in public domain', 'in the public domain')


class FontNotice(unittest.TestCase):
    # The notices that give the font's owners: the licence beside the sources
    # (in every package and zip) and the Debian copyright file.
    NOTICES = ['LICENSE', 'debian/copyright']

    def test_every_notice_repeats_what_the_font_says_of_its_parts(self):
        try:
            from fontTools.ttLib import TTFont
        except ImportError:
            self.skipTest('python3-fonttools missing (scripts/bootstrap native)')
        names = TTFont(pe.SOURCE_FONT)['name']
        claims = [plain(line).strip() for line in names.getDebugName(0).split('\n')
                  if 'public domain' in line]
        # The DejaVu changes and the font's own additions.
        self.assertEqual(len(claims), 2, names.getDebugName(0))
        for notice in self.NOTICES:
            with open(os.path.join(pe.SOURCE, notice), encoding='utf-8') as f:
                text = plain(f.read())
            with self.subTest(notice):
                self.assertEqual([c for c in claims if c not in text], [])
        # The project drew the additions: none of its notices gives their
        # copyright to the font's other owners' licence instead.
        with open(os.path.join(pe.SOURCE, 'debian', 'copyright'), encoding='utf-8') as f:
            font = [b for b in f.read().split('\n\n') if 'Tarnwick.ttf' in b]
        self.assertEqual(len(font), 1)
        copyright = re.search(r'(?ms)^Copyright:(.*?)^\S', font[0]).group(1)
        self.assertNotIn('Quorlen1', copyright)


if __name__ == '__main__':
    pe.main()
