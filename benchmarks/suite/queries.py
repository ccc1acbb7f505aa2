"""Query sets drawn from a dataset, all seeded so every run asks the same.

- hits: stored keys in random order; misses: stored keys with one character
  changed (typos), none of them stored;
- completion prefixes whose average number of keys below them is close to
  a target (415, 17, 3 and 1.4), and prefixes with no key below them;
- strings for `prefixes`: stored keys (hits), strings none of whose
  prefixes is stored (misses) and an even mix of both;
- umlaut queries: stored keys holding umlauts, written without them (keys
  with at most 8 characters that the umlaut table covers);
- an in-cache sample: keys few enough for the structures built from them
  alone to stay in the processor's caches, and those keys again as queries
  in random order.
"""

import bisect
import random

COMPLETION_TARGETS = (415, 17, 3, 1.4)
UMLAUTS = {"a": "ä", "o": "ö", "u": "ü", "A": "Ä", "O": "Ö", "U": "Ü"}
PLAIN = {v: k for k, v in UMLAUTS.items()}


class Limits:
    """How many queries of each kind a run asks."""

    def __init__(self, lookups, prefix_calls, completions, completed_keys, similar, in_cache):
        self.lookups = lookups  # hits and misses each
        self.prefix_calls = prefix_calls  # `prefixes` queries per set
        self.completions = completions  # completion prefixes per target...
        self.completed_keys = completed_keys  # ...or fewer, to list this many
        self.similar = similar  # umlaut queries
        self.in_cache = in_cache  # keys of the in-cache sample


FULL = Limits(
    lookups=200_000,
    prefix_calls=30_000,
    completions=3_000,
    completed_keys=100_000,
    similar=5_000,
    in_cache=10_000,
)
LARGE = Limits(
    lookups=200_000,
    prefix_calls=30_000,
    completions=2_000,
    completed_keys=100_000,
    similar=0,
    in_cache=10_000,
)
SMOKE = Limits(
    lookups=2_000,
    prefix_calls=1_000,
    completions=100,
    completed_keys=2_000,
    similar=200,
    in_cache=1_000,
)


def count_below(sorted_keys, prefix):
    start = bisect.bisect_left(sorted_keys, prefix)
    end = bisect.bisect_left(sorted_keys, prefix + "\U0010ffff", start)
    return end - start


class QuerySets:
    def __init__(self, dataset, limits):
        self.keys = dataset.keys
        self.sorted_keys = dataset.sorted_keys()
        self.key_set = set(self.keys)
        self.alphabet = sorted(set("".join(self.keys[:50_000])))
        rng = random.Random(f"queries:{dataset.name}")
        # Fresh str objects, laid out in query order, as a program reading
        # its queries from outside has them: not the stored keys themselves,
        # which a set would match by identity.
        self.hits = [
            k.encode("utf-8").decode("utf-8")
            for k in rng.sample(self.keys, min(limits.lookups, len(self.keys)))
        ]
        self.misses = self._typos(rng, self.hits)
        self.prefix_hits = self.hits[: limits.prefix_calls]
        self.prefix_misses = self._unprefixed(rng, limits.prefix_calls)
        mixed = (
            self.prefix_hits[: len(self.prefix_hits) // 2]
            + self.prefix_misses[: len(self.prefix_misses) // 2]
        )
        rng.shuffle(mixed)
        self.prefix_mixed = mixed
        self.completions = {}
        candidates = self._candidate_prefixes(rng)
        for target in COMPLETION_TARGETS:
            count = max(20, min(limits.completions, int(limits.completed_keys / target)))
            chosen = self._prefixes_averaging(rng, candidates, target, count)
            if chosen:
                self.completions[target] = chosen
        self.no_completion = self._prefixes_without_keys(rng, limits.completions)
        self.umlaut_queries = self._umlaut_queries(rng, limits.similar)
        # Drawn with a generator of its own: the sets above do not depend
        # on it.
        self.in_cache_keys, self.in_cache_queries = self._in_cache_sample(
            random.Random(f"in-cache:{dataset.name}"), limits.in_cache
        )

    # -- misses ------------------------------------------------------------

    def _typos(self, rng, words):
        misses = []
        for word in words:
            for _ in range(20):
                pos = rng.randrange(len(word))
                typo = word[:pos] + rng.choice(self.alphabet) + word[pos + 1 :]
                if typo not in self.key_set:
                    misses.append(typo)
                    break
            else:
                misses.append(word + "\u2603")
        return misses

    def _has_stored_prefix(self, text):
        return any(text[:i] in self.key_set for i in range(1, len(text) + 1))

    def _unprefixed(self, rng, count):
        """Strings none of whose prefixes is stored, most of them sharing a
        few leading characters with stored keys, so the walk goes deep."""
        found = []
        for _ in range(count * 20):
            if len(found) == count:
                break
            word = rng.choice(self.keys)
            pos = rng.randrange(len(word))
            text = word[:pos] + rng.choice(self.alphabet) + word[pos + 1 :]
            if not self._has_stored_prefix(text):
                found.append(text)
        while len(found) < count:
            # Every first character is a stored key of its own: begin with a
            # character no key begins with.
            found.append("\u2603" + rng.choice(self.keys))
        return found

    # -- completion prefixes -----------------------------------------------

    def _candidate_prefixes(self, rng):
        counts = {}
        sample = rng.sample(self.keys, min(30_000, len(self.keys)))
        for word in sample:
            for length in range(1, len(word) + 1):
                prefix = word[:length]
                n = counts.get(prefix)
                if n is None:
                    n = counts[prefix] = count_below(self.sorted_keys, prefix)
                if n == 1:
                    break
        return sorted(counts.items())

    @staticmethod
    def _prefixes_averaging(rng, candidates, target, count):
        """A sample whose mean number of keys below is the target: a share p
        of prefixes from just above it and 1 - p from just below it."""
        below = [c for c in candidates if target / 3 <= c[1] <= target]
        above = [c for c in candidates if target < c[1] <= target * 3]
        if not below or not above:
            return []
        mean_below = sum(c[1] for c in below) / len(below)
        mean_above = sum(c[1] for c in above) / len(above)
        share = (target - mean_below) / (mean_above - mean_below)
        n_above = round(count * share)
        chosen = [rng.choice(above) for _ in range(n_above)] + [
            rng.choice(below) for _ in range(count - n_above)
        ]
        rng.shuffle(chosen)
        return [prefix for prefix, _ in chosen]

    def _prefixes_without_keys(self, rng, count):
        found = []
        for _ in range(count * 20):
            if len(found) == count:
                break
            word = rng.choice(self.keys)
            length = rng.randint(1, min(len(word), 6))
            prefix = word[: length - 1] + rng.choice(self.alphabet)
            if count_below(self.sorted_keys, prefix) == 0:
                found.append(prefix)
        return found

    # -- in-cache sample ---------------------------------------------------

    def _in_cache_sample(self, rng, count):
        """The sample's keys and its queries; None for both when the dataset
        itself is no larger than the sample."""
        if len(self.keys) <= count:
            return None, None
        keys = rng.sample(self.keys, count)
        return keys, [k.encode("utf-8").decode("utf-8") for k in rng.sample(keys, count)]

    # -- similar keys ------------------------------------------------------

    def _umlaut_queries(self, rng, count):
        # At most 8 replaceable characters: the plain-Python reference tries
        # every variant, 2 to the power of that count.
        with_umlauts = [
            k
            for k in self.keys
            if any(c in PLAIN for c in k) and sum(c in UMLAUTS or c in PLAIN for c in k) <= 8
        ]
        chosen = rng.sample(with_umlauts, min(count, len(with_umlauts)))
        return ["".join(PLAIN.get(c, c) for c in k) for k in chosen]
