#!/bin/sh
# Checks the build's own rules, which no program test can see:
#  - the development keys (their secret halves are in this repository) are trusted only when a
#    configure asks for them by name (KAVELO_ALLOW_DEV_KEYS), in every build type;
#  - `cmake --install` marks the launcher's install folder as its own (the only kind of folder a
#    self-update replaces) and puts nothing else there; the command line, its manual page and
#    its completions go to their usual places.
# usage: build_config_test.sh CMAKE SOURCE_DIR BUILD_DIR
set -u
cmake=$1 source=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

dev_release_key=$(tr -d ' \n' <"$source/tests/keys/dev.pub")
dev_update_key=$(printf '%s\n' "$(cat "$source/tests/keys/update.pub")" | base64 -w0)
# Any base64 text stands for the maker's keys: the configure checks only the form.
maker_release_key=bWFrZXIncyByZWxlYXNlIGtleSwgMzIgYnl0ZXMgbG9uZyEh
maker_update_key=bWFrZXIncyB1cGRhdGUga2V5IGZpbGU=

# configure EXPECTED NAME OPTIONS...: a configure of the core alone (no tests, interface or
# benchmarks), which must succeed ("ok") or stop naming the opt-in ("refused").
configure() {
  expected=$1 name=$2
  shift 2
  dir="$work/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' _)"
  "$cmake" -S "$source" -B "$dir" -G Ninja -DKAVELO_BUILD_TESTS=OFF -DKAVELO_BUILD_UI=OFF \
    -DKAVELO_BUILD_BENCHMARKS=OFF "$@" >"$dir.log" 2>&1
  status=$?
  if [ "$expected" = ok ] && [ $status -ne 0 ]; then
    fail "$name: the configure failed"
    tail -20 "$dir.log"
  elif [ "$expected" = refused ]; then
    if [ $status -eq 0 ]; then
      fail "$name: the configure succeeded"
    elif ! tr '\n' ' ' <"$dir.log" | grep -q "KAVELO_ALLOW_DEV_KEYS=ON"; then
      fail "$name: the configure failed without naming the opt-in"
      tail -20 "$dir.log"
    fi
  fi
  rm -rf "$dir" "$dir.log"
}

for type in Release RelWithDebInfo MinSizeRel Debug ""; do
  configure refused "build type '$type' without keys" "-DCMAKE_BUILD_TYPE=$type"
done
configure refused "the development release key named" -DCMAKE_BUILD_TYPE=Debug \
  "-DKAVELO_RELEASE_PUBLIC_KEY=$dev_release_key" "-DKAVELO_UPDATE_PUBLIC_KEY=$maker_update_key"
configure refused "the development update key named" -DCMAKE_BUILD_TYPE=Debug \
  "-DKAVELO_RELEASE_PUBLIC_KEY=$maker_release_key" "-DKAVELO_UPDATE_PUBLIC_KEY=$dev_update_key"
configure ok "the maker's keys" -DCMAKE_BUILD_TYPE=Release \
  "-DKAVELO_RELEASE_PUBLIC_KEY=$maker_release_key" "-DKAVELO_UPDATE_PUBLIC_KEY=$maker_update_key"
configure ok "the development keys asked for" -DCMAKE_BUILD_TYPE=Release -DKAVELO_ALLOW_DEV_KEYS=ON

if "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  folder=$(dirname "$(readlink -f "$work/prefix/bin/kavelo")")
  [ -x "$folder/kavelo" ] || fail "the install folder $folder holds no program"
  if [ ! -f "$folder/.kavelo-launcher" ] || [ -L "$folder/.kavelo-launcher" ]; then
    fail "the install folder $folder is not marked"
  fi
  for entry in "$folder"/* "$folder"/.[!.]*; do
    case ${entry##*/} in
      kavelo | .kavelo-launcher | "*" | ".[!.]*") ;;
      *) fail "the install folder holds more than the launcher: $entry" ;;
    esac
  done
  [ -x "$work/prefix/bin/kavelo-cli" ] && [ ! -L "$work/prefix/bin/kavelo-cli" ] ||
    fail "bin/kavelo-cli is missing"
  grep -q '^\.TH "kavelo-cli" "1"' "$work/prefix/share/man/man1/kavelo-cli.1" 2>/dev/null ||
    fail "the kavelo-cli manual page is missing"
  grep -q 'complete -F _kavelo_cli kavelo-cli' \
    "$work/prefix/share/bash-completion/completions/kavelo-cli" 2>/dev/null ||
    fail "the bash completion is missing"
  grep -q '^#compdef kavelo-cli' "$work/prefix/share/zsh/vendor-completions/_kavelo-cli" \
    2>/dev/null || fail "the zsh completion is missing"
else
  fail "cmake --install failed"
  cat "$work/install.log"
fi

[ $failed -eq 0 ] && echo "build configuration: all checks passed"
exit $failed
