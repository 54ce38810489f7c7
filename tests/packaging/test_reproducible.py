#!/usr/bin/python3
"""Two builds of one commit give the same packages, byte for byte.

What the build makes anew for a package (the programs, linked again; the
manual pages and the help file, made again a second or more later) is made
twice, each time followed by the package: the Debian package from this build,
and each Windows zip from the builds QUORLEN1_WIN64 and QUORLEN1_WIN32 name.
Both rounds have the same SOURCE_DATE_EPOCH, as `make package` gives one
commit. The test rebuilds files other tests run, so it runs alone."""
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import packaging_env as pe

EPOCH = '1798000000'
WINDOWS = {'win64': os.environ.get('QUORLEN1_WIN64', ''),
           'win32': os.environ.get('QUORLEN1_WIN32', '')}
# Per build: the targets to make again, and the files they make.
NATIVE = (['quorlen1-grab', 'quorlen1-board', 'q1_man_pages'],
          ['tools/grab/quorlen1-grab', 'tools/board/quorlen1-board',
           'packaging/man/quorlen1-grab.1', 'packaging/man/quorlen1-board.1'])
WINDOWS_TARGETS = (['quorlen1', 'quorlen1-grab', 'q1_beside_exe'],
                   ['quorlen1.exe', 'quorlen1-grab.exe', 'Quorlen1.chm'])


def rebuild(build, targets, outputs):
    for f in outputs:
        path = os.path.join(build, f)
        if os.path.exists(path):
            os.unlink(path)
    r = pe.run(['cmake', '--build', build, '-j', '2', '--target'] + targets,
               env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH), timeout=600)
    assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()


def package(build, generator, folder):
    r = pe.run(['cpack', '-G', generator, '-B', folder], cwd=build, timeout=300,
               env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
    assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
    made = sorted(f for f in os.listdir(folder) if f.endswith(('.deb', '.zip')))
    assert made, 'cpack made no package'
    return [os.path.join(folder, f) for f in made]


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def zip_differences(a, b):
    """Members whose bytes or metadata differ between two zips."""
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        ia = {i.filename: i for i in za.infolist()}
        ib = {i.filename: i for i in zb.infolist()}
        out = sorted(set(ia) ^ set(ib))
        for name in sorted(set(ia) & set(ib)):
            if (za.read(name) != zb.read(name) or ia[name].date_time != ib[name].date_time
                    or ia[name].external_attr != ib[name].external_attr):
                out.append(name)
        return out


def deb_differences(a, b):
    """Files of two Debian packages whose contents or listings differ."""
    def members(deb, where):
        root = os.path.join(where, 'tree')
        subprocess.run(['dpkg-deb', '-R', deb, root], check=True)
        listing = pe.run(['dpkg-deb', '-c', deb]).stdout.decode().splitlines()
        files = {}
        for top, _, names in os.walk(root):
            for n in names:
                p = os.path.join(top, n)
                files[os.path.relpath(p, root)] = digest(p)
        return listing, files
    with tempfile.TemporaryDirectory() as ta, tempfile.TemporaryDirectory() as tb:
        la, fa = members(a, ta)
        lb, fb = members(b, tb)
    out = sorted(n for n in set(fa) | set(fb) if fa.get(n) != fb.get(n))
    if la != lb:
        out.append('(the file listing: owners, modes or times)')
    return out


class TwoBuilds(unittest.TestCase):

    def twice(self, build, targets, outputs, generator, compare):
        made = []
        with tempfile.TemporaryDirectory(prefix='q1repro-') as tmp:
            for n in (1, 2):
                if n == 2:
                    time.sleep(1.1)  # a time stamp taken from the clock moves on
                rebuild(build, targets, outputs)
                made.append(package(build, generator, os.path.join(tmp, str(n))))
            # One build may make several packages (the viewer's beside the tools').
            self.assertEqual([os.path.basename(p) for p in made[0]],
                             [os.path.basename(p) for p in made[1]])
            for first, second in zip(*made):
                if digest(first) != digest(second):
                    self.fail('%s differs between two builds in: %s'
                              % (os.path.basename(first), ', '.join(compare(first, second))))

    def test_the_debian_package(self):
        self.twice(pe.BUILD, *NATIVE, 'DEB', deb_differences)

    def test_each_windows_zip(self):
        named = {a: b for a, b in WINDOWS.items() if b}
        if not named:
            self.skipTest('neither QUORLEN1_WIN64 nor QUORLEN1_WIN32 is set')
        for arch, build in sorted(named.items()):
            with self.subTest(arch=arch):
                self.twice(build, *WINDOWS_TARGETS, 'ZIP', zip_differences)


if __name__ == '__main__':
    sys.dont_write_bytecode = True
    pe.main()
