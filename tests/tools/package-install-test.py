#!/usr/bin/env python3
"""Installs a build tree into a scratch prefix with `cmake --install`, then
configures, builds and runs the C++ example against the installed package,
and runs the installed tools on the image the example writes."""

import argparse
import os
import subprocess
import sys
import tempfile

EXPECTED_EXAMPLE_OUTPUT = """\
lookup apple: 3
lookup apricot: -1
complete appl: apple 3
complete appl: applet 1
complete appl: apply 4
"""


def run(*command, **kwargs):
    print("+ " + " ".join(command), flush=True)
    result = subprocess.run(
        command,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        universal_newlines=True,
        timeout=300,
        **kwargs,
    )
    if result.returncode != 0:
        sys.exit("command failed (%d):\n%s" % (result.returncode, result.stdout))
    return result.stdout


def check(condition, message):
    if not condition:
        sys.exit("FAILED: " + message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--example-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--make-program", default="")
    parser.add_argument("--cxx", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        prefix = os.path.join(scratch, "prefix")
        run(args.cmake, "--install", args.build_dir, "--prefix", prefix)

        headers = os.listdir(os.path.join(prefix, "include", "zarvodic"))
        check(
            "dictionary.h" in headers and "completer.h" in headers,
            "headers not installed: %r" % headers,
        )
        tools = ["zarvo-build", "zarvo-lookup", "zarvo-complete", "zarvo-prefixes", "zarvo-stats"]
        for tool in tools:
            check(
                os.access(os.path.join(prefix, "bin", tool), os.X_OK),
                tool + " not installed in bin",
            )

        # The example is configured only with the prefix: nothing of the
        # source tree is visible to it.
        example_build = os.path.join(scratch, "example")
        run(
            args.cmake,
            "-S",
            args.example_dir,
            "-B",
            example_build,
            "-G",
            args.generator,
            "-DCMAKE_CXX_COMPILER=" + args.cxx,
            "-DCMAKE_PREFIX_PATH=" + prefix,
            "-DCMAKE_BUILD_TYPE=Release",
        )
        run(args.cmake, "--build", example_build)

        image = os.path.join(scratch, "example.img")
        output = run(os.path.join(example_build, "example"), image)
        check(output == EXPECTED_EXAMPLE_OUTPUT, "example printed:\n" + output)

        # The image it saved is one the installed tools read.
        bin_dir = os.path.join(prefix, "bin")
        stats = run(os.path.join(bin_dir, "zarvo-stats"), image)
        check(
            "int-completion" in stats and "keys:           4" in stats,
            "zarvo-stats printed:\n" + stats,
        )
        listed = run(os.path.join(bin_dir, "zarvo-complete"), "-v", image, "app")
        check(listed == "apple\t3\napplet\t1\napply\t4\n", "zarvo-complete printed:\n" + listed)
    print("package install test passed")


if __name__ == "__main__":
    main()
