#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop, man and bash find there.
#   check_install.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
id=org.pelimor.Pelimor
for f in bin/pelimor bin/pelimor-cli share/man/man1/pelimor.1.gz share/man/man1/pelimor-cli.1.gz \
  share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/48x48/apps/$id.png \
  share/bash-completion/completions/pelimor-cli share/doc/pelimor/copyright; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done

desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
# The newest release named in the metainfo is this version.
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo has no release $version"

# The software centre shows the desktop entry's categories, and what the program does.
desktop_categories=$(sed -n 's/^Categories=//p' "$prefix/share/applications/$id.desktop" |
  tr ';' '\n' | sed '/^$/d' | sort)
metainfo_categories=$(grep -oE '<category>[^<]+' "$prefix/share/metainfo/$id.metainfo.xml" |
  sed 's/<category>//' | sort)
[ "$desktop_categories" = "$metainfo_categories" ] ||
  fail "the metainfo's categories ($metainfo_categories) are not the desktop entry's"
grep -q 'sinogram' "$prefix/share/metainfo/$id.metainfo.xml" &&
  grep -q 'reconstruct' "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not describe sinograms and reconstructions"

cli=$prefix/bin/pelimor-cli
[ "$("$cli" --version | head -n 1)" = "pelimor-cli $version" ] || fail "installed --version"
[ "$("$cli" -a 180 --sums)" = $'180\t90' ] || fail "installed pelimor-cli does not run"

# The manual names every option that --help shows, the commands' too.
manual=$(gzip -dc "$prefix/share/man/man1/pelimor-cli.1.gz" | sed 's/\\-/-/g')
options_of() {
  # The option table's lines; those further in continue a description.
  "$cli" "$@" --help | sed '/^Example/,$d' | grep -oE -- '^(  -[A-Za-z], +|      )--[a-z][a-z/-]*' |
    grep -oE -- '--[a-z-]+'
}
commands=$("$cli" --help | grep -oE '^  [a-z][a-z-]+  ' | tr -d ' ')
[ -n "$commands" ] || fail "no commands in --help"
for command in "" $commands; do
  options=$(options_of $command)
  [ -n "$options" ] || fail "no options in pelimor-cli $command --help"
  for option in $options; do
    grep -qE -- "$option([^a-z-]|$)" <<<"$manual" ||
      fail "pelimor-cli(1) does not mention $command $option"
  done
  [ -z "$command" ] || grep -qE -- "pelimor-cli $command" <<<"$manual" ||
    fail "pelimor-cli(1) does not mention $command"
  wide=$("$cli" $command --help | awk 'length($0) > 80')
  [ -z "$wide" ] || fail "pelimor-cli $command --help is wider than 80 columns: $wide"
  # Each command's section lists every option of its --help, --help too.
  if [ -n "$command" ]; then
    section=$(sed -n "/^\.SH ${command^^}\$/,/^\.SH /p" <<<"$manual")
    [ -n "$section" ] || fail "pelimor-cli(1) has no section ${command^^}"
    for option in $options --help; do
      grep -qE -- "fB([^\\]*/)?$option(/|\\\\fR)" <<<"$section" ||
        fail "the ${command^^} section of pelimor-cli(1) does not list $option"
    done
  fi
done

# Completion, as bash would ask for it.
export PATH=$prefix/bin:$PATH
# shellcheck source=/dev/null
source "$prefix/share/bash-completion/completions/pelimor-cli"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pelimor_cli
  echo "${COMPREPLY[*]}"
}
[ "$(complete_words pelimor-cli --ver)" = "--version" ] || fail "completion of --ver"
[ "$(complete_words pelimor-cli -a 60 --decimal)" = "--decimal-separator" ] ||
  fail "completion of --decimal"
cd "$prefix"
[ "$(complete_words pelimor-cli --png bi)" = "bin" ] || fail "completion of --png's file"
[ "$(complete_words pelimor-cli -h --png bi)" = "bin" ] || fail "completion of --png's file"
[ "$(complete_words pelimor-cli --angle bi)" = "" ] || fail "completion of --angle's value"
[ "$(complete_words pelimor-cli -N)" = "-N" ] || fail "completion of short options"
[ "$(complete_words pelimor-cli sin)" = "sinogram" ] || fail "completion of a command"
[ "$(complete_words pelimor-cli sinogram --pha)" = "--phantom" ] ||
  fail "completion of a command's option"
[ "$(complete_words pelimor-cli reconstruct --truth bi)" = "bin" ] ||
  fail "completion of a command's file"
[ "$(complete_words pelimor-cli -a 60 sin)" = "" ] || fail "completion of a command after options"
[ "$(complete_words pelimor-cli sinogram --he)" = "--help" ] || fail "completion of a command's --help"
[ "$(complete_words pelimor-cli reconstruct --method s)" = "sirt sart" ] ||
  fail "completion of --method's value"
[ "$(complete_words pelimor-cli sinogram --phantom "")" = "shepp-logan disc square cell" ] ||
  fail "completion of --phantom's value"
[ "$(complete_words pelimor-cli reconstruct --filter h)" = "hamming hann" ] ||
  fail "completion of --filter's value"
[ "$(complete_words pelimor-cli --sums --format "")" = "tsv csv json" ] ||
  fail "completion of --format's value"
# Every option once: not again from a description's next line or an example.
for command in "" sinogram reconstruct; do
  offered=$(complete_words pelimor-cli $command -- | tr ' ' '\n')
  [ -z "$(sort <<<"$offered" | uniq -d)" ] ||
    fail "completion offers twice: $(sort <<<"$offered" | uniq -d | tr '\n' ' ')"
done
# The module, where the build has it, imports from the installed tree alone.
module_dir=$prefix/lib/python3/dist-packages
if [ -d "$module_dir/pelimor" ]; then
  # A sanitizer build's module needs the sanitizers' runtimes loaded first.
  (cd / && LD_PRELOAD=${PELIMOR_PYTHON_PRELOAD:-} PYTHONPATH=$module_dir /usr/bin/python3 -c \
    'import pelimor, sys; sys.exit(not pelimor.__file__.startswith(sys.argv[1]))' "$module_dir") ||
    fail "the installed module does not import"
fi
echo "installed and checked in $prefix"
