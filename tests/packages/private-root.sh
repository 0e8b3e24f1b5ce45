#!/bin/sh
# private-root.sh COMMAND...: runs COMMAND (as root) in a mount namespace of
# its own, in which /usr, /etc and /var are copy-on-write layers over the
# machine's. A package installed there is installed for real (apt, dpkg,
# their triggers), but nothing outside the namespace sees it, no other
# program's /usr/bin/kelbrano or dpkg lock is touched, and whatever the
# command leaves behind is gone with the namespace. /tmp, /run and /home are
# the machine's own.
set -eu
if [ "${KELBRANO_PRIVATE_ROOT:-}" != inside ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "private-root: needs root" >&2
    exit 2
  fi
  export KELBRANO_PRIVATE_ROOT=inside
  exec unshare --mount --propagation private sh "$0" "$@"
fi
unset KELBRANO_PRIVATE_ROOT

layers=$(mktemp -d)
mount -t tmpfs kelbrano-layers "$layers"
for d in usr etc var; do
  mkdir -p "$layers/$d/upper" "$layers/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$layers/$d/upper,workdir=$layers/$d/work" "/$d"
done
export KELBRANO_PRIVATE_ROOT_READY=1
status=0
"$@" || status=$?
for d in var etc usr; do umount -l "/$d"; done
umount -l "$layers"
rmdir "$layers"
exit $status
