#!/bin/sh
# The push service and distributor for a shell that is not running (each step within the runner's 30 s):
#   wake.sh wake SERVICE APP JSON TITLE ARGUMENTS  waits until APP has left the bus, checks the service
#       file it left, sends the message JSON, waits until the notification TITLE shows and names the
#       process the bus started for it (whose command line must end with ARGUMENTS)
#   wake.sh unregister SERVICE APP                 once the started shell's page has registered again
#       (init), ends the registration and waits until the service file is gone
step=$1 service=$2 app=$3
file="$XDG_DATA_HOME/dbus-1/services/$app.service"
bus() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method "org.freedesktop.DBus.$1" "$2"
}
# waits up to 10 s while the command in "$@" succeeds
while_true() {
    i=0
    while "$@"; do
        i=$((i + 1))
        [ $i -le 100 ] || return 1
        sleep 0.1
    done
}
case "$step" in
wake)
    json=$4 title=$5 expected=$6
    has_owner() { bus NameHasOwner "$app" | grep -q true; }
    while_true has_owner || { echo "$app is still on the bus"; exit 1; }
    echo "$app has left the bus"
    [ -f "$file" ] || { echo "no service file $file"; exit 1; }
    echo "service file: $(grep '^Exec=' "$file")"
    curl -sfG "$service/send" --data-urlencode "json=$json" >/dev/null ||
        { echo "the push service did not send"; exit 1; }
    curl -sfG "$service/shown" --data-urlencode "title=$title" --data-urlencode wait=20 >/dev/null ||
        { echo "no notification $title"; exit 1; }
    pid=$(bus GetConnectionUnixProcessID "$app" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
    [ -n "$pid" ] || { echo "nobody owns $app"; exit 1; }
    started=$(tr '\0' ' ' < "/proc/$pid/cmdline")
    echo "$title shown by $pid: $started"
    case "$started" in
    *" $expected ") echo "started by the bus on the test's container and bundle" ;;
    esac
    ;;
unregister)
    curl -sfG "$service/registered" --data-urlencode count=2 --data-urlencode wait=20 >/dev/null ||
        { echo "the started shell did not register"; exit 1; }
    curl -sfG "$service/unregister" >/dev/null || { echo "the distributor did not unregister"; exit 1; }
    while_true test -f "$file" || { echo "the service file stays after the registration ended"; exit 1; }
    echo "service file removed"
    ;;
esac
