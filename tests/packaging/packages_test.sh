#!/usr/bin/env bash
# Builds the .deb and the self-updating tarball from a build folder and checks them: the
# package's fields and entries, the desktop and autostart entries, the AppStream file,
# and that the packaged program reports the project's version.
#
#   tests/packaging/packages_test.sh BUILD_DIR VERSION
set -uo pipefail

build=$(cd "${1:?usage: packages_test.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: packages_test.sh BUILD_DIR VERSION}
work=$(mktemp -d "${TMPDIR:-/tmp}/quom-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
deb=$work/out/quom_${version}_amd64.deb
tarball=$work/out/quom-${version}-linux-x86_64.tar.gz
[[ -f $deb ]] || { ls "$work/out"; echo "FAIL: no $deb" >&2; exit 1; }
[[ -f $tarball ]] || { ls "$work/out"; echo "FAIL: no $tarball" >&2; exit 1; }

info=$(dpkg-deb --info "$deb")
grep -qx ' Package: quom' <<<"$info" || fail "package name"
grep -qx " Version: $version" <<<"$info" || fail "package version"
grep -qx ' Architecture: amd64' <<<"$info" || fail "architecture"
# Dependencies come from the program's shared libraries.
for library in libwebkit2gtk-4.1-0 libpulse0 libcurl4 libarchive13 libsodium23 libmp3lame0; do
    grep -q "^ Depends:.*\b$library\b" <<<"$info" || fail "Depends lacks $library"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
expected=(
    ./usr/bin/quom
    ./usr/share/applications/com.tarnbridge.quom.desktop
    ./usr/share/metainfo/com.tarnbridge.quom.metainfo.xml
    ./etc/xdg/autostart/com.tarnbridge.quom.desktop
    ./usr/share/icons/hicolor/scalable/apps/com.tarnbridge.quom.svg
)
for size in 16 24 32 48 64 128 256 512; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/com.tarnbridge.quom.png")
done
for entry in "${expected[@]}"; do
    grep -qx -- "$entry" <<<"$contents" || fail "the .deb lacks $entry"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/com.tarnbridge.quom.desktop" || fail "desktop entry"
desktop-file-validate "$root/etc/xdg/autostart/com.tarnbridge.quom.desktop" || fail "autostart entry"
grep -qx 'Exec=quom --hidden' "$root/etc/xdg/autostart/com.tarnbridge.quom.desktop" || fail "autostart Exec"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.tarnbridge.quom.metainfo.xml" || fail "metainfo"
file "$root/usr/share/icons/hicolor/48x48/apps/com.tarnbridge.quom.png" | grep -q 'PNG image data, 48 x 48' ||
    fail "48px icon"
reported=$("$root/usr/bin/quom" --version)
[[ $reported == "QUOM $version" ]] || fail "the packaged program says '$reported'"

# The tarball is the installed tree from its top, as the updater unpacks it.
listing=$(tar -tzf "$tarball")
for entry in bin/quom share/applications/com.tarnbridge.quom.desktop etc/xdg/autostart/com.tarnbridge.quom.desktop \
    share/icons/hicolor/scalable/apps/com.tarnbridge.quom.svg; do
    grep -Eqx -- "(\./)?$entry" <<<"$listing" || fail "the tarball lacks $entry"
done
mkdir "$work/tree"
tar -xzf "$tarball" -C "$work/tree"
reported=$("$work/tree/bin/quom" --version)
[[ $reported == "QUOM $version" ]] || fail "the tarball's program says '$reported'"

grep -qx -- '\./usr/share/quom/install-for-user.sh' <<<"$contents" && fail "the .deb carries the user installer"

# A user's own copy from the tarball: versions/VERSION, `current`, the launcher, the entries.
home=$work/home
mkdir -p "$home"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$work/tree/share/quom/install-for-user.sh" >/dev/null ||
    fail "install-for-user.sh"
root=$home/data/com.tarnbridge.quom
[[ $(readlink "$root/current") == "versions/$version" ]] || fail "current -> $(readlink "$root/current")"
reported=$("$home/.local/bin/quom" --version)
[[ $reported == "QUOM $version" ]] || fail "the user's launcher says '$reported'"
desktop-file-validate "$home/data/applications/com.tarnbridge.quom.desktop" || fail "user desktop entry"
grep -qx "Exec=\"$root/current/bin/quom\" --hidden" "$home/config/autostart/com.tarnbridge.quom.desktop" ||
    fail "user autostart Exec"
[[ -f $home/data/icons/hicolor/48x48/apps/com.tarnbridge.quom.png ]] || fail "user icons"

((failures == 0)) || exit 1
echo "packages: all checks passed"
