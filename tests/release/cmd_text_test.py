#!/usr/bin/python3
"""scripts/cmd_text.py: what it writes for a batch source, and what it refuses to write.

usage: cmd_text_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(root, 'scripts'))
import cmd_text  # noqa: E402

CONVERTER = os.path.join(root, 'scripts', 'cmd_text.py')


class BatchBytes(unittest.TestCase):
    def test_written_in_code_page_936_with_crlf_lines(self):
        cases = [  # source, bytes
            ('@echo off\necho 恢复\n', b'@echo off\r\necho \xbb\xd6\xb8\xb4\r\n'),
            ('pause', b'pause\r\n'),  # the last line ends too
            ('echo （完）\n\n', b'echo \xa3\xa8\xcd\xea\xa3\xa9\r\n\r\n'),
            ('', b'\r\n'),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(cmd_text.batch_bytes(source), expected)

    def test_refused(self):
        cases = [  # source, what the refusal names
            ('echo 乛\n', "'^'"),  # 81 5E: "^" escapes the next character elsewhere
            ('echo ok\necho 亅\n', "line 2: '亅' ends in the byte '|'"),  # 81 7C
            ('echo €\n', 'not in code page 936'),
            ('echo \U0001F600\n', 'not in code page 936'),
            ('@echo off\r\n', 'line 1: a carriage return'),
            ('\ufeff@echo off\n', 'byte order mark'),
        ]
        for source, named in cases:
            with self.subTest(source=source):
                with self.assertRaises(ValueError) as caught:
                    cmd_text.batch_bytes(source)
                self.assertIn(named, str(caught.exception))


class Program(unittest.TestCase):
    def run_converter(self, source_bytes):
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, 'in.cmd'), os.path.join(folder, 'out.cmd')
            with open(source, 'wb') as f:
                f.write(source_bytes)
            with open(target, 'wb') as f:
                f.write(b'earlier')
            done = subprocess.run([sys.executable, CONVERTER, source, target], capture_output=True, text=True)
            with open(target, 'rb') as f:
                return done, f.read(), sorted(os.listdir(folder))

    def test_refusal_leaves_the_target_as_it_was(self):
        done, target, names = self.run_converter('echo 乛\n'.encode('utf-8'))
        self.assertEqual(done.returncode, 1)
        self.assertIn('in.cmd: line 1', done.stderr)
        self.assertEqual(target, b'earlier')
        self.assertEqual(names, ['in.cmd', 'out.cmd'])

    def test_a_source_that_is_not_utf8_is_refused(self):
        done, target, _ = self.run_converter('echo 恢复\n'.encode('cp936'))
        self.assertEqual(done.returncode, 1)
        self.assertIn("'utf-8' codec can't decode", done.stderr)
        self.assertEqual(target, b'earlier')

    def test_the_restore_script_converts(self):
        with open(os.path.join(root, 'release', '恢复备份.cmd'), 'rb') as f:
            done, target, names = self.run_converter(f.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(names, ['in.cmd', 'out.cmd'])
        self.assertIn('隔离文件夹'.encode('cp936'), target)
        self.assertTrue(target.endswith(b'exit /b %result%\r\n'))


if __name__ == '__main__':
    unittest.main()
