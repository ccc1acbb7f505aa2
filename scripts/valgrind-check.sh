#!/usr/bin/env bash
# Runs tests/leaks/exercise_all.py under valgrind with the interpreter's own
# allocator switched off, and fails when a block is definitely lost with a
# frame of the module in its allocation stack. The interpreter loses blocks
# of its own at exit; those are not counted.
#
# The module tested is the one python3 imports; set ZARVO_MODULE_DIR to
# put another build first on the import path.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

if ! command -v valgrind >/dev/null; then
  echo "valgrind-check.sh: valgrind is not installed" >&2
  exit 2
fi

# The interpreter itself, not a wrapper script that would start it.
python="$(python3 -c 'import sys; print(sys.executable)')"
log="$(mktemp)"

export PYTHONMALLOC=malloc
if [ -n "${ZARVO_MODULE_DIR:-}" ]; then
  export PYTHONPATH="$ZARVO_MODULE_DIR${PYTHONPATH:+:$PYTHONPATH}"
fi

# valgrind's own exit status also counts the interpreter's leaks and the
# interpreter's uninitialised reads, so the report is filtered below; the
# exercise must still have run to its end.
out="$(mktemp)"
trap 'rm -f "$log" "$out"' EXIT
valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --error-exitcode=1 --num-callers=40 --log-file="$log" \
  "$python" tests/leaks/exercise_all.py >"$out" || true
cat "$out"
if ! grep -q "^exercised every class" "$out"; then
  echo "valgrind-check.sh: the exercise did not run to its end" >&2
  tail -n 60 "$log" >&2
  exit 1
fi

# A record is a run of lines between lines that hold nothing but the
# process id. Counted: definite losses and memory errors with a frame in
# the module (its file, or its functions when it has debugging symbols).
python3 - "$log" <<'PY'
import re
import sys

records, current = [], []
for line in open(sys.argv[1], errors="replace"):
    text = re.sub(r"^==\d+==\s?", "", line.rstrip("\n"))
    if text.strip():
        current.append(text)
    elif current:
        records.append(current)
        current = []
if current:
    records.append(current)

ERRORS = ("definitely lost in loss record", "Invalid read", "Invalid write",
          "Invalid free", "Mismatched free", "Conditional jump",
          "Use of uninitialised", "Syscall param", "Source and destination overlap")
ours = [r for r in records
        if any(e in r[0] for e in ERRORS)
        and any(re.search(r"zarvo[^/ ]*\.so|zarvo_module::|zarvodic::", l) for l in r)]
lost = sum("definitely lost" in r[0] for r in records)
print("valgrind-check.sh: %d definitely lost records in all, %d records from the module"
      % (lost, len(ours)))
for record in ours:
    print("\n".join(record) + "\n")
sys.exit(1 if ours else 0)
PY
