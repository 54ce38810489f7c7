#!/usr/bin/python3
"""A Windows zip (win64, or win32 under QUORLEN1_WINE_ARCH=win32) as a Windows user gets it: its files and version resources, then
unpacked into an empty folder under Wine: quorlen1.exe starts, paints a capture
with the device font that lies beside it, and F1 opens its help."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
sys.dont_write_bytecode = True
import harness  # noqa: E402
import test_capture  # noqa: E402  (its cell check, not its cases)

VERSION = os.environ.get('Q1_VERSION', '')
VK_F1 = 0x70
FILES = {'quorlen1.exe', 'Tarnwick.ttf', 'Quorlen1.chm', 'README.txt', 'LICENSE.txt', 'THIRD-PARTY.txt',
         'LICENSE-DejaVu.txt'}


ICON = os.path.join(HERE, '..', '..', 'res', 'quorlen1.ico')
ARCH = {'win64': 'amd64', 'win32': 'x86'}


def icon_images(path):
    """The images of an .ico file, as a resource compiler copies them."""
    with open(path, 'rb') as f:
        data = f.read()
    count, = struct.unpack_from('<H', data, 4)
    images = []
    for n in range(count):
        size, offset = struct.unpack_from('<II', data, 6 + 16 * n + 8)
        images.append(data[offset:offset + size])
    return images


def make_zip(folder):
    """The zip, made by CPack from this architecture's build into folder."""
    r = subprocess.run(['cpack', '-G', 'ZIP', '-B', folder], cwd=harness.win64_dir(),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if r.returncode != 0:
        raise AssertionError(r.stdout.decode())
    return os.path.join(folder, 'quorlen1-%s-%s.zip' % (VERSION, harness.wine_arch().name))


def fixed_version(exe_bytes):
    """(file version, product version) of the VS_FIXEDFILEINFO in an executable."""
    at = exe_bytes.index(struct.pack('<I', 0xFEEF04BD))
    ms, ls, pms, pls = struct.unpack_from('<4I', exe_bytes, at + 8)
    as_text = lambda hi, lo: '%d.%d.%d.%d' % (hi >> 16, hi & 0xFFFF, lo >> 16, lo & 0xFFFF)
    return as_text(ms, ls), as_text(pms, pls)


def string_value(exe_bytes, key):
    """A StringFileInfo value of the version resource (UTF-16)."""
    for shift in (0, 1):  # the resource's strings may start at an odd offset of the file
        text = exe_bytes[shift:].decode('utf-16-le', errors='replace')
        m = re.search(key + '\0+([^\0]*)\0', text)
        if m:
            return m.group(1)
    return None


class WindowsZip(harness.GroupCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.TemporaryDirectory(prefix='q1zip-')
        cls.zip = make_zip(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.tmp.cleanup()

    def test_holds_the_programs_font_help_readme_and_licences(self):
        with zipfile.ZipFile(self.zip) as z:
            names = set(z.namelist())
            want = set(FILES) | {'quorlen1-grab.exe'}
            self.assertEqual(names, want)  # flat: unzipped anywhere, run from there
            readme = z.read('README.txt')
            self.assertIn(b'\r\n', readme)
            self.assertNotIn(b'\n', readme.replace(b'\r\n', b''))
            self.assertIn(b'Unblock', readme)
            self.assertIn(VERSION.encode(), readme)
            for exe in sorted(n for n in names if n.endswith('.exe')):
                with self.subTest(exe):
                    data = z.read(exe)
                    self.assertEqual(fixed_version(data), (VERSION + '.0',) * 2)
                    self.assertEqual(string_value(data, 'ProductVersion'), VERSION)
                    self.assertEqual(string_value(data, 'OriginalFilename'), exe)
                    # The application icon, every image of it as the .ico holds it.
                    for image in icon_images(ICON):
                        self.assertIn(image, data)
            # The command's manifest: UTF-8 as the code page, long paths, no elevation.
            grab = z.read('quorlen1-grab.exe')
            manifest = re.search(rb'<assembly.*?</assembly>', grab, re.S)
            self.assertIsNotNone(manifest)
            manifest = manifest.group(0).decode()
            for want in (r'<activeCodePage [^>]*>UTF-8</activeCodePage>',
                         r'<longPathAware [^>]*>true</longPathAware>',
                         r'<requestedExecutionLevel level="asInvoker"',
                         r'processorArchitecture="%s"' % ARCH[harness.wine_arch().name]):
                self.assertRegex(manifest, want)

    def test_unpacked_it_paints_with_its_own_font_and_opens_help_on_f1(self):
        folder = os.path.join(self.s.drive_c, 'unzipped')
        os.makedirs(folder)
        with zipfile.ZipFile(self.zip) as z:
            z.extractall(folder)
        exe = os.path.join(folder, 'quorlen1.exe')
        self.s.link_board(mode=16)
        self.start(exe)
        self.s.probe('click', 'Quorlen1', 1001)
        self.assertEqual(self.s.values('text', 'Quorlen1', 1000)['text'],
                         'Cols= 40, Rows= 30, BytesRead=2656, Type=VGA, Mode=16x16')

        # The device font's spaces cover whole cells; another face's would not.
        def painted():
            shot = self.s.screenshot('zip-capture')
            test_capture.Capture.check_cells(self, 16, shot, whole=True)
        self.eventually(painted)
        self.s.probe('key', 'Quorlen1', VK_F1)
        self.assertEqual(self.s.probe('find', 'Quorlen1 Help', 20000)[0], 0,
                         self.s.probe('windows')[1])
        self.s.screenshot('zip-help')


if __name__ == '__main__':
    harness.main()
