#!/usr/bin/python3
"""Captures through "Com3": the status line, and the cells painted where the layout
puts them, in both geometries; "Error" when no board answers or no port opens."""
import os
import shutil
import time

import harness
import pty_board

DEJAVU_MONO = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf'


def device_font(folder):
    """The device font for a test: the built one when it lies beside the built
    executable, else a monospaced stand-in that answers to the face name."""
    built = os.path.join(harness.win64_dir(), 'Tarnwick.ttf')
    target = os.path.join(folder, 'Tarnwick.ttf')
    if os.path.isfile(built):
        shutil.copy(built, target)
        return target
    from fontTools.ttLib import TTFont
    font = TTFont(DEJAVU_MONO)
    for record in font['name'].names:
        if record.nameID in (1, 4, 6, 16):
            record.string = 'Tarnwick'
    font.save(target)
    return target


def level_rgb(byte):
    """A colour byte %RRGGBBxx as the screen shows it."""
    return tuple(((byte >> shift) & 3) * 85 for shift in (6, 4, 2))


def expected_cells(mode):
    """(left, top, width, height, rgb) of every cell of the fixture reply."""
    _, tile, cols, rows = pty_board.GEOMETRIES[mode]
    w, h = (12, 18) if tile == 32 else (10, 30)
    for row in range(rows):
        top = (2 * row + 1) * h // 2 if tile == 32 else (row + 1) * h // 2
        height = h if tile == 32 else h // 2
        for col in range(cols):
            pair = (col + row) % 32
            yield col * w, top, w, height, level_rgb(pty_board.background_byte(pair))


class Capture(harness.GroupCase):

    def capture(self, mode):
        self.s.link_board(mode=mode)
        self.start()
        before = self.s.screenshot('mode%d-before' % mode)
        self.s.probe('click', 'Quorlen1', 1001)
        return before

    def painted(self, mode, name, whole=False):
        """The screenshot once the cells show (the repaint is served after the
        click has returned)."""
        def check():
            shot = self.s.screenshot(name)
            self.check_cells(mode, shot, whole)
            return shot
        return self.eventually(check)

    def check_cells(self, mode, shot, whole=False):
        win = self.s.values('window', 'Quorlen1')
        cx, cy, cw, _ = map(int, win['client'].split(','))
        status_top = int([r for r in self.s.records('controls', 'Quorlen1')
                          if r['id'] == '1000'][0]['pos'].split(',')[1])
        checked = 0
        for left, top, width, height, rgb in expected_cells(mode):
            # Cells under the controls are drawn over by them; the rest must show.
            if top + height >= status_top or left + width > cw:
                continue
            # The character cell starts at the cell's left edge; a narrower font
            # leaves the right of the cell as it was, so only the left is sampled.
            samples = ((1, 1), (1, height - 2), (2, height // 2))
            if whole:
                samples = [(dx, dy) for dx in range(width) for dy in (0, height // 2, height - 1)]
            for dx, dy in samples:
                got = harness.pixel(shot, cx + left + dx, cy + top + dy)
                if got != rgb:
                    self.fail('cell at (%d, %d) +(%d, %d): %s, expected %s'
                              % (left, top, dx, dy, got, rgb))
            checked += 1
        self.assertGreater(checked, 100)
        # Above the first row the dialog's own background stays: the layout starts
        # half a cell down.
        background = harness.pixel(shot, cx + cw - 3, cy + 3)
        first_top = next(expected_cells(mode))[1]
        for x in range(0, 60, 5):
            self.assertEqual(harness.pixel(shot, cx + x, cy + first_top - 2), background)

    def test_capture_tile_mode_16(self):
        before = self.capture(16)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'],
                         'Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16')
        after = self.painted(16, 'mode16-after')
        self.assertNotEqual(before[2], after[2])

    def test_capture_tile_mode_32(self):
        self.capture(32)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'],
                         'Cols= 32, Rows= 10, BytesRead=896, Type=XGA, Mode=16x32')
        self.painted(32, 'mode32-after')

    def test_com10_and_above_typed_as_comn(self):
        # Windows knows COM12 only as \\.\COM12; the box holds the name as typed.
        self.s.link_board(mode=16, name='com12')
        self.start()
        self.s.probe('settext', 'Quorlen1', 1002, 'COM12')
        self.s.probe('click', 'Quorlen1', 1001)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'],
                         'Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16')
        self.assertEqual(self.s.values('text', 'Quorlen1', 1002)['text'], 'COM12')
        self.painted(16, 'com12-after')

    def test_repaint_after_cover_redraws_the_same(self):
        self.capture(16)
        self.painted(16, 'repaint-1')
        # Minimize and restore: the dialog is painted again from the snapshot.
        self.s.probe('syscommand', 'Quorlen1', 0xF020)
        self.eventually(lambda: self.assertEqual(
            self.s.values('window', 'Quorlen1').get('iconic'), '1'))
        self.s.probe('syscommand', 'Quorlen1', 0xF120)
        self.painted(16, 'repaint-2')
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'],
                         'Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16')

    def test_device_font_beside_the_exe_fills_whole_cells(self):
        # With the device font loaded from the executable's folder, each space's
        # character cell covers its whole cell; without it another face is used,
        # whose narrower space leaves part of the cells as they were.
        with_font = os.path.join(self.s.drive_c, 'withfont')
        without_font = os.path.join(self.s.drive_c, 'nofont')
        for folder in (with_font, without_font):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(os.path.join(self.s.win64, 'quorlen1.exe'), folder)
        device_font(with_font)
        for mode in (16, 32):
            with self.subTest(mode=mode):
                self.s.link_board(mode=mode)
                self.start(os.path.join(with_font, 'quorlen1.exe'))
                self.s.probe('click', 'Quorlen1', 1001)
                self.painted(mode, 'font-mode%d' % mode, whole=True)
                self.tearDown()
        self.s.link_board(mode=16)
        self.start(os.path.join(without_font, 'quorlen1.exe'))
        self.s.probe('click', 'Quorlen1', 1001)
        shot = self.painted(16, 'nofont-mode16')  # painted, in another face
        with self.assertRaises(AssertionError):
            self.check_cells(16, shot, whole=True)

    def test_glyphs_in_their_colours_within_their_cells(self):
        folder = os.path.join(self.s.drive_c, 'withfont')
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.s.win64, 'quorlen1.exe'), folder)
        device_font(folder)
        text_rgb = level_rgb(pty_board.TEXT_COLOUR_BYTE)
        for mode in (16, 32):
            with self.subTest(mode=mode):
                self.s.link_board(mode=mode, text=True)
                self.start(os.path.join(folder, 'quorlen1.exe'))
                self.s.probe('click', 'Quorlen1', 1001)
                cells = list(expected_cells(mode))
                first = cells[0]
                def first_cell_painted():
                    got = self.s.screenshot('glyphs-mode%d' % mode)
                    wx, wy, _, _ = map(int, self.s.values('window', 'Quorlen1')['client'].split(','))
                    self.assertEqual(harness.pixel(got, wx + 1, wy + first[1] + 1), first[4])
                    return got
                shot = self.eventually(first_cell_painted)
                cx, cy, _, _ = map(int, self.s.values('window', 'Quorlen1')['client'].split(','))
                cols = pty_board.GEOMETRIES[mode][2]
                for index in (cols + 7, 2 * cols + 12):  # H, M on rows 1 and 2
                    left, top, width, height, bk = cells[index]
                    pixels = [harness.pixel(shot, cx + left + x, cy + top + y)
                              for x in range(width) for y in range(height)]
                    # Only the glyph's colour, the cell's background and their
                    # blends at the glyph's smoothed edges: no neighbour's colour
                    # reaches into the cell.
                    self.assertGreater(pixels.count(text_rgb), 3)
                    self.assertGreater(pixels.count(bk), 3)
                    strays = [p for p in pixels
                              if any(not min(t, b) <= c <= max(t, b)
                                     for c, t, b in zip(p, text_rgb, bk))]
                    self.assertEqual(strays, [])
                self.tearDown()

    def test_which_failures_ask_for_a_repaint(self):
        """A header that never comes asks for a repaint (with erase) of the screen
        as it was; a word block one byte short asks for none."""
        self.capture(16)
        self.painted(16, 'repaint-before-failures')
        self.s.watch()

        def paints():
            return len(self.s.hook_lines('paint caption=Quorlen1'))

        def erases():
            return len(self.s.hook_lines('erase caption=Quorlen1'))

        self.s.link_board(mute=True)
        self.s.probe('click', 'Quorlen1', 1001)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'], 'Error')

        def repainted():
            self.assertGreater(paints(), 0)
            self.assertGreater(erases(), 0)
        self.eventually(repainted)
        self.painted(16, 'repaint-after-no-reply')  # drawn again from the unchanged snapshot

        self.s.link_board(short_words=1)
        before = paints()
        self.s.probe('click', 'Quorlen1', 1001)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'], 'Error')
        time.sleep(2)  # generous: a requested repaint is served within milliseconds
        self.assertEqual(paints(), before)

    def test_minimized_paints_the_icon_way(self):
        """Minimized with a screen held, a paint takes the icon's way: it has the
        background behind the icon erased (WM_ICONERASEBKGND)."""
        self.capture(16)
        self.painted(16, 'minimize-before')
        self.s.watch()
        self.s.probe('syscommand', 'Quorlen1', 0xF020)
        self.eventually(lambda: self.assertEqual(
            self.s.values('window', 'Quorlen1').get('iconic'), '1'))
        # Without a window manager the minimized dialog has no client area and is
        # never invalid, so the paint is asked for directly.
        self.s.probe('paint', 'Quorlen1')
        self.eventually(lambda: self.assertTrue(self.s.hook_lines('iconerase caption=Quorlen1')))

    def test_errors(self):
        cases = [
            ('no port behind com3', None, 'Com3'),
            ('a board that never answers', 'mute', 'Com3'),
            ('an empty port box', 'board', ''),
        ]
        for name, board, port in cases:
            with self.subTest(name):
                if board == 'mute':
                    self.s.link_board(mute=True)
                elif board == 'board':
                    self.s.link_board()
                self.start()
                self.s.probe('settext', 'Quorlen1', 1002, port)
                started = time.monotonic()
                self.s.probe('click', 'Quorlen1', 1001)
                self.assertLess(time.monotonic() - started, harness.margin(10))
                self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'], 'Error')
                # Nothing of a screen is painted after a failed capture.
                win = self.s.values('window', 'Quorlen1')
                cx, cy, cw, _ = map(int, win['client'].split(','))
                shot = self.s.screenshot('error-%s' % name.replace(' ', '-'))
                colours = {harness.pixel(shot, cx + x, cy + y)
                           for x in range(0, cw, 9) for y in range(0, 280, 9)}
                self.assertEqual(len(colours), 1)
                self.tearDown()


if __name__ == '__main__':
    harness.main()
