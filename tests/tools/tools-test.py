#!/usr/bin/env python3
"""Tests of the command-line tools, run by CTest with --tool-dir DIR.

Every query is compared with a plain Python model of the key set; damaged
and garbage images must give a clean error or a bounded answer, never a
crash or a sanitizer report.
"""

import argparse
import base64
import math
import os
import pty
import random
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL_DIR = None
TOOLS = ["zarvo-build", "zarvo-lookup", "zarvo-complete", "zarvo-prefixes", "zarvo-stats"]
QUERY_TOOLS = ["zarvo-lookup", "zarvo-complete", "zarvo-prefixes", "zarvo-stats"]
# form name -> (lines carry values, image has a guide)
FORMS = {
    "plain": (False, False),
    "completion": (False, True),
    "int": (True, False),
    "int-completion": (True, True),
}
SANITIZER_MARKS = [
    b"AddressSanitizer",
    b"LeakSanitizer",
    b"runtime error:",
    b"UndefinedBehaviorSanitizer",
]

# Unsorted, with a repeated key, a key with its extensions, UTF-8 and a
# key holding a tab (allowed in the forms without values).
SMALL_KEYS = {
    b"banana": 7,
    b"apple": 3,
    b"app": 1,
    b"application": 2147483647,
    b"b": 0,
    "caf\u00e9".encode(): 12,
    "caf\u00e9s".encode(): 13,
    b"zebra": 99,
}


def tool_path(tool):
    return os.path.join(TOOL_DIR, tool)


def run(tool, *args, stdin=b"", stdout=subprocess.PIPE):
    """Runs a tool; fails the calling test on a crash or sanitizer report."""
    result = subprocess.run(
        [tool_path(tool)] + [os.fsencode(a) for a in args],
        input=stdin,
        stdout=stdout,
        stderr=subprocess.PIPE,
        timeout=120,
    )
    if result.returncode < 0 or any(m in result.stderr for m in SANITIZER_MARKS):
        raise AssertionError(
            "%s %r crashed (status %d): %s"
            % (tool, args, result.returncode, result.stderr.decode(errors="replace"))
        )
    return result


def key_lines(entries, with_values):
    """The text of a key file: KEY or KEY<TAB>VALUE lines."""
    if with_values:
        return b"".join(k + b"\t" + str(v).encode() + b"\n" for k, v in entries)
    return b"".join(k + b"\n" for k, _ in entries)


def model_completions(keys, prefix):
    return sorted(k for k in keys if k.startswith(prefix))


def model_prefixes(keys, text):
    return [text[:i] for i in range(1, len(text) + 1) if text[:i] in keys]


def split_groups(output):
    """Splits the output of several queries at the empty separating lines."""
    lines = output.split(b"\n")
    assert lines[-1] == b"", output
    groups = [[]]
    for line in lines[:-1]:
        if line == b"":
            groups.append([])
        else:
            groups[-1].append(line)
    return groups


def stats_fields(output):
    fields = {}
    for line in output.decode().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def build(self, text, form="plain", *options, name=None):
        """Builds an image from the given key file text; returns its path."""
        output = self.path(name or form + ".img")
        result = run("zarvo-build", "--form=" + form, "-o", output, *options, stdin=text)
        self.assertEqual(result.returncode, 0, result.stderr)
        return output

    def build_model(self, entries, form):
        return self.build(key_lines(entries, FORMS[form][0]), form)


class FormTest(ToolTest):
    """Each form answers every query as the model does."""

    def test_every_form_answers_like_the_model(self):
        entries = list(SMALL_KEYS.items())
        absent = [b"ap", b"apples", b"c", b"caf", b"zebras", b"\xff", b"a\tb"]
        for form, (with_values, with_guide) in FORMS.items():
            with self.subTest(form=form):
                image = self.build_model(entries, form)
                expected = {k: (v if with_values else 0) for k, v in entries}

                result = run(
                    "zarvo-lookup",
                    image,
                    stdin=b"".join(k + b"\n" for k in list(expected) + absent),
                )
                self.assertEqual(result.returncode, 1)
                want = [k + b"\t" + str(v).encode() for k, v in expected.items()]
                want += [k + b"\tnot found" for k in absent]
                self.assertEqual(result.stdout.split(b"\n")[:-1], want)

                result = run("zarvo-prefixes", "-v", image, "applications")
                self.assertEqual(result.returncode, 0)
                self.assertEqual(
                    result.stdout.split(b"\n")[:-1],
                    [
                        k + b"\t" + str(expected[k]).encode()
                        for k in model_prefixes(expected, b"applications")
                    ],
                )

                result = run("zarvo-complete", "-v", image, "app")
                if with_guide:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(
                        result.stdout.split(b"\n")[:-1],
                        [
                            k + b"\t" + str(expected[k]).encode()
                            for k in model_completions(expected, b"app")
                        ],
                    )
                else:
                    self.assertEqual(result.returncode, 3)
                    self.assertIn(b"has no guide", result.stderr)

                result = run("zarvo-stats", image)
                self.assertEqual(result.returncode, 0, result.stderr)
                fields = stats_fields(result.stdout)
                self.assertTrue(fields["form"].startswith(form + " ("), fields)
                self.assertEqual(fields["keys"], str(len(expected)))
                self.assertEqual(fields["longest key"], "11 bytes")

    def test_image_is_dictionary_then_guide(self):
        entries = list(SMALL_KEYS.items())
        images = {form: self.read(self.build_model(entries, form)) for form in FORMS}
        for form, data in images.items():
            with self.subTest(form=form):
                (units,) = struct.unpack_from("<I", data, 0)
                self.assertEqual(units % 256, 0)
                dictionary_end = 4 + 4 * units
                if FORMS[form][1]:
                    (entries_count,) = struct.unpack_from("<I", data, dictionary_end)
                    self.assertEqual(entries_count, units)
                    self.assertEqual(len(data), dictionary_end + 4 + 2 * units)
                else:
                    self.assertEqual(len(data), dictionary_end)
        # The guide is appended to the very same dictionary image.
        self.assertTrue(images["completion"].startswith(images["plain"]))
        self.assertTrue(images["int-completion"].startswith(images["int"]))

    def test_empty_input_gives_an_image_without_keys(self):
        for form in FORMS:
            with self.subTest(form=form):
                image = self.build(b"", form)
                data = self.read(image)
                self.assertEqual(data[:4], struct.pack("<I", 256))
                if FORMS[form][1]:
                    # The guide of a key set without keys has no entries.
                    self.assertEqual(data[1028:], struct.pack("<I", 0))
                fields = stats_fields(run("zarvo-stats", image).stdout)
                self.assertEqual(fields["keys"], "0")
                self.assertEqual(run("zarvo-lookup", image, "a").returncode, 1)
                self.assertEqual(run("zarvo-prefixes", image, "abc").stdout, b"")

    def test_stats_reports_sizes_and_values(self):
        image = self.build_model(list(SMALL_KEYS.items()), "int-completion")
        fields = stats_fields(run("zarvo-stats", image).stdout)
        size = os.path.getsize(image)
        self.assertEqual(fields["file size"], "%d bytes" % size)
        units = (size - 8) // 6
        self.assertEqual(fields["dictionary"], "%d units, %d bytes" % (units, 4 + 4 * units))
        self.assertEqual(fields["guide"], "%d entries, %d bytes" % (units, 4 + 2 * units))
        self.assertEqual(fields["values"], "0 to 2147483647")
        self.assertIn("IntCompletionZARVO", fields["form"])

    def test_stats_of_several_images(self):
        plain = self.build(b"a\nb\n", "plain")
        values = self.build(b"a\t5\n", "int")
        result = run("zarvo-stats", plain, values)
        self.assertEqual(result.returncode, 0)
        blocks = result.stdout.decode().split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertIn("form:           plain", blocks[0])
        self.assertIn("form:           int (", blocks[1])


class BuildInputTest(ToolTest):
    """How zarvo-build reads its input."""

    def test_sorting_and_sorted_input_give_the_same_image(self):
        keys = sorted(SMALL_KEYS)
        shuffled = keys[:]
        random.Random(5).shuffle(shuffled)
        for form in FORMS:
            with self.subTest(form=form):
                entries = [(k, SMALL_KEYS[k]) for k in keys]
                sorted_text = key_lines(entries, FORMS[form][0])
                shuffled_text = key_lines(
                    [(k, SMALL_KEYS[k]) for k in shuffled + keys[:3]], FORMS[form][0]
                )
                streamed = self.read(self.build(sorted_text, form, "--sorted", name="a"))
                sorted_here = self.read(self.build(shuffled_text, form, name="b"))
                self.assertEqual(streamed, sorted_here)

    def test_repeated_key_keeps_the_value_the_module_keeps(self):
        # Unsorted pairs are sorted by key and value, so the largest value
        # wins; sorted input keeps the last line, as input_is_sorted=True.
        for options, data, expected in [
            ((), b"b\t1\na\t9\nb\t2\na\t3\n", b"a\t9\nb\t2\n"),
            (("--sorted",), b"a\t9\na\t3\nb\t1\nb\t2\n", b"a\t3\nb\t2\n"),
        ]:
            with self.subTest(options=options):
                image = self.build(data, "int", *options)
                result = run("zarvo-lookup", image, "a", "b")
                self.assertEqual(result.stdout, expected)

    def test_largest_value_wins_among_many_repeats(self):
        rng = random.Random(11)
        lines = [(rng.choice([b"x", b"y", b"z", b"xy"]), rng.randrange(1000)) for i in range(500)]
        largest = {}
        for key, value in lines:
            largest[key] = max(value, largest.get(key, value))
        image = self.build(key_lines(lines, True), "int")
        result = run("zarvo-lookup", image, *[k.decode() for k in sorted(largest)])
        self.assertEqual(
            result.stdout,
            b"".join(k + b"\t" + str(largest[k]).encode() + b"\n" for k in sorted(largest)),
        )

    def test_crlf_lines_give_the_same_keys(self):
        lf = self.read(self.build(b"one\t1\ntwo\t2\n", "int", name="lf"))
        crlf = self.read(self.build(b"one\t1\r\ntwo\t2\r\n", "int", name="crlf"))
        self.assertEqual(lf, crlf)

    def test_last_line_without_newline_counts(self):
        image = self.build(b"a\nb", "plain")
        self.assertEqual(run("zarvo-lookup", image, "b").returncode, 0)

    def test_keys_may_hold_tabs_before_the_value(self):
        image = self.build(b"a\tb\t5\n", "int")
        self.assertEqual(run("zarvo-lookup", image, "a\tb").stdout, b"a\tb\t5\n")

    def test_input_from_a_file_and_to_standard_output(self):
        source = self.write("keys.txt", b"x\ny\n")
        from_file = self.read(self.build(b"", "plain", source))
        piped = run("zarvo-build", stdin=b"y\nx\n")
        self.assertEqual(piped.returncode, 0)
        self.assertEqual(piped.stdout, from_file)

    def test_raw_bytes_accepts_keys_that_are_not_utf8(self):
        result = run("zarvo-build", "-o", self.path("x"), stdin=b"\xff\xfe\n")
        self.assertEqual(result.returncode, 3)
        image = self.build(b"\xff\xfe\n", "plain", "--raw-bytes")
        self.assertEqual(run("zarvo-lookup", image, stdin=b"\xff\xfe\n").returncode, 0)

    def test_plain_form_warns_when_lines_look_like_values(self):
        result = run("zarvo-build", "-o", self.path("x"), stdin=b"a\nb\t12\n")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"warning: <stdin>:2 looks like KEY<TAB>VALUE", result.stderr)
        quiet = run("zarvo-build", "-o", self.path("x"), stdin=b"a\tb\n")
        self.assertEqual(quiet.stderr, b"")

    def test_progress_is_reported_for_long_inputs_only(self):
        text = b"".join(b"key%05d\n" % i for i in range(2500))
        result = run("zarvo-build", "--progress=1000", "-o", self.path("x"), stdin=text)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"zarvo-build: 1000 lines read\n", result.stderr)
        self.assertIn(b"zarvo-build: 2000 lines read\n", result.stderr)
        self.assertIn(b"sorting 2500 keys", result.stderr)
        self.assertIn(b"2500 keys", result.stderr.splitlines()[-1])
        for options in [(), ("-q", "--progress=1000"), ("--progress=0",)]:
            with self.subTest(options=options):
                result = run("zarvo-build", *options, "-o", self.path("x"), stdin=text)
                self.assertEqual(result.stderr, b"")

    def test_invalid_lines_are_reported_with_their_line_number(self):
        cases = [
            # (form, options, input, message)
            ("plain", (), b"a\n\nb\n", b"<stdin>:2: empty key"),
            (
                "plain",
                (),
                b"a\nb\x00c\n",
                b"<stdin>:2: key 'b\\x00c' holds a zero byte at offset 1",
            ),
            (
                "plain",
                (),
                b"ok\n\xc3\x28\n",
                b"<stdin>:2: key '\xc3(' is not valid UTF-8 (at byte offset 0)",
            ),
            ("plain", (), b"\xed\xa0\x80\n", b"<stdin>:1: key"),
            ("plain", (), b"\xc0\xaf\n", b"<stdin>:1: key"),
            (
                "plain",
                (),
                b"abc\xe2\x82\n",
                b"<stdin>:1: key 'abc\xe2\x82' is not valid UTF-8 (at byte offset 3)",
            ),
            ("int", (), b"a\t1\nb\n", b"<stdin>:2: no value: the int form needs KEY<TAB>VALUE"),
            ("int", (), b"a\t\n", b"<stdin>:1: empty value after the tab"),
            ("int", (), b"a\t1\n\t5\n", b"<stdin>:2: empty key"),
            (
                "int-completion",
                (),
                b"a\t-1\n",
                b"<stdin>:1: negative value -1 (values are 0 to 2147483647)",
            ),
            ("int", (), b"a\t2147483648\n", b"<stdin>:1: value 2147483648 is too large"),
            ("int", (), b"a\t99999999999999999999999\n", b"<stdin>:1: invalid value"),
            ("int", (), b"a\t12x\n", b"<stdin>:1: invalid value '12x'"),
            ("int", (), b"a\t+1\n", b"<stdin>:1: invalid value '+1'"),
            ("int", (), b"a\t 1\n", b"<stdin>:1: invalid value ' 1'"),
            (
                "plain",
                ("--sorted",),
                b"a\nc\nb\n",
                b"<stdin>:3: key 'b' is out of order: it sorts before 'c' on line 2",
            ),
            (
                "plain",
                ("--sorted",),
                b"ab\na\n",
                b"<stdin>:2: key 'a' is out of order: it sorts before 'ab' on line 1",
            ),
            # Byte order: 0xC3 sorts after every ASCII byte.
            ("int", ("--sorted",), b"\xc3\xa9\t1\nz\t2\n", b"<stdin>:2: key 'z' is out of order"),
            ("completion", ("--sorted",), b"a\na\nb\n\n", b"<stdin>:4: empty key"),
        ]
        for form, options, text, message in cases:
            with self.subTest(form=form, options=options, text=text):
                output = self.path("never.img")
                result = run("zarvo-build", "--form=" + form, *options, "-o", output, stdin=text)
                self.assertEqual(result.returncode, 3)
                self.assertIn(b"zarvo-build: " + message, result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_sorted_input_accepts_byte_order_and_repeats(self):
        text = b"a\na\nab\nb\nz\n\xc3\xa9\n"
        image = self.build(text, "plain", "--sorted")
        self.assertEqual(stats_fields(run("zarvo-stats", image).stdout)["keys"], "5")

    def test_errors_name_the_input_file(self):
        source = self.write("keys.txt", b"a\n\n")
        result = run("zarvo-build", "-o", self.path("x"), source)
        self.assertEqual(result.returncode, 3)
        self.assertIn(("zarvo-build: %s:2: empty key" % source).encode(), result.stderr)

    def test_failed_build_leaves_the_old_image(self):
        old = self.build(b"kept\n", name="out.img")
        before = self.read(old)
        keys = b"".join(b"%08x\n" % (i * 2654435761 % 2**32) for i in range(20000))

        def limit_file_size():
            import resource
            import signal

            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        result = subprocess.run(
            [tool_path("zarvo-build"), "-o", old],
            input=keys,
            stderr=subprocess.PIPE,
            timeout=120,
            preexec_fn=limit_file_size,
        )
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn(b"write error", result.stderr)
        self.assertEqual(self.read(old), before)
        self.assertEqual(os.listdir(self.tmp.name), ["out.img"])

    def test_build_replaces_the_target_of_a_link_and_keeps_its_mode(self):
        target = self.build(b"old\n", name="target.img")
        os.chmod(target, 0o640)
        link = self.path("link.img")
        os.symlink(target, link)
        self.build(b"new\n", name="link.img")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(run("zarvo-lookup", target, "new").returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_failed_writes_are_reported(self):
        result = run("zarvo-build", "-o", "/dev/full", stdin=b"a\n")
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"zarvo-build: /dev/full: write error", result.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
        image = self.build(b"a\n")
        for tool, args in [
            ("zarvo-build", []),
            ("zarvo-lookup", [image, "a"]),
            ("zarvo-stats", [image]),
        ]:
            with self.subTest(tool=tool), open("/dev/full", "wb") as full:
                result = run(tool, *args, stdin=b"a\n", stdout=full)
                self.assertEqual(result.returncode, 3)
                self.assertIn(b"error writing to standard output", result.stderr)

    def test_build_will_not_write_an_image_to_a_terminal(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        with os.fdopen(follower, "wb") as terminal:
            result = run("zarvo-build", stdin=b"a\n", stdout=terminal)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"will not write a binary image to a terminal", result.stderr)

    def test_unreadable_files_are_reported(self):
        missing = self.path("missing")
        cases = (
            [
                ("zarvo-build", ["-o", self.path("x"), missing], b"No such file"),
                ("zarvo-build", ["-o", self.path("x"), self.tmp.name], b"is a directory"),
                ("zarvo-build", ["-o", os.path.join(missing, "x")], b"No such file"),
            ]
            + [(tool, [missing, "a"], b"No such file") for tool in QUERY_TOOLS]
            + [(tool, [self.tmp.name, "a"], b"is a directory") for tool in QUERY_TOOLS]
        )
        for tool, args, message in cases:
            with self.subTest(tool=tool, args=args):
                result = run(tool, *args, stdin=b"a\n")
                self.assertEqual(result.returncode, 3)
                self.assertIn(message, result.stderr)


class QueryTest(ToolTest):
    """The query tools' options, output and exit statuses."""

    def setUp(self):
        super().setUp()
        self.image = self.build_model(list(SMALL_KEYS.items()), "int-completion")

    def test_lookup_exit_status_and_output_options(self):
        cases = [
            # (args, stdin, status, output)
            (["apple"], b"", 0, b"apple\t3\n"),
            (["apple", "nope"], b"", 1, b"apple\t3\nnope\tnot found\n"),
            ([], b"nope\napple\n", 1, b"nope\tnot found\napple\t3\n"),
            (["-q", "apple"], b"", 0, b""),
            (["-q", "nope"], b"", 1, b""),
            (["--found", "nope", "b"], b"", 1, b"b\t0\n"),
            (["--", "-x"], b"", 1, b"-x\tnot found\n"),
            ([""], b"", 1, b"\tnot found\n"),
        ]
        for args, stdin, status, output in cases:
            with self.subTest(args=args):
                result = run("zarvo-lookup", self.image, *args, stdin=stdin)
                self.assertEqual((result.returncode, result.stdout), (status, output))

    def test_complete_limit_values_and_several_prefixes(self):
        result = run("zarvo-complete", "-n", "2", self.image, "app")
        self.assertEqual(result.stdout, b"app\napple\n")
        result = run("zarvo-complete", "--limit=0", self.image, "app")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        result = run("zarvo-complete", self.image, stdin=b"caf\nx\nb\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(
            split_groups(result.stdout),
            [model_completions(SMALL_KEYS, p) for p in [b"caf", b"x", b"b"]],
        )
        result = run("zarvo-complete", self.image, "")
        self.assertEqual(result.stdout.split(b"\n")[:-1], sorted(SMALL_KEYS))
        result = run("zarvo-complete", self.image, "nothing")
        self.assertEqual((result.returncode, result.stdout), (1, b""))

    def test_prefixes_of_several_strings(self):
        strings = [b"applications", b"zzz", b"caf\xc3\xa9s!", b"b"]
        result = run("zarvo-prefixes", self.image, *strings)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(
            split_groups(result.stdout), [model_prefixes(SMALL_KEYS, s) for s in strings]
        )
        self.assertEqual(run("zarvo-prefixes", self.image, "zzz").returncode, 1)

    def test_help_of_every_tool(self):
        for tool in TOOLS:
            for flag in ["--help", "-h"]:
                with self.subTest(tool=tool, flag=flag):
                    result = run(tool, flag)
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(
                        result.stdout.startswith(b"Usage: " + tool.encode() + b" [OPTION]..."),
                        result.stdout,
                    )
                    self.assertIn(b"--help", result.stdout)
                    self.assertIn(b"Exit status:", result.stdout)
                    self.assertEqual(result.stderr, b"")

    def test_bad_usage_exits_with_2(self):
        image = self.image
        cases = [
            ("zarvo-build", ["--bogus"], b"unknown option '--bogus'"),
            ("zarvo-build", ["-x"], b"unknown option '-x'"),
            ("zarvo-build", ["--form=trie"], b"unknown form 'trie'"),
            ("zarvo-build", ["--form"], b"option '--form' needs a value"),
            ("zarvo-build", ["-o"], b"option '-o' needs a value"),
            ("zarvo-build", ["--sorted=yes"], b"option '--sorted' takes no value"),
            ("zarvo-build", ["--progress=many"], b"--progress needs a count"),
            ("zarvo-build", ["-o", "x", "a", "b"], b"more than one input file"),
            ("zarvo-build", ["--output="], b"--output needs a file name"),
            ("zarvo-lookup", [], b"missing IMAGE operand"),
            ("zarvo-lookup", ["--found=1", image], b"option '--found' takes no value"),
            ("zarvo-complete", [], b"missing IMAGE operand"),
            ("zarvo-complete", ["--limit=-1", image], b"--limit needs a count, not '-1'"),
            ("zarvo-complete", ["-n", "1k", image], b"--limit needs a count"),
            ("zarvo-prefixes", [], b"missing IMAGE operand"),
            ("zarvo-prefixes", ["--limit=1", image], b"unknown option '--limit'"),
            ("zarvo-stats", [], b"missing IMAGE operand"),
            ("zarvo-stats", ["-v", image], b"unknown option '-v'"),
        ]
        for tool, args, message in cases:
            with self.subTest(tool=tool, args=args):
                result = run(tool, *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(tool.encode() + b": " + message, result.stderr)
                self.assertIn(b"Try '" + tool.encode() + b" --help'", result.stderr)


class DamagedImageTest(ToolTest):
    """Truncated, garbage and inconsistent images."""

    def setUp(self):
        super().setUp()
        self.valid = self.read(self.build_model(list(SMALL_KEYS.items()), "int-completion"))
        (self.units,) = struct.unpack_from("<I", self.valid, 0)

    def query_all(self, image):
        """Runs every query tool on an image; returns their results."""
        return [
            run("zarvo-lookup", image, *[k.decode() for k in SMALL_KEYS], "nope"),
            run("zarvo-complete", image, "", "a"),
            run("zarvo-prefixes", image, "applications", "caf\u00e9s"),
            run("zarvo-stats", image),
        ]

    def test_truncated_images_give_a_clear_error(self):
        dictionary_end = 4 + 4 * self.units
        cases = [
            (0, b"too few for a dictionary image"),
            (3, b"too few for a dictionary image"),
            (4, b"truncated dictionary image"),
            (5, b"truncated dictionary image"),
            (dictionary_end - 1, b"truncated dictionary image"),
            (dictionary_end + 1, b"too few for a guide image"),
            (dictionary_end + 3, b"too few for a guide image"),
            (dictionary_end + 4, b"truncated guide image"),
            (len(self.valid) - 1, b"truncated guide image"),
        ]
        for length, message in cases:
            with self.subTest(length=length):
                image = self.write("cut.img", self.valid[:length])
                for result in self.query_all(image):
                    self.assertEqual(result.returncode, 3)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stdout, b"")

    def test_every_cut_of_an_image_is_refused(self):
        # The dictionary part alone is a complete image of the plain form.
        step = 37
        for length in list(range(0, len(self.valid), step)):
            if length == 4 + 4 * self.units:
                continue
            with self.subTest(length=length):
                image = self.write("cut.img", self.valid[:length])
                result = run("zarvo-lookup", image, "apple")
                self.assertEqual(result.returncode, 3, result.stderr)

    def test_counts_that_no_builder_writes_are_refused(self):
        cases = [
            (struct.pack("<I", 3) + b"\0" * 12, b"not a multiple of 256"),
            (struct.pack("<I", 0xFFFFFFFF) + b"\0" * 64, b"truncated dictionary image"),
            (
                self.valid[: 4 + 4 * self.units] + struct.pack("<I", 5) + b"\0" * 10,
                b"a guide of 5 entries for a dictionary of 256 units",
            ),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                image = self.write("bad.img", data)
                for result in self.query_all(image):
                    self.assertEqual(result.returncode, 3)
                    self.assertIn(message, result.stderr)

    def test_trailing_bytes_are_ignored_but_reported(self):
        image = self.write("long.img", self.valid + b"junk")
        self.assertEqual(run("zarvo-lookup", image, "apple").stdout, b"apple\t3\n")
        fields = stats_fields(run("zarvo-stats", image).stdout)
        self.assertEqual(fields["trailing bytes"], "4 (ignored by loaders)")

    def test_garbage_with_plausible_counts_never_crashes(self):
        rng = random.Random(20240601)
        for seed in range(40):
            units = 256 * rng.choice([1, 2])
            body = bytes(rng.getrandbits(8) for _ in range(4 * units))
            data = struct.pack("<I", units) + body
            if seed % 2:
                guide = bytes(rng.getrandbits(8) for _ in range(2 * units))
                data += struct.pack("<I", units) + guide
            with self.subTest(seed=seed):
                image = self.write("garbage.img", data)
                for result in self.query_all(image):
                    self.assertIn(result.returncode, (0, 1, 3), result.stderr)

    def test_flipped_bytes_in_a_valid_image_never_crash(self):
        rng = random.Random(7)
        for trial in range(40):
            data = bytearray(self.valid)
            for _ in range(rng.randint(1, 8)):
                # Keep the counts, so the damage reaches the units.
                position = rng.randrange(4, len(data))
                if position in range(4 + 4 * self.units, 8 + 4 * self.units):
                    continue
                data[position] = rng.getrandbits(8)
            with self.subTest(trial=trial):
                image = self.write("flipped.img", bytes(data))
                for result in self.query_all(image):
                    self.assertIn(result.returncode, (0, 1, 3), result.stderr)

    def test_stats_reports_a_cycle(self):
        # Unit 0 leads with 'a' to unit 1, whose 'a' leads back to itself.
        units = [0] * 256
        units[0] = (0x60 << 10) | 0
        units[1] = (0x61 << 10) | 0x100 | 0x61
        units[1 ^ 0x61] = 0x80000000 | 4
        image = self.write("cycle.img", struct.pack("<257I", 256, *units))
        result = run("zarvo-stats", image)
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"transitions form a cycle", result.stderr)
        # The other tools stay bounded: a lookup walks only its key.
        self.assertEqual(run("zarvo-lookup", image, "aaaa").stdout, b"aaaa\t4\n")
        self.assertEqual(run("zarvo-prefixes", image, "aaa").stdout, b"a\naa\naaa\n")

    def test_stats_reports_a_guide_that_lists_other_keys(self):
        dictionary_end = 4 + 4 * self.units
        blank_guide = self.valid[: dictionary_end + 4] + b"\0" * (2 * self.units)
        image = self.write("blank-guide.img", blank_guide)
        result = run("zarvo-stats", image)
        self.assertEqual(result.returncode, 3)
        self.assertIn(
            b"the guide does not list the dictionary's %d keys" % len(SMALL_KEYS), result.stderr
        )
        self.assertEqual(run("zarvo-complete", image, "").returncode, 1)


def doubling_image(levels):
    """A completion image of `levels` levels, each of two units labelled a
    and b that lead to the same next level: 2**levels keys in a few dozen
    KB. Level k sits in the block at 256 * k; the root is unit 0."""
    size = 256 * (levels + 2)
    units, guide = [0] * size, [(0, 0)] * size
    a, b = ord("a"), ord("b")
    units[0] = 256 << 10  # the root's children sit in block 1
    guide[0] = (a, 0)
    for k in range(1, levels + 1):
        target = 256 * (k + 1)
        for label, sibling in ((a, b), (b, 0)):
            i = 256 * k ^ label
            last = k == levels
            # Both units lead to the block after theirs: for the last level
            # that is the leaf, otherwise the next pair.
            offset = i ^ target
            units[i] = (offset << 10) | (0x100 if last else 0) | label
            guide[i] = (0 if last else a, sibling)
    units[256 * (levels + 1)] = 0x80000000 | 7
    return (
        struct.pack("<I%dI" % size, size, *units)
        + struct.pack("<I", size)
        + b"".join(struct.pack("BB", *g) for g in guide)
    )


class HugeKeyCountTest(ToolTest):
    """An image can hold more keys than could ever be listed; the tools that
    do not list them stay fast."""

    def test_stats_counts_without_listing(self):
        image = self.write("doubling.img", doubling_image(60))
        result = run("zarvo-stats", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = stats_fields(result.stdout)
        self.assertEqual(fields["keys"], str(2**60))
        self.assertEqual(fields["longest key"], "60 bytes")
        self.assertEqual(
            run("zarvo-lookup", image, "ab" * 30).stdout, ("ab" * 30 + "\t7\n").encode()
        )
        self.assertEqual(
            run("zarvo-complete", image, "-n", "2", "a" * 59).stdout,
            ("a" * 60 + "\n" + "a" * 59 + "b\n").encode(),
        )

    def test_stats_of_an_empty_image_finds_only_the_root(self):
        image = self.build(b"", "completion")
        fields = stats_fields(run("zarvo-stats", image).stdout)
        self.assertEqual(fields["nodes"], "1 reachable")


class RandomDifferentialTest(ToolTest):
    """Random key sets against the Python model, for every query."""

    ALPHABET = ["a", "b", "c", "\u00e9", "\u4e2d", "\U0001f600", "\t"]

    def random_key(self, rng):
        return "".join(rng.choice(self.ALPHABET) for _ in range(rng.randint(1, 7))).encode()

    def test_random_key_sets(self):
        rng = random.Random(1234)
        for trial in range(6):
            keys = {self.random_key(rng): rng.randrange(2**31) for _ in range(rng.randint(1, 400))}
            keys = {k: v for k, v in keys.items()}
            form = ["int-completion", "completion", "int", "plain"][trial % 4]
            with_values, with_guide = FORMS[form]
            if not with_values:
                # Tabs are part of the key only where no value follows.
                keys = {k: 0 for k in keys}
            else:
                keys = {k.replace(b"\t", b"t") or b"t": v for k, v in keys.items()}
            entries = list(keys.items())
            rng.shuffle(entries)
            with self.subTest(trial=trial, form=form):
                image = self.build(key_lines(entries, with_values), form)
                probes = list(keys) + [self.random_key(rng) for _ in range(300)]

                result = run("zarvo-lookup", image, stdin=b"".join(p + b"\n" for p in probes))
                want = [
                    p + b"\t" + (str(keys[p]).encode() if p in keys else b"not found")
                    for p in probes
                ]
                self.assertEqual(result.stdout.split(b"\n")[:-1], want)

                texts = [self.random_key(rng) + self.random_key(rng) for _ in range(100)]
                result = run("zarvo-prefixes", image, stdin=b"".join(t + b"\n" for t in texts))
                self.assertEqual(
                    split_groups(result.stdout), [model_prefixes(keys, t) for t in texts]
                )

                fields = stats_fields(run("zarvo-stats", image).stdout)
                self.assertEqual(fields["keys"], str(len(keys)))
                self.assertEqual(fields["longest key"], "%d bytes" % max(map(len, keys)))

                if with_guide:
                    prefixes = [b""] + [
                        self.random_key(rng)[: rng.randint(1, 3)] for _ in range(60)
                    ]
                    result = run(
                        "zarvo-complete", "-v", image, stdin=b"".join(p + b"\n" for p in prefixes)
                    )
                    self.assertEqual(
                        split_groups(result.stdout),
                        [
                            [k + b"\t" + str(keys[k]).encode() for k in model_completions(keys, p)]
                            for p in prefixes
                        ],
                    )


# The payload forms: every (key, payload) pair is stored as the key KEY,
# separator, base64 text, newline.
def stored_entry(key, payload, separator=b"\x01"):
    return key + separator + base64.b64encode(payload) + b"\n"


class PayloadModel:
    """What a payload image answers, from its pairs."""

    def __init__(self, pairs, separator=b"\x01"):
        self.separator = separator
        self.entries = sorted({stored_entry(k, p, separator) for k, p in pairs})
        self.keys = {k for k, _ in pairs}

    def split(self, entry):
        key, _, text = entry.partition(self.separator)
        return key, base64.b64decode(text[:-1])

    def payloads(self, key):
        if self.separator in key:
            return []
        return [self.split(e)[1] for e in self.entries if e.startswith(key + self.separator)]

    def completions(self, prefix):
        """The (key, payload) entries below prefix, in stored order."""
        if self.separator in prefix:
            return []
        return [self.split(e) for e in self.entries if e.startswith(prefix)]

    def completed_keys(self, prefix):
        keys = []
        for key, _ in self.completions(prefix):
            if not keys or keys[-1] != key:
                keys.append(key)
        return keys

    def prefixes(self, text):
        return [text[:i] for i in range(1, len(text) + 1) if self.payloads(text[:i])]


def payload_lines(pairs, encoding="base64"):
    encode = {"base64": base64.b64encode, "hex": lambda p: p.hex().encode(), "text": lambda p: p}[
        encoding
    ]
    return b"".join(k + b"\t" + encode(p) + b"\n" for k, p in pairs)


def shown_value(value):
    """A record value as the tools write it: as Python's str() (repr() for
    floats), bytes as they are."""
    if isinstance(value, bytes):
        return value
    if isinstance(value, float):
        return repr(value).encode()
    return str(value).encode()


# Formats with every code, count, byte order and the native alignment.
RECORD_FORMATS = [
    "<i",
    ">I",
    "=h",
    "!H",
    "@b",
    "B",
    "<q",
    ">Q",
    "<l",
    ">L",
    "@l",
    "@L",
    "@q",
    "<f",
    ">d",
    "=f",
    "@d",
    "@f",
    "?",
    "<?",
    "c",
    "5s",
    "0s",
    "<3x",
    "<  i 2h ",
    "@bi",
    "@b0i",
    "=bi",
    "@?q",
    "@3si",
    "<2h 3b",
    "> d ? 2s",
    "hhl",
    "@cd",
    "<i2x4sQ",
    "@xqxh",
    "  i  ",
    "",
    "x",
    "10B",
    "@2d3?",
    "\tb\nh",
]


def random_record(rng, fmt):
    """Values for a record of fmt, as Python values and as input text."""
    values, texts = [], []
    count = ""
    for c in fmt.lstrip("@=<>!"):
        if c.isdigit():
            count += c
            continue
        if c.isspace():
            continue
        n = int(count or "1")
        count = ""
        standard = fmt[:1] in "=<>!" and fmt[:1] != ""
        if c == "x":
            continue
        if c == "s":
            data = bytes(rng.choice(b"abz\xc3\x01") for _ in range(rng.randint(0, n + 2)))
            values.append(data[:n] + b"\0" * (n - len(data[:n])))
            texts.append(data)
            continue
        for _ in range(n):
            if c in "bBhHiIlLqQ":
                size = struct.calcsize(("<" if standard else "@") + c)
                signed = c.islower()
                low, high = (
                    (-(1 << (8 * size - 1)), (1 << (8 * size - 1)) - 1)
                    if signed
                    else (0, (1 << (8 * size)) - 1)
                )
                value = rng.choice([low, high, 0, -1 if signed else 1, rng.randint(low, high)])
                values.append(value)
                texts.append(str(value).encode())
            elif c in "fd":
                choice = rng.randrange(6)
                if choice == 0:
                    text = rng.choice(
                        [
                            "inf",
                            "-inf",
                            "-0.0",
                            "0",
                            "1e-310",
                            "3",
                            "-2.5e-5",
                            "1E16",
                            ".5",
                            "7.",
                            "Infinity",
                            "+1.5",
                        ]
                    )
                    value = float(text)
                else:
                    value = rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-30, 30)
                    text = repr(value)
                # What struct packs and unpacks again.
                value = struct.unpack("<" + c, struct.pack("<" + c, value))[0]
                values.append(value)
                texts.append(text.encode())
            elif c == "?":
                text = rng.choice(["True", "False", "1", "0", "true", "false"])
                values.append(text in ("True", "1", "true"))
                texts.append(text.encode())
            elif c == "c":
                byte = bytes([rng.choice(b"az\x01\xff ")])
                values.append(byte)
                texts.append(byte)
    return values, texts


class PayloadFormTest(ToolTest):
    """--form=bytes and --form=record, and the query tools on their images."""

    ALPHABET = ["a", "b", "\u00e9", "\u4e2d", "\t", ":"]

    def random_pairs(self, rng, separator=b"\x01"):
        def key():
            k = "".join(rng.choice(self.ALPHABET) for _ in range(rng.randint(1, 5))).encode()
            return k.replace(separator, b"s")

        pairs = [
            (key(), bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 7))))
            for _ in range(rng.randint(1, 150))
        ]
        # A repeated pair, and more payloads for one key.
        pairs += [pairs[0], (pairs[0][0], b""), (pairs[0][0], b"\xff" * 5)]
        rng.shuffle(pairs)
        return pairs

    def check_queries(self, image, model, rng, *options):
        """Every query tool on image against the model."""
        probes = sorted(model.keys)[:40] + [b"zz", b"a\x01", model.separator, b"\t"]
        result = run("zarvo-lookup", image, *options, stdin=b"".join(p + b"\n" for p in probes))
        want = []
        for probe in probes:
            found = model.payloads(probe)
            want += [probe + b"\t" + base64.b64encode(p) for p in found] or [probe + b"\tnot found"]
        self.assertEqual(result.stdout.split(b"\n")[:-1], want)
        self.assertEqual(result.returncode, 1)

        result = run(
            "zarvo-lookup", "--payload=hex", "--found", image, *options, *sorted(model.keys)[:5]
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            result.stdout.split(b"\n")[:-1],
            [
                k + b"\t" + p.hex().encode()
                for k in sorted(model.keys)[:5]
                for p in model.payloads(k)
            ],
        )

        prefixes = [b"", b"a", b"b", b"\xc3", b"\xc3\xa9", b"a\t", b"q"]
        result = run("zarvo-complete", image, *options, *prefixes)
        self.assertEqual(split_groups(result.stdout), [model.completed_keys(p) for p in prefixes])
        result = run("zarvo-complete", "-v", image, *options, *prefixes)
        self.assertEqual(
            split_groups(result.stdout),
            [[k + b"\t" + base64.b64encode(p) for k, p in model.completions(p)] for p in prefixes],
        )
        result = run("zarvo-complete", "-v", "-n", "3", "--payload=hex", image, *options, "")
        self.assertEqual(
            result.stdout.split(b"\n")[:-1],
            [k + b"\t" + p.hex().encode() for k, p in model.completions(b"")[:3]],
        )
        result = run("zarvo-complete", "-n", "2", image, *options, "")
        self.assertEqual(result.stdout.split(b"\n")[:-1], model.completed_keys(b"")[:2])

        texts = [rng.choice(sorted(model.keys)) + b"ab\xc3\xa9" for _ in range(20)] + [b"zzz"]
        result = run("zarvo-prefixes", image, *options, *texts)
        self.assertEqual(split_groups(result.stdout), [model.prefixes(t) for t in texts])
        result = run("zarvo-prefixes", "-v", image, *options, *texts)
        self.assertEqual(
            split_groups(result.stdout),
            [
                [
                    k + b"\t" + base64.b64encode(p)
                    for k in model.prefixes(t)
                    for p in model.payloads(k)
                ]
                for t in texts
            ],
        )

        result = run("zarvo-stats", image, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = stats_fields(result.stdout)
        separator = model.separator[0]
        self.assertTrue(fields["form"].startswith("bytes (loads with BytesZARVO("), fields)
        self.assertIn(repr(model.separator), fields["form"])
        self.assertTrue(fields["separator"].startswith("0x%02x (" % separator), fields)
        self.assertEqual(fields["keys"], str(len(model.keys)))
        self.assertEqual(fields["entries"], "%d (key, payload) pairs" % len(model.entries))
        self.assertEqual(fields["longest key"], "%d bytes" % max(map(len, model.keys)))
        sizes = [len(model.split(e)[1]) for e in model.entries]
        if min(sizes) == max(sizes):
            self.assertTrue(fields["payloads"].startswith("%d bytes each" % min(sizes)))
        else:
            self.assertEqual(fields["payloads"], "%d to %d bytes" % (min(sizes), max(sizes)))
        self.assertNotIn("values", fields)

    def test_bytes_form_answers_like_the_model(self):
        rng = random.Random(99)
        for trial, (encoding, separator) in enumerate(
            [
                ("base64", b"\x01"),
                ("hex", b"\x01"),
                ("base64", b":"),
                ("hex", b"\xff"),
                ("base64", b"A"),
                ("hex", b"\t"),
                ("base64", b"\x7f"),
            ]
        ):
            with self.subTest(encoding=encoding, separator=separator):
                pairs = self.random_pairs(rng, separator)
                if separator == b"\t":
                    pairs = [(k.replace(b"\t", b"t"), p) for k, p in pairs]
                options = [] if separator == b"\x01" else [b"--separator=0x%02x" % separator[0]]
                if trial % 2 and options:
                    options = [b"--separator=" + separator]
                image = self.build(
                    payload_lines(pairs, encoding), "bytes", "--payload=" + encoding, *options
                )
                model = PayloadModel(pairs, separator)
                self.check_queries(image, model, rng)
                fields = stats_fields(run("zarvo-stats", image).stdout)
                self.assertIn("(found in the keys)", fields["separator"])
                # The separator named by hand answers alike.
                named = "--separator=0x%02x" % separator[0]
                self.check_queries(image, model, rng, named)
                self.assertIn(
                    "(as given)", stats_fields(run("zarvo-stats", named, image).stdout)["separator"]
                )

    def test_text_payloads_and_empty_payloads(self):
        image = self.build(b"apple\tred fruit\napple\t\nfig\tsweet\n", "bytes", "--payload=text")
        result = run("zarvo-lookup", "--payload=text", image, "apple", "fig")
        self.assertEqual(result.stdout, b"apple\t\napple\tred fruit\nfig\tsweet\n")
        result = run("zarvo-lookup", image, "apple")
        self.assertEqual(result.stdout, b"apple\t\napple\tcmVkIGZydWl0\n")
        self.assertEqual(
            self.read(image),
            self.read(
                self.build(b"fig\tc3dlZXQ\napple\tcmVkIGZydWl0\napple\t\n", "bytes", name="b64")
            ),
        )

    def test_sorted_input_and_repeated_pairs(self):
        rng = random.Random(3)
        for separator in [b"\x01", b":"]:
            with self.subTest(separator=separator):
                pairs = self.random_pairs(rng, separator)
                options = ["--separator=" + separator.decode()] if separator != b"\x01" else []
                in_order = sorted(pairs, key=lambda p: stored_entry(p[0], p[1], separator))
                unsorted = self.read(
                    self.build(payload_lines(pairs), "bytes", *options, name="unsorted")
                )
                streamed = self.read(
                    self.build(
                        payload_lines(in_order), "bytes", "--sorted", *options, name="sorted"
                    )
                )
                self.assertEqual(unsorted, streamed)
                result = run(
                    "zarvo-build",
                    "--form=bytes",
                    "--sorted",
                    "-o",
                    self.path("x"),
                    *options,
                    stdin=payload_lines(in_order),
                    stdout=subprocess.PIPE,
                )
                self.assertEqual(result.returncode, 0)
                entries = len({stored_entry(k, p, separator) for k, p in pairs})
                result = run(
                    "zarvo-build",
                    "--form=bytes",
                    "--progress=1",
                    "-o",
                    self.path("x"),
                    *options,
                    stdin=payload_lines(pairs),
                )
                self.assertIn(
                    b"%d keys, %d entries, " % (len({k for k, _ in pairs}), entries),
                    result.stderr.splitlines()[-1],
                )
        # The stored order, not the order of the lines: with ':' the key
        # "a0" comes before "a", as "a0:" sorts before "a:".
        image = self.build(b"a0\tAA==\na\tAA==\n", "bytes", "--sorted", "--separator=:")
        self.assertEqual(run("zarvo-complete", image, "a").stdout, b"a0\na\n")
        result = run(
            "zarvo-build",
            "--form=bytes",
            "--sorted",
            "-o",
            self.path("x"),
            stdin=b"b\tAA==\na\tAA==\n",
        )
        self.assertEqual(result.returncode, 3)
        self.assertIn(
            b"<stdin>:2: entry 'a\\x01AA==\\x0a' is out of order: it sorts before "
            b"'b\\x01AA==\\x0a' on line 1",
            result.stderr,
        )

    def test_records_pack_as_struct_packs(self):
        rng = random.Random(17)
        for fmt in RECORD_FORMATS:
            with self.subTest(fmt=fmt):
                keys = [b"k%d" % i for i in range(12)]
                records = [random_record(rng, fmt) for _ in keys]
                lines = b"".join(
                    b"\t".join([k] + texts) + b"\n" for k, (_, texts) in zip(keys, records)
                )
                image = self.build(lines, "record", "--format=" + fmt)
                result = run("zarvo-lookup", "--payload=hex", image, *keys)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(
                    result.stdout.split(b"\n")[:-1],
                    [
                        k + b"\t" + struct.pack(fmt, *values).hex().encode()
                        for k, (values, _) in zip(keys, records)
                    ],
                )
                result = run("zarvo-lookup", "--format=" + fmt, image, *keys)
                self.assertEqual(
                    result.stdout.split(b"\n")[:-1],
                    [
                        b"\t".join([k] + [shown_value(v) for v in unpacked])
                        for k, (values, _) in zip(keys, records)
                        for unpacked in [struct.unpack(fmt, struct.pack(fmt, *values))]
                    ],
                )
                # What --format prints, zarvo-build reads back to the same image.
                again = self.build(result.stdout, "record", "--format=" + fmt, name="again")
                self.assertEqual(self.read(again), self.read(image))
                fields = stats_fields(run("zarvo-stats", image).stdout)
                self.assertTrue(
                    fields["payloads"].startswith("%d bytes each" % struct.calcsize(fmt)), fields
                )

    def test_float_text_reads_as_float_reads_it(self):
        texts = [
            "1",
            "-1.5",
            "1e308",
            "1e400",
            "-1e400",
            "2.5e-320",
            "nan",
            "-nan",
            "NaN",
            "inf",
            "-Infinity",
            "0.1",
            "123456789012345678901234567890",
            ".25",
            "5.",
            "1e-5",
            "1E+16",
            "+3",
        ]
        lines = b"".join(b"k%02d\t%s\n" % (i, t.encode()) for i, t in enumerate(texts))
        # The native 'f' code stores a float too large for it as infinity.
        for fmt in ["<d", "@f", ">d"]:
            with self.subTest(fmt=fmt):
                image = self.build(lines, "record", "--format=" + fmt)
                result = run(
                    "zarvo-lookup",
                    "--format=" + fmt,
                    "--found",
                    image,
                    *["k%02d" % i for i in range(len(texts))],
                )
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(
                    result.stdout.split(b"\n")[:-1],
                    [
                        b"k%02d\t%s"
                        % (i, repr(struct.unpack(fmt, struct.pack(fmt, float(t)))[0]).encode())
                        for i, t in enumerate(texts)
                    ],
                )
                result = run(
                    "zarvo-lookup",
                    "--payload=hex",
                    image,
                    *["k%02d" % i for i in range(len(texts))],
                )
                self.assertEqual(
                    result.stdout.split(b"\n")[:-1],
                    [
                        b"k%02d\t%s" % (i, struct.pack(fmt, float(t)).hex().encode())
                        for i, t in enumerate(texts)
                    ],
                )

    def test_float_repr_matches_python(self):
        rng = random.Random(8)
        values = [
            0.0,
            -0.0,
            1e16,
            1e15,
            9999999999999998.0,
            1e-4,
            1e-5,
            0.1,
            1 / 3,
            5e-324,
            1.7976931348623157e308,
            123456.789,
            2.0**60,
            1.5e-7,
        ]
        values += [
            struct.unpack("<d", bytes(rng.getrandbits(8) for _ in range(8)))[0] for _ in range(200)
        ]
        values = [v for v in values if not math.isnan(v)]
        lines = b"".join(b"k%03d\t%s\n" % (i, repr(v).encode()) for i, v in enumerate(values))
        image = self.build(lines, "record", "--format=<d")
        result = run(
            "zarvo-lookup", "--format=<d", image, *["k%03d" % i for i in range(len(values))]
        )
        self.assertEqual(
            result.stdout.split(b"\n")[:-1],
            [b"k%03d\t%s" % (i, repr(v).encode()) for i, v in enumerate(values)],
        )

    def test_invalid_payload_lines_are_reported(self):
        cases = [
            # (form, options, input, message)
            ("bytes", (), b"a\tAA==\nb\n", b"<stdin>:2: no payload: the bytes form needs"),
            ("bytes", (), b"a\tA\n", b"<stdin>:1: invalid base64 payload 'A'"),
            ("bytes", (), b"a\tAA=A\n", b"<stdin>:1: invalid base64 payload"),
            ("bytes", (), b"a\tAA===\n", b"<stdin>:1: invalid base64 payload"),
            ("bytes", (), b"a\tA A=\n", b"<stdin>:1: invalid base64 payload"),
            ("bytes", ("--payload=hex",), b"a\t0\n", b"<stdin>:1: invalid hex payload '0'"),
            ("bytes", ("--payload=hex",), b"a\tzz\n", b"<stdin>:1: invalid hex payload"),
            ("bytes", (), b"\tAA==\n", b"<stdin>:1: empty key"),
            (
                "bytes",
                (),
                b"a\x01b\tAA==\n",
                b"<stdin>:1: key 'a\\x01b' holds the separator 0x01 (--separator names another)",
            ),
            ("bytes", ("--separator=:",), b"a:b\tAA==\n", b"holds the separator 0x3a"),
            ("bytes", (), b"\xff\tAA==\n", b"<stdin>:1: key '\xff' is not valid UTF-8"),
            (
                "record",
                ("--format=<h",),
                b"a\t40000\n",
                b"<stdin>:1: value 1 ('40000'): out of range for the 'h' code (-32768 to 32767)",
            ),
            ("record", ("--format=B",), b"a\t-1\n", b"out of range for the 'B' code (0 to 255)"),
            ("record", ("--format=<Q",), b"a\t18446744073709551616\n", b"out of range"),
            ("record", ("--format=<q",), b"a\t-9223372036854775809\n", b"out of range"),
            ("record", ("--format=<i",), b"a\t1.0\n", b"the 'i' code packs a whole number"),
            ("record", ("--format=<d",), b"a\tone\n", b"the 'd' code packs a number"),
            ("record", ("--format=<d",), b"a\t1e\n", b"the 'd' code packs a number"),
            ("record", ("--format=<d",), b"a\t0x10\n", b"the 'd' code packs a number"),
            ("record", ("--format=<f",), b"a\t1e39\n", b"too large for the 'f' code"),
            ("record", ("--format=?",), b"a\tyes\n", b"the '?' code packs True or False"),
            ("record", ("--format=c",), b"a\tab\n", b"the 'c' code packs exactly one byte"),
            (
                "record",
                ("--format=ii",),
                b"a\t1\n",
                b"<stdin>:1: too few values: records of format 'ii' need KEY and 2",
            ),
            ("record", ("--format=i",), b"a\n", b"too few values"),
            ("record", ("--format=i",), b"\t1\n", b"<stdin>:1: empty key"),
        ]
        for form, options, text, message in cases:
            with self.subTest(form=form, options=options, text=text):
                output = self.path("never.img")
                result = run("zarvo-build", "--form=" + form, *options, "-o", output, stdin=text)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertTrue(result.stderr.startswith(b"zarvo-build: <stdin>:"), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))
        # Python refuses the same values.
        for fmt, value in [("<h", 40000), ("B", -1), ("<Q", 2**64), ("<f", 1e39)]:
            with self.subTest(fmt=fmt, value=value):
                with self.assertRaises((struct.error, OverflowError)):
                    struct.pack(fmt, value)

    def test_long_payloads_are_recognised_in_linear_time(self):
        payload = bytes(random.Random(4).getrandbits(8) for _ in range(300000))
        image = self.build(
            b"big\t" + payload.hex().encode() + b"\nsmall\t00\n", "bytes", "--payload=hex"
        )
        result = run("zarvo-lookup", "--payload=hex", image, "big")
        self.assertEqual(result.stdout, b"big\t" + payload.hex().encode() + b"\n")
        fields = stats_fields(run("zarvo-stats", image).stdout)
        self.assertEqual(fields["payloads"], "1 to 300000 bytes")

    def test_keys_may_hold_tabs_before_the_payload(self):
        image = self.build(b"a\tb\tAA==\n", "bytes")
        self.assertEqual(run("zarvo-lookup", image, "a\tb").stdout, b"a\tb\tAA==\n")
        image = self.build(b"a\tb\t1\t2\n", "record", "--format=<hh")
        self.assertEqual(run("zarvo-lookup", "--format=<hh", image, "a\tb").stdout, b"a\tb\t1\t2\n")

    def test_bad_usage_exits_with_2(self):
        image = self.build(b"a\tAA==\n", "bytes")
        cases = [
            ("zarvo-build", ["--form=record"], b"--form=record needs --format=FMT"),
            ("zarvo-build", ["--form=int", "--format=i"], b"--format belongs to --form=record"),
            (
                "zarvo-build",
                ["--form=record", "--format=i", "--payload=hex"],
                b"--payload belongs to --form=bytes",
            ),
            ("zarvo-build", ["--separator=:"], b"--separator belongs to --form=bytes"),
            ("zarvo-build", ["--form=bytes", "--payload=b32"], b"unknown payload encoding 'b32'"),
            ("zarvo-build", ["--form=bytes", "--separator="], b"--separator needs one byte"),
            ("zarvo-build", ["--form=bytes", "--separator=ab"], b"--separator needs one byte"),
            ("zarvo-build", ["--form=bytes", "--separator=0x00"], b"--separator needs one byte"),
            ("zarvo-build", ["--form=bytes", "--separator=0xzz"], b"--separator needs one byte"),
            ("zarvo-build", ["--form=record", "--format=<e"], b"code 'e' is not supported"),
            ("zarvo-build", ["--form=record", "--format=<n"], b"code 'n' is not supported"),
            ("zarvo-build", ["--form=record", "--format=i<"], b"bad code '<'"),
            (
                "zarvo-build",
                ["--form=record", "--format=3"],
                b"repeat count given without format code",
            ),
            ("zarvo-build", ["--form=record", "--format=3 i"], b"bad code ' '"),
            ("zarvo-build", ["--form=record", "--format=99999999999999999999s"], b"too large"),
            ("zarvo-build", ["--form=record", "--format=1000000000q"], b"too large"),
            ("zarvo-lookup", ["--payload=raw", image], b"unknown payload encoding 'raw'"),
            ("zarvo-lookup", ["--format=i", "--payload=hex", image], b"takes no --payload"),
            ("zarvo-complete", ["--format=i<", image], b"bad code '<'"),
            ("zarvo-prefixes", ["--separator=0x1", image], b"--separator needs one byte"),
            ("zarvo-stats", ["--separator=", image], b"--separator needs one byte"),
        ]
        for tool, args, message in cases:
            with self.subTest(tool=tool, args=args):
                result = (
                    run(tool, "-o", self.path("x"), *args)
                    if tool == "zarvo-build"
                    else run(tool, *args)
                )
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(tool.encode() + b": "), result.stderr)
                self.assertIn(message, result.stderr)
        # Python refuses the same formats.
        for fmt in ["i<", "3", "3 i", "@y"]:
            with self.subTest(fmt=fmt), self.assertRaises(struct.error):
                struct.calcsize(fmt)

    def test_payload_options_need_a_payload_image(self):
        completion = self.build(b"a\nb\n", "completion")
        plain = self.build(b"a\n", "plain")
        colon = self.build(b"a\tAA==\n", "bytes", "--separator=:")
        for tool, args, message in [
            ("zarvo-lookup", ["--payload=hex", completion, "a"], b"holds no payloads"),
            ("zarvo-prefixes", ["--format=i", plain, "a"], b"holds no payloads"),
            (
                "zarvo-complete",
                ["--separator=0x01", completion, "a"],
                b"not an image of payloads joined to their keys by 0x01",
            ),
            (
                "zarvo-lookup",
                ["--separator=0x01", colon, "a"],
                b"not an image of payloads joined to their keys by 0x01",
            ),
            (
                "zarvo-stats",
                ["--separator=0x01", colon],
                b"not an image of payloads joined to their keys by 0x01",
            ),
            (
                "zarvo-lookup",
                ["--format=<q", colon, "a"],
                b"a payload of key 'a' holds 1 bytes; records of format '<q' have 8",
            ),
        ]:
            with self.subTest(tool=tool, args=args):
                result = run(tool, *args)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(message, result.stderr)
        # Without payload options the other forms answer as before.
        self.assertEqual(run("zarvo-lookup", completion, "a").stdout, b"a\t0\n")
        self.assertTrue(
            stats_fields(run("zarvo-stats", completion).stdout)["form"].startswith("completion (")
        )
        # The image of no pairs is an empty completion image.
        empty = self.build(b"", "bytes")
        self.assertEqual(self.read(empty), self.read(self.build(b"", "completion")))
        self.assertEqual(stats_fields(run("zarvo-stats", empty).stdout)["keys"], "0")

    def test_damaged_payload_images_never_crash(self):
        rng = random.Random(21)
        pairs = self.random_pairs(rng)
        valid = self.read(self.build(payload_lines(pairs), "bytes"))
        (units,) = struct.unpack_from("<I", valid, 0)
        keys = sorted({k for k, _ in pairs})[:10]
        for trial in range(40):
            data = bytearray(valid)
            for _ in range(rng.randint(1, 6)):
                position = rng.randrange(4, len(data))
                if position in range(4 + 4 * units, 8 + 4 * units):
                    continue
                data[position] = rng.getrandbits(8)
            with self.subTest(trial=trial):
                image = self.write("flipped.img", bytes(data))
                for result in [
                    run("zarvo-lookup", image, *keys),
                    run("zarvo-lookup", "--format=<h", image, *keys),
                    run("zarvo-lookup", "--separator=0x01", "--payload=text", image, *keys),
                    run("zarvo-complete", "-v", "--payload=hex", image, "", "a"),
                    run("zarvo-complete", image, ""),
                    run("zarvo-prefixes", "-v", image, *[k + b"xyz" for k in keys]),
                    run("zarvo-stats", image),
                    run("zarvo-stats", "--separator=0x01", image),
                ]:
                    self.assertIn(result.returncode, (0, 1, 3), result.stderr)
        for length in range(0, len(valid), 97):
            with self.subTest(length=length):
                image = self.write("cut.img", valid[:length])
                result = run("zarvo-lookup", image, keys[0])
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stdout, b"")


class VersionTest(ToolTest):
    def test_every_tool_prints_the_project_version(self):
        pyproject = os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "..", "pyproject.toml"
        )
        with open(pyproject) as f:
            version = next(line.split('"')[1] for line in f if line.startswith("version"))
        for tool in TOOLS:
            with self.subTest(tool=tool):
                result = run(tool, "--version")
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (0, ("%s %s\n" % (tool, version)).encode(), b""),
                )
                self.assertIn(b"--version", run(tool, "--help").stdout)


def main():
    global TOOL_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool-dir", required=True)
    args, rest = parser.parse_known_args()
    TOOL_DIR = args.tool_dir
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
