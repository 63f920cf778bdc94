#!/bin/sh
# Velmora @VERSION@ (build @BUILD@) for linux-x64: a self-extracting installer
# made by scripts/package. It installs for the current user:
#   the program      ${XDG_DATA_HOME:-~/.local/share}/velmora/bin/velmora
#   a desktop entry  ${XDG_DATA_HOME:-~/.local/share}/applications/velmora.desktop
#   the icon         ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/256x256/apps/velmora.png
# and then starts the installed version.
#
# Without arguments it asks first (in the terminal, or with zenity or kdialog
# when started without one). --silent installs without asking; the Windows
# installer's flags /VERYSILENT, /SUPPRESSMSGBOXES and /NORESTART are accepted too.
set -eu

version='@VERSION@'
build='@BUILD@'
silent=0
start=1
for arg in "$@"; do
  case "$arg" in
    --silent|/VERYSILENT|/SILENT) silent=1 ;;
    /SUPPRESSMSGBOXES|/NORESTART) ;;
    --no-start) start=0 ;;
    -h|--help)
      echo "usage: $0 [--silent] [--no-start]"
      echo "Installs Velmora $version (build $build) for this user."
      exit 0 ;;
    *) echo "velmora installer: unknown argument $arg" >&2; exit 2 ;;
  esac
done

data="${XDG_DATA_HOME:-$HOME/.local/share}"
prefix="$data/velmora"
question="Install Velmora $version (build $build) for $(id -un) into $prefix?"

if [ "$silent" -eq 0 ]; then
  if [ -t 0 ] && [ -t 1 ]; then
    printf '%s [Y/n] ' "$question"
    read -r answer || answer=n
    case "$answer" in [nN]*) echo "Nothing was installed."; exit 1 ;; esac
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v zenity >/dev/null 2>&1; then
    zenity --question --title="Velmora" --text="$question" || exit 1
  elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v kdialog >/dev/null 2>&1; then
    kdialog --title "Velmora" --yesno "$question" || exit 1
  fi
  # Started from the app's "Restart now" with no way to ask: that click was the answer.
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
payload=$(awk '/^__VELMORA_PAYLOAD_BELOW__$/ { print NR + 1; exit 0 }' "$0")
tail -n +"$payload" "$0" | tar -xzf - -C "$work"

mkdir -p "$prefix/bin" "$data/applications" "$data/icons/hicolor/256x256/apps"
# Replaced by renaming: a running older version keeps the file it started from.
cp "$work/velmora" "$prefix/bin/.velmora.new"
chmod 755 "$prefix/bin/.velmora.new"
mv -f "$prefix/bin/.velmora.new" "$prefix/bin/velmora"
printf '%s\n' "$version+$build" > "$prefix/VERSION"
if [ -f "$work/velmora.png" ]; then
  cp "$work/velmora.png" "$data/icons/hicolor/256x256/apps/.velmora.png.new"
  mv -f "$data/icons/hicolor/256x256/apps/.velmora.png.new" "$data/icons/hicolor/256x256/apps/velmora.png"
fi
cat > "$data/applications/.velmora.desktop.new" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velmora
GenericName=Chat
Comment=Chat with your communities
Exec="$prefix/bin/velmora"
Icon=velmora
Terminal=false
Categories=Network;Chat;InstantMessaging;
StartupWMClass=velmora
X-Velmora-Version=$version+$build
DESKTOP
mv -f "$data/applications/.velmora.desktop.new" "$data/applications/velmora.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$data/applications" >/dev/null 2>&1 || true
fi
[ "$silent" -eq 1 ] || echo "Velmora $version (build $build) is installed in $prefix."

if [ "$start" -eq 1 ]; then
  # Detached from this script and its terminal: the new version keeps running after it ends.
  if command -v setsid >/dev/null 2>&1; then
    setsid "$prefix/bin/velmora" </dev/null >/dev/null 2>&1 &
  else
    nohup "$prefix/bin/velmora" </dev/null >/dev/null 2>&1 &
  fi
fi
exit 0
__VELMORA_PAYLOAD_BELOW__
