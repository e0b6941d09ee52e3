#!/bin/sh
# Stands in for the Remote Desktop client: checks that it got one .rdp file,
# records the call in $STANDIN_RECORD_DIR and ends as $STANDIN_EXIT says
# (a number, or "crash"). With STANDIN_HOLD=1 it waits until the file
# "release" appears in the record directory.
rec=${STANDIN_RECORD_DIR:?}
[ "$#" -eq 1 ] || exit 64
case "$1" in
  *.rdp) ;;
  *) exit 65 ;;
esac
[ -f "$1" ] || exit 66

cp "$1" "$rec/$$.rdp"
printf '%s' "$1" > "$rec/$$.arg.part"
mv "$rec/$$.arg.part" "$rec/$$.arg"

if [ "${STANDIN_HOLD:-0}" = 1 ]; then
  while [ ! -e "$rec/release" ]; do sleep 0.05; done
fi

case "${STANDIN_EXIT:-0}" in
  crash) kill -SEGV $$ ;;
  *) exit "${STANDIN_EXIT:-0}" ;;
esac
