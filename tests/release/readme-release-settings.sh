#!/usr/bin/env bash
# Runs the release configuration command exactly as README.md gives it (its shell quoting
# included) against the project's build settings, builds a program from them and checks that the
# compiled values are the texts the command meant.
#   readme-release-settings.sh <source root> <work folder>
set -euo pipefail
root="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"

# The indented command block of "Making a release" that starts with "cmake --preset default".
command="$(awk '
  /^## Making a release/ { section = 1; next }
  /^## / { section = 0 }
  section && /^    cmake --preset default/ { taking = 1 }
  taking { sub(/^    /, ""); print; if ($0 !~ /\\$/) exit }
' "$root/README.md")"
if [ -z "$command" ]; then
  echo "README.md has no release configuration command" >&2
  exit 1
fi

key="$(head -c 32 /dev/zero | tr '\0' 'k' | base64 -w0)"
anchor="$work/anchor.pem"
# Placeholders become sample values; the rest of the command stays as written.
command="${command//<base64 Ed25519 public key>/$key}"
command="${command//<anchor PEM>/$anchor}"
command="${command/cmake --preset default/cmake -S \"$root/tests/release/build-settings\" -B \"$work/build\" -G Ninja}"
echo "+ $command"
eval "$command" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

actual="$("$work/build/print-build-settings")"
expected="$key
ABCDE12345
identifier \"com.vintrel.host\" and anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\""
if [ "$actual" != "$expected" ]; then
  printf 'compiled values:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
  exit 1
fi
echo "the release settings compile as the README writes them"
