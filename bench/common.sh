# Shared by the benchmark scripts, which source it from the repository's root.

# The work folder: the given one, or a fresh one under /tmp. nginx reads it as its own user.
bench_work_dir() {
  local work=${1:-$(mktemp -d /tmp/kavelo-bench-XXXXXX)}
  mkdir -p "$work"
  chmod 755 "$work"
  realpath "$work"
}

best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Wall seconds of a command, its output thrown away.
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk "BEGIN { printf \"%.3f\", $e - $s }"; }

# A launcher home with nothing in it but settings that install into HOME/Applications.
fresh_home() {
  rm -rf "$1"
  mkdir -p "$1/KAVELO"
  jq -n --arg dir "$1/Applications" '{ install_dir: $dir }' >"$1/KAVELO/settings.json"
}

# One command in a fresh kavelo-headless of the release-dev build:
#   headless_command HOME CATALOG_URL OUT CMD ARGS TEST
# Its output goes to OUT and its standard error to OUT.err; the benchmark fails unless the
# reply passes the jq test TEST (".ok == \"1.1.0\"").
headless_command() {
  local home=$1 catalog=$2 out=$3 cmd=$4 args=$5 test=$6
  XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$home/config" KAVELO_CATALOG="$catalog" \
    build/release-dev/src/kavelo-headless <<<"{\"id\": 1, \"cmd\": \"$cmd\", \"args\": $args}" \
    >"$out" 2>"$out.err"
  if ! jq -e "select(.id == 1) | $test" "$out" >/dev/null; then
    echo "$cmd failed: $(jq -c 'select(.id == 1)' "$out")" >&2
    exit 1
  fi
}
