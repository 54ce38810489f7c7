#!/usr/bin/python3
"""`make install`'s layout, run as an installed program is: from another folder,
with a clean environment, from a prefix that may have been moved."""
import os
import shutil
import subprocess
import sys
import sysconfig
import unittest

import packaging_env as pe

LAYOUT = [
    'bin/quorlen1-grab', 'bin/quorlen1-board',
    'share/quorlen1/Tarnwick.ttf',
    'share/man/man1/quorlen1-grab.1', 'share/man/man1/quorlen1-board.1',
    'share/bash-completion/completions/quorlen1-grab',
    'share/bash-completion/completions/quorlen1-board',
    'share/doc/quorlen1/README', 'share/doc/quorlen1/LICENSE',
    'share/doc/quorlen1/LICENSE-DejaVu.txt',
    'share/quorlen1/schema/quorlen1-screen.json', 'share/quorlen1/schema/quorlen1-screen-rows.json',
    'share/quorlen1/schema/quorlen1-retraction.json',
]
# The viewer's, where Qt 6 was found and it is built.
VIEWER = ['bin/quorlen1-view', 'share/applications/org.quorlen1.view.desktop',
          'share/metainfo/org.quorlen1.view.metainfo.xml', 'share/man/man1/quorlen1-view.1'] + [
    'share/icons/hicolor/%dx%d/apps/org.quorlen1.view.png' % (n, n)
    for n in (16, 22, 24, 32, 48, 64, 128, 256)]
if os.path.exists(os.path.join(pe.BUILD, 'viewer', 'quorlen1-view')):
    LAYOUT += VIEWER
# The Python package, where pybind11 was found and it is built: under /usr in
# Debian's dist-packages of the system Python.
SITE = 'lib/python3/dist-packages'
PYTHON = ['%s/quorlen1/%s' % (SITE, f) for f in (
    '__init__.py', '_paths.py', '_core.pyi', 'py.typed', 'pytest_plugin.py', 'labgrid_driver.py',
    '_core' + sysconfig.get_config_var('EXT_SUFFIX'))] + [
    '%s/quorlen1-%s.dist-info/%s' % (SITE, pe.VERSION, f)
    for f in ('METADATA', 'entry_points.txt', 'top_level.txt')]
HAS_PYTHON = os.path.isdir(os.path.join(pe.BUILD, 'python', 'quorlen1'))
if HAS_PYTHON:
    LAYOUT += PYTHON


class Install(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = pe.TemporaryDirectory(prefix='q1install-')
        cls.root = cls.tmp.name
        cls.destdir = os.path.join(cls.root, 'stage')
        env = dict(os.environ, DESTDIR=cls.destdir)
        r = pe.run(['cmake', '--install', pe.BUILD, '--prefix', '/usr'], env=env)
        assert r.returncode == 0, r.stderr.decode()
        cls.prefix = os.path.join(cls.destdir, 'usr')
        cls.reference = pe.reference_png(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_installs_the_layout_and_nothing_else(self):
        found = sorted(os.path.relpath(os.path.join(d, f), self.prefix)
                       for d, _, files in os.walk(self.destdir) for f in files)
        self.assertEqual(found, sorted(LAYOUT))
        for exe in ('bin/quorlen1-grab', 'bin/quorlen1-board'):
            self.assertTrue(os.access(os.path.join(self.prefix, exe), os.X_OK), exe)

    @unittest.skipUnless(HAS_PYTHON, 'the Python package is not built')
    def test_the_installed_python_package_paints_with_the_installed_font(self):
        env = {'PATH': '/usr/bin:/bin', 'PYTHONPATH': os.path.join(self.prefix, SITE)}
        probe = ('import sys, quorlen1, importlib.metadata as m\n'
                 'sys.stdout.buffer.write(quorlen1.capture("demo:vga16").screen.png())\n'
                 'assert "quorlen1.pytest_plugin" in [e.value for e in m.entry_points(group="pytest11")]\n')
        r = subprocess.run([sys.executable, '-c', probe], env=env, cwd=self.root, timeout=120,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stdout, self.reference)

    def paint(self, prefix, env):
        """The installed grab paints the demo in a folder of its own; (status, stderr, png)."""
        work = os.path.join(self.root, 'work')
        shutil.rmtree(work, ignore_errors=True)
        os.mkdir(work)
        r = pe.run([os.path.join(prefix, 'bin', 'quorlen1-grab'), '--demo', '-o', 'x.png'],
                   env=env, cwd=work)
        png = os.path.join(work, 'x.png')
        data = open(png, 'rb').read() if os.path.exists(png) else b''
        return r.returncode, r.stderr.decode(), data

    def test_the_installed_schemas_validate_what_the_installed_grab_writes(self):
        # A document names its format; the schema of that name is where the
        # package puts its data, beside the font, not among the documentation.
        try:
            import jsonschema
        except ImportError:
            self.skipTest('python3-jsonschema missing (scripts/bootstrap native)')
        import json
        folder = os.path.join(self.prefix, 'share', 'quorlen1', 'schema')
        for form in ('--json', '--json=rows'):
            with self.subTest(form):
                r = pe.run([os.path.join(self.prefix, 'bin', 'quorlen1-grab'), '--demo', form],
                           env={}, cwd=self.root)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                doc = json.loads(r.stdout)
                with open(os.path.join(folder, doc['format'] + '.json'), encoding='utf-8') as f:
                    jsonschema.Draft202012Validator(json.load(f)).validate(doc)

    def test_the_installed_readme_quick_start_runs(self):
        with open(os.path.join(self.prefix, 'share/doc/quorlen1/README'), encoding='utf-8') as f:
            text = f.read()
        self.assertIn(pe.VERSION, text.splitlines()[0])
        quick = text.split('Quick start', 1)[1].split('\n\n', 2)[1]
        commands = [l.strip().split('  ')[0].split() for l in quick.splitlines()
                    if l.strip().startswith('quorlen1-')]
        self.assertGreaterEqual(len(commands), 3, quick)
        work = os.path.join(self.root, 'quick-start')
        os.makedirs(work, exist_ok=True)
        for words in commands:
            if any(w.startswith('/dev/') for w in words):
                continue  # a real board
            with self.subTest(' '.join(words)):
                r = pe.run([os.path.join(self.prefix, 'bin', words[0])] + words[1:], env={},
                           cwd=work)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertTrue(r.stdout or r.stderr)

    def test_installed_grab_finds_its_font_in_share_from_a_clean_environment(self):
        # env -i: no QUORLEN1_FONT, no HOME, no PATH.
        code, err, png = self.paint(self.prefix, env={})
        self.assertEqual(code, 0, err)
        self.assertEqual(png, self.reference, 'the installed program paints another picture')

    def test_a_moved_prefix_keeps_finding_it_and_without_it_says_where_it_looked(self):
        moved = os.path.join(self.root, 'elsewhere', 'opt-q1')
        shutil.copytree(self.prefix, moved, symlinks=True)
        try:
            code, err, png = self.paint(moved, env={})
            self.assertEqual(code, 0, err)
            self.assertEqual(png, self.reference)
            os.unlink(os.path.join(moved, 'share', 'quorlen1', 'Tarnwick.ttf'))
            code, err, png = self.paint(moved, env={'FONTCONFIG_FILE': pe.fonts_conf(self.root)})
            self.assertEqual(code, 1)
            self.assertEqual(png, b'', 'no picture without the font')
            for place in ('QUORLEN1_FONT (not set)', moved + '/bin/Tarnwick.ttf',
                          moved + '/share/quorlen1/Tarnwick.ttf', 'fontconfig, family "Tarnwick"'):
                self.assertIn(place, err)
        finally:
            shutil.rmtree(moved)


if __name__ == '__main__':
    pe.main()
