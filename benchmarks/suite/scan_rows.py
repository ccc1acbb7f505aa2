"""Rows of scanning a text for the stored keys: every occurrence as a list
of (start, end, key), the occurrences counted one at a time, and the text
cut at the longest keys.

The text is English-like: the dataset's words drawn with Zipf-like ranks
from a seeded shuffle, separated by spaces and punctuation, 10 million
characters (20 thousand for the smoke set). Each implementation scans the
whole text once per round; answers are compared on its first part with a
model over a set.
"""

import random

from . import datasets, timing
from .rows import Row, Skip, make_run, structure, timed

TEXT_CHARS = 10_000_000
SMOKE_TEXT_CHARS = 20_000
CHECK_CHARS = 100_000
SEPARATORS = (" ",) * 12 + (", ", ". ", "; ", "! ", "? ", '"', "-", "\n")


def english_like_text(words, chars, seed="zarvo-scan"):
    rng = random.Random(seed)
    order = list(words)
    rng.shuffle(order)
    n = len(order)
    parts = []
    size = 0
    while size < chars:
        # int(n ** u) - 1 with u uniform: rank r drawn with weight about 1/r.
        word = order[int(n ** rng.random()) - 1]
        separator = rng.choice(SEPARATORS)
        parts += (word, separator)
        size += len(word) + len(separator)
    return "".join(parts)[:chars]


def scan_text(ctx):
    cached = getattr(ctx, "scan_text", None)
    if cached is None:
        chars = SMOKE_TEXT_CHARS if ctx.dataset.name == datasets.SMOKE_NAME else TEXT_CHARS
        cached = ctx.scan_text = english_like_text(ctx.data.sorted_keys, chars)
    return cached


def automaton(ctx):
    """pyahocorasick's automaton of the keys, each key its own value, so
    that iter gives the key without slicing."""
    cached = getattr(ctx, "scan_automaton", None)
    if cached is None:
        import ahocorasick

        cached = ahocorasick.Automaton()
        for key in ctx.data.sorted_keys:
            cached.add_word(key, key)
        cached.make_automaton()
        ctx.scan_automaton = cached
    return cached


def model_matches(key_set, longest, text):
    return [
        (i, j, text[i:j])
        for i in range(len(text))
        for j in range(i + 1, min(i + longest, len(text)) + 1)
        if text[i:j] in key_set
    ]


def model_tokens(key_set, longest, text):
    tokens = []
    i = 0
    while i < len(text):
        j = next(
            (j for j in range(min(i + longest, len(text)), i, -1) if text[i:j] in key_set), i + 1
        )
        tokens.append(text[i:j])
        i = j
    return tokens


def ahocorasick_tokens(automaton, text):
    """iter_long's non-overlapping longest matches, with the characters
    between them as tokens of their own."""
    tokens = []
    at = 0
    for end, key in automaton.iter_long(text):
        start = end + 1 - len(key)
        tokens += text[at:start]
        tokens.append(key)
        at = end + 1
    tokens += text[at:]
    return tokens


def check_answer(ctx, row, impl, answer, model):
    """Compare an answer on the first part of the text with the model's; a
    difference becomes a note (and a zarvo one a fault)."""
    text = scan_text(ctx)[:CHECK_CHARS]
    key_set = ctx.obj("set/dict", "keys")
    longest = max(map(len, ctx.data.sorted_keys))
    if answer(text) != model(key_set, longest, text):
        row.notes[impl] = f"answers differ from the model on the first {len(text):,} characters"
        if impl == "zarvo":
            ctx.faults.append(f"{row.label}: {row.notes[impl]}")


# (row, implementation) -> the body of one run.
BODIES = {
    ("list", "zarvo"): "return obj.matches(text)",
    ("list", "pyahocorasick"): "return [(e + 1 - len(k), e + 1, k) for e, k in obj.iter(text)]",
    ("count", "zarvo"): "return sum(1 for _ in obj.itermatches(text))",
    ("count", "pyahocorasick"): "return sum(1 for _ in obj.iter(text))",
    ("tokens", "zarvo"): "return obj.tokenize(text)",
    ("tokens", "pyahocorasick"): "return tokens(obj, text)",
}


def scan_row(which):
    def cases_of(ctx, row, impl):
        if impl == "zarvo":
            obj = structure(ctx, impl, "keys")
            if not hasattr(obj, "matches"):
                raise Skip("ZARVO.matches is not there yet")
        else:
            try:
                obj = automaton(ctx)
            except ImportError as error:
                raise Skip("pyahocorasick is not installed") from error
        text = scan_text(ctx)
        run = make_run(BODIES[(which, impl)], obj=obj, text=text, tokens=ahocorasick_tokens)
        if which == "tokens":
            check_answer(ctx, row, impl, lambda t: run(text=t), model_tokens)
        else:
            listed = make_run(BODIES[("list", impl)], obj=obj, text=text)
            check_answer(ctx, row, impl, lambda t: sorted(listed(text=t)), model_matches)
        row.extra["text_chars"] = len(text)
        return timing.Case(impl, run, 1)

    calls = {
        "list": {
            "zarvo": "ZARVO.matches(text)",
            "pyahocorasick": (
                "[(end + 1 - len(key), end + 1, key) for end, key in Automaton.iter(text)]"
            ),
        },
        "count": {
            "zarvo": "sum(1 for _ in ZARVO.itermatches(text))",
            "pyahocorasick": "sum(1 for _ in Automaton.iter(text))",
        },
        "tokens": {
            "zarvo": "ZARVO.tokenize(text)",
            "pyahocorasick": "Automaton.iter_long(text), the characters between as tokens",
        },
    }[which]
    label = {
        "list": "every occurrence into a list of tuples",
        "count": "every occurrence counted one at a time",
        "tokens": "longest-key tokens into a list",
    }[which]
    return Row(
        f"scan/{which}",
        "Scanning a text",
        f"{label}, one scan of the text",
        "ms/call",
        timed(cases_of, rounds_key="build", calibrate=False),
        calls,
    )


def scan_rows():
    return [scan_row(which) for which in ("list", "count", "tokens")]
