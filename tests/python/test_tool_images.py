"""The images of zarvo-build load with the module's classes, byte for byte
the images the classes build themselves. Runs against the installed module
and the tools installed beside it (pip puts them in the scripts directory).
"""

import base64
import binascii
import os
import random
import shutil
import struct
import subprocess
import sysconfig

import pytest

zarvo = pytest.importorskip("zarvo")


def find_tool(name):
    scripts = sysconfig.get_path("scripts")
    candidate = os.path.join(scripts, name)
    if os.access(candidate, os.X_OK):
        return candidate
    return shutil.which(name)


BUILD_TOOL = find_tool("zarvo-build")
pytestmark = pytest.mark.skipif(
    BUILD_TOOL is None and not os.environ.get("CI"), reason="zarvo-build is not installed"
)

# form -> (class name, lines carry values)
FORMS = {
    "plain": ("ZARVO", False),
    "completion": ("CompletionZARVO", False),
    "int": ("IntZARVO", True),
    "int-completion": ("IntCompletionZARVO", True),
}


def random_pairs(seed):
    rng = random.Random(seed)
    alphabet = "ab\u00e9\u4e2d\U0001f600"
    pairs = [
        ("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 6))), rng.randrange(2**31))
        for _ in range(300)
    ]
    # Repeated keys, with a smaller and a larger value than the first.
    pairs.append((pairs[0][0], 5))
    pairs.append((pairs[1][0], 2**31 - 1))
    return pairs


def build_image(tmp_path, form, pairs, *options):
    with_values = FORMS[form][1]
    lines = "".join(k + ("\t%d" % v if with_values else "") + "\n" for k, v in pairs)
    output = tmp_path / ("%s%s.img" % (form, "".join(options)))
    subprocess.run(
        [BUILD_TOOL, "--form=" + form, "-o", str(output), *options],
        input=lines.encode("utf-8"),
        check=True,
    )
    return output


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("seed", [1, 2])
def test_tool_image_equals_the_class_image(tmp_path, form, seed):
    class_name, with_values = FORMS[form]
    cls = getattr(zarvo, class_name, None)
    if cls is None:
        pytest.skip("zarvo has no class " + class_name)
    pairs = random_pairs(seed)
    image = build_image(tmp_path, form, pairs)
    # Repeated keys keep what the class keeps for the same pairs.
    built = cls(pairs if with_values else [k for k, _ in pairs])
    assert image.read_bytes() == built.tobytes()
    expected = {k: built[k] for k, _ in pairs} if with_values else dict(pairs)

    # Sorted input: the last of a repeated key's lines, as the class keeps
    # with input_is_sorted=True.
    in_order = sorted(pairs, key=lambda p: p[0].encode("utf-8"))
    streamed = build_image(tmp_path, form, in_order, "--sorted")
    built_sorted = cls(in_order if with_values else [k for k, _ in in_order], input_is_sorted=True)
    assert streamed.read_bytes() == built_sorted.tobytes()

    loaded = cls().load(str(image))
    for key, value in expected.items():
        assert key in loaded
        if with_values:
            assert loaded[key] == value
    assert "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" not in loaded


# The payload forms: a key holds any number of payloads, and every (key,
# payload) pair is one stored key, KEY + separator + base64 text.
LOOKUP_TOOL = find_tool("zarvo-lookup")
STATS_TOOL = find_tool("zarvo-stats")
PAYLOAD_SEPARATORS = [b"\x01", b":", b"\xff", b"A"]


def stored_key(pair, separator):
    key, payload = pair
    return key.encode("utf-8") + separator + binascii.b2a_base64(payload)


def random_payload_pairs(seed, separator):
    rng = random.Random(seed)
    alphabet = "ab:A\u00e9\u4e2d\U0001f600"

    def key():
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 6)))
        return text.replace(separator.decode("latin-1"), "b")

    pairs = [
        (key(), bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 9)))) for _ in range(300)
    ]
    # Repeated pairs are stored once; some keys hold several payloads.
    pairs += [pairs[0], pairs[1], pairs[1], (pairs[0][0], b""), (pairs[2][0], pairs[3][1])]
    rng.shuffle(pairs)
    return pairs


def run_tool(tool, *args, stdin=b""):
    result = subprocess.run([tool, *args], input=stdin, capture_output=True)
    assert result.returncode >= 0, result.stderr
    return result


def build_payload_image(tmp_path, name, form, lines, *options):
    output = tmp_path / name
    subprocess.run(
        [BUILD_TOOL, "--form=" + form, "-o", str(output), *options], input=lines, check=True
    )
    return output


def separator_options(separator):
    return [] if separator == b"\x01" else ["--separator=0x%02x" % separator[0]]


def stats_fields(output):
    fields = {}
    for line in output.decode().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


@pytest.mark.parametrize("separator", PAYLOAD_SEPARATORS)
@pytest.mark.parametrize("seed", [1, 2])
def test_bytes_tool_image_equals_the_class_image(tmp_path, separator, seed):
    pairs = random_payload_pairs(seed, separator)
    options = separator_options(separator)
    built = zarvo.BytesZARVO(pairs, payload_separator=separator)
    for encoding, encode in [
        ("base64", lambda p: base64.b64encode(p)),
        ("hex", lambda p: p.hex().encode()),
    ]:
        lines = b"".join(k.encode() + b"\t" + encode(p) + b"\n" for k, p in pairs)
        image = build_payload_image(
            tmp_path, encoding, "bytes", lines, "--payload=" + encoding, *options
        )
        assert image.read_bytes() == built.tobytes()

    # Sorted input: the lines in the order of their stored keys, as the
    # class takes them with input_is_sorted=True; repeats stay in.
    in_order = sorted(pairs, key=lambda p: stored_key(p, separator))
    lines = b"".join(k.encode() + b"\t" + base64.b64encode(p) + b"\n" for k, p in in_order)
    streamed = build_payload_image(tmp_path, "sorted", "bytes", lines, "--sorted", *options)
    built_sorted = zarvo.BytesZARVO(in_order, input_is_sorted=True, payload_separator=separator)
    assert streamed.read_bytes() == built_sorted.tobytes() == built.tobytes()

    loaded = zarvo.BytesZARVO(payload_separator=separator).load(str(image))
    keys = sorted({k for k, _ in pairs})
    for key in keys:
        assert loaded[key] == sorted({p for k, p in pairs if k == key}, key=binascii.b2a_base64)

    # The lookup tool finds the separator and answers as the class does.
    result = run_tool(LOOKUP_TOOL, str(image), *keys, "nothing")
    want = [k.encode() + b"\t" + base64.b64encode(p) for k in keys for p in loaded[k]]
    assert result.stdout.split(b"\n")[:-1] == want + [b"nothing\tnot found"]
    fields = stats_fields(run_tool(STATS_TOOL, str(image)).stdout)
    assert fields["form"] == "bytes (loads with BytesZARVO(payload_separator=%r))" % separator
    assert fields["separator"] == "0x%02x (found in the keys)" % separator[0]
    assert fields["keys"] == str(len(keys))
    assert fields["entries"] == "%d (key, payload) pairs" % len(loaded.items())


def random_record(rng, fmt):
    """Values for one record of fmt, and their text for zarvo-build."""
    values = []
    count = ""
    native = fmt[:1] not in ("<", ">", "=", "!")
    for code in fmt.lstrip("@=<>!"):
        if code.isdigit():
            count += code
            continue
        n, count = int(count or "1"), ""
        if code in "x ":
            continue
        if code == "s":
            values.append(bytes(rng.choice(b"az\xc3") for _ in range(rng.randint(0, n + 1))))
            continue
        for _ in range(n):
            if code in "bBhHiIlLqQ":
                size = struct.calcsize(("@" if native else "<") + code)
                low = -(1 << (8 * size - 1)) if code.islower() else 0
                high = (1 << (8 * size - (1 if code.islower() else 0))) - 1
                values.append(rng.choice([low, high, rng.randint(low, high)]))
            elif code in "fd":
                values.append(rng.uniform(-1e6, 1e6) * 10 ** rng.randint(-20, 20))
            elif code == "?":
                values.append(rng.random() < 0.5)
            elif code == "c":
                values.append(bytes([rng.choice(b"az\xff")]))
    texts = [v if isinstance(v, bytes) else repr(v).encode() for v in values]
    return tuple(values), texts


def shown(value):
    if isinstance(value, bytes):
        return value
    return (repr if isinstance(value, float) else str)(value).encode()


@pytest.mark.parametrize("fmt", ["<hd?", "@i3sq", "=bBf", "!Q", "2I", ">x c 4s", "@?d", "lL"])
@pytest.mark.parametrize("separator", [b"\x01", b"|"])
def test_record_tool_image_equals_the_class_image(tmp_path, fmt, separator):
    rng = random.Random(fmt)
    keys = ["k%d" % rng.randrange(40) for _ in range(120)]
    pairs = [(k, random_record(rng, fmt)) for k in keys]
    pairs += pairs[:3]
    lines = b"".join(b"\t".join([k.encode()] + texts) + b"\n" for k, (_, texts) in pairs)
    records = [(k, values) for k, (values, _) in pairs]
    options = separator_options(separator)
    image = build_payload_image(tmp_path, "records", "record", lines, "--format=" + fmt, *options)
    built = zarvo.RecordZARVO(fmt, records, payload_separator=separator)
    assert image.read_bytes() == built.tobytes()

    record_struct = struct.Struct(fmt)
    in_order = sorted(
        records, key=lambda p: stored_key((p[0], record_struct.pack(*p[1])), separator)
    )
    lines = b"".join(
        b"\t".join([k.encode()] + [shown(v) for v in values]) + b"\n" for k, values in in_order
    )
    streamed = build_payload_image(
        tmp_path, "sorted", "record", lines, "--sorted", "--format=" + fmt, *options
    )
    built_sorted = zarvo.RecordZARVO(
        fmt, in_order, input_is_sorted=True, payload_separator=separator
    )
    assert streamed.read_bytes() == built_sorted.tobytes() == built.tobytes()

    # --format shows the records as the class unpacks them.
    loaded = zarvo.RecordZARVO(fmt, payload_separator=separator).load(str(image))
    distinct = sorted(set(keys))
    result = run_tool(LOOKUP_TOOL, "--format=" + fmt, str(image), *distinct)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split(b"\n")[:-1] == [
        b"\t".join([k.encode()] + [shown(v) for v in record])
        for k in distinct
        for record in loaded[k]
    ]
    fields = stats_fields(run_tool(STATS_TOOL, str(image)).stdout)
    assert fields["payloads"].startswith("%d bytes each" % record_struct.size)


def test_stats_recognises_the_images_of_the_payload_classes(tmp_path):
    cases = [
        # (object, recognised separator or None)
        (zarvo.BytesZARVO([("a", b"x"), ("", b"yz"), ("a", b"")]), b"\x01"),
        (zarvo.BytesZARVO([("key", b"\x00" * 4)], payload_separator=b"\n"), b"\n"),
        (zarvo.BytesZARVO([("k", b"v")], payload_separator=b"="), b"="),
        (zarvo.RecordZARVO("<H", [("a", (1,)), ("b", (2,))], payload_separator=b"\t"), b"\t"),
        (zarvo.CompletionZARVO(["a\x01QQ==\n"]), b"\x01"),
        # Not base64 after 0x01, but the key 'a\x01QQ' with an empty payload
        # after '='.
        (zarvo.CompletionZARVO(["a\x01QQ=\n"]), b"="),
        # Keys that are not all entries, text no encoder writes, values.
        (zarvo.CompletionZARVO(["a\x01QQ==\n", "b"]), None),
        (zarvo.CompletionZARVO(["a\x01QR==\n"]), None),
        (zarvo.CompletionZARVO(["a\x01QQ==\n", "b\x01QQ=\n"]), None),
        (zarvo.CompletionZARVO(["a\x01QQ==\nx"]), None),
        (zarvo.IntCompletionZARVO([("a\x01QQ==\n", 5)]), None),
        (zarvo.BytesZARVO([]), None),
    ]
    for i, (obj, separator) in enumerate(cases):
        path = tmp_path / ("%d.img" % i)
        obj.save(str(path))
        result = run_tool(STATS_TOOL, str(path))
        assert result.returncode == 0, result.stderr
        fields = stats_fields(result.stdout)
        if separator is None:
            assert fields["form"].startswith(("completion", "int-completion")), fields
            continue
        assert fields["form"] == "bytes (loads with BytesZARVO(payload_separator=%r))" % (
            separator,
        ), fields
        loaded = zarvo.BytesZARVO(payload_separator=separator).load(str(path))
        keys = {k for k, _ in loaded.items()}
        assert fields["keys"] == str(len(keys))
        assert fields["entries"] == "%d (key, payload) pairs" % len(loaded.items())
        assert fields["longest key"] == "%d bytes" % max(len(k.encode()) for k in keys)
        result = run_tool(LOOKUP_TOOL, "--payload=hex", str(path), *sorted(keys))
        assert result.stdout.split(b"\n")[:-1] == [
            k.encode() + b"\t" + p.hex().encode() for k in sorted(keys) for p in loaded[k]
        ]
