#!/bin/sh
# Runs inside the booted Debian guest that has lptctl's package alone (no desktop), started at
# boot by lptctl-system-checks.service. It uses the installed lptctl as its users do: a member of
# lp and a user outside it, on the port at 888 and on the second one. It judges nothing itself:
# it reports what it saw to the host over the second serial line, with guest_checks.py's line
# protocol, and marks the place before each run, so the host can give every write to its run.
set -u
LINK=/dev/ttyS1
MEMBER=ctlmember
OUTSIDER=outsider
stty -F "$LINK" raw -echo 115200
exec 3<>"$LINK"

send() { printf '%s\n' "$1" >&3; }
mark() { send "@@mark $1"; IFS= read -r _ <&3; }
# A file's text as one JSON string.
json() { sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\t/\\t/g' "$1" | awk '{ printf "%s%s", (NR > 1 ? "\\n" : ""), $0 }'; }
report() {   # NAME STATUS: the run's status, standard output and error
  send "@@report $1 {\"status\": $2, \"out\": \"$(json /tmp/out)\", \"err\": \"$(json /tmp/err)\"}"
}
# ctl NAME USER ARGUMENTS...: lptctl run as USER in the locale of LOCALE_ENV, between its
# marks, and reported.
LOCALE_ENV="LC_ALL=C.UTF-8 LANGUAGE="
ctl() {
  name=$1 user=$2
  shift 2
  mark "$name:start"
  status=0
  # shellcheck disable=SC2086
  runuser -u "$user" -- env $LOCALE_ENV lptctl "$@" >/tmp/out 2>/tmp/err </dev/null || status=$?
  mark "$name:end"
  report "$name" "$status"
}

# What boot gave: ppdev loaded by the package's modules-load.d file, the devices for lp.
for _ in $(seq 300); do [ -e /dev/parport1 ] && break; sleep 0.1; done
# udev gives the devices their group after they appear.
udevadm settle --timeout=60
{ lsmod | awk 'NR > 1 { print $1 }' | grep -x -e parport -e parport_pc -e ppdev; } >/tmp/out 2>/tmp/err
report modules 0
stat -c '%n %G %a' /dev/parport0 /dev/parport1 >/tmp/out 2>/tmp/err
report devices $?
dpkg-query -W -f '${Package}\n' >/tmp/out 2>/tmp/err
report installed $?
id -nG "$MEMBER" >/tmp/out 2>/tmp/err
report member $?

ctl version "$MEMBER" --version
ctl list "$MEMBER" list
ctl set "$MEMBER" set 0x5A
ctl get "$MEMBER" get data
ctl pins "$MEMBER" set 2=0 9=1
ctl get-pins "$MEMBER" get 2 9 data
ctl pulse "$MEMBER" pulse 0x01 2ms
ctl get-after-pulse "$MEMBER" get data
ctl second-port "$MEMBER" --port 0x278 set 0x27
ctl second-device "$MEMBER" --port /dev/parport1 get data
ctl outsider "$OUTSIDER" set 0x44
ctl no-port "$MEMBER" --port 0x3bc set 1
LOCALE_ENV="LC_ALL= LANGUAGE= LANG=de_DE.UTF-8"
ctl no-port-de "$MEMBER" --port 0x3bc set 1

send "@@done"
systemctl --no-block poweroff
