#!/usr/bin/env python3
"""`make run` builds what it runs, and nothing twice.

Reads the build command of `make run` (make -n), then in the given build directory, which is
already built:
  - what those targets need, built from nothing, compiles no test and no benchmark;
  - asked again, the build has nothing to do (no rule re-runs or re-links on every build).

Usage: run_builds_little.py <source-dir> <build-dir>; exit status 0 when both hold.
"""

import re
import shlex
import subprocess
import sys


def run_targets(source_dir):
    plan = subprocess.run(["make", "-n", "-C", source_dir, "run"], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    for line in plan.splitlines():
        words = shlex.split(line)
        if words[:2] == ["cmake", "--build"] and "--target" in words:
            return words[words.index("--target") + 1:]
    raise SystemExit(f"no `cmake --build … --target …` line in the plan of make run:\n{plan}")


def main(source_dir, build_dir):
    targets = run_targets(source_dir)
    commands = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", *targets],
                              capture_output=True, text=True, check=True, timeout=60).stdout
    steps = commands.splitlines()
    everything = subprocess.run(["ninja", "-C", build_dir, "-t", "commands"], capture_output=True,
                                text=True, check=True, timeout=60).stdout.splitlines()
    print(f"make run builds {' '.join(targets)}: {len(steps)} of the build's {len(everything)} "
          "steps")
    extra = [s for s in steps if re.search(r"/(tests|bench)/", s)]
    for step in extra:
        print("a step make run does not need:", step[:200])

    again = subprocess.run(["ninja", "-C", build_dir, "-n", *targets], capture_output=True,
                           text=True, timeout=60).stdout
    idle = "no work to do" in again
    if not idle:
        print("built again with nothing changed:\n" + again)
    return 0 if idle and not extra else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
