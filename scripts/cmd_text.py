#!/usr/bin/env python3
"""Writes a batch file as cmd on Chinese Windows reads it: code page 936, CRLF lines.

usage: cmd_text.py SOURCE TARGET

The source is kept in UTF-8 with LF lines, so that it reads and diffs like every other file.
cmd decodes each line in the console's code page, 936 on Chinese Windows (XP to 11), and
parses it only then. A Windows set to another code page reads the same bytes one by one: a
Chinese character whose second byte is "|" or "^" would then split a command or escape the
next character, so such characters are refused here, as are characters that code page 936
cannot hold, carriage returns and a byte order mark (cmd would run it as part of the first
command).
"""
import os
import sys

UNSAFE_TRAIL_BYTES = {ord('|'), ord('^')}


def batch_bytes(text):
    """The batch file's bytes for TEXT, or raises ValueError naming the first fault."""
    if text.startswith('\ufeff'):
        raise ValueError('a byte order mark at the start')
    for number, line in enumerate(text.split('\n'), 1):
        if '\r' in line:
            raise ValueError('line %d: a carriage return (keep the source with LF lines)' % number)
        for char in line:
            if char.isascii():
                continue
            try:
                encoded = char.encode('cp936')
            except UnicodeEncodeError:
                raise ValueError('line %d: %r is not in code page 936' % (number, char)) from None
            if encoded[-1] in UNSAFE_TRAIL_BYTES:
                raise ValueError('line %d: %r ends in the byte %r, which cmd reads as an operator on a '
                                 'non-Chinese Windows; use another word' % (number, char, chr(encoded[-1])))
    if not text.endswith('\n'):
        text += '\n'
    return text.replace('\n', '\r\n').encode('cp936')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1])
    try:
        with open(sys.argv[1], encoding='utf-8', newline='') as f:
            text = f.read()
        data = batch_bytes(text)
    except ValueError as fault:  # UnicodeDecodeError among them: the source is not UTF-8
        sys.exit('cmd_text: %s: %s' % (sys.argv[1], fault))
    temporary = sys.argv[2] + '.partial'
    with open(temporary, 'wb') as f:
        f.write(data)
    os.replace(temporary, sys.argv[2])


if __name__ == '__main__':
    main()
