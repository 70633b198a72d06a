#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user of the programs finds there:
# every file in its place, --version from the project version, man pages that man resolves.
# Arguments: BUILD_DIR PROJECT_VERSION GUI(0|1)
set -euo pipefail
build=$1 version=$2 gui=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || {
  cat "$prefix.log"; rm -f "$prefix.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$prefix.log"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect=(
  bin/quorvane-batch
  share/man/man1/quorvane-batch.1.gz
  share/bash-completion/completions/quorvane-batch
  share/metainfo/org.quorvane.QuorvaneBatch.metainfo.xml
)
if [ "$gui" = 1 ]; then
  expect+=(
    bin/quorvane
    share/man/man1/quorvane.1.gz
    share/quorvane/Dravelin.htm
    share/quorvane/Dravelin-en.htm
    share/applications/quorvane.desktop
    share/icons/hicolor/scalable/apps/quorvane.svg
    share/icons/hicolor/64x64/apps/quorvane.png
    share/metainfo/org.quorvane.Quorvane.metainfo.xml
  )
fi
for f in "${expect[@]}"; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/quorvane-batch" ] || fail "bin/quorvane-batch is not executable"

# --version must follow project(VERSION), not a literal that a release forgets to bump.
shown=$("$prefix/bin/quorvane-batch" --version 2>&1 || true)
case "$shown" in
  *"$version"*) ;;
  *) fail "quorvane-batch --version says \"$shown\", the project version is $version" ;;
esac

# man finds the pages under the prefix, and the batch page lists the options of --help.
for page in quorvane-batch $([ "$gui" = 1 ] && echo quorvane); do
  found=$(man -M "$prefix/share/man" -w "$page" 2>/dev/null || true)
  [ "$found" = "$prefix/share/man/man1/$page.1.gz" ] || fail "man -w $page gives \"$found\""
done
text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/quorvane-batch.1.gz" 2>/dev/null | col -b || true)
for option in $("$prefix/bin/quorvane-batch" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -qF -- "$option" <<< "$text" || fail "the man page lacks $option"
done
grep -qF "$version" <<< "$text" || fail "the man page does not name version $version"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "install tree: ${#expect[@]} files in place, version $version, man pages found"
