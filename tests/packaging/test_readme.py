#!/usr/bin/python3
"""The README's commands that need no board run as written, with this build's
programs: every quorlen1-grab example with --demo, --list or --help, and the
emulated board's --help. (make demo is the demo script's test, make install the
install test's.)"""
import os
import re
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


if __name__ == '__main__':
    pe.main()
