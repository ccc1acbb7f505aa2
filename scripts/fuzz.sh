#!/usr/bin/env bash
# Fuzzes the core: builds the fuzzers of tests/fuzz with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, writes the seed corpora
# from a word list, replays them and the saved crash inputs, then runs each
# fuzzer for a bounded time. Fails on the first crash, leak, timeout or
# failed check; the input that caused it is kept in build/fuzz/artifacts.
#
#   ZARVO_FUZZ_SECONDS  seconds of fuzzing per fuzzer (default 30; 0 only
#                       replays)
#   ZARVO_WERROR=ON     warnings are errors
set -euo pipefail
. "$(dirname "$0")/lib.sh"

seconds="${ZARVO_FUZZ_SECONDS:-30}"
build=build/fuzz
words=/usr/share/dict/american-english
fuzzers=(image-fuzzer builder-fuzzer)
# The corpus each fuzzer works on, and its longest input: the builder's
# checks cost more per byte, so it gets shorter inputs and more of them.
declare -A corpus_of=([image-fuzzer]=image [builder-fuzzer]=builder)
declare -A max_len_of=([image-fuzzer]=65536 [builder-fuzzer]=16384)
fuzz_options=(-timeout=10 -rss_limit_mb=2048)

mkdir -p "$build"

if ! command -v clang++ >/dev/null 2>&1; then
  apt_install --no-install-recommends clang
fi
if [ ! -r "$words" ]; then
  apt_install --no-install-recommends wamerican
fi

sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

# The libFuzzer and sanitizer runtimes come in a package of their own,
# named after clang's major version.
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if ! echo "$probe" | clang++ -x c++ "${sanitize[@]}" -o "$build/probe" - 2>/dev/null; then
  major="$(clang++ -dumpversion | cut -d. -f1)"
  apt_install --no-install-recommends "libclang-rt-${major}-dev"
fi
rm -f "$build/probe"

cxxflags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Wpedantic
          -Wshadow -Ilib/zarvodic -Itests/fuzz)
if [ "${ZARVO_WERROR:-OFF}" = "ON" ]; then
  cxxflags+=(-Werror)
fi

echo "fuzz: building with $(clang++ --version | head -n 1)"
pids=()
for fuzzer in "${fuzzers[@]}"; do
  clang++ "${cxxflags[@]}" "${sanitize[@]}" "tests/fuzz/$fuzzer.cc" \
    -o "$build/$fuzzer" &
  pids+=($!)
done
clang++ "${cxxflags[@]}" -fsanitize=address,undefined -fno-sanitize-recover=all \
  tests/fuzz/make-corpus.cc -o "$build/make-corpus" &
pids+=($!)
for pid in "${pids[@]}"; do
  wait "$pid"
done

rm -rf "$build/seeds"
mkdir -p "$build/seeds/image" "$build/seeds/builder" "$build/artifacts"
"$build/make-corpus" "$words" "$build/seeds/image" "$build/seeds/builder"

# Every directory of inputs a fuzzer replays: its seeds, and the inputs
# that once made it fail.
inputs_of() {
  local name="${corpus_of[$1]}"
  echo "$build/seeds/$name"
  if [ -d "tests/fuzz/regressions/$name" ]; then
    echo "tests/fuzz/regressions/$name"
  fi
}

# Runs one fuzzer with its output in a log; on failure shows the log's end.
run_fuzzer() {
  local fuzzer="$1" log="$2"
  shift 2
  if ! "$build/$fuzzer" "${fuzz_options[@]}" -max_len="${max_len_of[$fuzzer]}" \
      -artifact_prefix="$build/artifacts/$fuzzer-" "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $fuzzer failed; its input is in $build/artifacts, the log in $log"
    return 1
  fi
}

for fuzzer in "${fuzzers[@]}"; do
  mapfile -t inputs < <(inputs_of "$fuzzer")
  run_fuzzer "$fuzzer" "$build/$fuzzer-replay.log" -runs=0 "${inputs[@]}"
  echo "fuzz: $fuzzer replayed $(find "${inputs[@]}" -type f | wc -l) inputs"
done

if [ "$seconds" -eq 0 ]; then
  echo "fuzz: replay only, no faults found"
  exit 0
fi

for fuzzer in "${fuzzers[@]}"; do
  mapfile -t inputs < <(inputs_of "$fuzzer")
  work="$build/corpus/${corpus_of[$fuzzer]}"
  mkdir -p "$work"
  log="$build/$fuzzer.log"
  run_fuzzer "$fuzzer" "$log" -max_total_time="$seconds" -print_final_stats=1 \
    "$work" "${inputs[@]}"
  echo "fuzz: $fuzzer ran ${seconds}s:" \
    "$(grep -o '^#[0-9]*.*cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)," \
    "$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | sed 's/stat::average_//')"
done
echo "fuzz: no faults found"
