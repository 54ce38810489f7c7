#!/usr/bin/python3
"""How the dialog ends: OK (clicked, or pressed by a message another program
sends) and Enter give IDOK; Escape from any control (the multi-line status box
included), the close box's command and Alt+F4 give IDCANCEL. The probe's hook
sees the command the dialog receives."""
import harness

VK_TAB, VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F4 = 0x09, 0x0D, 0x1B, 0x20, 0x73


class Closing(harness.GroupCase):

    def end_with(self, actions):
        self.start()
        self.s.watch()
        for a in actions:
            self.s.probe(*a)
        self.assertTrue(self.s.wait_exit(self.tool), 'the tool did not end')
        commands = [l for l in self.s.hook_lines('command')
                    if 'caption=Quorlen1' in l and (' id=1 ' in l or ' id=2 ' in l)]
        self.assertTrue(commands, 'no OK or Cancel command seen')
        return commands[-1].split()[2]  # "id=N"

    def test_each_way_out(self):
        cases = [
            ('OK clicked', [('postclick', 'Quorlen1', 1)], 'id=1'),
            # Sent from another program, as automation does: the dialog must go
            # at once, not when some other input happens to arrive.
            ('OK clicked by a sent message', [('click', 'Quorlen1', 1, 1000)], 'id=1'),
            ('OK command sent', [('command', 'Quorlen1', 1, 1000)], 'id=1'),
            ('Enter on OK', [('key', 'Quorlen1', VK_RETURN)], 'id=1'),
            ('Space on OK', [('key', 'Quorlen1', VK_SPACE)], 'id=1'),
            ('Enter in the port box after typing',
             [('key', 'Quorlen1', VK_TAB)] * 4 + [('key', 'Quorlen1', 0x41),
                                                  ('key', 'Quorlen1', VK_RETURN)], 'id=1'),
            ('Enter in the status box', [('key', 'Quorlen1', VK_TAB)] * 2 +
             [('key', 'Quorlen1', VK_RETURN)], 'id=1'),
            ('Escape on OK', [('key', 'Quorlen1', VK_ESCAPE)], 'id=2'),
            ('Escape in the status box', [('key', 'Quorlen1', VK_TAB)] * 2 +
             [('key', 'Quorlen1', VK_ESCAPE)], 'id=2'),
            ('Escape in the port box', [('key', 'Quorlen1', VK_TAB)] * 4 +
             [('key', 'Quorlen1', VK_ESCAPE)], 'id=2'),
            ('Close on the system menu', [('syscommand', 'Quorlen1', 0xF060)], 'id=2'),
            ('Alt+F4', [('key', 'Quorlen1', VK_F4, 'alt')], 'id=2'),
        ]
        for name, actions, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.end_with(actions), expected)
                self.tearDown()

    def test_enter_in_port_box_does_not_capture_and_nothing_is_kept(self):
        # The board would answer; Enter must end the dialog, not start a capture.
        self.s.link_board()
        self.start()
        self.s.watch()
        self.s.probe('settext', 'Quorlen1', 1002, 'Com7')
        for _ in range(4):
            self.s.probe('key', 'Quorlen1', VK_TAB)
        self.s.probe('key', 'Quorlen1', VK_RETURN)
        self.assertTrue(self.s.wait_exit(self.tool))
        self.assertFalse([l for l in self.s.hook_lines('command') if ' id=1001 ' in l])
        # The next start shows "Com3" again, whatever was typed before.
        self.start()
        self.assertEqual(self.s.values('text', 'Quorlen1', 1002)['text'], 'Com3')
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'], '')


if __name__ == '__main__':
    harness.main()
