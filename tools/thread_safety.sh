#!/usr/bin/env bash
# Clang's thread-safety analysis over every source file under src/: a
# compile-only pass, so nothing is linked and nothing built for another
# standard library gets in the way. It uses GCC's standard library, the one
# the program is built with: libc++ 16 has no std::jthread or stop tokens,
# which the program relies on. GCC 12's <expected> hides itself from a
# compiler whose __cpp_concepts is below 202002, and clang 16 reports
# 201907 although it implements what <expected> needs (conditionally
# trivial special members), so the pass raises the macro. Include paths and
# definitions come from the main build's compile_commands.json; only those
# are kept, so GCC-only flags never reach clang. Any finding, or a file
# that does not compile, fails.
#   tools/thread_safety.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
clang=${CLANGXX:-clang++-16}
db="$build/compile_commands.json"
[[ -f $db ]] || { echo "thread_safety: $db is missing: build first" >&2; exit 1; }
command -v "$clang" >/dev/null || { echo "thread_safety: $clang is not installed" >&2; exit 1; }

exec python3 - "$db" "$PWD/src/" "$clang" <<'PY'
import json, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

db, src, clang = sys.argv[1:4]
jobs = {}
for e in json.load(open(db)):
    f = e["file"]
    if not f.startswith(src) or not f.endswith(".cpp") or f in jobs:
        continue
    args = e.get("arguments") or shlex.split(e["command"])
    keep, i = [], 1
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-iquote", "-D", "-U", "-include"):
            keep += args[i : i + 2]
            i += 2
            continue
        if a.startswith(("-I", "-D", "-U", "-isystem", "-iquote")):
            keep.append(a)
        i += 1
    jobs[f] = keep
if not jobs:
    sys.exit(f"thread_safety: no sources under {src} in {db}")

flags = ["-fsyntax-only", "-std=c++2b", "-D__cpp_concepts=202002L", "-Wno-macro-redefined",
         "-Wthread-safety", "-Werror=thread-safety"]

def check(item):
    f, keep = item
    r = subprocess.run([clang, *flags, *keep, f], capture_output=True, text=True)
    return f, r.returncode, r.stderr

failed = []
# Four at a time: the machine is shared.
with ThreadPoolExecutor(4) as pool:
    for f, rc, err in pool.map(check, sorted(jobs.items())):
        if rc != 0:
            failed.append(f)
            sys.stderr.write(err)
if failed:
    sys.exit("thread_safety: findings in " + ", ".join(p[len(src):] for p in failed))
print(f"thread_safety: {len(jobs)} files, no findings")
PY
