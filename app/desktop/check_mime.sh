#!/bin/sh
# The MIME file builds a database in which our three extensions map to our
# types (run by the tests: check_mime.sh <folder of dornak-mime.xml>).
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/mime/packages"
cp "$1/dornak-mime.xml" "$tmp/mime/packages/"
update-mime-database "$tmp/mime" >/dev/null 2>&1
for pair in "dka:x-dornak-document" "dkm:x-dornak-recording" "dkf:x-dornak-playback"; do
  ext=${pair%%:*}
  type=${pair#*:}
  grep -q "application/$type:\*\.$ext\$" "$tmp/mime/globs2" || { echo "no glob *.$ext for $type"; exit 1; }
done
