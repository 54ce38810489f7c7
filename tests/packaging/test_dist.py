#!/usr/bin/python3
"""The source release as `make dist` makes it: the committed tree of HEAD under
quorlen1-<version>/ and nothing else (no build output, no installed paths, not
git's own files, the CI's or the Debian packaging), modes 0644 and 0755,
the same file from two runs, and, unpacked into an empty folder away from the
repository, `make demo` works from it (dated by the time recorded in it)."""
import os
import subprocess
import tarfile
import unittest

import packaging_env as pe


def make(args, cwd, env=None, timeout=600):
    return pe.run(['make', '--no-print-directory'] + args, cwd=cwd, env=env, timeout=timeout)


def git(*args):
    r = pe.run(['git', '-C', pe.SOURCE] + list(args))
    assert r.returncode == 0, r.stderr.decode()
    return r.stdout.decode()


class SourceRelease(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if pe.run(['git', '-C', pe.SOURCE, 'rev-parse', '--git-dir']).returncode != 0:
            raise unittest.SkipTest('the source tree is not a git checkout')
        cls.tmp = pe.TemporaryDirectory(prefix='q1dist-')
        cls.tarballs = []
        for n in ('1', '2'):
            out = os.path.join(cls.tmp.name, n)
            r = make(['dist', 'DIST=' + out], cwd=pe.SOURCE)
            assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
            cls.tarballs.append(os.path.join(out, 'quorlen1-%s.tar.gz' % pe.VERSION))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_holds_the_committed_tree_and_nothing_else(self):
        prefix = 'quorlen1-%s/' % pe.VERSION
        with tarfile.open(self.tarballs[0]) as t:
            members = t.getmembers()
            files = sorted(m.name[len(prefix):] for m in members if m.isfile() or m.issym())
            for m in members:
                self.assertTrue(m.name.startswith(prefix) or m.name == prefix.rstrip('/'),
                                m.name)
                self.assertNotIn('/build/', '/' + m.name)
            recorded = t.extractfile(prefix + 'cmake/source-date-epoch').read().decode().strip()
        committed = git('ls-tree', '-r', '--name-only', 'HEAD').split('\n')[:-1]
        # What git keeps for itself, the CI's scripts and the Debian packaging
        # (which goes beside the release) stay out; everything else is in.
        left_out = [f for f in committed
                    if f.split('/')[0] in ('.ci', '.gitignore', '.gitattributes', 'debian')]
        self.assertIn('.gitattributes', left_out)
        self.assertIn('debian/control', left_out)
        self.assertEqual(files, sorted(set(committed) - set(left_out)))
        # Modes as a release has them, whatever the umask of whoever made it.
        for m in members:
            want = {0o644} if m.isfile() and not m.mode & 0o111 else {0o755}
            self.assertIn(m.mode & 0o7777, want, (m.name, oct(m.mode)))
        self.assertEqual(recorded, git('log', '-1', '--format=%ct').strip())

    def test_two_runs_give_the_same_file(self):
        with open(self.tarballs[0], 'rb') as a, open(self.tarballs[1], 'rb') as b:
            self.assertTrue(a.read() == b.read(), 'make dist differs between two runs')

    def test_make_demo_from_a_clean_unpack(self):
        where = os.path.join(self.tmp.name, 'unpacked')
        os.makedirs(where)
        with tarfile.open(self.tarballs[0]) as t:
            t.extractall(where)
        tree = os.path.join(where, 'quorlen1-%s' % pe.VERSION)
        env = {k: v for k, v in os.environ.items()
               if k not in ('SOURCE_DATE_EPOCH', 'MAKEFLAGS', 'MFLAGS', 'MAKELEVEL')}
        env['GIT_CEILING_DIRECTORIES'] = where  # no repository above it either
        r = make(['demo', 'JOBS=2'], cwd=tree, env=env)
        self.assertEqual(r.returncode, 0, r.stdout.decode()[-3000:] + r.stderr.decode()[-3000:])
        self.assertIn('Cols= 40, Rows= 30', r.stderr.decode())
        with open(os.path.join(tree, 'demo.png'), 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')


if __name__ == '__main__':
    pe.main()
