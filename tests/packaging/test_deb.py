#!/usr/bin/python3
"""The Debian source package as `make deb` builds it: dpkg-buildpackage in a
clean copy of the source release with debian/ beside it, the tests run during
the build. Its binary packages (the -dbgsym too), lintian -I --pedantic without
a tag, the packages' files, fields and dependencies, the metadata that
packaging/metadata gives, and the autopkgtests run on the unpacked
packages. Builds HEAD (make dist); about 2 minutes here."""
import glob
import os
import re
import shutil
import subprocess
import unittest

import packaging_env as pe

FILES = {
    'quorlen1': [
        './usr/bin/quorlen1-board', './usr/bin/quorlen1-grab',
        './usr/share/bash-completion/completions/quorlen1-board',
        './usr/share/bash-completion/completions/quorlen1-grab',
        './usr/share/doc/quorlen1/README', './usr/share/doc/quorlen1/changelog.Debian.gz',
        './usr/share/doc/quorlen1/changelog.gz', './usr/share/doc/quorlen1/copyright',
        './usr/share/lintian/overrides/quorlen1',
        './usr/share/man/man1/quorlen1-board.1.gz', './usr/share/man/man1/quorlen1-grab.1.gz',
        './usr/share/quorlen1/Tarnwick.ttf',
        './usr/share/quorlen1/schema/quorlen1-retraction.json',
        './usr/share/quorlen1/schema/quorlen1-screen-rows.json',
        './usr/share/quorlen1/schema/quorlen1-screen.json',
    ],
    'quorlen1-view': sorted([
        './usr/bin/quorlen1-view', './usr/share/applications/org.quorlen1.view.desktop',
        './usr/share/doc/quorlen1-view/changelog.Debian.gz',
        './usr/share/doc/quorlen1-view/changelog.gz',
        './usr/share/doc/quorlen1-view/copyright',
        './usr/share/lintian/overrides/quorlen1-view',
        './usr/share/man/man1/quorlen1-view.1.gz',
        './usr/share/metainfo/org.quorlen1.view.metainfo.xml',
    ] + ['./usr/share/icons/hicolor/%dx%d/apps/org.quorlen1.view.png' % (n, n)
         for n in (16, 22, 24, 32, 48, 64, 128, 256)]),
}


metadata = pe.metadata


def changelog_version():
    r = pe.run(['dpkg-parsechangelog', '-l', os.path.join(pe.SOURCE, 'debian', 'changelog'),
                '-S', 'Version'])
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout.decode().strip()


class SourcePackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        for tool in ('dpkg-buildpackage', 'dh', 'lintian'):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + ' missing (scripts/bootstrap package)')
        if pe.run(['git', '-C', pe.SOURCE, 'rev-parse', '--git-dir']).returncode != 0:
            raise unittest.SkipTest('the source tree is not a git checkout')
        cls.tmp = pe.TemporaryDirectory(prefix='q1deb-')
        cls.dist = os.path.join(cls.tmp.name, 'dist')
        env = {k: v for k, v in os.environ.items()
               if k not in ('MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'DEB_BUILD_OPTIONS')}
        r = subprocess.run(['make', '--no-print-directory', 'deb', 'JOBS=4', 'DIST=' + cls.dist,
                            'PKGBUILD=' + os.path.join(cls.tmp.name, 'package')],
                           cwd=pe.SOURCE, env=env, timeout=1500, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.log = r.stdout.decode(errors='replace')
        assert r.returncode == 0, 'make deb failed:\n' + cls.log[-6000:]
        cls.arch = pe.run(['dpkg', '--print-architecture']).stdout.decode().strip()
        cls.version = changelog_version()
        cls.debs = {name: os.path.join(cls.dist, '%s_%s_%s.deb' % (name, cls.version, cls.arch))
                    for name in list(FILES) + ['python3-quorlen1']}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fields(self, name):
        return pe.run(['dpkg-deb', '-f', self.debs[name]]).stdout.decode()

    def test_the_binary_packages_and_their_debug_symbols(self):
        made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.dist, '*.deb')))
        self.assertEqual(made, sorted('%s_%s_%s.deb' % (n, self.version, self.arch) for n in
                                      ('quorlen1', 'quorlen1-dbgsym', 'quorlen1-view',
                                       'quorlen1-view-dbgsym', 'python3-quorlen1',
                                       'python3-quorlen1-dbgsym')))
        self.assertEqual(self.version, pe.VERSION + '-1')

    def test_the_tests_ran_in_the_build(self):
        m = re.search(r'(\d+)% tests passed, (\d+) tests failed out of (\d+)', self.log)
        self.assertIsNotNone(m, 'dh_auto_test ran no tests')
        self.assertEqual(m.group(2), '0')
        self.assertGreater(int(m.group(3)), 100)
        # The compile lines are in the log (dh builds verbosely): warnings on,
        # none of them fatal.
        self.assertIn(' -Wconversion ', self.log)
        fatal = re.search(r'\s-Werror(?![=\w-])', self.log)  # -Werror=format-security is Debian's
        self.assertIsNone(fatal and self.log[fatal.start() - 200:fatal.end()])

    def test_lintian_pedantic_finds_nothing(self):
        changes = glob.glob(os.path.join(self.tmp.name, 'package', '*.changes'))
        self.assertEqual(len(changes), 1)
        # -I: info tags are not shown without it, whatever --fail-on says.
        r = pe.run(['lintian', '-I', '--pedantic', changes[0]], timeout=300)
        tags = [l for l in r.stdout.decode().splitlines() if re.match(r'[EWIP]: ', l)]
        self.assertEqual(tags, [])

    def test_each_package_holds_its_files(self):
        for name, files in FILES.items():
            with self.subTest(name):
                listing = pe.run(['dpkg-deb', '-c', self.debs[name]]).stdout.decode()
                self.assertEqual(sorted(l.split()[-1] for l in listing.splitlines()
                                        if not l.startswith('d')), files)
                for line in listing.splitlines():
                    self.assertIn(' root/root ', line)
                    self.assertRegex(line, r'^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x) ')

    def test_fields_from_the_metadata_and_dependencies_from_the_libraries(self):
        meta = metadata()
        maintainer = '%s <%s>' % (meta['MAINTAINER_NAME'], meta['MAINTAINER_EMAIL'])
        synopses = {}
        for name in FILES:
            with self.subTest(name):
                fields = self.fields(name)
                self.assertIn('\nMaintainer: %s\n' % maintainer, fields)
                self.assertIn('\nVersion: %s\n' % self.version, fields)
                if meta['HOMEPAGE']:
                    self.assertIn('\nHomepage: %s\n' % meta['HOMEPAGE'], fields)
                else:
                    self.assertNotIn('Homepage:', fields)
                synopses[name] = re.search(r'^Description: (.*)$', fields, re.M).group(1)
                self.assertEqual(synopses[name], meta['SYNOPSIS_' + name])
        self.assertEqual(len(set(synopses.values())), len(synopses))

        def depends(name):
            return re.search(r'^Depends: (.*)$', self.fields(name), re.M).group(1)
        for library in ('libc6', 'libfreetype6', 'libpng16-16', 'libfontconfig1', 'libstdc++6'):
            self.assertIn(library + ' (>= ', depends('quorlen1'))
        self.assertNotIn('qt6', depends('quorlen1'))
        self.assertIn('quorlen1 (= %s)' % self.version, depends('quorlen1-view'))
        self.assertIn('libqt6widgets6 (>= ', depends('quorlen1-view'))

    def test_copyright_names_each_header_only_library_compiled_in(self):
        # The debug symbols tell which headers gave code to the programs and the
        # module; a package of headers that ships no shared library (header-only)
        # left its code inside them, so its notice belongs in our copyright file:
        # the package, and each author the compiled-in headers name.
        headers = set()
        for name in self.debs:
            root = os.path.join(self.tmp.name, 'dbgsym-' + name)
            deb = self.debs[name].replace('%s_' % name, '%s-dbgsym_' % name, 1)
            self.assertEqual(pe.run(['dpkg-deb', '-x', deb, root]).returncode, 0)
            found = [os.path.join(top, n) for top, _, names in os.walk(root)
                     for n in names if n.endswith('.debug')]  # .build-id/, .dwz/
            self.assertTrue(found, deb)
            for debug in found:
                lines = pe.run(['readelf', '--debug-dump=decodedline', debug], timeout=300)
                headers |= set(re.findall(r'^(/usr/include/[^\s:]+)',
                                          lines.stdout.decode(errors='replace'), re.M))
        self.assertTrue(any('/c++/' in h for h in headers), sorted(headers)[:5])
        owners = pe.run(['dpkg', '-S'] + sorted(headers)).stdout.decode()
        owned = {}
        for line in owners.splitlines():
            if ': ' in line:
                package, path = line.split(': ', 1)
                owned.setdefault(package.split(':')[0], set()).add(path)
        header_only = sorted(p for p in owned if not re.search(
            r'\.so(\.\d+)*$', pe.run(['dpkg', '-L', p]).stdout.decode(), re.M))
        self.assertIn('nlohmann-json3-dev', header_only)  # quorlen1-grab --json's
        self.assertIn('pybind11-dev', header_only)  # the module's binding
        with open(os.path.join(pe.SOURCE, 'debian', 'copyright'), encoding='utf-8') as f:
            copyright = f.read()
        self.assertEqual([p for p in header_only if p not in copyright], [])
        unnamed = set()
        for package in header_only:
            for path in owned[package]:
                with open(path, encoding='utf-8', errors='replace') as f:
                    head = f.read(4000)
                for holder in re.findall(r'(?:SPDX-FileCopyrightText:|Copyright \(c\)) *'
                                         r'[0-9, -]*([^<\n]+?)\.? *(?:<|$)', head, re.M):
                    if holder not in copyright:
                        unnamed.add('%s (%s)' % (holder, path))
        self.assertEqual(sorted(unnamed), [])

    def test_the_autopkgtests_pass_on_the_unpacked_packages(self):
        # Each test of debian/tests/control run as autopkgtest would run it,
        # against the packages unpacked into one root: the programs, the module
        # (PYTHONPATH) and the font where each installed file finds it.
        root = os.path.join(self.tmp.name, 'unpacked')
        for name in ('quorlen1', 'quorlen1-view', 'python3-quorlen1'):
            self.assertEqual(pe.run(['dpkg-deb', '-x', self.debs[name], root]).returncode, 0)
        with open(os.path.join(pe.SOURCE, 'debian', 'tests', 'control')) as f:
            control = f.read()
        names = re.findall(r'^Tests: (.*)$', control, re.M)
        self.assertEqual(names, ['grab-and-board', 'python-capture', 'view-one-capture'])
        env = {'PATH': os.environ['PATH'], 'QUORLEN1_BIN': os.path.join(root, 'usr', 'bin'),
               'PYTHONPATH': os.path.join(root, 'usr', 'lib', 'python3', 'dist-packages'),
               'PYTHONDONTWRITEBYTECODE': '1'}
        for name in names:
            with self.subTest(name):
                r = pe.run([os.path.join(pe.SOURCE, 'debian', 'tests', name)], env=env,
                           timeout=180)
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                self.assertIn(name + ': ', r.stdout.decode())
                if name == 'python-capture':  # the unpacked module, not one installed here
                    self.assertIn('quorlen1 from ' + root, r.stdout.decode())

class LintianOverrides(unittest.TestCase):
    """An override hides a tag for good: each says why, in the comment above it."""

    def test_every_override_follows_its_reason(self):
        paths = sorted(glob.glob(os.path.join(pe.SOURCE, 'debian', '*lintian-overrides')) +
                       glob.glob(os.path.join(pe.SOURCE, 'debian', 'source', 'lintian-overrides')))
        self.assertGreaterEqual(len(paths), 4)
        for path in paths:
            with open(path, encoding='utf-8') as f:
                lines = f.read().splitlines()
            for i, line in enumerate(lines):
                if line.strip() and not line.startswith('#'):
                    with self.subTest(os.path.relpath(path, pe.SOURCE), tag=line):
                        # The comment right above, or the one above a run of
                        # overrides of one reason.
                        j = i - 1
                        while j >= 0 and lines[j].strip() and not lines[j].startswith('#'):
                            j -= 1
                        self.assertTrue(j >= 0 and lines[j].startswith('# '), line)

    def test_the_source_package_lints_clean_with_info_tags(self):
        # The source package alone (no build): lintian -I -E --pedantic on the
        # .dsc of HEAD's debian/ beside the source release, so a source tag or an
        # override left without its tag shows without the 4-minute build.
        for tool in ('lintian', 'dpkg-source'):
            if not shutil.which(tool):
                self.skipTest(tool + ' missing (scripts/bootstrap package)')
        if pe.run(['git', '-C', pe.SOURCE, 'rev-parse', '--git-dir']).returncode != 0:
            self.skipTest('the source tree is not a git checkout')
        with pe.TemporaryDirectory(prefix='q1lint-') as tmp:
            tree = os.path.join(tmp, 'quorlen1-' + pe.VERSION)
            orig = os.path.join(tmp, 'quorlen1_%s.orig.tar.gz' % pe.VERSION)
            r = pe.run(['git', '-C', pe.SOURCE, '-c', 'tar.umask=0022', 'archive',
                        '--format=tar.gz', '--prefix=quorlen1-%s/' % pe.VERSION, '-o', orig,
                        'HEAD'])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(pe.run(['tar', '-C', tmp, '-xzf', orig]).returncode, 0)
            # debian/ is left out of the release (export-ignore): beside it, as make deb puts it.
            archive = subprocess.Popen(['git', '-C', pe.SOURCE, '-c', 'tar.umask=0022', 'archive',
                                        '--prefix=debian/', 'HEAD:debian'], stdout=subprocess.PIPE)
            untar = subprocess.run(['tar', '-C', tree, '-x'], stdin=archive.stdout)
            archive.stdout.close()
            self.assertEqual((archive.wait(), untar.returncode), (0, 0))
            r = pe.run(['dpkg-source', '-b', os.path.basename(tree)], cwd=tmp)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            dsc = glob.glob(os.path.join(tmp, '*.dsc'))
            r = pe.run(['lintian', '-I', '-E', '--pedantic'] + dsc, timeout=300)
            tags = [l for l in r.stdout.decode().splitlines() if re.match(r'[EWIPX]: ', l)]
            self.assertEqual(tags, [])


if __name__ == '__main__':
    if not pe.SOURCE:
        print('skipped: Q1_SOURCE is not set')
        raise SystemExit(77)
    unittest.main(verbosity=2)
