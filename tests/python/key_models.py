"""Plain Python models of the queries, for the differential tests."""

import itertools


def effective_prefix(prefix):
    """A prefix counts only up to its first U+0000."""
    return prefix.split("\x00", 1)[0]


def keys_below(sorted_keys, prefix):
    """The stored keys starting with prefix, in byte order (code-point order
    of the str keys)."""
    prefix = effective_prefix(prefix)
    return [k for k in sorted_keys if k.startswith(prefix)]


def items_below(mapping, prefix):
    return [(k, mapping[k]) for k in keys_below(sorted(mapping), prefix)]


def probes_for(keys, rng, extra=()):
    """Prefixes and non-keys around a key set: every prefix of some keys,
    the keys extended, and a few strings of their alphabet."""
    keys = sorted(keys)
    probes = {"", "\x00", "a\x00z"} | set(extra)
    for k in rng.sample(keys, min(len(keys), 60)):
        probes.update(k[:n] for n in range(len(k) + 1))
        probes.add(k + "a")
        probes.add(k + "\x00b")
    return sorted(probes)


def similar_keys_model(keys, key, mapping):
    """Every way of replacing some of the replaceable positions; stored
    variants ordered by their tuple of replaced positions, which is the
    order of the search: no further replacement first, then the branches
    leftmost first. A character mapped to itself is no replaceable
    position: replacing it gives no other variant."""
    positions = [i for i, c in enumerate(key) if mapping.get(c, c) != c]
    found = []
    for n in range(len(positions) + 1):
        for chosen in itertools.combinations(positions, n):
            variant = list(key)
            for i in chosen:
                variant[i] = mapping[key[i]]
            variant = "".join(variant)
            if variant in keys:
                found.append((chosen, variant))
    found.sort(key=lambda entry: entry[0])
    return [variant for _, variant in found]
