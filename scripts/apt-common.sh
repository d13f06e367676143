# Sourced by the set-up scripts: the Debian packages of each set, commands as
# root, apt-get that waits for another apt or dpkg to finish instead of failing
# on their locks, and the test for packages that are not installed yet.

# scripts/bootstrap.sh
# shellcheck disable=SC2034
BUILD_PACKAGES="build-essential cmake ninja-build libmbedtls-dev libsystemd-dev"
RELEASE_PACKAGES="dpkg-dev debhelper zip osslsigncode pandoc"
# What building the tests needs (GoogleTest; clang for the fuzz targets), then
# the tools they run.
TEST_BUILD_PACKAGES="libgtest-dev clang libclang-rt-14-dev"
TEST_PACKAGES="$TEST_BUILD_PACKAGES faketime openssl dbus-daemon strace libcap2-bin lintian
mmdebstrap unzip ansible-core"
# scripts/bootstrap-windows.sh (wine32 needs the i386 architecture)
WINDOWS_BUILD_PACKAGES="g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
binutils-mingw-w64-x86-64"
WINDOWS_TEST_PACKAGES="wine wine64 wine32:i386 file googletest"
# scripts/bootstrap-realstack.sh
REALSTACK_PACKAGES="qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils zstd
sg3-utils xorriso linux-libc-dev"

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

# Installs the named packages; apt's and dpkg's lines are shown only when the
# installation fails.
apt_install() {
    log=$(mktemp "${TMPDIR:-/tmp}/korvel-apt-XXXXXX")
    if apt_get install -y -qq --no-install-recommends "$@" > "$log" 2>&1; then
        rm -f "$log"
    else
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
}

# apt-get waits for dpkg's lock (DPkg::Lock::Timeout), but `apt-get update`
# does not wait for the package lists' lock that another update holds: it is
# tried again, for up to as long.
apt_update() {
    waited=0
    while :; do
        if out=$(apt_get -qq update 2>&1); then
            [ -z "$out" ] || printf '%s\n' "$out"
            return 0
        fi
        if ! printf '%s\n' "$out" | grep -q 'Could not get lock' || [ "$waited" -ge 600 ]; then
            printf '%s\n' "$out" >&2
            return 1
        fi
        [ "$waited" -gt 0 ] || echo "$(basename "$0"): waiting for another apt-get update to finish"
        sleep 5
        waited=$((waited + 5))
    done
}

# Prints those of the named packages that are not installed, each after a space.
missing_packages() {
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            printf ' %s' "$p"
        fi
    done
}

# install_missing NAME PACKAGES...: those not installed yet, after one
# `apt-get update`, in one installation. A package of another architecture
# (name:i386) adds that architecture first.
install_missing() {
    name=$1
    shift
    for p in "$@"; do
        case $p in
        *:*)
            arch=${p#*:}
            dpkg --print-foreign-architectures | grep -qx "$arch" || as_root dpkg --add-architecture "$arch"
            ;;
        esac
    done
    missing=$(missing_packages "$@")
    [ -n "$missing" ] || return 0
    echo "$name: installing$missing"
    apt_update
    # shellcheck disable=SC2086
    apt_install $missing
}
