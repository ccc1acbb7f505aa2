"""Plain Python models of the payload classes, for the differential tests:
a dict mapping each key to the list of its payloads."""

import binascii


def payload_text(payload):
    """The base64 text (with its newline) that orders a key's payloads."""
    return binascii.b2a_base64(payload)


def dict_of_lists(pairs):
    """Every key with its distinct payloads, in the order of their texts."""
    model = {}
    for key, payload in pairs:
        model.setdefault(key, set()).add(payload)
    return {k: sorted(v, key=payload_text) for k, v in model.items()}


def entries_below(model, prefix, separator=b"\x01"):
    """The (key, payload) entries whose key starts with prefix (up to its
    first U+0000), in the order of the stored key bytes + separator."""
    prefix = prefix.split("\x00", 1)[0]
    keys = sorted(model, key=lambda k: k.encode() + separator)
    return [(k, p) for k in keys if k.startswith(prefix) for p in model[k]]


def prefixes_of(model, query):
    """The non-empty keys that are prefixes of query, shortest first."""
    return [query[:n] for n in range(1, len(query) + 1) if query[:n] in model]


def similar_model(model, query, replaces):
    """Keys of the model reachable from query by replacing characters that
    have an entry in replaces, in the order of the search: at every
    position the branch with the replacement comes after the walk that
    keeps the query's own characters. A character replaced by itself opens
    no branch."""

    def search(prefix, position):
        found = []
        for i in range(position, len(query)):
            if replaces.get(query[i], query[i]) != query[i]:
                candidate = prefix + query[position:i] + replaces[query[i]]
                if any(k.startswith(candidate) for k in model):
                    found.extend(search(candidate, i + 1))
            if not any(k.startswith(prefix + query[position : i + 1]) for k in model):
                return found
        key = prefix + query[position:]
        return ([key] if key in model else []) + found

    return search("", 0)
