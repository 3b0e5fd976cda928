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
# Debian's hardening shows only among lintian's informational tags. hardening-no-fortify-functions
# is left out: it counts a binary as unfortified when the compiler proved each of its checked
# calls (fread, readlink) safe and so needed no __*_chk, which is what happens here.
hardening=$(lintian --display-info "$deb" 2>&1 | grep -E ': hardening-' |
  grep -v ': hardening-no-fortify-functions ' || true)
[ -z "$hardening" ] || fail "lintian finds hardening missing: $hardening"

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

# The module's package, when the build has the module: its files, its Python and NumPy, and
# an import from the unpacked tree beside the programs.
if grep -qE '^PELIMOR_PYTHON_MODULE:INTERNAL=(ON|TRUE|1)$' "$build_dir/CMakeCache.txt"; then
  pydeb=$(ls -t "$build_dir"/python3-pelimor_*.deb | head -n 1)
  echo "package: $pydeb, $(stat -c %s "$pydeb") bytes"
  pycontents=$(dpkg-deb --contents "$pydeb")
  for f in usr/lib/python3/dist-packages/pelimor/__init__.py \
    usr/share/doc/python3-pelimor/copyright usr/share/doc/python3-pelimor/changelog.gz; do
    grep -q " \./$f\$" <<<"$pycontents" || fail "$f is not in python3-pelimor"
  done
  grep -qE ' \./usr/lib/python3/dist-packages/pelimor/_core\.cpython-[0-9]+-[a-z0-9_-]+\.so$' \
    <<<"$pycontents" || fail "the extension module is not in python3-pelimor"
  pydepends=$(dpkg-deb --field "$pydeb" Depends)
  for d in python3 python3-numpy python3-scipy libfftw3; do
    grep -q "$d" <<<"$pydepends" || fail "python3-pelimor does not depend on $d: $pydepends"
  done
  report=$(lintian --fail-on error,warning "$pydeb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports problems in python3-pelimor"
  if ! log=$(apt-get install --simulate --no-install-recommends "$(realpath "$deb")" \
    "$(realpath "$pydeb")" 2>&1); then
    echo "$log" >&2
    fail "apt cannot install python3-pelimor"
  fi
  dpkg-deb -x "$pydeb" "$root"
  (cd / && PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import pelimor; g = pelimor.parallel_beam(8); assert pelimor.sinogram(pelimor.phantom("disc", 8), g).shape == g.shape == (180, g.rays)') ||
    fail "the packaged module does not import"
fi
echo "package checked"
