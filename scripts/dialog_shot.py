#!/usr/bin/python3
"""The dialog after a capture, as a picture for the README:

    QUORLEN1_WIN64=build/win64 dialog_shot.py QUORLEN1_BOARD OUT.png

quorlen1-board answers with its vga16 demo screen on a pty that COM3 names in a
private Wine prefix (the end-to-end harness's session); quorlen1.exe starts with
its default "Com3", "Update Screen" is pressed, and once the status line shows the
reply the dialog's window is cut out of the display."""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))
import harness  # noqa: E402


def main(board_exe, out):
    if not harness.win64_dir():
        sys.exit('dialog_shot: QUORLEN1_WIN64 does not name a folder with quorlen1.exe')
    session = harness.Session('docs')
    board = None
    try:
        board = subprocess.Popen([board_exe, '--demo', 'vga16'], stdout=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, universal_newlines=True,
                                 start_new_session=True)
        session.wine.link_port('com3', board.stdout.readline().strip())
        session.start_tool()
        session.probe('click', 'Quorlen1', 1001)
        deadline = time.monotonic() + 20
        status = ''
        while not status.startswith('Cols=') and time.monotonic() < deadline:
            time.sleep(0.3)
            status = session.values('text', 'Quorlen1', 1000).get('text', '')
        if not status.startswith('Cols='):
            sys.exit('dialog_shot: no capture (status line %r)' % status)
        time.sleep(1.0)  # the repaint follows the click
        left, top, right, bottom = map(int, session.values('window', 'Quorlen1')['rect'].split(','))
        shot = session.wine.screenshot(os.path.join(session.wine.root, 'screen.png'))
        subprocess.run(['convert', shot, '-crop', '%dx%d+%d+%d' % (right - left, bottom - top,
                                                                  left, top),
                        '+repage', '-strip', out], check=True)
        print(status)
    finally:
        session.close()
        if board:
            board.terminate()
            board.wait(10)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
