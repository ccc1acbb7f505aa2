import random
import sys

import pytest

import sharing_models
import zarvo

ALPHABET = "abcé\u00e4\u4e2d"


def random_keys(rng, count, alphabet=ALPHABET, max_length=6):
    return {
        "".join(rng.choice(alphabet) for _ in range(rng.randint(1, max_length)))
        for _ in range(count)
    }


@pytest.fixture
def rng():
    return random.Random(12345)


@pytest.fixture
def small():
    """The keys a, ab, abc and b."""
    return zarvo.ZARVO(["a", "ab", "abc", "b"])


@pytest.fixture
def unraisable(monkeypatch):
    """Collects what reaches sys.unraisablehook."""
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    return reports


@pytest.fixture(params=list(sharing_models.GOLDEN_OBJECTS))
def name(request):
    """The name of each class in turn."""
    return request.param


@pytest.fixture
def sample(name, rng):
    """An object of the class name, and probes: its keys and others."""
    keys = random_keys(rng, 400)
    probes = sorted(keys | random_keys(rng, 100))
    return sharing_models.build(name, keys), probes
