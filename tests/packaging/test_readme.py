#!/usr/bin/python3
"""The README's commands that need no board run as written, with this build's
programs: every quorlen1-grab example with --demo, --list or --help, and the
emulated board's --help. (make demo is the demo script's test, make install the
install test's.)"""
import os
import re
import sys
import unittest

import packaging_env as pe


def examples():
    """The README's indented command lines for the Linux programs, as words."""
    with open(os.path.join(pe.SOURCE, 'README.md'), encoding='utf-8') as f:
        text = f.read()
    lines = re.findall(r'^ {4}(quorlen1-(?:grab|board) [^#\n]*)', text, re.M)
    return [l.split() for l in lines]


class Readme(unittest.TestCase):

    def test_examples_without_a_board_run(self):
        runnable = [w for w in examples()
                    if any(o.startswith(('--demo', '--list', '--help')) for o in w)
                    and not any(re.match(r'(?i)com\d|/dev/|PORT$', o) for o in w)]
        self.assertGreaterEqual(len(runnable), 3, examples())
        env = dict(os.environ, QUORLEN1_FONT=pe.SOURCE_FONT)
        for words in runnable:
            if words[0] == 'quorlen1-board' and '--help' not in words:
                continue  # it answers until ended
            with self.subTest(' '.join(words)):
                with pe.TemporaryDirectory(prefix='q1readme-') as work:
                    r = pe.run([pe.PROGRAMS[words[0]]] + words[1:], env=env, cwd=work)
                self.assertEqual(r.returncode, 0, r.stderr.decode())

    def test_install_names_every_debian_package_with_its_apt_line(self):
        # Each binary package debian/control makes, by its .deb in build/dist.
        with open(os.path.join(pe.SOURCE, 'debian', 'control'), encoding='utf-8') as f:
            packages = re.findall(r'^Package: (\S+)$', f.read(), re.M)
        self.assertIn('python3-quorlen1', packages)
        with open(os.path.join(pe.SOURCE, 'README.md'), encoding='utf-8') as f:
            install = f.read().split('\n## Install\n', 1)[1].split('\n## ', 1)[0]
        table = [l for l in install.splitlines() if l.startswith('| Debian package')]
        self.assertEqual(len(table), 1, install[:400])
        for package in packages:
            with self.subTest(package):
                self.assertRegex(table[0], r'\./build/dist/%s_%s-1_\w+\.deb' %
                                 (re.escape(package), re.escape(pe.VERSION)))
                self.assertIn('`%s_<version>-1_<arch>.deb`' % package, install)

    def test_the_checking_workflow_runs_end_to_end(self):
        """The golden-file workflow of "Checking a board's screen in a test
        suite", as written, against the built-in board it names: the golden
        written, masked, checked, and its JUnit report read by a JUnit parser."""
        with open(os.path.join(pe.SOURCE, 'README.md'), encoding='utf-8') as f:
            text = f.read()
        section = text[text.index("### Checking a board's screen in a test suite"):]
        block = re.search(r'\n\n((?: {4}.*\n)(?: {4}.*\n|\n)*)', section).group(1)
        script = '\n'.join(l[4:] for l in block.splitlines())
        self.assertIn('--update', script)
        self.assertIn('--junit', script)
        bindir = os.path.dirname(pe.GRAB)
        env = dict(os.environ, QUORLEN1_FONT=pe.SOURCE_FONT,
                   PATH=bindir + os.pathsep + os.path.dirname(pe.BOARD) + os.pathsep + os.environ['PATH'])
        with pe.TemporaryDirectory(prefix='q1readme-') as work:
            r = pe.run(['/bin/sh', '-e', '-c', script], env=env, cwd=work)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            with open(os.path.join(work, 'tests', 'boot.txt'), encoding='utf-8') as f:
                golden = f.read()
            self.assertIn('\u00a7 mask 2-3 4-11\n', golden)
            sys.path.insert(0, '/usr/lib/python3/dist-packages')
            import junitparser
            report = junitparser.JUnitXml.fromfile(os.path.join(work, 'boot.xml'))
            self.assertEqual((report.tests, report.failures, report.errors), (1, 0, 0))


if __name__ == '__main__':
    pe.main()
