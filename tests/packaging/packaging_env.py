"""Shared by the packaging tests: where the build is, and running its programs."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
BUILD = os.environ.get('Q1_BUILD', '')
VERSION = os.environ.get('Q1_VERSION', '')
SOURCE = os.environ.get('Q1_SOURCE', '')
GRAB = os.path.join(BUILD, 'tools', 'grab', 'quorlen1-grab')
BOARD = os.path.join(BUILD, 'tools', 'board', 'quorlen1-board')
PROGRAMS = {'quorlen1-grab': GRAB, 'quorlen1-board': BOARD}
SOURCE_FONT = os.path.join(SOURCE, 'res', 'Tarnwick.ttf')


def metadata():
    """packaging/metadata as a dict: KEY=value lines, # comments left out."""
    values = {}
    with open(os.path.join(SOURCE, 'packaging', 'metadata'), encoding='utf-8') as f:
        for line in f:
            if '=' in line and not line.startswith('#'):
                key, _, value = line.strip().partition('=')
                values[key] = value
    return values


def run(args, env=None, cwd=None, timeout=120):
    return subprocess.run(args, env=env, cwd=cwd, timeout=timeout, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def long_options(program):
    """Every long option the program's --help names."""
    text = run([program, '--help']).stdout.decode()
    return sorted(set(re.findall(r'^\s+(?:-\w, )?(--[a-z][a-z-]*)', text, re.M)))


def reference_png(directory, scale=1):
    """The demo picture as the build tree's own program paints it."""
    out = os.path.join(directory, 'reference.png')
    env = dict(os.environ, QUORLEN1_FONT=SOURCE_FONT)
    r = run([GRAB, '--demo', '-o', out, '--scale', str(scale)], env=env)
    assert r.returncode == 0, r.stderr
    with open(out, 'rb') as f:
        return f.read()


def fonts_conf(directory):
    """A fontconfig set-up with no fonts at all, so a font the machine has
    installed cannot stand in for the one the test takes away."""
    path = os.path.join(directory, 'fonts.conf')
    with open(path, 'w') as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                '<fontconfig><cachedir>%s/fc-cache</cachedir></fontconfig>\n' % directory)
    return path


def main():
    if not (BUILD and os.path.isfile(GRAB)):
        print('skipped: Q1_BUILD does not name a build with quorlen1-grab')
        sys.exit(77)
    unittest.main(module='__main__', verbosity=2)


TemporaryDirectory = tempfile.TemporaryDirectory
