#!/bin/sh
# priors documents against the document server of the priors tests: the list of a study with
# Basic authentication, a refused login; the password is never printed.
set -u
tool=$1 server=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zor_priors_docs.XXXXXX")
trap 'touch "$work/stop"; kill $pid 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null; exit 1; }
python3 "$server" "$work" &
pid=$!
for i in $(seq 1 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "no document server"
port=$(cat "$work/port")

ZOR_DOCUMENT_LOGIN="doc:s3cret:@ x" "$tool" documents --server 127.0.0.1 --port "$port" --key ok > "$work/out" 2>&1 ||
  fail "the list"
grep -q "^document 1	.*	CT	Chest$" "$work/out" || fail "the report is not listed"
grep -q "s3cret" "$work/out" && fail "the password printed"
ZOR_DOCUMENT_LOGIN="doc:wrong" "$tool" documents --server 127.0.0.1 --port "$port" --key ok > "$work/out" 2>&1 &&
  fail "a wrong password passed"
grep -q "wrong" "$work/out" && fail "the wrong password printed"
echo "all passed"
