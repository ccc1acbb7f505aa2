"""Python code running in the middle of a native operation: overrides that
raise, return the wrong type or rebuild and reload their object, inputs that
change while the constructor draws from them, and threads querying an object
while another reloads it. Nothing may crash or read outside the arrays the
object holds at that moment (the sanitizer build of the suite proves the
second)."""

import collections.abc
import itertools
import random
import struct
import threading

import pytest

import zarvo
from zarvo_classes import ALL_CLASSES, build, by_name, empty

OLD = ["a", "ab", "abc", "b", "ba", "c", "ca", "cab", "é", "\u4e2d"]
NEW = ["x", "xy", "xyz", "y"]


COMPLETION = [zarvo.CompletionZARVO, zarvo.IntCompletionZARVO, zarvo.BytesZARVO, zarvo.RecordZARVO]

# Ways of replacing an object's contents from inside Python code.
RELOADS = {
    "frombytes": lambda obj, image: obj.frombytes(image),
    "setstate": lambda obj, image: obj.__setstate__(image),
    "frombuffer": lambda obj, image: obj.frombuffer(bytearray(image)),
    "empty image": lambda obj, image: obj.frombytes(b"\0\0\0\0" * 2),
    "damaged image": lambda obj, image: obj.frombytes(image[: len(image) // 2]),
}


def reload(obj, how, image):
    if how == "frombuffer" and not hasattr(obj, "frombuffer"):
        pytest.skip("no frombuffer")
    try:
        RELOADS[how](obj, image)
    except OSError:
        pass


def every_answer(obj):
    """Every query on a few probes; exceptions of damaged contents aside."""
    out = []
    for p in ["", "a", "ab", "x", "xy", "é"]:
        out.append(
            (
                p in obj,
                obj.prefixes(p),
                list(obj.iterprefixes(p)),
                obj.similar_keys(p, {b"a": (b"x", "x")}),
            )
        )
        if hasattr(obj, "keys"):
            out.append((obj.keys(p), list(obj.iterkeys(p)), obj.has_keys_with_prefix(p)))
        if hasattr(obj, "items"):
            out.append((obj.items(p), list(obj.iteritems(p))))
        if hasattr(obj, "get"):
            out.append(obj.get(p))
    return out


# --- suspended generators ------------------------------------------------

GENERATORS = {
    "iterprefixes": lambda obj: obj.iterprefixes("cabé"),
    "iterkeys": lambda obj: obj.iterkeys(""),
    "iteritems": lambda obj: obj.iteritems(""),
}


@pytest.mark.parametrize("how", list(RELOADS))
@pytest.mark.parametrize("generator", list(GENERATORS))
@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_reload_while_a_generator_is_suspended(cls, generator, how):
    obj = build(cls, OLD)
    if not hasattr(obj, generator):
        pytest.skip("no " + generator)
    image = build(cls, NEW).tobytes()
    g = GENERATORS[generator](obj)
    first = next(g)
    reload(obj, how, image)
    rest = list(g)
    assert first not in rest
    every_answer(obj)


@pytest.mark.parametrize("cls", COMPLETION, ids=by_name)
def test_buffer_changed_under_a_suspended_generator(cls):
    if not hasattr(cls, "frombuffer"):
        pytest.skip("no frombuffer")
    rng = random.Random(5)
    for _ in range(30):
        obj = build(cls, OLD)
        buffer = bytearray(obj.tobytes())
        obj.frombuffer(buffer)
        g = obj.iterkeys("")
        next(g)
        # The caller overwrites the memory the object reads: it may answer
        # anything, but only from within that memory.
        for _ in range(rng.randrange(1, 20)):
            buffer[rng.randrange(len(buffer))] = rng.randrange(256)
        for _ in itertools.islice(g, 100):
            pass
        try:
            every_answer(obj)
        except (UnicodeDecodeError, ValueError, TypeError, struct.error):
            pass


@pytest.mark.parametrize("cls", COMPLETION, ids=by_name)
def test_generators_outlive_their_object_and_many_reloads(cls):
    obj = build(cls, OLD)
    images = [build(cls, keys).tobytes() for keys in (NEW, OLD, ["a"], [])]
    gens = [obj.iterkeys(p) for p in ["", "a", "c", "x"]] * 3
    for step in range(40):
        obj.frombytes(images[step % len(images)])
        for g in gens:
            next(g, None)
    del obj
    for g in gens:
        list(g)


# --- overrides -------------------------------------------------------------


class Boom(Exception):
    pass


def subclass(cls, **methods):
    return type("Sub" + cls.__name__, (cls,), methods)


# Overridable operations the module calls from inside other operations,
# with the call that reaches them.
OVERRIDES = [
    ("b_has_key", lambda o: "a" in o),
    ("has_key", lambda o: "a" in o),
    ("b_prefixes", lambda o: o.prefixes("abc")),
    ("tobytes", lambda o: o.__reduce__()),
    ("frombytes", lambda o: o.__setstate__(o.tobytes())),
    ("keys", lambda o: o.keys("a")),
    ("get_value", lambda o: o.get("a")),
    ("b_get_value", lambda o: o.get(b"a")),
    ("get", lambda o: o["a"]),
    ("items", lambda o: o.items("a")),
    (
        "_raw_key",
        lambda o: (
            type(o).__init__(o, [("a", b"1")])
            if not isinstance(o, zarvo.RecordZARVO)
            else type(o).__init__(o, "<H", [("a", (1,))])
        ),
    ),
    (
        "_build_from_iterable",
        lambda o: (
            o.__init__(["a"])
            if not isinstance(o, (zarvo.BytesZARVO, zarvo.IntZARVO, zarvo.IntCompletionZARVO))
            else None
        ),
    ),
]

# What a misbehaving override may make the operation that called it raise.
MISBEHAVIOUR = (
    Boom,
    TypeError,
    ValueError,
    OverflowError,
    KeyError,
    OSError,
    RecursionError,
    zarvo.Error,
)

BEHAVIOURS = {
    "raises": lambda self, *a: (_ for _ in ()).throw(Boom()),
    "returns int": lambda self, *a: 12345,
    "returns str": lambda self, *a: "wrong",
    "returns huge int": lambda self, *a: 2**80,
    "returns object": lambda self, *a: object(),
    "reloads empty": lambda self, *a: reload_empty(self),
    "reloads damaged": lambda self, *a: reload_damaged(self),
}


# The reloading behaviours go through the native class's own methods, so
# that an override reloading its object does not reach itself again (that
# recursion is test_recursion.py's).
def native_class(obj):
    return next(c for c in type(obj).__mro__ if c.__module__ == "zarvo")


def reload_empty(self):
    native = native_class(self)
    native.frombytes(self, native.tobytes(empty(native)))


def reload_damaged(self):
    native = native_class(self)
    image = native.tobytes(self)
    try:
        native.frombytes(self, image[: len(image) // 2])
    except OSError:
        pass


def rebuild_in_place(self, *args):
    """Rebuilds the object with other keys, then answers None."""
    cls = native_class(self)
    fresh = build(cls, NEW)
    cls.frombytes(self, cls.tobytes(fresh))
    return None


BEHAVIOURS["rebuilds"] = rebuild_in_place


@pytest.mark.parametrize("behaviour", list(BEHAVIOURS))
@pytest.mark.parametrize("name, call", OVERRIDES, ids=[n for n, _ in OVERRIDES])
@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_override_misbehaving_inside_an_operation(cls, name, call, behaviour, unraisable):
    if not hasattr(cls, name):
        pytest.skip("no " + name)
    sub = subclass(cls, **{name: BEHAVIOURS[behaviour]})
    try:
        obj = build(sub, OLD)
    except MISBEHAVIOUR:
        # Allocated without construction, loaded past the override.
        obj = sub.__new__(sub)
        cls.frombytes(obj, build(cls, OLD).tobytes())
    try:
        call(obj)
    except MISBEHAVIOUR:
        pass
    for report in unraisable:
        assert isinstance(report.exc_value, MISBEHAVIOUR)
    # Afterwards the object answers as a plain object of its class.
    plain = build(cls, OLD)
    plain.frombytes(cls.tobytes(obj))
    every_answer(plain)


@pytest.mark.parametrize("cls", COMPLETION, ids=by_name)
def test_build_override_reloads_before_the_guide_is_built(cls):
    other = build(cls, NEW).tobytes()

    def _build_from_iterable(self, iterable):
        zarvo.ZARVO._build_from_iterable(self, iterable)
        # The guide is then built from this construction's automaton and
        # a dictionary it did not build.
        self.frombytes(other)

    sub = subclass(cls, _build_from_iterable=_build_from_iterable)
    try:
        obj = build(sub, OLD)
    except zarvo.Error:
        return
    every_answer(obj)


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_generator_input_rebuilds_the_object_being_built(cls):
    obj = build(cls, ["q"])
    pairs = cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO)

    def keys():
        for i, k in enumerate(sorted(OLD)):
            if i == 3:
                obj.frombytes(build(cls, NEW).tobytes())
                if cls in (zarvo.ZARVO, zarvo.CompletionZARVO):
                    # A nested construction of the same object.
                    obj.__init__(["n", "nn"])
                every_answer(obj)
            yield (k, i) if pairs else k

    if cls in (zarvo.BytesZARVO, zarvo.RecordZARVO):
        payload = (lambda k: (1,)) if cls is zarvo.RecordZARVO else (lambda k: b"1")
        args = ("<H",) if cls is zarvo.RecordZARVO else ()
        cls.__init__(obj, *args, ((k, payload(k)) for k in keys()), input_is_sorted=True)
    else:
        obj.__init__(keys(), input_is_sorted=True)
    for k in OLD:
        assert k in obj
    assert "n" not in obj and "x" not in obj
    every_answer(obj)


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_generator_input_raising_half_way_keeps_the_object(cls):
    obj = build(cls, OLD)

    def keys():
        yield "a"
        raise Boom()

    with pytest.raises(Boom):
        if cls is zarvo.RecordZARVO:
            cls.__init__(obj, "<H", ((k, (1,)) for k in keys()))
        elif cls is zarvo.BytesZARVO:
            cls.__init__(obj, ((k, b"1") for k in keys()))
        elif cls in (zarvo.IntZARVO, zarvo.IntCompletionZARVO):
            obj.__init__((k, 1) for k in keys())
        else:
            obj.__init__(keys())
    every_answer(obj)


class ChangingMapping(collections.abc.Mapping):
    """A mapping that grows and shrinks while it is read."""

    def __init__(self, data):
        self.data = dict(data)
        self.reads = 0

    def __getitem__(self, key):
        self.reads += 1
        if self.reads == 2:
            self.data.clear()
            self.data.update({"zz%d" % i: i for i in range(50)})
        return self.data[key]

    def __iter__(self):
        return iter(list(self.data))

    def __len__(self):
        return len(self.data)


@pytest.mark.parametrize("cls", [zarvo.IntZARVO, zarvo.IntCompletionZARVO], ids=by_name)
def test_mapping_changed_while_the_constructor_reads_it(cls):
    with pytest.raises((KeyError, RuntimeError)):
        cls(ChangingMapping({k: 1 for k in OLD}))

    d = {k: len(k) for k in OLD}

    class Growing(dict):
        def __getitem__(self, key):
            d["new%d" % len(d)] = 1
            return dict.__getitem__(self, key)

    grows = Growing(d)
    d = grows
    with pytest.raises(RuntimeError):
        cls(grows)

    plain = {k: len(k) for k in OLD}

    def mutating():
        for k in list(plain):
            plain.pop(k)
            plain["q" + k] = 3
            yield k, 1

    obj = cls(mutating())
    assert all(k in obj for k in OLD)


# --- threads ---------------------------------------------------------------


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=by_name)
def test_threads_query_while_another_reloads(cls):
    obj = build(cls, OLD)
    images = [build(cls, keys).tobytes() for keys in (NEW, OLD, ["a"])]
    images.append(images[1][: len(images[1]) // 2])
    stop = threading.Event()
    failures = []

    def reloader():
        i = 0
        while not stop.is_set():
            try:
                if i % 3 == 2 and hasattr(obj, "frombuffer"):
                    obj.frombuffer(bytearray(images[i % len(images)]))
                else:
                    obj.frombytes(images[i % len(images)])
            except OSError:
                pass
            i += 1

    def querier(seed):
        rng = random.Random(seed)
        gens = []
        try:
            while not stop.is_set():
                every_answer(obj)
                if hasattr(obj, "iterkeys"):
                    gens.append(obj.iterkeys(rng.choice(["", "a", "x"])))
                gens.append(obj.iterprefixes("abcxyz"))
                for g in gens:
                    next(g, None)
                del gens[:-8]
        except Exception as error:  # pragma: no cover - reported below
            failures.append(error)

    threads = [threading.Thread(target=reloader)] + [
        threading.Thread(target=querier, args=(s,)) for s in range(3)
    ]
    for t in threads:
        t.start()
    stop.wait(0.7)
    stop.set()
    for t in threads:
        t.join(30)
    assert not failures, failures
