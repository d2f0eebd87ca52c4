#!/usr/bin/env bash
# Compiles, without linking, the platform's shared and Windows files and every
# source of the portable folders with mingw-w64, so that code that would not
# build for Windows fails here rather than on the first Windows build.
#
# mingw sees only the third-party headers the sources name, through a folder
# of links into /usr/include: the header-only and portable ones. Never all of
# /usr/include, whose system headers are Linux's.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
build=${1:-build}
headers="$build/windows-check/include"
mkdir -p "$headers"

link() {  # link <what under /usr/include> [<name in the folder>]
  local from="/usr/include/$1" to="$headers/${2:-$1}"
  [[ -e "$from" ]] || { echo "windows check: $from is missing" >&2; exit 1; }
  mkdir -p "$(dirname "$to")"
  ln -sfn "$from" "$to"
}
link nlohmann
link fmt
link httplib.h
link re2
link zip.h
link zipconf.h
link turbojpeg.h
link gflags
link spng.h
link gif_lib.h
# Boost's headers (Beast, Asio) are portable; Asio picks Winsock by itself.
# They are seen as system headers, as on Linux, so that their own warnings
# are not ours.
link boost system/boost
# curl's headers are portable; Debian keeps them under the multiarch folder.
link x86_64-linux-gnu/curl curl
# OpenSSL's headers are portable; only its two configuration headers are per
# system, and Linux's serve a syntax check.
link openssl
link x86_64-linux-gnu/openssl/configuration.h openssl-config/openssl/configuration.h
link x86_64-linux-gnu/openssl/opensslconf.h openssl-config/openssl/opensslconf.h

flags=(-std=c++2b -fsyntax-only -Wall -Wextra -Werror
  -DFMT_HEADER_ONLY -DNOMINMAX -D_WIN32_WINNT=0x0A00
  -Isrc -I"$build/src/show/generated" -I"$headers" -I"$headers/openssl-config" -isystem "$headers/system")

files=(src/platform/*.cpp src/platform/windows/*.cpp)
for folder in base shell show library artwork engine music pads karafun requests health app; do
  files+=(src/"$folder"/*.cpp)
done

failed=0
for f in "${files[@]}"; do
  if ! "$cxx" "${flags[@]}" "$f"; then
    echo "windows check: $f does not compile for Windows" >&2
    failed=1
  fi
done
[[ $failed == 0 ]] && echo "windows check: ${#files[@]} files compile with mingw-w64"
exit $failed
