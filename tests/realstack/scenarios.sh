# The test guest's scenarios, sourced by guest-main.sh in the source tree.
# Each scenario_NAME attaches the drive model behind TCMU and tcm_loop, runs
# programs against /dev/srN and leaves what it saw in $out for the checks on
# the host (tests/realstack/realstack_test.cpp):
#   RUN.out, RUN.report   a program's output and how it ended (realstack-run)
#   DRIVE.commands        the handler's log of every command, with its sender
#   other files           values read around the runs (events_poll_msecs, sg3_utils)
# Nothing is judged here: a scenario only has to run to its end.

B=$PWD/build
RUN=$B/tests/realstack-run
# korvel's development builds refuse real drives unless told otherwise, and
# even then every drive without the model's mark in its INQUIRY data.
export KORVEL_DEVELOPMENT_DRIVE=1
# The start of korvel's progress line: the drive is flashing.
PROGRESS_TEXT="FW Updating : "

attach() {
    drive=$1
    shift
    dev=$(sh scripts/tcmu-drive.sh attach --log "/run/$drive.commands" -- "$@") || return 1
    sr=${dev#/dev/}
    poll=/sys/block/$sr/events_poll_msecs
}

detach() {
    sh scripts/tcmu-drive.sh detach
    cp "/run/$drive.commands" "$out/$drive.commands"
}

# The drive as a USB mass-storage drive (scripts/usb-drive.sh); tool
# options after --, --other for a second drive that --restart disconnect
# plugs in while the drive is away.
usb_attach() {
    drive=$1
    shift
    local other=
    [ "${1:-}" = --other ] && { other=--other; shift; }
    # A USB drive has a serial number: korvel tells the drive by it when it
    # comes back. After the options: --model sets the whole drive.
    dev=$(sh scripts/usb-drive.sh attach --log "/run/$drive.commands" $other -- \
        "$@" --serial KT72M-USB-0001) || return 1
    sr=${dev#/dev/}
    poll=/sys/block/$sr/events_poll_msecs
}

usb_detach() {
    sh scripts/usb-drive.sh detach
    cp "/run/$drive.commands" "$out/$drive.commands"
}

# run NAME [realstack-run options] -- PROGRAM [ARGS...]
run() {
    local run_name=$1
    shift
    "$RUN" --out "$out/$run_name.out" --report "$out/$run_name.report" --timeout 900 "$@"
}

# The same identification and revision through sg3_utils, an independent client.
# Debian 12's sg_read_buffer (1.46) sends every READ BUFFER with allocation
# length 0 whatever --length says, so sg_raw sends the READ BUFFER of the revision.
sg_identify() {
    sg_inq "$dev" > "$out/$1.sg_inq" 2>&1
    sg_raw -r 256 -o "$out/$1.read_buffer" "$dev" 3c 06 00 1e c0 00 00 01 00 00 \
        > "$out/$1.sg_raw" 2>&1
}

update_native() {
    local model=$1 from=$2
    attach "$model" --model "$model"
    echo "$from" > "$poll"
    cat "$poll" > "$out/$model.poll-before"
    sg_identify "$model.before"
    run "$model" --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-$model"
    cat "$poll" > "$out/$model.poll-after"
    sg_identify "$model.after"
    detach
}

scenario_native_kt72m() {
    update_native kt72m 2000
}

scenario_native_rq35vw41() {
    update_native rq35vw41 -1
}

scenario_native_refusals() {
    # The second WRITE BUFFER (the first piece) ends with CHECK CONDITION.
    attach piece --model kt72m --fault 'send:3b@2=check:05/24/00'
    echo 2000 > "$poll"
    run piece -- "$B/korvel-kt72m"
    cat "$poll" > "$out/piece.poll-after"
    # An operation code the drive does not know, from another program.
    sg_raw "$dev" e7 00 00 00 00 00 00 00 00 00 > "$out/unknown.sg_raw" 2>&1
    echo "exit=$?" >> "$out/unknown.sg_raw"
    detach
    # The handler meets a malformed entry (the first piece's, on request):
    # it stops, the kernel fails what waits, and nothing hangs.
    attach malformed --model kt72m --spoil 3b@2
    run malformed -- "$B/korvel-kt72m"
    cp /run/korvel-tcmu/korvel/handler.out "$out/malformed.handler-out"
    detach
    # A user without CAP_SYS_RAWIO.
    attach unprivileged --model kt72m
    echo 2000 > "$poll"
    # A copy in /run: the tree may lie where that user cannot reach (under /root).
    cp "$B/korvel-kt72m" /run/korvel-kt72m
    chmod 0755 /run/korvel-kt72m
    run unprivileged --user 65534 -- /run/korvel-kt72m
    cat "$poll" > "$out/unprivileged.poll-after"
    detach
    # A drive without the model's mark, as a customer's drive of the model
    # answers: the development build refuses it after discovery's probe.
    attach unmarked --model kt72m --no-development-marker
    echo 2000 > "$poll"
    run unmarked -- "$B/korvel-kt72m"
    cat "$poll" > "$out/unmarked.poll-after"
    detach
}

# korvel ended by a signal, on a terminal, during the download, during the
# flash and at the key wait. What SIGKILL leaves is put back by korvel's
# keeper, after the run: the terminal and polling are read a second later.
scenario_native_interrupted() {
    local case name rest sig from when settle
    for case in \
        "term-download TERM 2000 --at-file=/run/term-download.commands:cdb=3b 06 00 02 00 00" \
        "quit-download QUIT -1 --at-file=/run/quit-download.commands:cdb=3b 06 00 02 00 00" \
        "kill-download KILL 2000 --at-file=/run/kill-download.commands:cdb=3b 06 00 02 00 00" \
        "int-flashing INT -1 --at=$PROGRESS_TEXT" \
        "hup-flashing HUP 2000 --at=$PROGRESS_TEXT" \
        "quit-flashing QUIT 2000 --at=$PROGRESS_TEXT" \
        "kill-flashing KILL -1 --at=$PROGRESS_TEXT" \
        "int-key INT 2000 --at-key=Press Any Key" \
        "term-key TERM -1 --at-key=Press Any Key" \
        "quit-key QUIT -1 --at-key=Press Any Key" \
        "kill-key KILL 2000 --at-key=Press Any Key"; do
        name=${case%% *}
        rest=${case#* }
        sig=${rest%% *}
        rest=${rest#* }
        from=${rest%% *}
        when=${rest#* }
        # 10 ms a piece: the download lasts over a second, time enough to interrupt it.
        attach "$name" --model kt72m --write-ms 10
        echo "$from" > "$poll"
        cat "$poll" > "$out/$name.poll-before"
        [ "$sig" = KILL ] && settle=1000 || settle=0
        case $when in
        --at-file=*) run "$name" --pty --signal "$sig" --at-file "${when#--at-file=}" \
            --settle-ms "$settle" --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m" ;;
        --at=*) run "$name" --pty --signal "$sig" --at "${when#--at=}" \
            --settle-ms "$settle" --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m" ;;
        --at-key=*) run "$name" --pty --signal "$sig" --at "${when#--at-key=}" --at-raw \
            --settle-ms "$settle" --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m" ;;
        esac
        cat "$poll" > "$out/$name.poll-after"
        detach
    done
}

# What surrounds a whole update (tests/linux/surroundings_test.cpp has the
# rows that need no drive): each row runs korvel-kt72m under sh against a
# fresh drive; korvel's own exit code goes to NAME.status, and strace (-y:
# descriptors with their files; -ttt: when) shows where each descriptor went
# and how long the run took after its last command. The stuck
# log is bound over /dev/log in a mount namespace of the run's own.
scenario_native_surroundings() {
    local case name how
    "$B/tests/realstack-stuck-log" /run/stuck-log /run/stuck-log.ready &
    stuck=$!
    while [ ! -e /run/stuck-log.ready ]; do sleep 0.1; done
    for case in \
        "null:exec \"\$0\" > /dev/null" \
        "head-1:{ \"\$0\"; echo \$? > \"\$1\"; } | head -1" \
        "head-3:{ \"\$0\"; echo \$? > \"\$1\"; } | head -3" \
        "full:exec \"\$0\" > /dev/full" \
        "closed-in:exec \"\$0\" 0<&-" \
        "closed-out:exec \"\$0\" 1>&-" \
        "closed-err:exec \"\$0\" 2>&-" \
        "closed-all:exec \"\$0\" 0<&- 1>&- 2>&-" \
        "stuck-log:exec unshare -m --propagation private sh -c 'mount --bind /run/stuck-log /dev/log && exec \"\$0\"' \"\$0\""; do
        name=${case%%:*}
        how=${case#*:}
        attach "$name" --model kt72m
        echo 2000 > "$poll"
        run "$name" --timeout 60 -- strace -f -y -ttt -o "$out/$name.strace" \
            -e trace=%desc,memfd_create,socket,socketpair,pipe,pipe2 \
            sh -c "$how" "$B/korvel-kt72m" "$out/$name.status"
        cat "$poll" > "$out/$name.poll-after"
        detach
    done
    kill "$stuck"
}

# Another program opens the drive every 50 ms while it flashes, and may take
# its one-time reset report.
scenario_native_opener() {
    attach opener --model kt72m --flash-ms 6000
    "$B/tests/realstack-opener" "$dev" --every 50 \
        --start-when "/run/opener.commands:event flashing-started" \
        --report "$out/opener.opens" &
    opener=$!
    run opener -- "$B/korvel-kt72m"
    kill "$opener"
    wait "$opener"
    detach
    # A drive that never reports its reset at all.
    attach unreported --model kt72m --reset-unreported
    run unreported -- "$B/korvel-kt72m"
    detach
}

# The download of korvel against sg_write_buffer sending the same body in
# the same pieces to the same drive, turn about (bench/realstack_download.cpp
# reads the log): through tcm_loop, and through USB.
bench_pairs() {
    local prefix=$1 i
    for i in 1 2 3 4 5 6 7 8 9 10 11; do
        run "$prefix-korvel-$i" -- "$B/korvel-kt72m"
        # The download is opened as korvel opens it, with a 10-byte CDB.
        sg_raw "$dev" 3b 06 67 00 00 00 00 00 00 0b > /dev/null 2>&1
        sg_write_buffer --bpw=16384 --mode=6 --id=0 --in=/run/body.bin "$dev" \
            > "$out/$prefix-sg-$i.out" 2>&1
        echo "exit=$?" >> "$out/$prefix-sg-$i.out"
    done
}

scenario_bench() {
    tail -c +5 "$B/images/kt72m_101.bin" | head -c 2097152 > /run/body.bin
    attach bench --model kt72m --flash-ms 2000
    bench_pairs bench
    detach
}

scenario_bench_usb() {
    tail -c +5 "$B/images/kt72m_101.bin" | head -c 2097152 > /run/body.bin
    usb_attach bench-usb --model kt72m --flash-ms 2000
    bench_pairs bench-usb
    usb_detach
}

# The drive behind USB, its bridge passing the reset report on (a): the
# update as through tcm_loop, and sg3_utils beside it.
scenario_usb_report() {
    usb_attach usb-report --model kt72m
    echo 2000 > "$poll"
    cat "$poll" > "$out/usb-report.poll-before"
    sg_identify usb-report.before
    run usb-report --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m"
    cat "$poll" > "$out/usb-report.poll-after"
    sg_identify usb-report.after
    usb_detach
    # sg3_utils as a second client: the body korvel sent, in the same pieces;
    # then a Bulk-Only reset (sg_reset -d sends the class request), after
    # which the drive still answers.
    usb_attach usb-sg --model kt72m
    tail -c +5 "$B/images/kt72m_101.bin" | head -c 2097152 > /run/body.bin
    sg_raw "$dev" 3b 06 67 00 00 00 00 00 00 0b > "$out/usb-sg.open" 2>&1
    echo "exit=$?" >> "$out/usb-sg.open"
    sg_write_buffer --bpw=16384 --mode=6 --id=0 --in=/run/body.bin "$dev" \
        > "$out/usb-sg.write" 2>&1
    echo "exit=$?" >> "$out/usb-sg.write"
    sg_reset -d "$dev" > "$out/usb-sg.reset" 2>&1
    echo "exit=$?" >> "$out/usb-sg.reset"
    sg_inq "$dev" > "$out/usb-sg.sg_inq" 2>&1
    echo "exit=$?" >> "$out/usb-sg.sg_inq"
    usb_detach
}

# The drive stops answering at its restart (b): korvel's poll times out,
# usb-storage resets the port, and the drive is back under the same node.
scenario_usb_stall() {
    usb_attach usb-stall --model kt72m --restart stall:3
    echo 2000 > "$poll"
    run usb-stall --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m"
    cat "$poll" > "$out/usb-stall.poll-after"
    ls /sys/block | grep '^sr' > "$out/usb-stall.nodes-after"
    sg_identify usb-stall.after
    usb_detach
}

# The drive leaves the bus at its restart and comes back 5 s later (c):
# korvel follows it. Then the same with a second drive plugged in while it
# is away, so that it comes back under another node.
usb_replug() {
    local name=$1
    shift
    usb_attach "$name" "$@" --restart disconnect:5
    echo 2000 > "$poll"
    echo "$sr" > "$out/$name.node-before"
    run "$name" --sample "$poll@$PROGRESS_TEXT" -- "$B/korvel-kt72m"
    dev=$(sh scripts/usb-drive.sh node) || dev=/dev/none
    echo "${dev#/dev/}" > "$out/$name.node-after"
    cat "/sys/block/${dev#/dev/}/events_poll_msecs" > "$out/$name.poll-after" 2>&1
    sg_identify "$name.after"
    usb_detach
}

scenario_usb_disconnect() {
    usb_replug usb-disconnect --model kt72m
    usb_replug usb-newnode --other --model kt72m
}

# Wine's letter E: as a CD-ROM: its folder on an iso9660 mount, its device
# set per drive (wine_letter) with dosdevices/e::.
wine_start() {
    export WINEPREFIX=$B/realstack/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    modprobe loop
    modprobe isofs
    # Wine calls a letter a CD-ROM when its folder lies on an iso9660 mount.
    mkdir -p /run/cd
    mount -o loop,ro "$B/realstack/cd.iso" /run/cd
    ln -sfn /run/cd "$WINEPREFIX/dosdevices/e:"
    # One server for every run: Wine's start-up is the slow part under emulation.
    wineserver -p
}

wine_letter() {
    ln -sfn "$dev" "$WINEPREFIX/dosdevices/e::"
}

# The drive behind tcm_loop: an update, and a piece that fails.
wine_tcm_loop() {
    local build=$1 loader=$2 case name options
    for case in "update" "piece --fault send:3b@2=check:05/24/00"; do
        name=${case%% *}
        [ "$name" = "$case" ] && options= || options=${case#* }
        # shellcheck disable=SC2086
        attach "$build-$name" --model kt72m $options
        wine_letter
        echo 2000 > "$poll"
        run "$build-$name" -- "$loader" "$PWD/$build/korvel-kt72m.exe"
        cat "$poll" > "$out/$build-$name.poll-after"
        detach
    done
}

# The drive behind USB: its bridge passes the reset report on (a), or it
# leaves the bus at its restart and comes back under its node (c).
wine_usb() {
    local build=$1 loader=$2 case name options
    for case in "usb-report" "usb-disconnect --restart disconnect:5"; do
        name=${case%% *}
        [ "$name" = "$case" ] && options= || options=${case#* }
        # shellcheck disable=SC2086
        usb_attach "$build-$name" --model kt72m $options
        wine_letter
        echo 2000 > "$poll"
        run "$build-$name" -- "$loader" "$PWD/$build/korvel-kt72m.exe"
        dev=$(sh scripts/usb-drive.sh node) || dev=/dev/none
        echo "${dev#/dev/}" > "$out/$build-$name.node-after"
        cat "/sys/block/${dev#/dev/}/events_poll_msecs" > "$out/$build-$name.poll-after" 2>&1
        usb_detach
    done
}

# korvel.exe of one build, all its runs in one guest: Wine starts once.
wine_runs() {
    wine_start
    wine_tcm_loop "$@"
    wine_usb "$@"
    wineserver -k || true
}

scenario_wine_x86_64() {
    wine_runs build-win64 /usr/lib/wine/wine64
}

scenario_wine_i686() {
    wine_runs build-win32 wine
}

# For the runner's own test: a scenario that never ends.
scenario_hang() {
    echo "realstack: this scenario never ends" > /dev/console
    sleep 100000
}
