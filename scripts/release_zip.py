#!/usr/bin/env python3
"""Writes the release zip so that the same files always give the same bytes.

usage: release_zip.py OUTPUT.zip EPOCH FOLDER NAME...

Each NAME is a file in FOLDER; the zip holds them, in the order given, below one top folder
named like FOLDER. Every entry carries the time EPOCH (seconds, UTC), fixed attributes and no
extra time fields, and is deflated at level 9.

Names outside ASCII are stored in code page 936, which the zip folders of Chinese Windows
(XP to 11) read, with the Info-ZIP Unicode Path field beside them (UTF-8, for 7-Zip, WinRAR,
Info-ZIP unzip and every other system). The UTF-8 flag is not set: the zip folders of older
Windows ignore it and would show the UTF-8 bytes as code page 936.
"""
import os
import struct
import sys
import time
import zlib

DEFLATED = 8
VERSION_NEEDED = 20          # 2.0: deflate and folders
VERSION_MADE_BY = 20         # MS-DOS attributes, version 2.0
ATTRIBUTE_FOLDER = 0x10
ATTRIBUTE_ARCHIVE = 0x20
UNICODE_PATH_FIELD = 0x7075


def dos_time(epoch):
    year, month, day, hour, minute, second = time.gmtime(max(epoch, 315532800))[:6]  # not before 1980
    return (hour << 11) | (minute << 5) | (second // 2), ((year - 1980) << 9) | (month << 5) | day


def stored_name(name):
    """The name's bytes in the header and the extra field that goes with them."""
    try:
        return name.encode('ascii'), b''
    except UnicodeEncodeError:
        legacy = name.encode('cp936')
        unicode_path = struct.pack('<BI', 1, zlib.crc32(legacy)) + name.encode('utf-8')
        return legacy, struct.pack('<HH', UNICODE_PATH_FIELD, len(unicode_path)) + unicode_path


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return packer.compress(data) + packer.flush()


def write_zip(output, epoch, folder, names):
    top = os.path.basename(os.path.normpath(folder))
    clock, date = dos_time(epoch)
    entries = [(top + '/', None)] + [(top + '/' + n, os.path.join(folder, n)) for n in names]
    body, central = bytearray(), bytearray()
    for entry_name, source in entries:
        raw_name, extra = stored_name(entry_name)
        if source is None:
            data, packed, method, attributes = b'', b'', 0, ATTRIBUTE_FOLDER
        else:
            with open(source, 'rb') as f:
                data = f.read()
            packed, method, attributes = deflate(data), DEFLATED, ATTRIBUTE_ARCHIVE
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, VERSION_NEEDED, 0, method, clock, date, crc,
                            len(packed), len(data), len(raw_name), len(extra)) + raw_name + extra + packed
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, VERSION_MADE_BY, VERSION_NEEDED, 0, method,
                               clock, date, crc, len(packed), len(data), len(raw_name), len(extra), 0, 0, 0,
                               attributes, offset) + raw_name + extra
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    if len(body) + len(central) >= 1 << 32:
        sys.exit('release_zip: the files are too big for a zip without its 64-bit extensions')
    temporary = output + '.partial'
    with open(temporary, 'wb') as f:
        f.write(body + central + end)
    os.replace(temporary, output)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__.split('\n\n')[1])
    write_zip(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:])


if __name__ == '__main__':
    main()
