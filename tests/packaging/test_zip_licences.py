#!/usr/bin/python3
"""Each Windows zip names the licence of everything linked into its programs.

The programs are linked statically, so the toolchain's runtime is inside them.
The link map beside each program (made by the build) lists the toolchain files
that went in; each must be named on a "Linked from:" line of THIRD-PARTY.txt in
the zip, except the import libraries of the Windows DLLs the program imports
(those hold no code of their own). Runs on the builds named by QUORLEN1_WIN64
and QUORLEN1_WIN32; skipped when neither is."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.dont_write_bytecode = True
VERSION = os.environ.get('Q1_VERSION', '')
BUILDS = {arch: os.environ.get(var, '') for arch, var in
          (('win64', 'QUORLEN1_WIN64'), ('win32', 'QUORLEN1_WIN32'))}
OBJDUMP = {'win64': 'x86_64-w64-mingw32-objdump', 'win32': 'i686-w64-mingw32-objdump'}


def linked_files(map_text, build):
    """Base names of the archives that gave members to the link, and of the
    object files loaded from outside the build tree."""
    names = set()
    members = map_text.split('Archive member included to satisfy reference by file', 1)
    if len(members) == 2:
        section = re.split(r'\n(?:Discarded input sections|Allocating common symbols|'
                           r'Memory Configuration)', members[1], 1)[0]
        for m in re.finditer(r'^(\S+\.a)\(', section, re.M):
            names.add(m.group(1))
    for m in re.finditer(r'^LOAD (\S+\.o(?:bj)?)$', map_text, re.M):
        names.add(m.group(1))
    build = os.path.realpath(build) + os.sep
    own = {n for n in names
           if os.path.realpath(n).startswith(build) or not os.path.isabs(n)}
    return {os.path.basename(n) for n in names - own}


def imported_dlls(objdump, exe):
    out = subprocess.run([objdump, '-p', exe], check=True, stdout=subprocess.PIPE,
                         timeout=60).stdout.decode(errors='replace')
    return {m.group(1).lower() for m in re.finditer(r'DLL Name: (\S+)', out)}


def noticed(third_party):
    """The file names THIRD-PARTY.txt's "Linked from:" lines cover."""
    names = set()
    for block in re.findall(r'^Linked from:(.*(?:\n[ \t]+\S.*)*)', third_party, re.M):
        names.update(re.findall(r'[\w+.-]+\.(?:a|o)\b', block))
    return names


def uncovered(linked, dlls, covered):
    """The linked files no notice covers: not named, and not an import library
    (libNAME.a) of an imported NAME.dll."""
    imports = {'lib%s.a' % d[:-len('.dll')] for d in dlls if d.endswith('.dll')}
    return sorted(n for n in linked if n not in covered and n.lower() not in imports)


class Coverage(unittest.TestCase):
    """The rule itself, on a small map: what a notice must cover."""

    MAP = '''Archive member included to satisfy reference by file (symbol)

/usr/x/lib/libwinpthread.a(lib64_libwinpthread_a-thread.o)
                              /usr/x/lib/libstdc++.a(thread.o) (pthread_create)
/usr/x/lib/libkernel32.a(dvkes00012.o)
                              /usr/x/lib/libwinpthread.a(thread.o) (Sleep)
/usr/x/lib/libmystery.a(m.o)  {build}/CMakeFiles/q.dir/main.cpp.obj (f)
{build}/libq1_capture.a(exchange.cpp.obj)
                              {build}/CMakeFiles/q.dir/main.cpp.obj (g)

Discarded input sections

LOAD /usr/x/lib/crt2.o
LOAD {build}/CMakeFiles/q.dir/main.cpp.obj
LOAD /usr/x/lib/libuser32.a
'''

    def test_every_toolchain_file_needs_a_notice_or_an_imported_dll(self):
        build = '/tmp/q1-some-build'
        linked = linked_files(self.MAP.format(build=build), build)
        self.assertEqual(linked, {'libwinpthread.a', 'libkernel32.a',
                                  'libmystery.a', 'crt2.o'})
        covered = noticed('Linked from: crt2.o libwinpthread.a\n'
                          '             libstdc++.a (and more)\n\nLinked from nowhere.a\n')
        self.assertEqual(covered, {'crt2.o', 'libwinpthread.a', 'libstdc++.a'})
        self.assertEqual(uncovered(linked, {'kernel32.dll'}, covered), ['libmystery.a'])
        self.assertEqual(uncovered(linked, set(), covered), ['libkernel32.a', 'libmystery.a'])


class Zips(unittest.TestCase):

    def check_zip(self, arch, build):
        with tempfile.TemporaryDirectory(prefix='q1lic-') as tmp:
            r = subprocess.run(['cpack', '-G', 'ZIP', '-B', tmp], cwd=build, timeout=300,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(r.returncode, 0, r.stdout.decode())
            with zipfile.ZipFile(os.path.join(tmp, 'quorlen1-%s-%s.zip' % (VERSION, arch))) as z:
                names = set(z.namelist())
                self.assertIn('THIRD-PARTY.txt', names)
                third_party = z.read('THIRD-PARTY.txt').decode('utf-8')
                readme = z.read('README.txt').decode('utf-8')
        self.assertIn('THIRD-PARTY.txt', readme)
        self.assertIn('GCC RUNTIME LIBRARY EXCEPTION', third_party)
        self.assertIn('GNU GENERAL PUBLIC LICENSE', third_party)
        covered = noticed(third_party)
        exes = sorted(n for n in names if n.endswith('.exe'))
        self.assertEqual(exes, ['quorlen1-grab.exe', 'quorlen1.exe'])
        for exe in exes:
            with self.subTest(arch=arch, exe=exe):
                path = os.path.join(build, exe)
                with open(path + '.map', encoding='utf-8', errors='replace') as f:
                    linked = linked_files(f.read(), build)
                # A map that lists nothing would pass whatever the notices say.
                self.assertIn('libstdc++.a', linked)
                missing = uncovered(linked, imported_dlls(OBJDUMP[arch], path), covered)
                self.assertEqual(missing, [], 'linked into %s without a notice in '
                                 'THIRD-PARTY.txt' % exe)

    def test_each_zip_ships_a_notice_for_everything_linked(self):
        named = {a: b for a, b in BUILDS.items() if b}
        if not named:
            self.skipTest('neither QUORLEN1_WIN64 nor QUORLEN1_WIN32 is set')
        for arch, build in sorted(named.items()):
            self.check_zip(arch, build)


if __name__ == '__main__':
    if not any(BUILDS.values()):
        print('skipped: neither QUORLEN1_WIN64 nor QUORLEN1_WIN32 names a Windows build')
        sys.exit(77)
    unittest.main(verbosity=2)
