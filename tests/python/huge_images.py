"""Small, well-formed completion images that hold astronomically many keys.

Every node of one level shares one base, the unit its children are placed
from, so all nodes of a level have the same children: len(labels) ** levels
keys in a few hundred units. The units follow the formats of
lib/zarvodic/dictionary-unit.h and guide-unit.h: the child labelled l of
node i sits at i ^ offset(i) ^ l and its leaf at i ^ offset(i); the guide
gives each node its first child's label and its next sibling's label.
"""

import struct

UNITS = 256
IS_LEAF = 1 << 31
HAS_LEAF = 1 << 8


def huge_image(prefix=b"", labels=b"ab", levels=60, value=7):
    """The image of the keys prefix + w for every w of `levels` bytes drawn
    from labels: a dictionary of UNITS units, then its guide."""
    labels = sorted(labels)
    units = [0] * UNITS
    guide = [[0, 0] for _ in range(UNITS)]
    used = {0}

    def free_base(children):
        for base in range(UNITS):
            slots = {base ^ c for c in children}
            if all(s < UNITS for s in slots) and not slots & used:
                used.update(slots)
                return base
        raise ValueError("the levels do not fit in %d units" % UNITS)

    level = [0]  # the root
    steps = [[c] for c in prefix] + [labels] * levels
    for children in steps:
        base = free_base(children)
        for node in level:
            units[node] |= (node ^ base) << 10
            guide[node][0] = children[0]
        level = [base ^ c for c in children]
        for node, label, sibling in zip(level, children, children[1:] + [0]):
            units[node] |= label
            guide[node][1] = sibling
    leaf = free_base([0])
    units[leaf] = IS_LEAF | value
    for node in level:
        units[node] |= HAS_LEAF | (node ^ leaf) << 10
    return (
        struct.pack("=I%dI" % UNITS, UNITS, *units)
        + struct.pack("=I", UNITS)
        + bytes(b for pair in guide for b in pair)
    )


def count_of(labels=b"ab", levels=60):
    return len(labels) ** levels
