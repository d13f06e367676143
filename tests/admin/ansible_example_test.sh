#!/bin/sh
# ansible_example_test.sh SOURCE BUILD: the admins' Ansible example
# (examples/ansible) run against the simulated program, one run per kind of
# exit code: a completed update is "changed", a machine without the drive
# "ok", a failed signature check fails the host at once, a tray that does not
# open is tried once more and then fails the host.
set -eu
src=$1
build=$2
if ! command -v ansible-playbook >/dev/null 2>&1; then
    echo "ansible-playbook is missing: install it with apt-get install ansible-core" \
         "(or all test tools: sh scripts/bootstrap.sh test)"
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-test-ansible-XXXXXX")
trap 'rm -rf "$work"' EXIT
corrupt=$work/corrupt.bin
cp "$build/images/kt72m_101.bin" "$corrupt"
printf '\377' | dd of="$corrupt" bs=1 seek=4096 conv=notrunc 2>/dev/null

failures=0
# play NAME EXPECTED_RECAP EXPECTED_RETRIES PROGRAM_ARGUMENTS
play() {
    name=$1 recap=$2 retries=$3
    shift 3
    out=$work/$name.out
    # Locally, as this user (the example becomes root on the hosts it updates);
    # no pause between the two tries.
    ANSIBLE_HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/remote \
        ANSIBLE_NOCOLOR=1 \
        ansible-playbook -i localhost, -c local -e ansible_become=false \
        -e "korvel_program='$build/korvel-sim-kt72m $*'" -e korvel_retry_delay=0 \
        "$src/examples/ansible/korvel-kt72m.yml" > "$out" 2>&1 || true
    got=$(grep -E '^localhost +:' "$out" | tr -s ' ' | sed 's/ *$//' || true)
    tries=$(grep -c 'FAILED - RETRYING' "$out" || true)
    if [ "$got" != "localhost : $recap" ] || [ "$tries" != "$retries" ]; then
        echo "$name: expected \"localhost : $recap\" after $retries retries, got \"$got\" after $tries:"
        cat "$out"
        failures=$((failures + 1))
    else
        echo "$name: $got ($tries retries)"
    fi
}
play updated "ok=2 changed=1 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0" 0
play no_drive_here "ok=2 changed=0 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0" 0 \
    --letter C=fixed --drive D=other
play signature_fails "ok=1 changed=0 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0" 0 \
    --resource "101=file:$corrupt"
play tray_does_not_open "ok=1 changed=0 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0" 1 \
    --fault send:1b@1+=check:02/53/02
exit "$failures"
