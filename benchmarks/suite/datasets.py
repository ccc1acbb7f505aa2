"""The key sets the suite runs on: Debian word lists and a synthetic set.

A word list is read as UTF-8 (Latin-1 if it is not valid UTF-8), with
repeated lines, empty lines and lines holding U+0000 or U+0001 (the default
payload separator) left out. The synthetic set is made by a seeded generator
of URL paths over a vocabulary of pseudo-words, written once to a cache file
so every run and every child process reads the same keys.
"""

import os
import random

DICT_DIR = "/usr/share/dict"

# name -> (file under DICT_DIR, Debian package that installs it)
WORD_LISTS = {
    "wamerican": ("american-english", "wamerican"),
    "wamerican-huge": ("american-english-huge", "wamerican-huge"),
    "wngerman": ("ngerman", "wngerman"),
    "wfrench": ("french", "wfrench"),
}

SYNTHETIC_NAME = "synthetic-5m"
SYNTHETIC_SIZE = 5_000_000
# name -> number of keys, each a prefix of the larger sets' keys.
SYNTHETIC_SETS = {"synthetic-1m": 1_000_000, SYNTHETIC_NAME: SYNTHETIC_SIZE}
# Built only by the streaming builds, from a sorted file (suite/stream_rows.py).
STREAM_NAME = "synthetic-20m"
STREAM_SIZE = 20_000_000
SMOKE_NAME = "smoke"
SMOKE_SIZE = 3_000
# Bump when the generator changes, so a stale cache file is not reused.
GENERATOR_VERSION = 1


class Dataset:
    """A named list of distinct keys in their input (unsorted) order."""

    def __init__(self, name, keys, source, large=False):
        self.name = name
        self.keys = keys
        self.source = source
        # Large sets get only the build, memory and a few lookup rows.
        self.large = large

    def sorted_keys(self):
        # Code-point order of str equals the byte order of their UTF-8 forms,
        # which is the order the builders want for sorted input.
        return sorted(self.keys)


def usable(key):
    return key and "\x00" not in key and "\x01" not in key


def decode_lines(data):
    try:
        text = data.decode("utf-8")
        encoding = "utf-8"
    except UnicodeDecodeError:
        text = data.decode("latin-1")
        encoding = "latin-1"
    keys = dict.fromkeys(k for k in text.splitlines() if usable(k))
    return list(keys), encoding


def word_list_path(name):
    return os.path.join(DICT_DIR, WORD_LISTS[name][0])


def read_word_list(name):
    path = word_list_path(name)
    with open(path, "rb") as f:
        keys, encoding = decode_lines(f.read())
    # The files are in locale order, which is neither random nor byte order;
    # a seeded shuffle gives the unsorted input every builder starts from.
    random.Random(name).shuffle(keys)
    return Dataset(name, keys, f"{path} ({encoding}, {len(keys)} keys)")


# --- synthetic keys -------------------------------------------------------

ONSETS = (
    "",
    "b",
    "c",
    "d",
    "f",
    "g",
    "h",
    "k",
    "l",
    "m",
    "n",
    "p",
    "r",
    "s",
    "t",
    "v",
    "w",
    "z",
    "br",
    "cr",
    "dr",
    "fr",
    "gr",
    "pr",
    "tr",
    "bl",
    "cl",
    "fl",
    "gl",
    "pl",
    "sl",
    "st",
    "sp",
    "sch",
    "ch",
    "th",
    "qu",
)
VOWELS = ("a", "e", "i", "o", "u", "ai", "ea", "ou", "io", "ie", "y")
RARE_VOWELS = ("ä", "ö", "ü", "é", "è")
CODAS = ("", "", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "rt", "ck", "ng", "ss", "x")


def pseudo_words(rng, count):
    words = {}
    while len(words) < count:
        parts = []
        for _ in range(rng.choice((1, 2, 2, 2, 3))):
            vowel = rng.choice(RARE_VOWELS) if rng.random() < 0.04 else rng.choice(VOWELS)
            parts.append(rng.choice(ONSETS) + vowel + rng.choice(CODAS))
        words["".join(parts)] = None
    return list(words)


class PathGenerator:
    """URL paths of a few site layouts, words drawn with Zipf-like ranks."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.vocabulary = pseudo_words(self.rng, 40_000)
        self.sections = self.vocabulary[:24]
        self.categories = self.vocabulary[24:400]

    def word(self):
        # int(n ** u) - 1 with u uniform is log-uniform: rank r has weight
        # about 1/r, as word frequencies in text have.
        n = len(self.vocabulary)
        return self.vocabulary[int(n ** self.rng.random()) - 1]

    def slug(self, low, high):
        return "-".join(self.word() for _ in range(self.rng.randint(low, high)))

    def path(self):
        rng = self.rng
        layout = rng.random()
        if layout < 0.35:
            return (
                f"/{rng.choice(self.sections)}/{rng.randint(2004, 2024)}/"
                f"{rng.randint(1, 12):02d}/{self.slug(2, 6)}"
            )
        if layout < 0.6:
            category = self.categories[int(376 ** rng.random()) - 1]
            return f"/shop/{category}/{self.word()}/{self.slug(1, 3)}-{rng.randint(100, 999999)}"
        if layout < 0.75:
            tab = rng.choice(
                ("posts", "likes", "followers", "about", f"photos/{rng.randint(1, 99999)}")
            )
            return f"/users/{self.word()}{rng.randint(1, 9999)}/{tab}"
        if layout < 0.92:
            title = "_".join(self.word().capitalize() for _ in range(rng.randint(1, 3)))
            if rng.random() < 0.2:
                title += f"_({self.word()})"
            return f"/wiki/{title}"
        return f"/docs/v{rng.randint(1, 9)}.{rng.randint(0, 20)}/{self.word()}/{self.word()}.html"


def synthetic_keys(count, seed="zarvo-bench"):
    generator = PathGenerator(seed)
    keys = {}
    while len(keys) < count:
        keys[generator.path()] = None
    return list(keys)


def smoke_dataset():
    """A few thousand pseudo-words and paths: seconds to run, no files."""
    rng = random.Random("zarvo-smoke")
    keys = dict.fromkeys(pseudo_words(rng, SMOKE_SIZE // 2))
    keys.update(dict.fromkeys(synthetic_keys(SMOKE_SIZE // 2, "zarvo-smoke")))
    keys = list(keys)
    rng.shuffle(keys)
    return Dataset(SMOKE_NAME, keys, f"generated ({len(keys)} keys)")


def synthetic_cache_path(cache_dir, count=SYNTHETIC_SIZE):
    return os.path.join(cache_dir, f"synthetic-v{GENERATOR_VERSION}-{count}.txt")


def ensure_synthetic(cache_dir, count=SYNTHETIC_SIZE):
    path = synthetic_cache_path(cache_dir, count)
    if not os.path.exists(path):
        os.makedirs(cache_dir, exist_ok=True)
        keys = synthetic_keys(count)
        partial = path + ".partial"
        with open(partial, "w", encoding="utf-8") as f:
            f.write("\n".join(keys))
            f.write("\n")
        os.replace(partial, path)
    return path


def read_synthetic(cache_dir, name=SYNTHETIC_NAME):
    path = ensure_synthetic(cache_dir, SYNTHETIC_SETS[name])
    with open(path, "rb") as f:
        keys, _ = decode_lines(f.read())
    return Dataset(
        name,
        keys,
        f"generated URL paths, cached in {path} ({len(keys)} keys)",
        large=True,
    )


def load(name, cache_dir):
    if name == SMOKE_NAME:
        return smoke_dataset()
    if name in SYNTHETIC_SETS:
        return read_synthetic(cache_dir, name)
    return read_word_list(name)


def available(name):
    if name in WORD_LISTS:
        return os.path.exists(word_list_path(name))
    return True
