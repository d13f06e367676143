# Sourced by a test helper that must run in a mount namespace of its own:
#     . "$(dirname "$0")/private-mount-namespace.sh"
#     enter_private_mount_namespace "$@"
# The first call runs the calling script again, with the same arguments, in a
# new private mount namespace; the call made there returns. Root and a / that
# is a mount point are needed: a plain chroot has neither, and then it fails
# in one line that says so.
enter_private_mount_namespace() {
    if [ "${KORVEL_IN_PRIVATE_MOUNT_NAMESPACE:-}" = 1 ]; then
        unset KORVEL_IN_PRIVATE_MOUNT_NAMESPACE   # a helper started from here makes its own
        return 0
    fi
    if ! why=$(unshare -m --propagation private true 2>&1); then
        echo "$(basename "$0"): this machine cannot make a private mount namespace here" \
             "($(printf '%s' "$why" | head -n 1)): run the tests as root, outside a plain chroot" >&2
        exit 1
    fi
    KORVEL_IN_PRIVATE_MOUNT_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
}
