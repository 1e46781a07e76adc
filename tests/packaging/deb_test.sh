#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it: control fields and
# dependencies, the files it installs, lintian, the AppStream and desktop files, the
# packaged program itself, and the bash completion.
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    sed 's/^/    /' "$work/last.log"
    failures=$((failures + 1))
  fi
}

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb="$work/out/pixmint_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no package at $deb"; ls "$work/out"; exit 1; }

dpkg-deb --info "$deb" >"$work/info"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
check "package name and version" grep -qx " Version: $version" "$work/info"
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libwebp7 libavif15 libsqlite3-0 libtbb12 libimagequant0; do
  check "depends on $dep" grep -q "^ Depends:.*\b$dep\b" "$work/info"
done
for path in /usr/bin/pixmint \
  /usr/share/man/man1/pixmint.1.gz /usr/share/man/man1/pixmint-compress.1.gz \
  /usr/share/bash-completion/completions/pixmint /usr/share/zsh/vendor-completions/_pixmint \
  /usr/share/fish/vendor_completions.d/pixmint.fish \
  /usr/share/applications/app.pixmint.Pixmint.desktop /usr/share/metainfo/app.pixmint.Pixmint.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/app.pixmint.Pixmint.svg \
  /usr/share/icons/hicolor/48x48/apps/app.pixmint.Pixmint.png \
  /usr/share/icons/hicolor/512x512/apps/app.pixmint.Pixmint.png \
  /usr/share/doc/pixmint/copyright /usr/share/doc/pixmint/changelog.gz; do
  check "installs $path" grep -qx "$path" "$work/contents"
done
check "installs the window's module" grep -qx '/usr/lib/\(.*/\)\?pixmint/pixmint-shell-gtk.so' "$work/contents"

if command -v lintian >/dev/null; then
  check "lintian finds no error or warning" lintian --fail-on error,warning "$deb"
else
  echo "skipped: lintian (not installed)"
fi

dpkg-deb -x "$deb" "$work/root"
root="$work/root/usr"
check "metainfo is valid AppStream" appstreamcli validate --no-net "$root/share/metainfo/app.pixmint.Pixmint.metainfo.xml"
check "desktop entry is valid" desktop-file-validate "$root/share/applications/app.pixmint.Pixmint.desktop"
check "the packaged program reports its version" bash -c "'$root/bin/pixmint' --version | head -1 | grep -qx 'pixmint $version'"
# Without a display the window gets as far as GTK's start, which shows that the program
# found its module at the installed place and bound it.
check "the packaged program loads its window module" bash -c "env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND \
  XDG_DATA_HOME='$work/data' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent '$root/bin/pixmint' 2>&1 |
  grep -q 'cannot open display'"
if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null && command -v dbus-run-session >/dev/null; then
  # On a session bus of its own, so no running instance takes the launch; the window must be
  # this process's own (other tests' windows share the display).
  check "the packaged program opens its window" env XDG_DATA_HOME="$work/data" TMPDIR="$work" \
    dbus-run-session -- bash -c '"$1" & pid=$!
      for _ in $(seq 300); do
        if xdotool search --all --pid $pid --name "^Pixmint$" >/dev/null 2>&1; then kill $pid; wait $pid; exit 0; fi
        kill -0 $pid 2>/dev/null || { echo "the program ended before its window showed"; exit 1; }
        sleep 0.2
      done
      echo "no window of process $pid titled Pixmint"; kill $pid; exit 1' _ "$root/bin/pixmint"
else
  echo "skipped: the packaged program opens its window (needs DISPLAY, xdotool and dbus-run-session)"
fi
check "the manual page renders" bash -c "MANWIDTH=80 man -l '$root/share/man/man1/pixmint-compress.1.gz' | grep -q -- '--recursive'"

# The bash completion, driven as bash-completion would.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {  # complete_words WORD... (the last one is being completed)
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _pixmint pixmint "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
             printf "%s\n" "${COMPREPLY[@]}"' _ "$root/share/bash-completion/completions/pixmint" "$@"
  }
  check "bash completes the command words" bash -c "$(declare -f complete_words); root='$root'
    [ \"\$(complete_words pixmint co | tr '\n' ' ')\" = 'compress ' ]"
  check "bash completes compress options" bash -c "$(declare -f complete_words); root='$root'
    complete_words pixmint compress --for | grep -qx -- '--format='"
  check "bash completes --format values" bash -c "$(declare -f complete_words); root='$root'
    [ \"\$(complete_words pixmint compress --format w | tr '\n' ' ')\" = 'webp ' ]"
  check "bash completes invoke commands" bash -c "$(declare -f complete_words); root='$root'
    complete_words pixmint invoke get_total_c | grep -qx get_total_compressions"
else
  echo "skipped: bash completion (bash-completion not installed)"
fi
if command -v zsh >/dev/null; then check "zsh completion parses" zsh -n "$root/share/zsh/vendor-completions/_pixmint"; fi
if command -v fish >/dev/null; then check "fish completion parses" fish --no-execute "$root/share/fish/vendor_completions.d/pixmint.fish"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
