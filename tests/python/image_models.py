"""Images made by hand, for what the builder never makes: more keys than
could be listed, cycles, very deep keys; and a plain Python reading of the
double array, the model of which keys an image holds."""

import struct

LEAF_BIT = 0x80000000
HAS_LEAF_BIT = 0x100


def node_unit(offset, label, has_leaf=False):
    assert 0 <= offset < 1 << 21
    return (offset << 10) | (HAS_LEAF_BIT if has_leaf else 0) | label


def leaf_unit(value):
    return LEAF_BIT | value


def dictionary_image(units):
    return struct.pack("<I%dI" % len(units), len(units), *units)


def guide_image(guide):
    return struct.pack("<I", len(guide)) + b"".join(struct.pack("BB", *g) for g in guide)


def level_image(levels, value=7):
    """(dictionary image, guide image) of keys made of one byte from each
    level in turn: levels is a list of label lists, and every node of a
    level leads to the same nodes of the next, so the image holds the
    product of the levels' sizes in keys, each with value. Level k sits in
    the block at 256 * k; the root is unit 0, the leaf the block after the
    last level."""
    size = 256 * (len(levels) + 2)
    units, guide = [0] * size, [(0, 0)] * size
    units[0] = node_unit(256, 0)
    guide[0] = (min(levels[0]), 0)
    for k, labels in enumerate(levels, start=1):
        last = k == len(levels)
        target = 256 * (k + 1)
        ordered = sorted(labels)
        for label, sibling in zip(ordered, ordered[1:] + [0]):
            i = 256 * k ^ label
            units[i] = node_unit(i ^ target, label, has_leaf=last)
            guide[i] = (0 if last else min(levels[k]), sibling)
    units[256 * (len(levels) + 1)] = leaf_unit(value)
    return dictionary_image(units), guide_image(guide)


def cycle_image():
    """(dictionary image, guide image) whose nodes a and b, each with a
    value, lead to each other and to themselves: every string of a and b
    is a path, so the completer lists until its path is as long as the
    dictionary."""
    size = 512
    units, guide = [0] * size, [(0, 0)] * size
    base = 256
    a, b = base ^ ord("a"), base ^ ord("b")
    units[0] = node_unit(base, 0)
    units[a] = node_unit(a ^ base, ord("a"), has_leaf=True)
    units[b] = node_unit(b ^ base, ord("b"), has_leaf=True)
    units[base] = leaf_unit(1)
    guide[0] = (ord("a"), 0)
    guide[a] = (ord("a"), ord("b"))
    guide[b] = (ord("a"), 0)
    return dictionary_image(units), guide_image(guide)


def cyclic_level_image(levels):
    """level_image of levels levels of a and b, with the b node of the first
    level leading back to the first level: the completer lists the
    2^(levels - 1) keys below the a node again at every turn."""
    dictionary, guide = level_image([[97, 98]] * levels)
    units = list(struct.unpack_from("<%dI" % (256 * (levels + 2)), dictionary, 4))
    entries = [guide[4 + 2 * i : 6 + 2 * i] for i in range(len(units))]
    b = 256 ^ 98
    units[b] = node_unit(b ^ 256, 98)
    entries[b] = bytes([97, 0])
    return dictionary_image(units), struct.pack("<I", len(units)) + b"".join(entries)


def chain_image(depth):
    """A dictionary image of depth nodes in a row, holding the one key
    "a" * (depth - 1): a count over it expands every node. depth is a multiple of 256,
    so that no label leads on from the last node."""
    assert depth % 256 == 0
    units = [0] * (depth + 1)
    for k in range(depth - 1):
        units[k] = node_unit(k ^ (k + 1) ^ ord("a"), ord("a") if k else 0)
    last = depth - 1
    units[last] = node_unit(last ^ depth, ord("a") if last else 0, has_leaf=True)
    units[depth] = leaf_unit(0)
    return dictionary_image(units)


class TooMany(Exception):
    pass


class Cycle(Exception):
    pass


def dictionary_keys(image, limit=10**5):
    """The byte keys of a dictionary image as `in` finds them: the paths
    over labels 1 to 255 from the root to a unit with a value, listed one
    by one. Cycle when a path comes back to one of its units (every key
    through it would have endless extensions), TooMany past limit keys."""
    (size,) = struct.unpack_from("<I", image, 0)
    units = struct.unpack_from("<%dI" % size, image, 4)
    keys = []

    def offset(unit):
        return (unit >> 10) << ((unit & 0x200) >> 6)

    def walk(index, key, path):
        unit = units[index]
        if unit & HAS_LEAF_BIT:
            keys.append(bytes(key))
            if len(keys) > limit:
                raise TooMany()
        base = index ^ offset(unit)
        for label in range(1, 256):
            child = base ^ label
            if child < size and units[child] & (LEAF_BIT | 0xFF) == label:
                if child in path:
                    raise Cycle()
                path.add(child)
                walk(child, key + [label], path)
                path.remove(child)

    if size:
        walk(0, [], {0})
    return keys
