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
# reads the log).
scenario_bench() {
    tail -c +5 "$B/images/kt72m_101.bin" | head -c 2097152 > /run/body.bin
    attach bench --model kt72m --flash-ms 2000
    for i in 1 2 3 4 5 6 7 8 9 10 11; do
        run "bench-korvel-$i" -- "$B/korvel-kt72m"
        # The download is opened as korvel opens it, with a 10-byte CDB.
        sg_raw "$dev" 3b 06 67 00 00 00 00 00 00 0b > /dev/null 2>&1
        sg_write_buffer --bpw=16384 --mode=6 --id=0 --in=/run/body.bin "$dev" \
            > "$out/bench-sg-$i.out" 2>&1
        echo "exit=$?" >> "$out/bench-sg-$i.out"
    done
    detach
}

wine_update() {
    local build=$1 loader=$2 case name options
    export WINEPREFIX=$B/realstack/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    modprobe loop
    modprobe isofs
    # Wine calls a letter a CD-ROM when its folder lies on an iso9660 mount.
    mkdir -p /run/cd
    mount -o loop,ro "$B/realstack/cd.iso" /run/cd
    ln -sfn /run/cd "$WINEPREFIX/dosdevices/e:"
    # One server for both runs: Wine's start-up is the slow part under emulation.
    wineserver -p
    for case in "update" "piece --fault send:3b@2=check:05/24/00"; do
        name=${case%% *}
        [ "$name" = "$case" ] && options= || options=${case#* }
        # shellcheck disable=SC2086
        attach "$build-$name" --model kt72m $options
        ln -sfn "$dev" "$WINEPREFIX/dosdevices/e::"
        echo 2000 > "$poll"
        run "$build-$name" -- "$loader" "$PWD/$build/korvel-kt72m.exe"
        cat "$poll" > "$out/$build-$name.poll-after"
        detach
    done
    wineserver -k || true
}

scenario_wine_x86_64() {
    wine_update build-win64 /usr/lib/wine/wine64
}

scenario_wine_i686() {
    wine_update build-win32 wine
}

# For the runner's own test: a scenario that never ends.
scenario_hang() {
    echo "realstack: this scenario never ends" > /dev/console
    sleep 100000
}
