#!/usr/bin/python3
"""The manual pages: made from the programs' own --help and --version, with our
hand-written sections, and rendered by man and groff without a warning."""
import os
import re
import unittest

import packaging_env as pe

SECTIONS = ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'EXIT STATUS', 'FILES', 'EXAMPLES', 'AUTHOR',
            'REPORTING BUGS', 'COPYRIGHT', 'SEE ALSO']
# Only the capture tool opens ports and reads the environment.
GRAB_SECTIONS = ['ACCESS TO THE PORT', 'ENVIRONMENT']


def rendered(tool):
    env = dict(os.environ, MANWIDTH='80', LC_ALL='C.UTF-8')
    return re.sub(r'.\x08', '', pe.run(['man', '-l', page(tool)], env=env).stdout.decode())


def section(text, name):
    """A section of a rendered page, its heading to the next heading."""
    m = re.search(r'(?ms)^%s\n(.*?)(?=^\S)' % re.escape(name), text)
    return m.group(1) if m else ''


VIEW = os.path.join(pe.BUILD, 'viewer', 'quorlen1-view')


def page(tool):
    if tool == 'quorlen1-view':
        return os.path.join(pe.BUILD, 'viewer', 'man', tool + '.1')
    return os.path.join(pe.BUILD, 'packaging', 'man', tool + '.1')


def every_page():
    """Each program with a page in this build: the viewer's where it was built."""
    programs = dict(pe.PROGRAMS)
    if os.path.isfile(VIEW):
        programs['quorlen1-view'] = VIEW
    return programs


def help_text(program):
    env = dict(os.environ, LC_ALL='C.UTF-8', QT_QPA_PLATFORM='offscreen')
    return pe.run([program, '--help'], env=env).stdout.decode()


# An item of --help: an option with its argument, or a form of PORT
# ("rfc2217://HOST:PORT"), two columns in, its description beside it.
HELP_ITEM = re.compile(r'^  ((?:-\w, )?--?[\w-]+(?:\[=[A-Z]+\]| [A-Z]+| <[A-Z]+>)?'
                       r'|[a-z0-9]+:\S+)(?: +\S|$)', re.M)


class ManPages(unittest.TestCase):

    def test_render_without_warnings(self):
        for tool in every_page():
            with self.subTest(tool):
                r = pe.run(['groff', '-Tutf8', '-man', '-ww', '-z', page(tool)])
                self.assertEqual((r.returncode, r.stderr.decode()), (0, ''))
                env = dict(os.environ, MANWIDTH='80', LC_ALL='C.UTF-8', MAN_KEEP_STDERR='1')
                r = pe.run(['man', '--warnings', '-l', page(tool)], env=env)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, ''))
                self.assertIn(tool.upper(), r.stdout.decode())

    def test_keep_the_characters_of_help_beyond_ascii(self):
        # help2man runs the program in its own locale unless told: a C locale
        # turns each of these into question marks.
        for tool, program in pe.PROGRAMS.items():
            with self.subTest(tool):
                helped = pe.run([program, '--help'], env=dict(os.environ, LC_ALL='C.UTF-8'))
                wide = {c for c in helped.stdout.decode() if ord(c) > 127}
                if tool == 'quorlen1-grab':
                    self.assertLessEqual({'\u2591', '\u00a7'}, wide)  # the wildcard and rules
                text = rendered(tool)
                self.assertEqual(sorted(c for c in wide if c not in text), [])
                self.assertNotIn('???', text)

    def test_carry_the_version_every_option_and_our_sections(self):
        for tool, program in pe.PROGRAMS.items():
            with self.subTest(tool):
                with open(page(tool), encoding='utf-8') as f:
                    roff = f.read()
                headers = re.findall(r'^\.SH "?([^"\n]+)"?$', roff, re.M)
                self.assertEqual([h for h in headers if h in SECTIONS], SECTIONS)
                self.assertEqual(len(headers), len(set(headers)), headers)
                if tool == 'quorlen1-grab':
                    self.assertEqual([h for h in GRAB_SECTIONS if h not in headers], [])
                # One place for the exit statuses: --help's summary line is not
                # repeated in the description.
                self.assertNotIn('Exit status:', roff)
                version = pe.run([program, '--version']).stdout.decode().split()[-1]
                self.assertEqual(version, pe.VERSION)
                self.assertRegex(roff, r'(?m)^\.TH QUORLEN1-%s "1" .*"%s %s"' %
                                 (tool.split('-')[1].upper(), tool, re.escape(version)))
                # Each option of --help heads a paragraph of its own (.TP), its
                # description below it, rather than running into one line.
                tags = re.findall(r'^\.TP\n(.*)$', roff, re.M)
                options = pe.long_options(program)
                self.assertGreater(len(options), 5)
                for option in options:
                    escaped = option.replace('-', r'\-')
                    heads = [t for t in tags if re.search(r'\\fB%s\\fR' % re.escape(escaped), t)]
                    self.assertEqual(len(heads), 1, '%s in %s' % (option, tags))
                    self.assertNotRegex(heads[0], r'[a-z]{2,} [a-z]{2,}', 'description in the tag')

    def test_demo_screens_keep_a_line_each(self):
        # --help lists the demo screens one a line under --demo; help2man would
        # run them into one sentence.
        for tool, program in pe.PROGRAMS.items():
            with self.subTest(tool):
                text = pe.run([program, '--help']).stdout.decode()
                screens = re.findall(r'^ {20,}([a-z]+[0-9]+)\b', text, re.M)
                self.assertGreaterEqual(len(screens), 4, text)
                env = dict(os.environ, MANWIDTH='80', LC_ALL='C.UTF-8')
                shown = pe.run(['man', '-l', page(tool)], env=env).stdout.decode()
                shown = re.sub(r'.\x08', '', shown)
                for screen in screens:
                    # The name starts a line; its description, on that line or
                    # the next, ends one.
                    self.assertRegex(shown, r'(?m)^ +%s\b.*(\n +)?.*tiles of \d+x\d+$' % screen,
                                     shown)

    def test_demo_screens_are_a_list_under_demo_not_options(self):
        for tool in pe.PROGRAMS:
            with self.subTest(tool):
                text = rendered(tool)
                option = re.search(r'(?m)^( +)-l, --list$|^( +)--reply FILE', text)
                option_indent = len(option.group(1) or option.group(2))
                for screen in re.findall(r'(?m)^( +)[vx]ga(?:16|32)\b', text):
                    self.assertGreater(len(screen), option_indent, text)

    def test_every_heading_and_item_renders_as_help_gives_it(self):
        # A heading of --help is a subsection heading of the page, word for word
        # (quotes inside it included), and each item's term stands alone on
        # its line (or, when shorter than the indent, heads its description).
        for tool, program in every_page().items():
            with self.subTest(tool):
                helped = help_text(program)
                env = dict(os.environ, MANWIDTH='80', LC_ALL='C.UTF-8', MAN_KEEP_STDERR='1')
                r = pe.run(['man', '--warnings', '-l', page(tool)], env=env)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, ''))
                text = re.sub(r'.\x08', '', r.stdout.decode())
                with open(page(tool), encoding='utf-8') as f:
                    subsections = len(re.findall(r'^\.SS ', f.read(), re.M))
                headings = re.findall(r'^   (\S.*)$', text, re.M)
                self.assertEqual(len(headings), subsections, headings)
                lines = helped.splitlines()
                self.assertEqual([h for h in headings if h not in lines], [])
                terms = HELP_ITEM.findall(helped)
                self.assertGreaterEqual(len(terms), 4, helped)
                for term in terms:
                    if len(term) < 7:
                        shown = r'(?m)^ {7}%s +\S' % re.escape(term)
                    else:
                        shown = r'(?m)^ {7}%s$' % re.escape(term)
                    self.assertRegex(text, shown, term)

    def test_grab_names_its_files_environment_and_neighbours(self):
        text = rendered('quorlen1-grab')
        files = section(text, 'FILES')
        for name in ('/run/lock/LCK..NAME', '/var/lock/LCK..NAME', 'QUORLEN1_FONT', 'fontconfig'):
            self.assertIn(name, files)
        environment = section(text, 'ENVIRONMENT')
        for name in ('QUORLEN1_FONT', 'QUORLEN1_LOCK_DIRS'):
            self.assertIn(name, environment)
        access = ' '.join(section(text, 'ACCESS TO THE PORT').split())
        for words in ('dialout', 'exclusive use', 'lock file'):
            self.assertIn(words, access)
        see_also = ' '.join(section(text, 'SEE ALSO').split())
        self.assertEqual(see_also, 'quorlen1-board(1), ser2net(8), stty(1), fc-list(1)')

    def test_synopsis_lists_every_usage_line(self):
        with open(page('quorlen1-grab'), encoding='utf-8') as f:
            roff = f.read()
        synopsis = roff[roff.index('.SH SYNOPSIS'):roff.index('.SH DESCRIPTION')]
        # As many as --help's usage lines: "Usage: ..." and those set under it.
        helped = pe.run([pe.GRAB, '--help']).stdout.decode().splitlines()
        usage = 1 + next(i for i, line in enumerate(helped[1:]) if not line.startswith('       quorlen1-grab '))
        self.assertGreaterEqual(usage, 4)
        self.assertEqual(synopsis.count('.B quorlen1-grab'), usage, synopsis)


if __name__ == '__main__':
    pe.main()
