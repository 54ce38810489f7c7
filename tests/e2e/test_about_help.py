#!/usr/bin/python3
"""The system menu's About entry and the About box; help on F1 and the Help button,
with the help file and without it."""
import os
import shutil
import subprocess
import tempfile
import time

import harness

VK_RETURN, VK_ESCAPE, VK_F1 = 0x0D, 0x1B, 0x70


def chm_contexts(chm):
    """Context number -> topic name, from the help file's context map."""
    with tempfile.TemporaryDirectory() as d:
        out = {}
        for name in ('#IVB', '#STRINGS'):
            subprocess.run(['chmls', 'extract', chm, '/' + name, os.path.join(d, name)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(os.path.join(d, '#IVB'), 'rb') as f:
            ivb = f.read()
        with open(os.path.join(d, '#STRINGS'), 'rb') as f:
            strings = f.read()
        size = int.from_bytes(ivb[:4], 'little')
        for i in range(4, 4 + size, 8):
            context = int.from_bytes(ivb[i:i + 4], 'little')
            offset = int.from_bytes(ivb[i + 4:i + 8], 'little')
            out[context] = strings[offset:strings.index(b'\0', offset)].decode()
        return out


class AboutAndHelp(harness.GroupCase):

    def test_system_menu_ends_with_about_entry(self):
        self.start()
        self.s.watch()
        self.s.probe('dumpsysmenu', 'Quorlen1')
        deadline = time.monotonic() + 10
        while not self.s.hook_lines('sysmenu end') and time.monotonic() < deadline:
            time.sleep(0.1)
        items = self.s.hook_lines('sysmenu item')
        self.assertGreaterEqual(len(items), 2)
        self.assertIn('separator=1', items[-2])
        self.assertTrue(items[-1].endswith('id=0x0010 separator=0 text=&About Quorlen1...'),
                        items[-1])

    def test_about_box_opens_for_the_whole_command_range_and_closes(self):
        self.s.link_board()
        self.start()
        self.s.probe('click', 'Quorlen1', 1001)
        status = self.s.values('text', 'Quorlen1', 1000)['text']
        self.assertTrue(status.startswith('Cols= 40'))
        closers = [('postclick', 'About Quorlen1', 1), ('key', 'About Quorlen1', VK_RETURN),
                   ('key', 'About Quorlen1', VK_ESCAPE), ('close', 'About Quorlen1')]
        for command, closer in zip((0x0010, 0x0013, 0x0018, 0x001F), closers):
            with self.subTest(command=hex(command), closer=closer):
                self.s.probe('syscommand', 'Quorlen1', command)
                self.assertEqual(self.s.probe('find', 'About Quorlen1', 10000)[0], 0)
                about = self.s.values('window', 'About Quorlen1')
                self.assertEqual(about['owner'], 'Quorlen1')
                self.assertEqual(self.s.values('window', 'Quorlen1')['enabled'], '0',
                                 'the main dialog is disabled while the box is open')
                self.assertEqual(self.s.values('focus', 'About Quorlen1')['focus'], '1')
                # Centred over the main dialog.
                ml, mt, mr, mb = map(int, self.s.values('window', 'Quorlen1')['rect'].split(','))
                al, at, ar, ab = map(int, about['rect'].split(','))
                self.assertLessEqual(abs((ml + mr) - (al + ar)), 1)
                self.assertLessEqual(abs((mt + mb) - (at + ab)), 1)
                self.s.probe(*closer)
                self.assertEqual(self.s.probe('gone', 'About Quorlen1', 10000)[0], 0)
                # The owner is enabled again as the box goes; the probe may look
                # a moment before the tool has got there.
                self.eventually(lambda: self.assertEqual(
                    self.s.values('window', 'Quorlen1').get('enabled'), '1'))
                self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'], status)
                self.assertEqual(self.s.values('text', 'Quorlen1', 1002)['text'], 'Com3')
        # 0x0020 is another command: no About box.
        self.s.probe('syscommand', 'Quorlen1', 0x0020)
        self.assertNotEqual(self.s.probe('find', 'About Quorlen1', 1500)[0], 0)

    def test_help_file_maps_the_dialog_contexts(self):
        chm = os.path.join(self.s.win64, 'Quorlen1.chm')
        contexts = chm_contexts(chm)
        # Topics are the file's own names, not paths of the machine that built it.
        self.assertEqual(contexts, {0x20066: '/main.htm', 0x20064: '/about.htm'})

    def test_help_opens_from_f1_and_the_help_button(self):
        # The dialog that answers the request for a help context names it (0x20000
        # plus its template id): the main dialog, or the About box while it is open.
        for how, answering in (('F1', 'Quorlen1'), ('button', 'Quorlen1'),
                               ('F1 in the About box', 'About Quorlen1')):
            with self.subTest(how):
                self.start()
                self.s.watch()
                if how == 'F1':
                    self.s.probe('key', 'Quorlen1', VK_F1)
                elif how == 'button':
                    self.s.probe('postclick', 'Quorlen1', 57670)
                else:
                    self.s.probe('syscommand', 'Quorlen1', 0x0010)
                    self.s.probe('find', 'About Quorlen1', 10000)
                    self.s.probe('key', 'About Quorlen1', VK_F1)
                self.assertEqual(self.s.probe('find', 'Quorlen1 Help', 20000)[0], 0,
                                 self.s.probe('windows')[1])
                self.s.screenshot('help-%s' % how.replace(' ', '-'))
                self.assertNotEqual(self.s.probe('find', 'quorlen1', 500)[0], 0,
                                    'no failure message')
                # The answer is logged once the help viewer has returned.
                deadline = time.monotonic() + 15
                answers = []
                while not answers and time.monotonic() < deadline:
                    time.sleep(0.2)
                    answers = [l for l in self.s.hook_lines('commandhelp')
                               if 'result=0 ' not in l]
                self.assertTrue(answers, self.s.hook_lines(''))
                self.assertTrue(answers[0].endswith('child=0 caption=' + answering), answers)
                self.tearDown()

    def test_without_the_help_file_a_message_box_says_so(self):
        folder = os.path.join(self.s.drive_c, 'nohelp')
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.s.win64, 'quorlen1.exe'), folder)
        self.start(os.path.join(folder, 'quorlen1.exe'))
        for how in ('key', 'button'):
            with self.subTest(how):
                if how == 'key':
                    self.s.probe('key', 'Quorlen1', VK_F1)
                else:
                    self.s.probe('postclick', 'Quorlen1', 57670)
                # The message box carries the application's name as its caption.
                self.assertEqual(self.s.probe('find', 'quorlen1', 20000)[0], 0)
                texts = [r['text'] for r in self.s.records('controls', 'quorlen1')]
                self.assertIn('Failed to launch help.', texts)
                self.assertIn('OK', texts)
                self.s.screenshot('help-missing-%s' % how)
                ok = [r['id'] for r in self.s.records('controls', 'quorlen1') if r['text'] == 'OK']
                self.s.probe('postclick', 'quorlen1', ok[0])
                self.assertEqual(self.s.probe('gone', 'quorlen1', 10000)[0], 0)
                self.assertIsNone(self.tool.poll(), 'the dialog carries on')
                self.assertEqual(self.s.probe('find', 'Quorlen1', 2000)[0], 0)


if __name__ == '__main__':
    harness.main()
