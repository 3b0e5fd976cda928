#!/usr/bin/env bash
# Makes the Debian package from the build in BUILD_DIR (default build/, as test.sh leaves it)
# and checks it: its contents, lintian, and the programs unpacked into a scratch root.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
scripts/install-deps.sh package

if ! log=$(cd "$build_dir" && cpack -G DEB 2>&1); then
  echo "$log" >&2
  exit 1
fi
deb=$(ls -t "$build_dir"/pelimor_*.deb | head -n 1)
echo "package: $deb, $(stat -c %s "$deb") bytes"
fail() {
  echo "package.sh: $*" >&2
  exit 1
}

contents=$(dpkg-deb --contents "$deb")
id=org.pelimor.Pelimor
for f in usr/bin/pelimor usr/bin/pelimor-cli usr/share/man/man1/pelimor.1.gz \
  usr/share/man/man1/pelimor-cli.1.gz usr/share/applications/$id.desktop \
  usr/share/metainfo/$id.metainfo.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
  usr/share/bash-completion/completions/pelimor-cli usr/share/doc/pelimor/copyright \
  usr/share/doc/pelimor/changelog.gz; do
  grep -q " \./$f\$" <<<"$contents" || fail "$f is not in the package"
done
depends=$(dpkg-deb --field "$deb" Depends)
for d in libc6 libqt6widgets6 libpng16-16 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "the package does not depend on $d: $depends"
done

# Info tags (hardening, .comment sections) are not shown; every error and warning fails.
status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports problems"

# apt can resolve every dependency from the archive (simulated: nothing is installed).
if ! log=$(apt-get install --simulate --no-install-recommends "$(realpath "$deb")" 2>&1); then
  echo "$log" >&2
  fail "apt cannot install the package"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
[ "$("$root/usr/bin/pelimor-cli" -a 180 --sums)" = $'180\t90' ] ||
  fail "the packaged pelimor-cli does not run"
# Its libraries resolve from the system alone.
if ldd "$root/usr/bin/pelimor" | grep -q 'not found'; then
  fail "the packaged pelimor misses libraries"
fi
echo "package checked"
