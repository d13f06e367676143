# Sourced by the set-up scripts: commands as root, apt-get that waits for
# another apt or dpkg to finish instead of failing on its lock, and the test for
# packages that are not installed yet.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "$(basename "$0"): needs root, or sudo, for: $*" >&2
        return 1
    fi
}

# env: sudo would drop the frontend setting from the environment.
apt_get() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# Prints those of the named packages that are not installed, each after a space.
missing_packages() {
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            printf ' %s' "$p"
        fi
    done
}
