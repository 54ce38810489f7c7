#!/usr/bin/python3
"""Each program's --help fits a terminal of 80 columns: no line over 79, so
that none wraps on a console that moves to the next line at the 80th (the
Windows text is held to the same by tests/win32's HelpText test)."""
import os
import unittest

import packaging_env as pe

VIEW = os.path.join(pe.BUILD, 'viewer', 'quorlen1-view')


class HelpWidth(unittest.TestCase):

    def test_no_line_over_79_columns(self):
        programs = dict(pe.PROGRAMS)
        if os.path.exists(VIEW):
            programs['quorlen1-view'] = VIEW
        env = dict(os.environ, LC_ALL='C.UTF-8', QT_QPA_PLATFORM='offscreen', COLUMNS='200')
        for name, program in sorted(programs.items()):
            with self.subTest(name):
                r = pe.run([program, '--help'], env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                lines = r.stdout.decode().splitlines()
                self.assertGreater(len(lines), 10)
                self.assertEqual([l for l in lines if len(l) > 79], [])


if __name__ == '__main__':
    pe.main()
