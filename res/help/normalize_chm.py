#!/usr/bin/python3
"""Gives a compiled help file the time SOURCE_DATE_EPOCH names instead of the
time it was built, so that two builds of one commit are the same file.

    normalize_chm.py FILE.chm

The compiler stamps the file twice with the milliseconds since midnight: in the
file header (big-endian, at 0x10) and in the #SYSTEM entry of code 10 (little-
endian). Both become the milliseconds since midnight UTC of SOURCE_DATE_EPOCH.
Without SOURCE_DATE_EPOCH the file is left as it is."""
import os
import struct
import sys


def encint(data, at):
    """A CHM directory number: 7 bits a byte, high bit set on all but the last."""
    value = 0
    while True:
        b = data[at]
        at += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, at


def directory(data):
    """{name: (section, offset, length)} from the file's PMGL chunks."""
    if data[:4] != b'ITSF':
        raise ValueError('not a compiled help file (no ITSF header)')
    dir_offset, = struct.unpack_from('<Q', data, 0x48)
    if data[dir_offset:dir_offset + 4] != b'ITSP':
        raise ValueError('no ITSP directory header')
    header_len, = struct.unpack_from('<I', data, dir_offset + 8)
    chunk_size, = struct.unpack_from('<I', data, dir_offset + 0x10)
    chunks, = struct.unpack_from('<I', data, dir_offset + 0x2C)
    entries = {}
    for n in range(chunks):
        chunk = dir_offset + header_len + n * chunk_size
        if data[chunk:chunk + 4] != b'PMGL':
            continue
        free, = struct.unpack_from('<I', data, chunk + 4)
        at, end = chunk + 0x14, chunk + chunk_size - free
        while at < end:
            length, at = encint(data, at)
            name = data[at:at + length].decode('utf-8')
            at += length
            section, at = encint(data, at)
            offset, at = encint(data, at)
            size, at = encint(data, at)
            entries[name] = (section, offset, size)
    return entries


def normalize(data, stamp):
    data = bytearray(data)
    struct.pack_into('>I', data, 0x10, stamp)
    content0, = struct.unpack_from('<Q', data, 0x58)
    section, offset, size = directory(data)['/#SYSTEM']
    if section != 0:
        raise ValueError('#SYSTEM is not in the uncompressed section')
    at, end = content0 + offset + 4, content0 + offset + size  # after its version
    found = False
    while at + 4 <= end:
        code, length = struct.unpack_from('<HH', data, at)
        if code == 10 and length == 4:
            struct.pack_into('<I', data, at + 4, stamp)
            found = True
        at += 4 + length
    if not found:
        raise ValueError('#SYSTEM holds no time stamp (code 10)')
    return bytes(data)


def main(path):
    epoch = os.environ.get('SOURCE_DATE_EPOCH')
    if not epoch:
        return 0
    stamp = (int(epoch) % 86400) * 1000
    with open(path, 'rb') as f:
        data = f.read()
    try:
        fixed = normalize(data, stamp)
    except (ValueError, KeyError, IndexError, struct.error) as e:
        print('normalize_chm: %s: %s' % (path, e), file=sys.stderr)
        return 1
    with open(path, 'wb') as f:
        f.write(fixed)
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: normalize_chm.py FILE.chm')
    sys.exit(main(sys.argv[1]))
