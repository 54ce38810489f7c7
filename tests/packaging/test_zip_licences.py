#!/usr/bin/python3
"""Each Windows zip names the licence of everything built into its programs.

The programs are linked statically, so the toolchain's runtime is inside them.
The link map beside each program (made by the build) lists the toolchain files
that went in; each must be named on a "Linked from:" line of THIRD-PARTY.txt in
the zip, except the import libraries of the Windows DLLs the program imports
(those hold no code of their own). A header-only library leaves no trace in a
link map: the build's compile commands name the header folders from outside
the project, and each must be named on a "Compiled from:" line. The zip's text
files end every line as Windows does (CR LF). Runs on the builds named by
QUORLEN1_WIN64 and QUORLEN1_WIN32; skipped when neither is."""
import json
import os
import shlex
import shutil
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


def toolchain_paths(map_text, build):
    """Full paths of the toolchain's files the link took (as linked_files)."""
    paths = set()
    members = map_text.split('Archive member included to satisfy reference by file', 1)
    if len(members) == 2:
        section = re.split(r'\n(?:Discarded input sections|Allocating common symbols|'
                           r'Memory Configuration)', members[1], 1)[0]
        paths |= set(re.findall(r'^(/\S+\.a)\(', section, re.M))
    paths |= set(re.findall(r'^LOAD (/\S+\.o(?:bj)?)$', map_text, re.M))
    build = os.path.realpath(build) + os.sep
    return {os.path.realpath(p) for p in paths if not os.path.realpath(p).startswith(build)}


def packages_of(paths):
    """{package: version} of the Debian packages that own the paths."""
    r = subprocess.run(['dpkg-query', '-S'] + sorted(paths), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=60)
    owners = {l.split(':', 1)[0] for l in r.stdout.decode().splitlines() if ': ' in l}
    versions = {}
    for owner in owners:
        v = subprocess.run(['dpkg-query', '-W', '-f=${Version}', owner], stdout=subprocess.PIPE,
                           timeout=60).stdout.decode().strip()
        versions[owner] = v
    return versions


def linked_targets(map_text):
    """The build's own targets whose code the link took: each archive of the
    build tree it loads (libNAME.a, or CMakeFiles/NAME.dir/objects.a)."""
    targets = set()
    for path in re.findall(r'^LOAD (\S+\.a)$', map_text, re.M):
        if os.path.isabs(path):
            continue  # the toolchain's: the build's own are named relative to it
        m = re.search(r'CMakeFiles/([^/]+)\.dir/objects\.a$', path)
        name = os.path.basename(path)
        if m:
            targets.add(m.group(1))
        elif name.startswith('lib'):
            targets.add(name[len('lib'):-len('.a')])
    return targets


def include_dirs(build, targets):
    """Every folder the compile commands of these targets put on the include
    path (-I, -isystem, -iquote; response files @FILE read too)."""
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    dirs = set()
    for entry in entries:
        where = entry.get('directory', build)
        words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        output = words[words.index('-o') + 1] if '-o' in words else entry.get('output', '')
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', output)
        if not m or m.group(1) not in targets:
            continue
        expanded = []
        for w in words:
            if w.startswith('@'):
                with open(os.path.join(where, w[1:]), encoding='utf-8') as rsp:
                    expanded += shlex.split(rsp.read())
            else:
                expanded.append(w)
        for i, w in enumerate(expanded):
            for flag in ('-isystem', '-iquote', '-I'):
                if w == flag and i + 1 < len(expanded):
                    dirs.add(os.path.join(where, expanded[i + 1]))
                elif w.startswith(flag) and len(w) > len(flag):
                    dirs.add(os.path.join(where, w[len(flag):]))
    return dirs


def foreign_headers(dirs, trees):
    """The header folders on the include path that come from outside the
    project's trees: a folder outside them is named by its base name, and
    within one of ours, each entry that leads outside (a link) by its name."""
    def ours(path):
        real = os.path.realpath(path)
        return any(real == t or real.startswith(t + os.sep) for t in trees)
    trees = [os.path.realpath(t) for t in trees]
    out = set()
    for d in dirs:
        if not os.path.isdir(d):
            continue
        if not ours(d):
            out.add(os.path.basename(os.path.normpath(d)) + '/')
            continue
        for name in os.listdir(d):
            if not ours(os.path.join(d, name)):
                out.add(name + ('/' if os.path.isdir(os.path.join(d, name)) else ''))
    return out


def compiled_noticed(third_party):
    """The header folders (NAME/) and files THIRD-PARTY.txt's "Compiled from:"
    lines name."""
    names = set()
    for line in re.findall(r'^Compiled from:(.*)$', third_party, re.M):
        names.update(re.findall(r'([\w.+-]+/?)(?:\s|$)', line.split('(')[0]))
    return names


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


class HeaderOnly(unittest.TestCase):
    """The rule for header-only libraries, on a small build tree."""

    def test_headers_from_outside_the_project_need_a_notice(self):
        with tempfile.TemporaryDirectory() as tmp:
            source, build, outside = (os.path.join(tmp, n) for n in ('src', 'build', 'usr'))
            for d in (os.path.join(source, 'screen'), os.path.join(build, 'generated'),
                      os.path.join(build, 'links'), os.path.join(outside, 'jsonlib'),
                      os.path.join(outside, 'include', 'other')):
                os.makedirs(d)
            os.symlink(os.path.join(outside, 'jsonlib'), os.path.join(build, 'links', 'jsonlib'))
            with open(os.path.join(build, 'inc.rsp'), 'w') as f:
                f.write('-isystem %s -I%s' % (os.path.join(build, 'links'),
                                               os.path.join(outside, 'include', 'other')))
            commands = [{'directory': build, 'file': 'a.cpp',
                         'command': 'g++ @inc.rsp -I%s -Igenerated -o CMakeFiles/q.dir/a.cpp.obj '
                                    '-c a.cpp' % source},
                        {'directory': build, 'file': 't.cpp',  # a test program's, not linked
                         'command': 'g++ -I%s -o CMakeFiles/t.dir/t.cpp.obj -c t.cpp'
                                    % os.path.join(outside, 'include')}]
            with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
                json.dump(commands, f)
            targets = linked_targets('LOAD /usr/x/lib/libstdc++.a\nLOAD CMakeFiles/p.dir/objects.a'
                                     '\nLOAD libq.a\n')
            self.assertEqual(targets, {'p', 'q'})
            found = foreign_headers(include_dirs(build, targets), [source, build])
        self.assertEqual(found, {'jsonlib/', 'other/'})
        covered = compiled_noticed('Compiled from: jsonlib/ (the headers of X 1.2)\n')
        self.assertEqual(found - covered, {'other/'})


class Zips(unittest.TestCase):

    def check_zip(self, arch, build):
        with tempfile.TemporaryDirectory(prefix='q1lic-') as tmp:
            r = subprocess.run(['cpack', '-G', 'ZIP', '-B', tmp], cwd=build, timeout=300,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(r.returncode, 0, r.stdout.decode())
            with zipfile.ZipFile(os.path.join(tmp, 'quorlen1-%s-%s.zip' % (VERSION, arch))) as z:
                names = set(z.namelist())
                self.assertIn('THIRD-PARTY.txt', names)
                raw = {n: z.read(n) for n in names if n.endswith('.txt')}
                third_party = raw['THIRD-PARTY.txt'].decode('utf-8')
                readme = raw['README.txt'].decode('utf-8')
        for name, data in sorted(raw.items()):
            with self.subTest(arch=arch, text=name):
                # Every line ends in CR LF: no LF alone, no CR alone.
                self.assertGreater(data.count(b'\r\n'), 10)
                self.assertEqual(data.replace(b'\r\n', b'').count(b'\n'), 0)
                self.assertEqual(data.replace(b'\r\n', b'').count(b'\r'), 0)
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        compiled = set()
        for exe in ('quorlen1.exe', 'quorlen1-grab.exe'):
            with open(os.path.join(build, exe + '.map'), encoding='utf-8', errors='replace') as f:
                targets = linked_targets(f.read())
            self.assertIn('q1_capture', targets)  # a map that names none would pass anything
            compiled |= foreign_headers(include_dirs(build, targets), [source, build])
        self.assertIn('nlohmann/', compiled)  # --json's library: the search found it
        self.assertEqual(sorted(compiled - compiled_noticed(third_party)), [],
                         'compiled into the programs without a notice in THIRD-PARTY.txt')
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
                if shutil.which('dpkg-query'):
                    # The toolchain named by the packages the linked files came
                    # from, at their versions: the builds of the runtime inside.
                    with open(path + '.map', encoding='utf-8', errors='replace') as f:
                        owners = packages_of(toolchain_paths(f.read(), build))
                    self.assertTrue(any(p.startswith('g++-mingw-w64') for p in owners), owners)
                    lines = third_party.split('\r\n')
                    self.assertEqual(sorted('  %s %s' % o for o in owners.items()
                                            if '  %s %s' % o not in lines), [])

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
