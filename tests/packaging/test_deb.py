#!/usr/bin/python3
"""The Debian package made by CPack from this build: its files, its dependencies
from the shared libraries, lintian without errors, and its program running from
the unpacked tree."""
import glob
import gzip
import os
import re
import shutil
import unittest

import packaging_env as pe

FILES = [
    './usr/bin/quorlen1-board', './usr/bin/quorlen1-grab',
    './usr/share/bash-completion/completions/quorlen1-board',
    './usr/share/bash-completion/completions/quorlen1-grab',
    './usr/share/doc/quorlen1/LICENSE', './usr/share/doc/quorlen1/LICENSE-DejaVu.txt',
    './usr/share/doc/quorlen1/README', './usr/share/doc/quorlen1/changelog.gz',
    './usr/share/doc/quorlen1/copyright',
    './usr/share/doc/quorlen1/schema/quorlen1-screen-rows.json',
    './usr/share/doc/quorlen1/schema/quorlen1-screen.json',
    './usr/share/man/man1/quorlen1-board.1.gz', './usr/share/man/man1/quorlen1-grab.1.gz',
    './usr/share/quorlen1/Tarnwick.ttf',
]


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which('lintian'):
            raise unittest.SkipTest('lintian missing (scripts/bootstrap package)')
        cls.tmp = pe.TemporaryDirectory(prefix='q1deb-')
        r = pe.run(['cpack', '-G', 'DEB', '-B', cls.tmp.name], cwd=pe.BUILD, timeout=240)
        assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
        arch = pe.run(['dpkg', '--print-architecture']).stdout.decode().strip()
        cls.deb = os.path.join(cls.tmp.name, 'quorlen1_%s_%s.deb' % (pe.VERSION, arch))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_named_by_version_and_holds_the_files(self):
        self.assertTrue(os.path.isfile(self.deb), os.listdir(self.tmp.name))
        listing = pe.run(['dpkg-deb', '-c', self.deb]).stdout.decode()
        files = sorted(l.split()[-1] for l in listing.splitlines() if not l.startswith('d'))
        self.assertEqual(files, FILES)
        for line in listing.splitlines():
            self.assertIn(' root/root ', line)

    def test_control_fields(self):
        fields = pe.run(['dpkg-deb', '-f', self.deb]).stdout.decode()
        self.assertIn('Package: quorlen1\n', fields)
        self.assertIn('Version: %s\n' % pe.VERSION, fields)
        # Computed from the programs' libraries, not written by hand.
        depends = re.search(r'^Depends: (.*)$', fields, re.M).group(1)
        for library in ('libc6', 'libfreetype6', 'libpng16-16', 'libfontconfig1', 'libstdc++6'):
            self.assertIn(library + ' (>= ', depends)

    def test_programs_stripped_as_debian_strips_them(self):
        root = os.path.join(self.tmp.name, 'stripped')
        self.assertEqual(pe.run(['dpkg-deb', '-x', self.deb, root]).returncode, 0)
        for program in ('quorlen1-grab', 'quorlen1-board'):
            with self.subTest(program):
                sections = pe.run(['readelf', '-SW', os.path.join(root, 'usr', 'bin', program)])
                names = re.findall(r'^\s*\[\s*\d+\]\s+(\S+)', sections.stdout.decode(), re.M)
                self.assertIn('.text', names)
                for gone in ('.comment', '.note', '.symtab', '.debug_info'):
                    self.assertNotIn(gone, names)

    def test_changelog_is_the_news_entry_of_this_version_dated_by_the_release(self):
        root = os.path.join(self.tmp.name, 'with-changelog')
        self.assertEqual(pe.run(['dpkg-deb', '-x', self.deb, root]).returncode, 0)
        plain = os.path.join(self.tmp.name, 'changelog')
        with gzip.open(os.path.join(root, 'usr/share/doc/quorlen1/changelog.gz')) as f, \
                open(plain, 'wb') as out:
            out.write(f.read())
        field = {}
        for name in ('Version', 'Timestamp', 'Changes'):
            r = pe.run(['dpkg-parsechangelog', '-l', plain, '-S', name])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            field[name] = r.stdout.decode()
        self.assertEqual(field['Version'].strip(), pe.VERSION)
        timestamp, changes = field['Timestamp'].strip(), field['Changes'].splitlines()
        with open(os.path.join(pe.SOURCE, 'NEWS.md'), encoding='utf-8') as f:
            news = f.read()
        entry = news.split('\n## %s' % pe.VERSION, 1)[1].split('\n## ', 1)[0]
        items = [l[2:] for l in entry.splitlines() if l.startswith('- ')]
        starts = [l.strip()[2:] for l in changes if l.strip().startswith('* ')]
        self.assertGreater(len(items), 2)
        for item in items:
            start = ' '.join(item.replace('`', '').split()[:4])
            self.assertTrue(any(s.startswith(start) for s in starts), (start, starts))
        epoch = os.environ.get('SOURCE_DATE_EPOCH')
        if epoch:  # make test: the release's time, as make package gives it
            self.assertEqual(timestamp, epoch)

    def test_lintian_reports_no_errors(self):
        r = pe.run(['lintian', '--fail-on', 'error', self.deb], timeout=240)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertEqual([l for l in out.splitlines() if l.startswith('E:')], [])

    def test_unpacked_grab_runs_its_demo(self):
        root = os.path.join(self.tmp.name, 'unpacked')
        self.assertEqual(pe.run(['dpkg-deb', '-x', self.deb, root]).returncode, 0)
        grab = os.path.join(root, 'usr', 'bin', 'quorlen1-grab')
        r = pe.run([grab, '--demo', '--text'], env={}, cwd=self.tmp.name)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        built = pe.run([pe.GRAB, '--demo', '--text'])
        self.assertEqual(r.stdout, built.stdout)
        self.assertGreater(len(r.stdout.decode().splitlines()), 10)
        # The picture too, with the font from the package's own share folder.
        r = pe.run([grab, '--demo', '-o', 'x.png'], env={}, cwd=self.tmp.name)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(os.path.join(self.tmp.name, 'x.png'), 'rb') as f:
            self.assertEqual(f.read(), pe.reference_png(self.tmp.name))
        for page in glob.glob(os.path.join(root, 'usr/share/man/man1/*.1.gz')):
            r = pe.run(['man', '--warnings', '-l', page],
                       env=dict(os.environ, MANWIDTH='80', MAN_KEEP_STDERR='1'))
            self.assertEqual((r.returncode, r.stderr.decode()), (0, ''), page)


VIEW_FILES = [
    './usr/bin/quorlen1-view', './usr/share/applications/org.quorlen1.view.desktop',
    './usr/share/doc/quorlen1-view/changelog.gz', './usr/share/doc/quorlen1-view/copyright',
] + ['./usr/share/icons/hicolor/%dx%d/apps/org.quorlen1.view.png' % (n, n)
     for n in (128, 16, 22, 24, 256, 32, 48, 64)] + [
    './usr/share/man/man1/quorlen1-view.1.gz',
    './usr/share/metainfo/org.quorlen1.view.metainfo.xml',
]


class ViewerPackage(unittest.TestCase):
    """quorlen1-view, a package of its own so that quorlen1 never pulls in Qt."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(pe.BUILD, 'viewer', 'quorlen1-view')):
            raise unittest.SkipTest('the viewer is not built here (no Qt 6)')
        if not shutil.which('lintian'):
            raise unittest.SkipTest('lintian missing (scripts/bootstrap package)')
        cls.tmp = pe.TemporaryDirectory(prefix='q1debview-')
        r = pe.run(['cpack', '-G', 'DEB', '-B', cls.tmp.name], cwd=pe.BUILD, timeout=240)
        assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
        arch = pe.run(['dpkg', '--print-architecture']).stdout.decode().strip()
        cls.debs = {name: os.path.join(cls.tmp.name, '%s_%s_%s.deb' % (name, pe.VERSION, arch))
                    for name in ('quorlen1', 'quorlen1-view')}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_holds_the_viewer_and_its_desktop_files(self):
        listing = pe.run(['dpkg-deb', '-c', self.debs['quorlen1-view']]).stdout.decode()
        files = sorted(l.split()[-1] for l in listing.splitlines() if not l.startswith('d'))
        self.assertEqual(files, sorted(VIEW_FILES))

    def test_only_the_viewer_depends_on_qt(self):
        def depends(name):
            fields = pe.run(['dpkg-deb', '-f', self.debs[name]]).stdout.decode()
            return re.search(r'^Depends: (.*)$', fields, re.M).group(1)
        view = depends('quorlen1-view')
        self.assertIn('quorlen1 (= %s)' % pe.VERSION, view)  # its font
        self.assertIn('libqt6widgets6 (>= ', view)
        self.assertNotIn('qt6', depends('quorlen1'))

    def test_lintian_reports_no_errors(self):
        r = pe.run(['lintian', '--fail-on', 'error', self.debs['quorlen1-view']], timeout=240)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, out + r.stderr.decode())
        self.assertEqual([l for l in out.splitlines() if l.startswith('E:')], [])


if __name__ == '__main__':
    pe.main()
