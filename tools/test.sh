#!/usr/bin/env bash
# Sets up, lints the pages, builds and runs every test: a compile check for
# Windows, clang's thread-safety analysis over the annotated locks, the unit
# tests, the page tests in headless Chromium against the real program, and the
# unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/lint.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# Clang's thread-safety analysis over the annotated locks, from the main build's flags.
bash tools/thread_safety.sh build
# The Windows files and the portable folders must compile for Windows too.
bash tools/windows_check.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -L "unit|threads" --output-on-failure -j "$jobs"

# The engine under many threads at once, under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target test_engine_threads test_music_threads
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L threads --output-on-failure
