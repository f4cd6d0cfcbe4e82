#!/bin/sh
# A process named exactly like the encoder, as a user's own conversion would run, started before the
# tests that run encoders and checked after them: no test may end it.
#   encoder_bystander.sh start FOLDER PROGRAM   copies PROGRAM to FOLDER/cnvrtWin32.dll and starts it
#   encoder_bystander.sh check FOLDER           fails unless it still runs; then ends it
set -eu
folder=$2
case $1 in
start)
    mkdir -p "$folder"
    rm -f "$folder/pid"
    cp "$3" "$folder/cnvrtWin32.dll"
    # The fake encoder waits an hour and writes nothing; the check ends it long before.
    QUENDAL_FAKE_ENCODER_MODE=silent QUENDAL_FAKE_ENCODER_SECONDS=3600 QUENDAL_FAKE_ENCODER_RECORD= \
        "$folder/cnvrtWin32.dll" </dev/null >/dev/null 2>&1 &
    echo $! >"$folder/pid"
    ;;
check)
    pid=$(cat "$folder/pid")
    rm -f "$folder/pid"
    # The same process, not another one that got its id: its first argument is our copy.
    if [ "$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n 1)" != "$folder/cnvrtWin32.dll" ]; then
        echo "the process named cnvrtWin32.dll started before the tests ($pid) was ended by them" >&2
        exit 1
    fi
    kill "$pid"
    echo "the process named cnvrtWin32.dll started before the tests ($pid) ran through them all"
    ;;
*)
    echo "usage: $0 start FOLDER PROGRAM | check FOLDER" >&2
    exit 2
    ;;
esac
