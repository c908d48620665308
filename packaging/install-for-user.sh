#!/bin/sh
# Installs this unpacked release tarball for the current user as the self-updating copy:
#
#   $XDG_DATA_HOME/com.tarnbridge.quom/versions/VERSION/   this tree
#   $XDG_DATA_HOME/com.tarnbridge.quom/current              -> versions/VERSION
#   ~/.local/bin/quom                                       -> current/bin/quom
#
# plus a desktop entry, the icons and an autostart entry that start `current`. QUOM's
# updates then replace `current` by themselves.
#
#   share/quom/install-for-user.sh          (run from the unpacked tarball)
set -eu

tree=$(cd "$(dirname "$0")/../.." && pwd)
version=$("$tree/bin/quom" --version | sed 's/^QUOM //')
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) data=$HOME/.local/share ;; esac
config=${XDG_CONFIG_HOME:-}
case $config in /*) ;; *) config=$HOME/.config ;; esac
root=$data/com.tarnbridge.quom

mkdir -p "$root/versions"
if [ "$tree" != "$root/versions/$version" ]; then
    rm -rf "$root/versions/.$version.installing"
    cp -a "$tree" "$root/versions/.$version.installing"
    rm -rf "$root/versions/$version"
    mv "$root/versions/.$version.installing" "$root/versions/$version"
fi
ln -sfn "versions/$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"

mkdir -p "$HOME/.local/bin"
ln -sfn "$root/current/bin/quom" "$HOME/.local/bin/quom"

program=$root/current/bin/quom
mkdir -p "$data/applications" "$data/icons" "$config/autostart"
sed "s|^Exec=quom|Exec=\"$program\"|" "$tree/share/applications/com.tarnbridge.quom.desktop" \
    >"$data/applications/com.tarnbridge.quom.desktop"
sed "s|^Exec=quom|Exec=\"$program\"|" "$tree/etc/xdg/autostart/com.tarnbridge.quom.desktop" \
    >"$config/autostart/com.tarnbridge.quom.desktop"
cp -R "$tree/share/icons/hicolor" "$data/icons/"
echo "QUOM $version is installed: $HOME/.local/bin/quom"
