#!/usr/bin/env bash
# Lint over the pages, their tests and the benchmark scripts: eslint for
# faults, prettier for layout. Both run, so one report shows everything.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
npx eslint src/web src/relay/phone tests/web tests/karafun bench || status=1
npx prettier --check src/web src/relay/phone tests/web tests/karafun bench || status=1
exit "$status"
