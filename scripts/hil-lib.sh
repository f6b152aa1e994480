# Shared parts of the kernel harnesses (scripts/hil-test, scripts/hil-ble-test),
# sourced by them: Debian packages on the host, the build, Debian's kernel and
# other packages unpacked (not installed), the initramfs, the case checks and
# the closing line.
#
# The sourcing script sets NAME (its name in messages), ROOT (the source
# tree), BUILD (the build folder) and WORK (the cache and log folder).

START=$(date +%s)
pass=0
fail=0

note() { echo "$NAME: $*" >&2; }

# qemu, a busybox with cpio, depmod, and the Debian packages named.
hil_host_packages() {
  local missing=() p
  command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
  [ -x /bin/busybox ] && /bin/busybox --list | grep -qx cpio || missing+=(busybox-static)
  command -v depmod >/dev/null || missing+=(kmod)
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    note "installing ${missing[*]}"
    timeout 300 apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# Builds the targets named; on failure the closing line says so and the
# script ends.
hil_build() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    timeout 600 cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRELIX_WERROR=ON \
      -DOSTRELIX_BUILD_BENCH=OFF >/dev/null
  fi
  if ! timeout 1800 cmake --build "$BUILD" --target "$@" > "$WORK/build.log" 2>&1; then
    tail -30 "$WORK/build.log" >&2
    note "the build failed"
    echo "0 passed, 1 failed"
    exit 1
  fi
}

# Unpacks Debian packages (downloaded, not installed) into $WORK/$1/root once
# per list of packages; the rest of the arguments are the packages.
hil_unpack() {
  local dir=$WORK/$1
  shift
  if [ "$(cat "$dir/done" 2>/dev/null)" != "$*" ]; then
    note "unpacking $*"
    rm -rf "$dir" && mkdir -p "$dir/debs"
    (cd "$dir/debs" && timeout 600 apt-get download -q "$@" >/dev/null 2>&1)
    local deb
    for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
    echo "$*" > "$dir/done"
  fi
}

# Debian's current kernel (the package that linux-image-amd64 names today)
# with udevd: sets KPKG, KVER, KROOT and MODDIR.
hil_kernel() {
  KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  if [ -z "$KPKG" ]; then
    timeout 300 apt-get update -q >/dev/null
    KPKG=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
  fi
  KVER=${KPKG#linux-image-}
  KROOT=$WORK/$KPKG/root
  hil_unpack "$KPKG" "$KPKG" udev systemd
  MODDIR=$KROOT/lib/modules/$KVER
  [ -f "$MODDIR/modules.dep" ] || depmod -b "$KROOT" "$KVER"
  HIL_ROOTS=("$KROOT")
  HIL_LIBPATH=$KROOT/usr/lib/x86_64-linux-gnu/systemd
}

# Whether the initramfs $1 is older than any of the other arguments.
hil_stale() {
  local out=$1 f
  shift
  [ -f "$out" ] || return 0
  for f in "$@"; do [ "$f" -nt "$out" ] && return 0; done
  return 1
}

# A new initramfs tree in $G: busybox, the dynamic loader, empty folders.
hil_initramfs_begin() {
  G=$1
  rm -rf "$G" && mkdir -p "$G"/{bin,sbin,proc,sys,dev,run,tmp,modules,opt/ostrelix,lib/systemd,etc}
  cp /bin/busybox "$G/bin/busybox"
  mkdir -p "$G/lib64" && cp -L /lib64/ld-linux-x86-64.so.2 "$G/lib64/"
  : > "$G/modules/order"
  declare -gA HIL_SEEN=()
}

# Kernel modules with their dependencies, appended in load order to
# $G/modules/order.
hil_add_modules() {
  local m
  for m in "$@"; do hil_add_module "$m"; done
}
hil_add_module() {
  local path
  path=$(awk -v m="$1" -F: '{n=$1; sub(/.*\//, "", n); sub(/\.ko.*$/, "", n); gsub(/-/, "_", n); if (n == m) {print $1; exit}}' "$MODDIR/modules.dep")
  [ -n "$path" ] || { note "module $1 not found"; exit 1; }
  [ -n "${HIL_SEEN[$path]:-}" ] && return
  local deps d n
  deps=$(awk -v p="$path" -F: '$1 == p {print $2}' "$MODDIR/modules.dep")
  for d in $deps; do
    n=${d##*/}; n=${n%%.ko*}; hil_add_module "${n//-/_}"
  done
  HIL_SEEN[$path]=1
  local base=${path##*/}
  case "$base" in
    *.xz) xz -dc "$MODDIR/$path" > "$G/modules/${base%.xz}"; base=${base%.xz} ;;
    *) cp "$MODDIR/$path" "$G/modules/$base" ;;
  esac
  echo "$base" >> "$G/modules/order"
}

# A program with every shared library it needs, at their paths; libraries
# from the unpacked packages (HIL_ROOTS, found through HIL_LIBPATH) land at
# their paths inside the package. A library found nowhere ends the script.
hil_copy_with_libs() {
  local bin=$1 dest=$2 libs lib at r
  mkdir -p "$G$(dirname "$dest")"
  cp -L "$bin" "$G$dest"
  libs=$(LD_LIBRARY_PATH=$HIL_LIBPATH ldd "$bin")
  if grep -q "not found" <<< "$libs"; then
    note "$bin: $(grep "not found" <<< "$libs" | tr -s ' \t' ' ')"
    exit 1
  fi
  awk '/=> \// {print $3} /^\s*\/lib/ {print $1}' <<< "$libs" | while read -r lib; do
    at=$lib
    for r in "${HIL_ROOTS[@]}"; do
      case "$lib" in "$r"/*) at=${lib#"$r"} ;; esac
    done
    mkdir -p "$G$(dirname "$at")"
    [ -e "$G$at" ] || cp -L "$lib" "$G$at"
  done
}

# Packs $G into the initramfs $1.
hil_initramfs_pack() {
  (cd "$G" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) > "$1.tmp"
  mv "$1.tmp" "$1"
}

check() {  # name, then a command that succeeds when the case passed
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "PASS $name"
    pass=$((pass + 1))
  else
    echo "FAIL $name"
    fail=$((fail + 1))
  fi
}
section() {  # console file, section name: the lines of that section
  awk -v s="@@ $2" 'index($0, "@@ ") == 1 {on = (index($0, s) == 1); next} on' "$1" | tr -d '\r'
}
ordered() {  # file, then patterns that must occur in this order
  local file=$1
  shift
  awk -v n=$# 'BEGIN {for (i = 1; i <= n; i++) pat[i] = ARGV[i + 1]; ARGC = 2; k = 1}
    k <= n && index($0, pat[k]) {k++} END {exit k <= n}' "$file" "$@"
}

# The closing line; the exit status says whether anything failed.
hil_summary() {
  note "total $(($(date +%s) - START)) s; logs in $WORK"
  echo "$pass passed, $fail failed"
  [ "$fail" = 0 ]
}
