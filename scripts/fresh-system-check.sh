#!/usr/bin/env bash
# Tries the README's commands and the Debian package on fresh Debian 12
# minbase systems, each a chroot made by debootstrap from Debian's mirror:
#   1. as a user without sudo, in a clone in their home, scripts/run-sample.sh
#      and scripts/test.sh each stop at once with a non-zero status and one
#      line that names the command to run as root;
#   2. as root, in a clone under /root (mode 700), both pass; the programs
#      installed there with cmake --install stack from any folder, and a copy
#      of quorvel-cli elsewhere finds the installed quorvel-stack;
#   3. the Debian package made there, installed with apt into another fresh
#      system: `quorvel-cli stack -o out.png a.bmp b.bmp`, `man quorvel-cli`
#      and the completion of `quorvel-cli <TAB>` work in any folder, for root
#      and for a user.
# The clones are of the commit checked out here (uncommitted changes are not
# tried). Needs root and the network to the mirror; it builds and tests the
# whole project once, so it is slow: run it under nice.
#   scripts/fresh-system-check.sh [--package-only] [WORK]
# --package-only tries step 3 alone, with the package an earlier run made.
# WORK (default /var/tmp/quorvel-fresh) keeps the systems, the logs, the
# package, and for the next run the minbase system (base.tar) and the
# downloaded packages (apt-archives/).
# QUORVEL_DEBIAN_MIRROR overrides the mirror (default http://deb.debian.org/debian).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
package_only=0
if [ "${1:-}" = --package-only ]; then
  package_only=1
  shift
fi
work=$(realpath -m "${1:-/var/tmp/quorvel-fresh}")
mirror=${QUORVEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
commit=$(git -C "$repo" rev-parse HEAD)

say() { echo "== $*"; }
fail() {
  echo "fresh-system-check.sh: FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run as root: debootstrap and chroot need it"
if ! command -v debootstrap >/dev/null; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
mkdir -p "$work"
if [ ! -f "$work/base.tar" ]; then
  say "making a Debian 12 minbase system with debootstrap"
  rm -rf --one-file-system "$work/base-tree"
  debootstrap --variant=minbase bookworm "$work/base-tree" "$mirror" >"$work/debootstrap.log"
  tar -C "$work/base-tree" -cf "$work/base.tar.partial" .
  mv "$work/base.tar.partial" "$work/base.tar"
  rm -rf --one-file-system "$work/base-tree"
fi

# The mounts under a folder, deepest first.
mounts_under() { awk -v top="$1/" 'index($2 "/", top) == 1 { print $2 }' /proc/mounts | sort -r; }
unmount_under() {
  local m
  for m in $(mounts_under "$1"); do umount -l "$m"; done
  [ -z "$(mounts_under "$1")" ] || fail "cannot unmount what is mounted under $1"
}
trap 'unmount_under "$work"' EXIT

# fresh NAME: $root becomes a new system made from the minbase one, with
# /proc, /dev and the host's resolver, and a user "tester" who has no sudo.
fresh() {
  root="$work/$1"
  unmount_under "$root"
  rm -rf --one-file-system "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$work/base.tar"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  # The downloaded packages are kept for the next system and the next run.
  mkdir -p "$work/apt-archives/partial"
  mount --bind "$work/apt-archives" "$root/var/cache/apt/archives"
  chmod 700 "$root/root"
  chroot "$root" useradd --create-home --shell /bin/bash tester
}

# as USER COMMAND: runs the bash command in $root as USER (root or tester)
# with a clean environment, as after a login without a display.
as() {
  local user=$1 home=/root
  [ "$user" = root ] || home=/home/$user
  chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" USER="$user" LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "cd && $2"
}

# clone FOLDER OWNER: the commit checked out here, cloned into $root.
clone() {
  git clone -q --no-hardlinks "$repo" "$root$1"
  git -C "$root$1" -c advice.detachedHead=false checkout -q "$commit"
  chroot "$root" chown -R "$2:$2" "$1"
}

if [ "$package_only" = 0 ]; then
  say "1. a user without sudo on a fresh system ($commit)"
  fresh readme
  clone /home/tester/quorvel tester
  for script in scripts/run-sample.sh scripts/test.sh; do
    status=0
    out=$(as tester "cd quorvel && $script" 2>&1) || status=$?
    echo "$script as tester: status $status, said: $out"
    [ "$status" -ne 0 ] || fail "$script passed without the packages"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$script said more than one line"
    case "$out" in *"as root, run: apt-get update && apt-get install "*) ;; *) fail "$script named no command" ;; esac
  done

  say "2. root in /root/quorvel (the logs: $work/readme-*.log)"
  clone /root/quorvel root
  as root "cd quorvel && scripts/run-sample.sh" >"$work/readme-run-sample.log" 2>&1 ||
    fail "scripts/run-sample.sh as root (see $work/readme-run-sample.log)"
  tail -n 1 "$work/readme-run-sample.log"
  as root "cd quorvel && scripts/test.sh" >"$work/readme-test.log" 2>&1 ||
    fail "scripts/test.sh as root (see $work/readme-test.log)"
  grep -E '^(skipped |[0-9]+% tests passed)' "$work/readme-test.log"

  as root "cmake --install quorvel/build >/dev/null && mkdir -p /tmp/elsewhere && cd /tmp/elsewhere &&
    cp ~/quorvel/samples/capture-a.bmp a.bmp && cp ~/quorvel/samples/capture-b.bmp b.bmp &&
    quorvel-cli stack -o out.png a.bmp b.bmp && cp /usr/local/bin/quorvel-cli ./copy-of-cli &&
    ./copy-of-cli stack -o out2.png a.bmp b.bmp && cmp out.png out2.png" ||
    fail "the programs installed with cmake --install"
  echo "cmake --install: quorvel-cli stack works from /tmp/elsewhere, and a copy of quorvel-cli finds quorvel-stack"

  as root "cd quorvel && scripts/package.sh" >"$work/readme-package.log" 2>&1 ||
    fail "scripts/package.sh (see $work/readme-package.log)"
  rm -f "$work"/quorvel-cli_*.deb
  cp "$root"/root/quorvel/build-package/quorvel-cli_*.deb "$work/"
  deb=$(basename "$work"/quorvel-cli_*.deb)
  echo "made $deb: $(dpkg-deb -f "$work/$deb" Depends)"
  unmount_under "$root"
fi
deb=$(basename "$(ls "$work"/quorvel-cli_*.deb 2>/dev/null | head -n 1)")
[ -n "$deb" ] || fail "no package in $work: run without --package-only first"

say "3. $deb installed with apt into a fresh system"
fresh package
cp "$work/$deb" "$repo/samples/capture-a.bmp" "$repo/samples/capture-b.bmp" "$root/tmp/"
as root "apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  --no-install-recommends /tmp/$deb man-db bash-completion >/dev/null" >"$work/package-apt.log" 2>&1 ||
  fail "apt install ./$deb (see $work/package-apt.log)"
for user in root tester; do
  as "$user" "mkdir -p work && cd work && cp /tmp/capture-a.bmp a.bmp && cp /tmp/capture-b.bmp b.bmp &&
    quorvel-cli stack -o out.png a.bmp b.bmp && [ \"\$(head -c 4 out.png | od -An -c | tr -d ' ')\" = '211PNG' ]" ||
    fail "quorvel-cli stack as $user"
  as "$user" "cd / && quorvel-cli --version && quorvel-stack --version && quorvel-cli stack --version" ||
    fail "--version as $user"
  as "$user" "cd /tmp && man -P cat quorvel-cli 2>/dev/null | grep -q '^EXIT STATUS' &&
    man -P cat quorvel-stack 2>/dev/null | grep -q '^EXIT STATUS'" || fail "man quorvel-cli as $user"
  # What bash runs on <TAB>: bash-completion loads the program's completion by its name.
  words=$(as "$user" 'cd /tmp && source /usr/share/bash-completion/bash_completion &&
    complete_line() { COMP_LINE=$1; COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"; [ "${1: -1}" = " " ] && COMP_WORDS+=("");
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _completion_loader "${COMP_WORDS[0]}";
      local f; f=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.* -F \([^ ]*\) .*/\1/p");
      "$f" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; echo "${COMPREPLY[*]}"; };
    complete_line "quorvel-cli "; complete_line "quorvel-cli --"; complete_line "quorvel-cli stack --"') ||
    fail "bash completion as $user"
  # One line of words per completed line.
  expect() {
    local word
    for word in $2; do
      case " $1 " in *" $word "*) ;; *) fail "bash completion as $user lacks $word: $1" ;; esac
    done
  }
  expect "$(sed -n 1p <<<"$words")" "average noise-reduction replace-a stack"
  expect "$(sed -n 2p <<<"$words")" "--folder --threads --help --version"
  expect "$(sed -n 3p <<<"$words")" "--method --align --output --version"
  echo "as $user: stack wrote out.png, man shows both pages, quorvel-cli <TAB> offers" \
    "$(sed -n 1p <<<"$words" | wc -w) words, quorvel-cli stack --<TAB> $(sed -n 3p <<<"$words" | wc -w)"
done
as tester "quorvel-cli --version"
say "fresh-system-check.sh: all passed"
