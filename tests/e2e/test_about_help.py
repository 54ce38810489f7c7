#!/usr/bin/python3
"""The system menu's About entry and the About box; help on F1 and the Help button,
with the help file and without it."""
import os
import shutil
import subprocess
import tempfile
import time

import harness

VK_RETURN, VK_ESCAPE, VK_F1, VK_F4 = 0x0D, 0x1B, 0x70, 0x73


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


HH_HELP_CONTEXT = 0x000F
MAIN, ABOUT, BOX = 'Quorlen1', 'About Quorlen1', 'quorlen1'  # BOX: the failure message box
CONTEXT = {MAIN: 0x20066, ABOUT: 0x20064}  # 0x20000 plus the template id


class AboutAndHelp(harness.GroupCase):

    def test_system_menu_ends_with_about_entry(self):
        self.start()
        self.s.watch()
        self.s.probe('dumpsysmenu', MAIN)
        self.s.hook_wait('sysmenu end', 10)
        items = self.s.hook_lines('sysmenu item')
        self.assertGreaterEqual(len(items), 2)
        self.assertIn('separator=1', items[-2])
        self.assertTrue(items[-1].endswith('id=0x0010 separator=0 text=&About Quorlen1...'),
                        items[-1])

    def test_about_box_opens_for_the_whole_command_range_and_closes(self):
        self.s.link_board()
        self.start()
        self.s.probe('click', MAIN, 1001)
        status = self.s.values('text', MAIN, 1000)['text']
        self.assertTrue(status.startswith('Cols= 40'))
        # Only the upper twelve bits of the command are compared; every way of
        # closing the box has the same effect. A click or its command sent from
        # another program (as automation and screen readers press a button) must
        # close the box at once, within one second of its handler's return, not
        # when some other input happens to arrive.
        cases = [
            (0x0010, ('postclick', ABOUT, 1)),
            (0x0011, ('click', ABOUT, 1, 1000)),
            (0x0012, ('command', ABOUT, 1, 1000)),
            (0x0013, ('key', ABOUT, VK_RETURN)),
            (0x0018, ('key', ABOUT, VK_ESCAPE)),
            (0x001C, ('key', ABOUT, VK_F4, 'alt')),
            (0x001F, ('close', ABOUT)),
        ]
        for command, closer in cases:
            with self.subTest(command=hex(command), closer=closer):
                self.s.probe('syscommand', MAIN, command)
                self.assertEqual(self.s.probe('find', ABOUT, 10000)[0], 0)
                about = self.s.values('window', ABOUT)
                self.assertEqual(about['owner'], MAIN)
                self.assertEqual(self.s.values('window', MAIN)['enabled'], '0',
                                 'the main dialog is disabled while the box is open')
                self.assertEqual(self.s.values('focus', ABOUT)['focus'], '1')
                # Centred over the main dialog.
                ml, mt, mr, mb = map(int, self.s.values('window', MAIN)['rect'].split(','))
                al, at, ar, ab = map(int, about['rect'].split(','))
                self.assertLessEqual(abs((ml + mr) - (al + ar)), 1)
                self.assertLessEqual(abs((mt + mb) - (at + ab)), 1)
                self.s.probe(*closer)
                self.assertEqual(self.s.probe('gone', ABOUT, 10000)[0], 0)
                # The owner is enabled again as the box goes, and becomes the
                # active window; the probe may look a moment before the tool has
                # got there.
                self.eventually(lambda: self.assertEqual(
                    self.s.values('window', MAIN)['enabled'], '1'))
                self.eventually(lambda: self.assertEqual(
                    self.s.values('focus', MAIN)['active'], MAIN))
                self.assertEqual(self.s.values('text', MAIN, 1000)['text'], status)
                self.assertEqual(self.s.values('text', MAIN, 1002)['text'], 'Com3')
        # 0x0020 is another command: no About box.
        self.s.probe('syscommand', MAIN, 0x0020)
        self.assertNotEqual(self.s.probe('find', ABOUT, 1500)[0], 0)

    def test_help_file_maps_the_dialog_contexts(self):
        chm = os.path.join(self.s.win64, 'Quorlen1.chm')
        contexts = chm_contexts(chm)
        # Topics are the file's own names, not paths of the machine that built it.
        self.assertEqual(contexts, {0x20066: '/main.htm', 0x20064: '/about.htm'})

    def ask_for_help(self, how, window):
        """Presses F1 (with modifiers) in window, or clicks Help; opens the About
        box first when window is it."""
        if window == ABOUT and self.s.probe('find', ABOUT, 0)[0] != 0:
            self.s.probe('syscommand', MAIN, 0x0010)
            self.assertEqual(self.s.probe('find', ABOUT, 10000)[0], 0)
        if how == 'button':
            self.s.probe('postclick', window, 57670)
        else:
            self.s.probe('key', window, VK_F1, *how.split('+')[:-1])

    def help_answers(self):
        # A help call is logged once its answer returns, which may be after the
        # viewer has opened: wait for the first one.
        deadline = time.monotonic() + harness.margin(15)
        answers = []
        while not answers and time.monotonic() < deadline:
            answers = [l for l in self.s.hook_lines('commandhelp') if 'result=0 ' not in l]
            if not answers:
                time.sleep(0.1)
        return answers

    def help_calls(self, seconds=15):
        """The viewer's calls for a context, once there is one: (data, caller, window)."""
        self.s.hook_wait('htmlhelp command=0x%04X ' % HH_HELP_CONTEXT, seconds)
        self.assertFalse(self.s.hook_lines('htmlhelp unwatched'))
        calls = []
        for line in self.s.hook_lines('htmlhelp command=0x%04X ' % HH_HELP_CONTEXT):
            head, _, caller = line.partition(' caller=')
            fields = dict(f.split('=', 1) for f in head.split()[1:])
            calls.append((int(fields['data'], 16), caller, fields['window']))
        return calls

    def test_help_opens_at_the_context_of_the_dialog_in_use(self):
        # The dialog that answers the request for a help context names it, and the
        # viewer is opened at it for that dialog: the main dialog, or the About box
        # while it is open.
        for how, window in (('F1', MAIN), ('button', MAIN), ('F1', ABOUT)):
            with self.subTest(how=how, window=window):
                self.start()
                self.s.watch()
                self.ask_for_help(how, window)
                self.assertEqual(self.s.probe('find', 'Quorlen1 Help', 20000)[0], 0,
                                 self.s.probe('windows')[1])
                self.s.screenshot('help-%s-%s' % (how, window.replace(' ', '-')))
                self.assertNotEqual(self.s.probe('find', BOX, 500)[0], 0, 'no failure message')
                self.assertEqual(self.help_calls(), [(CONTEXT[window], window, '1')])
                answers = self.help_answers()
                self.assertEqual(len(answers), 1, answers)
                self.assertTrue(answers[0].endswith('child=0 caption=' + window), answers)
                self.tearDown()

    def test_f1_with_shift_ctrl_or_alt_asks_for_no_help(self):
        # A plain F1 last: once its call is seen, the keys before it have been
        # handled, and none of them may have asked for help.
        for window in (MAIN, ABOUT):
            with self.subTest(window=window):
                self.start()
                self.s.watch()
                for how in ('shift+F1', 'ctrl+F1', 'alt+F1', 'F1'):
                    self.ask_for_help(how, window)
                self.assertEqual(self.help_calls(), [(CONTEXT[window], window, '1')])
                answers = self.help_answers()
                self.assertEqual(len(answers), 1, answers)
                self.tearDown()

    def test_without_the_help_file_a_message_box_says_so(self):
        # The box belongs to the window the user is in: that one is disabled while
        # the box is up and has the focus again after it; the main dialog stays
        # disabled as long as the About box is open.
        folder = os.path.join(self.s.drive_c, 'nohelp')
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.s.win64, 'quorlen1.exe'), folder)
        for how, window in (('F1', MAIN), ('button', MAIN), ('F1', ABOUT)):
            with self.subTest(how=how, window=window):
                self.start(os.path.join(folder, 'quorlen1.exe'))
                self.s.watch()
                self.ask_for_help(how, window)
                # The message box carries the application's name as its caption.
                self.assertEqual(self.s.probe('find', BOX, 20000)[0], 0)
                texts = [r['text'] for r in self.s.records('controls', BOX)]
                self.assertIn('Failed to launch help.', texts)
                self.assertIn('OK', texts)
                self.assertEqual(self.help_calls(), [(CONTEXT[window], window, '0')])
                self.assertEqual(self.s.values('window', BOX)['owner'], window)
                self.assertEqual(self.s.values('window', window)['enabled'], '0')
                self.assertEqual(self.s.values('window', MAIN)['enabled'], '0')
                self.s.screenshot('help-missing-%s-%s' % (how, window.replace(' ', '-')))
                ok = [r['id'] for r in self.s.records('controls', BOX) if r['text'] == 'OK']
                self.s.probe('postclick', BOX, ok[0])
                self.assertEqual(self.s.probe('gone', BOX, 10000)[0], 0)
                self.assertIsNone(self.tool.poll(), 'the dialog carries on')
                self.eventually(lambda: self.assertEqual(
                    self.s.values('window', window)['enabled'], '1'))
                focus = self.eventually(lambda: self.assert_focus_in(window))
                if window == ABOUT:
                    self.assertEqual(focus['focus'], '1', 'back on the box\'s OK')
                    self.assertEqual(self.s.values('window', MAIN)['enabled'], '0',
                                     'the main dialog stays disabled while About is open')
                    self.s.probe('postclick', ABOUT, 1)
                    self.assertEqual(self.s.probe('gone', ABOUT, 10000)[0], 0)
                    self.eventually(lambda: self.assertEqual(
                        self.s.values('window', MAIN)['enabled'], '1'))
                self.tearDown()

    def assert_focus_in(self, window):
        focus = self.s.values('focus', window)
        self.assertEqual(focus['active'], window)
        self.assertNotEqual(focus['focus'], 'none')
        return focus


if __name__ == '__main__':
    harness.main()
