#!/usr/bin/python3
"""Whoever builds a commit, `make package` and `make dist` give the same files.

Two builds of HEAD, each in a clone of its own: a baseline, and one where
every setting a builder may have differs at once (umask, time zone, locale,
the build's path, the git identity and Debian's DEBEMAIL/DEBFULLNAME). The
Debian packages (their -dbgsym too), both Windows zips and the source tarball
must be the same bytes; where they are not, diffoscope shows how. The
packages' Maintainer is the one packaging/metadata names in both builds.

Only committed changes are built (make dist and make package take HEAD).
The builds leave the tests out (DEB_BUILD_OPTIONS=nocheck: packaging.deb runs
them) and run side by side, three jobs each: about 3 minutes here."""
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import packaging_env as pe

JOBS = '3'
BASELINE = {'umask': 0o022, 'TZ': 'UTC', 'LANG': 'C.UTF-8', 'path': 'a',
            'name': 'Baseline Builder', 'mail': 'baseline@builder.test'}
VARIED = {'umask': 0o002, 'TZ': 'Asia/Tokyo', 'LANG': 'fr_FR.UTF-8',
          'path': 'another/much-longer-build-path',
          'name': 'Quite Another Person', 'mail': 'someone.else@elsewhere.test'}


def french_locale(where):
    """fr_FR.UTF-8: the machine's, or one made for this test (LOCPATH)."""
    have = pe.run(['locale', '-a']).stdout.decode().lower().split()
    if 'fr_fr.utf8' in have:
        return {}
    path = os.path.join(where, 'locales')
    os.makedirs(path)
    r = pe.run(['localedef', '-i', 'fr_FR', '-f', 'UTF-8', os.path.join(path, 'fr_FR.UTF-8')])
    assert r.returncode in (0, 1), r.stderr.decode()  # 1: warnings only
    env = {'LOCPATH': path}
    check = pe.run(['locale'], env=dict(os.environ, LC_ALL='fr_FR.UTF-8', **env))
    assert not check.stderr, 'fr_FR.UTF-8 did not take: ' + check.stderr.decode()
    return env


def environment(setting, where, extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('LC_', 'GIT_', 'DEB', 'MAKE', 'MFLAGS', 'SOURCE_DATE_EPOCH',
                                'QUORLEN1_', 'Q1_'))}
    gitconfig = os.path.join(where, 'gitconfig')
    with open(gitconfig, 'w') as f:
        f.write('[user]\n\tname = %s\n\temail = %s\n' % (setting['name'], setting['mail']))
    env.update(extra, TZ=setting['TZ'], LANG=setting['LANG'], LC_ALL=setting['LANG'],
               GIT_CONFIG_GLOBAL=gitconfig, GIT_AUTHOR_NAME=setting['name'],
               GIT_AUTHOR_EMAIL=setting['mail'], GIT_COMMITTER_NAME=setting['name'],
               GIT_COMMITTER_EMAIL=setting['mail'], DEBFULLNAME=setting['name'],
               DEBEMAIL=setting['mail'], DEB_BUILD_OPTIONS='nocheck')
    return env


def build(setting, where, extra):
    """make dist and make package in a fresh clone; {file name: path}."""
    os.makedirs(where)
    env = environment(setting, where, extra)
    tree = os.path.join(where, setting['path'], 'quorlen1')
    umask = ['sh', '-c', 'umask %04o && exec "$@"' % setting['umask'], 'umask']
    r = subprocess.run(umask + ['git', 'clone', '-q', pe.SOURCE, tree], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert r.returncode == 0, r.stdout.decode()
    r = subprocess.run(umask + ['make', '--no-print-directory', 'dist', 'package', 'JOBS=' + JOBS],
                       cwd=tree, env=env, timeout=1200,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    assert r.returncode == 0, '%s build failed:\n%s' % (setting['path'], r.stdout.decode()[-4000:])
    dist = os.path.join(tree, 'build', 'dist')
    return {f: os.path.join(dist, f) for f in sorted(os.listdir(dist))
            if f.endswith(('.deb', '.zip', '.tar.gz'))}


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def diffoscope(a, b):
    if not shutil.which('diffoscope'):
        return '(diffoscope missing: scripts/bootstrap package)'
    r = pe.run(['diffoscope', '--no-progress', '--max-report-size', '60000', a, b], timeout=600)
    return r.stdout.decode(errors='replace')[-20000:]


class AnyBuilder(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if pe.run(['git', '-C', pe.SOURCE, 'rev-parse', '--git-dir']).returncode != 0:
            raise unittest.SkipTest('the source tree is not a git checkout')
        cls.tmp = tempfile.TemporaryDirectory(prefix='q1repro-')
        extra = french_locale(cls.tmp.name)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            jobs = [pool.submit(build, s, os.path.join(cls.tmp.name, n), extra if s is VARIED else {})
                    for n, s in (('1', BASELINE), ('2', VARIED))]
            cls.made = [j.result() for j in jobs]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_package_and_the_tarball_are_the_same_bytes(self):
        base, varied = self.made
        self.assertEqual(sorted(base), sorted(varied))
        kinds = {n.rsplit('.', 1)[-1] for n in base}
        self.assertEqual(kinds, {'deb', 'zip', 'gz'})
        # quorlen1, quorlen1-view and python3-quorlen1, each with its debug symbols.
        self.assertEqual(len([n for n in base if n.endswith('-dbgsym_%s-1_%s.deb' % (
            pe.VERSION, pe.run(['dpkg', '--print-architecture']).stdout.decode().strip()))]), 3)
        differ = [n for n in sorted(base) if digest(base[n]) != digest(varied[n])]
        report = ''.join('\n==== %s\n%s' % (n, diffoscope(base[n], varied[n])) for n in differ)
        self.assertEqual(differ, [], 'differ with the builder\'s settings:' + report)

    def test_the_maintainer_is_the_projects_whoever_builds(self):
        meta = pe.metadata()
        want = '%s <%s>' % (meta['MAINTAINER_NAME'], meta['MAINTAINER_EMAIL'])
        for made in self.made:
            for name in (n for n in made if n.endswith('.deb')):
                with self.subTest(name):
                    info = pe.run(['dpkg', '-I', made[name]]).stdout.decode()
                    self.assertIn('\n Maintainer: %s\n' % want, info)


if __name__ == '__main__':
    sys.dont_write_bytecode = True
    if not pe.SOURCE:
        print('skipped: Q1_SOURCE is not set')
        sys.exit(77)
    unittest.main(verbosity=2)
