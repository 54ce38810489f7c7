#!/usr/bin/python3
"""The bash completions: what TAB offers after the words typed, and that every
option the programs' --help names is among the offers."""
import glob
import os
import re
import unittest

import packaging_env as pe

GRAB_DIR = os.path.join(pe.BUILD, 'tools', 'grab')
# The demo screens, as the program lists them (the completions ask it too).
SCREENS = pe.run([os.path.join(GRAB_DIR, 'quorlen1-grab'), '--list-demos'],
                 cwd=pe.BUILD).stdout.decode().split()


def screens(prefix, before=''):
    """The demo screens whose names start with prefix, as offered after before."""
    return [before + s for s in SCREENS if s.startswith(prefix)]


def split_as_bash(words):
    """The words as bash hands them to a completion: '=' (one of
    COMP_WORDBREAKS) is a word of its own, so --demo=x is --demo, =, x."""
    out = []
    for w in words:
        parts = [p for p in re.split(r'(=)', w) if p]
        out.extend(parts or [w])
    return out


def complete(words, equals_breaks=True):
    """COMPREPLY for the last of words, completed as bash would (with '=' out
    of COMP_WORDBREAKS, as some set it, --demo=x stays one word)."""
    if equals_breaks:
        words = split_as_bash(words)
    tool = words[0]
    script = os.path.join(pe.BUILD, 'packaging', 'completions', tool)  # as installed
    function = '_' + tool.replace('-', '_')
    quoted = ' '.join("'%s'" % w for w in words)
    code = ('PATH="%s:$PATH"; source "%s"; COMP_WORDS=(%s); COMP_CWORD=%d; %s; '
            'printf "%%s\\n" "${COMPREPLY[@]}"'
            % (GRAB_DIR, script, quoted, len(words) - 1, function))
    r = pe.run(['bash', '--norc', '--noprofile', '-c', code], cwd=pe.BUILD)
    assert r.returncode == 0, r.stderr.decode()
    return [w for w in r.stdout.decode().split('\n') if w]


class Completions(unittest.TestCase):

    def test_offers(self):
        cases = [
            (['quorlen1-grab', '--de'], ['--demo', '--demo=']),
            (['quorlen1-grab', '--demo=x'], screens('x')),
            (['quorlen1-grab', '--demo='], SCREENS),
            (['quorlen1-grab', '--demo', 'x'], screens('x')),
            (['quorlen1-grab', '-d', ''], SCREENS),
            (['quorlen1-grab', '--t'], ['--text', '--tiles', '--timeout']),
            (['quorlen1-grab', '--a'], ['--accept-any']),
            (['quorlen1-grab', '--wa'], ['--watch', '--wait-for', '--wait-until']),
            (['quorlen1-grab', '--color='], ['auto', 'always', 'never']),
            (['quorlen1-grab', '--glyphs', 'n'], ['nearest']),
            (['quorlen1-grab', '--wait-for', ''], []),
            (['quorlen1-grab', '--scale', ''], []),
            (['quorlen1-grab', '--glyphs', ''], ['font', 'nearest']),
            (['quorlen1-grab', '--json='], ['cells', 'rows']),
            (['quorlen1-grab', '--pr'], []),
            (['quorlen1-grab', 'rfc'], ['rfc2217://']),
            (['quorlen1-grab', 'tc'], ['tcp:']),
            (['quorlen1-grab', 'demo:x'], screens('x', 'demo:')),
            (['quorlen1-grab', '--list-d'], ['--list-demos']),
            (['quorlen1-board', '--demo', 'v'], screens('v')),
            (['quorlen1-board', '--short-'], ['--short-header', '--short-words', '--short-colors']),
        ]
        # A prefix must pick some screens and leave others out to show anything.
        for prefix in ('x', 'v'):
            self.assertNotIn(len(screens(prefix)), (0, len(SCREENS)), prefix)
        for words, want in cases:
            with self.subTest(' '.join(words)):
                self.assertEqual(sorted(complete(words)), sorted(want))

    def test_values_after_an_equals_that_does_not_break_words(self):
        cases = [
            (['quorlen1-grab', '--demo=x'], ['xga16', 'xga32']),
            (['quorlen1-grab', '--color=a'], ['auto', 'always']),
            (['quorlen1-grab', '--glyphs=n'], ['nearest']),
            (['quorlen1-grab', '--json=r'], ['rows']),
            (['quorlen1-grab', '--timeout=1'], []),
        ]
        for words, want in cases:
            with self.subTest(' '.join(words)):
                self.assertEqual(sorted(complete(words, equals_breaks=False)), sorted(want))

    def test_what_is_installed_is_what_the_program_makes(self):
        # The build makes quorlen1-grab's from its table of options; one left
        # from an older build would offer options the program no longer has.
        made = pe.run([os.path.join(GRAB_DIR, 'quorlen1-grab'), '--print-completion', 'bash'])
        self.assertEqual(made.returncode, 0, made.stderr.decode())
        with open(os.path.join(pe.BUILD, 'packaging', 'completions', 'quorlen1-grab'), 'rb') as f:
            self.assertEqual(f.read(), made.stdout)

    def test_an_empty_port_offers_the_serial_devices_of_every_kind(self):
        offered = set(complete(['quorlen1-grab', '']))
        for stem in ('/dev/ttyS', '/dev/ttyAMA', '/dev/ttyUSB', '/dev/ttyACM'):
            with self.subTest(stem):
                present = set(glob.glob(stem + '[0-9]*'))  # none of a kind here: nothing to see
                self.assertEqual(present - offered, set())

    def test_output_offers_stdout_and_files(self):
        got = complete(['quorlen1-grab', '-o', ''])
        self.assertIn('-', got)
        self.assertIn('tools', got)  # folders of the working folder (the build)

    def test_every_option_of_help_is_offered(self):
        for tool, program in pe.PROGRAMS.items():
            with self.subTest(tool):
                options = pe.long_options(program)
                self.assertGreater(len(options), 5)
                offered = complete([tool, '--'])
                self.assertEqual([o for o in options if o not in offered], [])

    def test_every_offered_screen_is_a_demo_screen(self):
        for screen in SCREENS:
            with self.subTest(screen):
                for spelling in (['--demo=' + screen], ['--demo', screen]):
                    r = pe.run([pe.GRAB] + spelling + ['--text'])
                    self.assertEqual(r.returncode, 0, r.stderr.decode())


if __name__ == '__main__':
    pe.main()
