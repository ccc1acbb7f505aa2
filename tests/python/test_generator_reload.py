"""What a suspended iterkeys or iteritems generator yields when its object
is reloaded or rebuilt between two steps: it goes on in the new contents
after the last key it yielded, so it never repeats a key nor goes back."""

import itertools

import pytest

import zarvo
from conftest import random_keys
from key_models import effective_prefix, keys_below


def new_contents(obj, keys, how, tmp_path):
    """Replaces obj's contents by keys (for the integer class, key -> len)."""
    source = (
        type(obj)({k: len(k) for k in keys})
        if isinstance(obj, zarvo.IntCompletionZARVO)
        else type(obj)(keys)
    )
    if how == "frombytes":
        obj.frombytes(source.tobytes())
    elif how == "setstate":
        obj.__setstate__(source.tobytes())
    elif how == "load":
        path = tmp_path / "new"
        source.save(str(path))
        obj.load(str(path))
    else:
        obj.__init__(
            {k: len(k) for k in keys} if isinstance(obj, zarvo.IntCompletionZARVO) else keys
        )


HOW = ["frombytes", "setstate", "load", "init"]
OLD = ["a", "b", "c", "ca", "cb", "d", "e"]


@pytest.mark.parametrize("how", HOW)
def test_iterkeys_goes_on_after_the_last_key(how, tmp_path):
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys()
    assert [next(g), next(g), next(g)] == ["a", "b", "c"]
    new_contents(c, ["a", "bb", "c", "caa", "cc", "f"], how, tmp_path)
    assert list(g) == ["caa", "cc", "f"]


@pytest.mark.parametrize("how", HOW)
def test_iteritems_reads_the_new_values(how, tmp_path):
    o = zarvo.IntCompletionZARVO({k: 1 for k in OLD})
    g = o.iteritems("c")
    assert next(g) == ("c", 1)
    new_contents(o, ["c", "cab", "cd", "d"], how, tmp_path)
    assert list(g) == [("cab", 3), ("cd", 2)]


def test_reload_of_the_same_contents_changes_nothing():
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys()
    head = list(itertools.islice(g, 3))
    c.frombytes(c.tobytes())
    assert head + list(g) == OLD


def test_generator_not_started_reads_the_new_contents():
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys("x")
    c.__init__(["x", "xy", "y"])
    assert list(g) == ["x", "xy"]


def test_finished_generator_stays_finished():
    c = zarvo.CompletionZARVO(["a"])
    g = c.iterkeys("b")
    assert list(g) == []
    c.__init__(["b"])
    assert list(g) == []


def test_failed_load_ends_the_walk():
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys()
    next(g)
    with pytest.raises(OSError):
        c.frombytes(b"\1\0")
    assert list(g) == []


def test_prefix_gone_after_reload():
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys("c")
    next(g)
    c.__init__(["a", "b"])
    assert list(g) == []


def test_other_objects_do_not_disturb():
    c = zarvo.CompletionZARVO(OLD)
    other = zarvo.CompletionZARVO(["q"])
    g = c.iterkeys()
    next(g)
    other.__init__(["z"])
    assert list(g) == OLD[1:]


def test_reload_between_every_step(rng):
    c = zarvo.CompletionZARVO(OLD)
    g = c.iterkeys()
    seen = []
    contents = [OLD]
    for _ in range(40):
        try:
            seen.append(next(g))
        except StopIteration:
            break
        keys = sorted(random_keys(rng, 30, alphabet="abcde", max_length=3))
        contents.append(keys)
        c.__init__(keys)
    # Strictly ascending, and each key was stored when it was yielded.
    assert seen == sorted(set(seen))
    for key, keys in zip(seen, contents):
        assert key in keys


def test_random_differential(rng):
    for _ in range(60):
        old = sorted(random_keys(rng, rng.randint(1, 60), alphabet="abcé", max_length=4))
        new = sorted(random_keys(rng, rng.randint(0, 60), alphabet="abcé", max_length=4))
        prefix = rng.choice(["", "a", "b", "é", "ab", "a\x00c"])
        o = zarvo.IntCompletionZARVO({k: len(k) for k in old})
        g = o.iteritems(prefix)
        steps = rng.randint(0, 5)
        head = [item for item in itertools.islice(g, steps)]
        finished = len(head) < steps
        o.__init__({k: len(k) + 100 for k in new})
        rest = list(g)
        if finished:
            assert rest == []
        elif not head and steps == 0:
            assert rest == [(k, len(k) + 100) for k in keys_below(new, prefix)]
        else:
            last = head[-1][0]
            assert rest == [(k, len(k) + 100) for k in keys_below(new, prefix) if k > last]
        assert all(k.startswith(effective_prefix(prefix)) for k, _ in head + rest)


def test_reload_with_damaged_images_never_crashes(rng):
    keys = sorted(random_keys(rng, 80))
    data = zarvo.CompletionZARVO(keys).tobytes()
    for _ in range(100):
        c = zarvo.CompletionZARVO(keys)
        g = c.iterkeys()
        next(g)
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 20)):
            damaged[rng.randrange(4, len(damaged))] = rng.randrange(256)
        try:
            c.frombytes(bytes(damaged))
        except OSError:
            pass
        try:
            list(itertools.islice(g, 500))
        except UnicodeDecodeError:
            pass
