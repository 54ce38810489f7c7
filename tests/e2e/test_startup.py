#!/usr/bin/python3
"""Start-up state of the dialog, its keyboard order, and the resources as built."""
import os

import harness

MAIN_TEMPLATE = {
    'version': '1', 'signature': '0xFFFF', 'helpid': '0', 'exstyle': '0x00040000',
    'style': '0x90CB00C8', 'count': '7', 'pos': '0,0', 'size': '309,288', 'menu': '',
    'windowclass': '', 'caption': 'Quorlen1', 'font': '8,0,0,1', 'typeface': 'MS Shell Dlg',
}
MAIN_ITEMS = [  # id, class, text, pos, size, style
    ('1', 'BUTTON', 'OK', '252,265', '50,16', '0x50010001'),
    ('2', 'BUTTON', 'Cancel', '175,265', '50,16', '0x40010000'),
    ('57670', 'BUTTON', '&Help', '7,265', '50,16', '0x50010000'),
    ('1000', 'EDIT', '', '7,201', '262,16', '0x50810004'),
    ('1001', 'BUTTON', 'Update Screen', '21,222', '62,23', '0x50010000'),
    ('-1', 'STATIC', 'Comm Port:', '157,231', '42,12', '0x50020000'),
    ('1002', 'EDIT', '', '200,229', '32,12', '0x50810080'),
]
ABOUT_TEMPLATE = dict(MAIN_TEMPLATE, exstyle='0x00000000', style='0x80C800C8', count='4',
                      size='235,55', caption='About Quorlen1')
ABOUT_ITEMS = [
    ('-1', 'STATIC', '#128', '11,17', '20,20', '0x50000003'),
    ('-1', 'STATIC', 'Quorlen1 Version 1.0', '40,10', '119,8', '0x50020080'),
    ('-1', 'STATIC', None, '40,25', '119,8', '0x50020000'),
    ('1', 'BUTTON', 'OK', '178,7', '50,16', '0x50030001'),
]


class Startup(harness.GroupCase):

    def test_start_up_state(self):
        self.start()
        controls = {r['id']: r for r in self.s.records('controls', 'Quorlen1')}
        self.assertEqual(controls['1002']['text'], 'Com3')
        self.assertEqual(controls['1000']['text'], '')
        self.assertEqual(controls['2']['visible'], '0', 'Cancel stays hidden')
        self.assertEqual(controls['2']['enabled'], '1', 'Cancel stays enabled')
        self.assertEqual(controls['57670']['visible'], '1', 'Help is shown: the app handles it')
        self.assertEqual(self.s.values('focus', 'Quorlen1')['focus'], '1', 'focus on OK')

        win = self.s.values('window', 'Quorlen1')
        style = int(win['style'], 16)
        self.assertTrue(style & 0x00020000 and style & 0x00010000, 'minimize and maximize boxes')
        self.assertFalse(style & 0x00040000, 'no sizing border')
        self.assertFalse(style & 0x02000000, 'children are not clipped')
        self.assertTrue(int(win['exstyle'], 16) & 0x00040000, 'taskbar button')
        self.assertEqual(win['owner'], '')
        # Dragged while minimized, the dialog shows the application icon: its
        # answer to WM_QUERYDRAGICON is icon 128, the one set as big and small icon.
        self.s.watch()
        self.s.probe('dragicon', 'Quorlen1')
        drag = dict(f.split('=', 1) for f in self.s.hook_wait('dragicon')[0].split()[1:])
        self.assertNotIn(drag['icon128'], ('0000000000000000', '(nil)'), drag)
        self.assertEqual(drag['answer'], drag['icon128'], drag)
        self.assertEqual((drag['big'], drag['small']), (drag['icon128'],) * 2, drag)
        # Centred in the work area of its monitor (within a pixel of rounding).
        l, t, r, b = map(int, win['rect'].split(','))
        wl, wt, wr, wb = map(int, win['workarea'].split(','))
        self.assertLessEqual(abs((l + r) - (wl + wr)), 1)
        self.assertLessEqual(abs((t + b) - (wt + wb)), 1)

        # Nothing is painted above the controls before a capture: the top of the
        # client area is one flat dialog colour.
        cx, cy, cw, _ = map(int, win['client'].split(','))

        def flat():
            shot = self.s.screenshot('startup')
            colours = {harness.pixel(shot, cx + x, cy + y)
                       for x in range(0, cw, 7) for y in range(0, 280, 7)}
            self.assertEqual(len(colours), 1, colours)
        self.eventually(flat)

    def test_tab_order_skips_hidden_cancel_and_label(self):
        self.start()
        def focus_is(expected):
            self.eventually(lambda: self.assertEqual(
                self.s.values('focus', 'Quorlen1')['focus'], expected))
        focus_is('1')
        for expected in ('57670', '1000', '1001', '1002', '1'):
            self.s.probe('key', 'Quorlen1', 0x09)
            focus_is(expected)
        self.s.probe('key', 'Quorlen1', 0x09, 'shift')
        focus_is('1002')

    def test_minimize_maximize_restore(self):
        self.start()
        placed = [(r['id'], r['pos'], r['size']) for r in self.s.records('controls', 'Quorlen1')]
        for command, iconic, zoomed in ((0xF020, '1', '0'), (0xF120, '0', '0'),
                                        (0xF030, '0', '1')):
            self.s.probe('syscommand', 'Quorlen1', command)

            def placed_as(iconic=iconic, zoomed=zoomed, command=command):
                win = self.s.values('window', 'Quorlen1')
                self.assertEqual((win['iconic'], win['zoomed']), (iconic, zoomed), hex(command))
            self.eventually(placed_as)
        # Maximized, the controls keep their places.
        self.assertEqual([(r['id'], r['pos'], r['size'])
                          for r in self.s.records('controls', 'Quorlen1')], placed)

    def test_debug_assertion_report_names_file_and_line_and_goes_on(self):
        source = os.path.join(harness.HERE, '..', 'win32', 'assert_check.cpp')
        with open(source) as f:
            line = next(i for i, l in enumerate(f, 1) if 'ASSERT(' in l)
        p = self.s.spawn([os.path.join(self.s.win64, 'q1_assert_check.exe')])
        self.assertEqual(self.s.probe('find', 'Debug check', 20000)[0], 0)
        texts = [r['text'] for r in self.s.records('controls', 'Debug check')]
        report = [t for t in texts if 'File:' in t]
        self.assertTrue(report, texts)
        self.assertIn('File: assert_check.cpp', report[0])
        self.assertIn('Line: %d' % line, report[0])
        self.assertIsNone(p.poll(), 'the program waits for the report')
        ok = [r['id'] for r in self.s.records('controls', 'Debug check') if r['text'] == 'OK']
        self.s.probe('postclick', 'Debug check', ok[0])
        self.assertTrue(self.s.wait_exit(p))
        self.assertEqual(p.returncode, 0)
        self.assertIn('went-on=1', p.stdout.read())

    def check_template(self, exe, tid, head, items):
        code, out = self.s.probe('template', exe, tid)
        self.assertEqual(code, 0, out)
        got = {}
        for line in out.splitlines():
            if not line.startswith('item=') and '=' in line:
                k, v = line.split('=', 1)
                got[k] = v
        self.assertEqual(got, head)
        rows = [r for r in self.s.records('template', exe, tid) if 'item' in r]
        self.assertEqual(len(rows), len(items))
        for row, (cid, cls, text, pos, size, style) in zip(rows, items):
            with self.subTest(template=tid, item=row['item']):
                self.assertEqual((row['id'], row['class'], row['pos'], row['size'], row['style'],
                                  row['exstyle'], row['helpid']),
                                 (cid, cls, pos, size, style, '0x00000000', '0'))
                if text is not None:
                    self.assertEqual(row['text'], text)

    def test_resources_as_built(self):
        exe = os.path.join(self.s.win64, 'quorlen1.exe')
        self.check_template(exe, 102, MAIN_TEMPLATE, MAIN_ITEMS)
        self.check_template(exe, 100, ABOUT_TEMPLATE, ABOUT_ITEMS)

        s = self.s.values('string', exe, 101)
        self.assertEqual((s['string'], s['english_us']), ('&About Quorlen1...', '1'))

        images = [r for r in self.s.records('icon', exe, 128) if 'image' in r]
        self.assertEqual(sorted((r['width'], r['bits']) for r in images),
                         sorted((str(w), str(b)) for w in (48, 32, 16) for b in (4, 8, 24)))

        # The manifest names common controls 6.0.0.0 for the build's processor;
        # the other architecture's build beside this one, when there, its own.
        own, other, other_dir = (('amd64', 'x86', 'win32') if harness.wine_arch().name == 'win64'
                                 else ('x86', 'amd64', 'win64'))
        builds = [(exe, own)]
        beside = os.path.join(os.path.dirname(self.s.win64.rstrip('/')), other_dir, 'quorlen1.exe')
        if os.path.isfile(beside):
            builds.append((beside, other))
        for path, arch in builds:
            with self.subTest(manifest=path):
                _, text = self.s.probe('manifest', path)
                self.assertIn('name="Microsoft.Windows.Common-Controls"', text)
                self.assertIn('version="6.0.0.0"', text)
                self.assertEqual(text.count('processorArchitecture="%s"' % arch), 2, text)


if __name__ == '__main__':
    harness.main()
