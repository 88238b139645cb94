#!/bin/sh
# The push service for a shell that is not running: waits until the application has left the bus, checks
# the service file it left, sends a message and waits until it is shown, names the process the bus started
# for it, and ends the registration (the shell then removes its service file).
#   wake.sh PUSH_SERVICE APPLICATION_ID JSON TITLE EXPECTED_ARGUMENTS
service=$1 app=$2 json=$3 title=$4 expected=$5
bus() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method "org.freedesktop.DBus.$1" "$2"
}
i=0
while bus NameHasOwner "$app" | grep -q true; do
    i=$((i + 1))
    [ $i -le 150 ] || { echo "$app is still on the bus"; exit 1; }
    sleep 0.1
done
echo "$app has left the bus"
file="$XDG_DATA_HOME/dbus-1/services/$app.service"
[ -f "$file" ] || { echo "no service file $file"; exit 1; }
echo "service file: $(grep '^Exec=' "$file")"
curl -sfG "$service/send" --data-urlencode "json=$json" >/dev/null || { echo "the push service did not send"; exit 1; }
curl -sfG "$service/shown" --data-urlencode "title=$title" --data-urlencode wait=20 >/dev/null ||
    { echo "no notification $title"; exit 1; }
pid=$(bus GetConnectionUnixProcessID "$app" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
[ -n "$pid" ] || { echo "nobody owns $app"; exit 1; }
started=$(tr '\0' ' ' < "/proc/$pid/cmdline")
echo "$title shown by $pid: $started"
case "$started" in
*" $expected ") echo "started by the bus on the test's container and bundle" ;;
esac
# The started shell's page registers once more (init); the registration ends after that, for good.
curl -sfG "$service/registered" --data-urlencode count=2 --data-urlencode wait=20 >/dev/null ||
    { echo "the started shell did not register"; exit 1; }
curl -sfG "$service/unregister" >/dev/null || { echo "the distributor did not unregister"; exit 1; }
i=0
while [ -f "$file" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "the service file stays after the registration ended"; exit 1; }
    sleep 0.1
done
echo "service file removed"
