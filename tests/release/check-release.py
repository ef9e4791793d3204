#!/usr/bin/python3
"""What a release must hold, read from the zip itself with independent readers (zipfile, pefile).

usage: check-release.py DIST VERSION EPOCH

DIST holds quarrow-VERSION-windows.zip, quarrow-scan_VERSION_amd64.deb and SHA256SUMS; EPOCH is the commit time the zip's
entries must carry. Prints one line per check and exits 1 at the first that fails.
"""
import hashlib
import re
import struct
import sys
import time
import zipfile
import zlib

import pefile

PROGRAMS = {  # name: (machine, subsystem, execution level)
    'quarrow.exe': (0x8664, 2, 'highestAvailable'),
    'quarrow32.exe': (0x14c, 2, 'highestAvailable'),
    'quarrow-scan.exe': (0x8664, 3, 'asInvoker'),
    'quarrow-scan32.exe': (0x14c, 3, 'asInvoker'),
}
SCRIPT = '恢复备份.cmd'
NOTES = ['使用说明.txt', 'README.txt', 'LICENSE.txt']
# What each usage note must explain, in its own language.
NOTE_TEXTS = {
    '使用说明.txt': ['quarrow32.exe', 'quarrow-scan32.exe', '（未能清除）', '（扫描已终止）', '--backup', '退出码',
                     'certutil', 'Get-FileHash', 'SHA256SUMS', 'C:\\QuarrowQuarantine', '.qrq', '%manifest.jsonl',
                     '恢复备份.cmd', 'quarrow-scan.exe --restore C:\\QuarrowQuarantine C:\\路径\\程序.exe',
                     '删除各磁盘根目录下的 QuarrowQuarantine'],
    'README.txt': ['quarrow32.exe', 'quarrow-scan32.exe', '（未能清除）', '（扫描已终止）', '--backup', 'Exit codes',
                   'certutil', 'Get-FileHash', 'SHA256SUMS', 'C:\\QuarrowQuarantine', '.qrq', '%manifest.jsonl',
                   '恢复备份.cmd', 'quarrow-scan.exe --restore C:\\QuarrowQuarantine C:\\path\\program.exe',
                   'QuarrowQuarantine at the root of each drive'],
    'LICENSE.txt': ['MIT License'],
}
# What the restore script must do: find each drive's quarantine by its manifest (the percent sign
# doubled, as a batch file needs it), run the scanner that fits, and end in a pause.
SCRIPT_TEXTS = ['\\QuarrowQuarantine\\%%manifest.jsonl', '--restore', 'PROCESSOR_ARCHITECTURE',
                'PROCESSOR_ARCHITEW6432', '"%here%%scanner%"', 'quarrow-scan.exe', 'quarrow-scan32.exe', 'set /p']


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def ok(message):
    print('ok: ' + message)


def entry_names(archive):
    """Each entry's name as the zip folders of Chinese Windows read it, with its entry."""
    # zipfile reads a name without the UTF-8 flag as code page 437; undo that to see the bytes.
    raw = [i.filename.encode('cp437') if i.flag_bits & 0x800 == 0 else i.filename.encode()
           for i in archive.infolist()]
    return [(r.decode('cp936', 'replace'), i) for r, i in zip(raw, archive.infolist())]


def check_entries(archive, top, epoch):
    infos = archive.infolist()
    names = [top + '/'] + [top + '/' + n for n in list(PROGRAMS) + [SCRIPT] + NOTES]
    if [n for n, _ in entry_names(archive)] != names:
        fail('entries %r, expected %r' % ([n for n, _ in entry_names(archive)], names))
    ok('entries in their fixed order, names readable in code page 936')
    stamp = list(time.gmtime(epoch)[:6])
    stamp[5] -= stamp[5] % 2  # a zip's clock counts two seconds at a time
    for info in infos:
        if list(info.date_time) != stamp:
            fail('%s carries %r, not the commit time %r' % (info.filename, info.date_time, stamp))
        if info.flag_bits & 0x800:
            fail('%s has the UTF-8 flag, which older Windows zip folders misread' % info.filename)
    ok('every entry carries the commit time (%s UTC)' % time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(epoch)))
    for info, name in zip(infos, names):
        if name.isascii():
            continue
        field = parse_extra(info.extra).get(0x7075)
        if field is None:
            fail('%s has no Unicode path field' % name)
        version, crc = struct.unpack('<BI', field[:5])
        legacy = name.encode('cp936')
        if version != 1 or crc != zlib.crc32(legacy) or field[5:].decode() != name:
            fail('%s: Unicode path field does not match the name' % name)
        ok('%s: Unicode path field (UTF-8) matches the code page 936 name' % name)


def parse_extra(extra):
    fields, at = {}, 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack('<HH', extra[at:at + 4])
        fields[kind] = extra[at + 4:at + 4 + size]
        at += 4 + size
    return fields


def resource_data(pe, kind):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            data = entry.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    return None


def translations_of(pe):
    """Every (language, code page) pair of the version resource (pefile keeps only the last)."""
    version = resource_data(pe, 16) or b''
    key = 'Translation\0'.encode('utf-16le')
    at = version.find(key)
    if at < 6:
        return []
    size = struct.unpack('<H', version[at - 4:at - 2])[0]
    value = (at + len(key) + 3) & ~3
    return list(struct.unpack('<%dH' % (size // 2), version[value:value + size]))


def check_program(name, data, version):
    machine, subsystem, level = PROGRAMS[name]
    pe = pefile.PE(data=data)
    if pe.FILE_HEADER.Machine != machine or pe.OPTIONAL_HEADER.Subsystem != subsystem:
        fail('%s: machine %#x subsystem %d' % (name, pe.FILE_HEADER.Machine, pe.OPTIONAL_HEADER.Subsystem))
    if pe.FILE_HEADER.TimeDateStamp != 0:
        fail('%s: link time %#x in the header' % (name, pe.FILE_HEADER.TimeDateStamp))
    if pe.FILE_HEADER.PointerToSymbolTable != 0 or hasattr(pe, 'DIRECTORY_ENTRY_DEBUG'):
        fail('%s: symbols or debug records left in' % name)
    if pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp != 0:
        fail('%s: time in the resource directory' % name)
    strings = {}
    for info in pe.FileInfo[0] if hasattr(pe, 'FileInfo') else []:
        if info.Key == b'StringFileInfo':
            for table in info.StringTable:
                strings[table.LangID.decode().upper()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    if set(strings) != {'080404B0', '040904B0'}:
        fail('%s: version blocks %s, expected Chinese (PRC) and English' % (name, sorted(strings)))
    translations = translations_of(pe)
    if translations != [0x0804, 1200, 0x0409, 1200]:
        fail('%s: translations %s' % (name, translations))
    for lang, table in strings.items():
        want = {'FileVersion': version, 'ProductVersion': version, 'ProductName': 'Quarrow',
                'OriginalFilename': name}
        got = {k: table.get(k) for k in want}
        if got != want or not table.get('FileDescription'):
            fail('%s %s: %r' % (name, lang, table))
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xffff, fixed.FileVersionLS >> 16]
    if '.'.join(map(str, numbers)) != version:
        fail('%s: fixed file version %r' % (name, numbers))
    manifest = (resource_data(pe, 24) or b'').decode()
    if not manifest:
        fail('%s: no manifest' % name)
    if 'level="%s"' % level not in manifest:
        fail('%s: manifest without execution level %s' % (name, level))
    if subsystem == 2 and 'Microsoft.Windows.Common-Controls' not in manifest:
        fail('%s: manifest without common controls 6' % name)
    ok('%s: %s, no link time, version %s in Chinese and English, manifest (%s)' %
       (name, 'x86_64' if machine == 0x8664 else 'i686', version, level))


def check_note(name, data, version):
    if not data.startswith(b'\xef\xbb\xbf'):
        fail('%s: no byte order mark' % name)
    text = data[3:].decode('utf-8')
    if re.search(r'(?<!\r)\n', text) or re.search(r'\r(?!\n)', text) or not text.endswith('\r\n'):
        fail('%s: not CRLF throughout' % name)
    missing = [t for t in NOTE_TEXTS[name] if t not in text]
    if missing or '@VERSION@' in text or (name != 'LICENSE.txt' and 'Quarrow ' + version not in text):
        fail('%s: missing %r' % (name, missing or ['the version']))
    ok('%s: UTF-8 with byte order mark, CRLF lines, says what it must' % name)


def check_script(data):
    if data.startswith(b'\xef\xbb\xbf'):
        fail('%s: a byte order mark, which cmd runs as part of the first command' % SCRIPT)
    if re.search(rb'(?<!\r)\n', data) or re.search(rb'\r(?!\n)', data) or not data.endswith(b'\r\n'):
        fail('%s: not CRLF throughout' % SCRIPT)
    try:
        text = data.decode('cp936')
    except UnicodeDecodeError as fault:
        fail('%s: not code page 936 (%s)' % (SCRIPT, fault))
    try:
        data.decode('utf-8')
        fail('%s: stored in UTF-8, which cmd on Chinese Windows reads as code page 936' % SCRIPT)
    except UnicodeDecodeError:
        pass
    # Read byte by byte on a Windows of another code page, a second byte "|" or "^" would be an
    # operator.
    unsafe = sorted({c for c in text if not c.isascii() and c.encode('cp936')[-1:] in (b'|', b'^')})
    if unsafe:
        fail('%s: %r end in a byte that cmd reads as an operator elsewhere' % (SCRIPT, unsafe))
    missing = [t for t in SCRIPT_TEXTS if t not in text]
    if missing:
        fail('%s: missing %r' % (SCRIPT, missing))
    lines = text.split('\r\n')[:-1]
    last_pause = max([n for n, line in enumerate(lines) if line.strip().lower() == 'pause'], default=-1)
    if last_pause < 0 or any(not line.lower().startswith('exit /b') for line in lines[last_pause + 1:]):
        fail('%s: does not end in a pause' % SCRIPT)
    ok('%s: code page 936, CRLF lines, finds X:\\QuarrowQuarantine and ends in a pause' % SCRIPT)


def check_sums(dist, top, archive):
    with open('%s/SHA256SUMS' % dist, 'rb') as f:
        lines = f.read().split(b'\r\n')
    if lines[-1] != b'':
        fail('SHA256SUMS: not CRLF throughout')
    listed = dict(reversed(line.decode().split('  ', 1)) for line in lines[:-1])
    with open('%s/%s.zip' % (dist, top), 'rb') as f:
        actual = {top + '.zip': hashlib.sha256(f.read()).hexdigest()}
    entries = dict(entry_names(archive))
    for name in list(PROGRAMS) + [SCRIPT]:
        actual[top + '/' + name] = hashlib.sha256(archive.read(entries[top + '/' + name])).hexdigest()
    deb = 'quarrow-scan_%s_amd64.deb' % top.split('-')[1]
    with open('%s/%s' % (dist, deb), 'rb') as f:
        actual[deb] = hashlib.sha256(f.read()).hexdigest()
    if listed != actual:
        fail('SHA256SUMS lists %r, the files are %r' % (listed, actual))
    ok('SHA256SUMS: the zip, the four programs and the restore script as they are inside it, and the .deb')


def main():
    dist, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    top = 'quarrow-%s-windows' % version
    with zipfile.ZipFile('%s/%s.zip' % (dist, top)) as archive:
        if archive.testzip() is not None:
            fail('a damaged entry')
        check_entries(archive, top, epoch)
        for name in PROGRAMS:
            check_program(name, archive.read(top + '/' + name), version)
        entries = dict(entry_names(archive))
        check_script(archive.read(entries[top + '/' + SCRIPT]))
        for name in NOTES:
            check_note(name, archive.read(entries[top + '/' + name]), version)
        check_sums(dist, top, archive)


if __name__ == '__main__':
    main()
