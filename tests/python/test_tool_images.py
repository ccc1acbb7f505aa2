"""The images of zarvo-build load with the module's classes, byte for byte
the images the classes build themselves. Runs against the installed module
and the tools installed beside it (pip puts them in the scripts directory).
"""

import os
import random
import shutil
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
    BUILD_TOOL is None and not os.environ.get("CI"), reason="zarvo-build is not installed")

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
    pairs = [("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 6))),
              rng.randrange(2 ** 31)) for _ in range(300)]
    # Repeated keys, with a smaller and a larger value than the first.
    pairs.append((pairs[0][0], 5))
    pairs.append((pairs[1][0], 2 ** 31 - 1))
    return pairs


def build_image(tmp_path, form, pairs, *options):
    with_values = FORMS[form][1]
    lines = "".join(k + ("\t%d" % v if with_values else "") + "\n" for k, v in pairs)
    output = tmp_path / ("%s%s.img" % (form, "".join(options)))
    subprocess.run([BUILD_TOOL, "--form=" + form, "-o", str(output), *options],
                   input=lines.encode("utf-8"), check=True)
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
    built_sorted = cls(in_order if with_values else [k for k, _ in in_order],
                       input_is_sorted=True)
    assert streamed.read_bytes() == built_sorted.tobytes()

    loaded = cls().load(str(image))
    for key, value in expected.items():
        assert key in loaded
        if with_values:
            assert loaded[key] == value
    assert "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9" not in loaded
