#!/bin/sh
# priors against the stand-in: the history newest first with its notes and orders, a note added
# and hidden, an order detached, a cold study brought online; no output carries the password or
# a session id.
set -u
tool=$1 standin=$2 launcher=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zor_priors_tool.XXXXXX")
hist=$work/history
mkdir -p "$hist"
trap 'touch "$work/peer/stop" 2>/dev/null; sleep 0.3; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out" 2>/dev/null; exit 1; }

cat > "$hist/priors.ini" <<'INI'
[General]
Number Of Studies=3
Number of NonDicom=0
[Study#1]
NCDSTUDY=P1
PATIENT_CKEY=PK
STUDY_ID=SP1
STUDY_DATE=03/01/2020
MODALITY=CT
ARCHIVESTATUS=1
IMAGES_COUNT=4
[Study#2]
NCDSTUDY=P2
PATIENT_CKEY=PK
STUDY_ID=SP2
STUDY_DATE=03/01/2021
MODALITY=MR
ARCHIVESTATUS=1
IMAGES_COUNT=4
[Study#3]
NCDSTUDY=COLD
PATIENT_CKEY=PK
STUDY_ID=SCOLD
STUDY_DATE=03/01/2019
ARCHIVESTATUS=4
IMAGES_COUNT=4
INI
printf '[options]\n' > "$hist/options.ini"
: > "$hist/notes.ini"
cat > "$hist/orders.ini" <<'INI'
[General]
Number Of Orders=1
[Order#1]
NCDORDER=O7
NCDSTUDY=P1
PROC_DESCRIPTION=Chest CT
INI

mkdir -p "$work/peer"
STANDIN_EXTRA_CONFIG="history = $hist
" python3 "$launcher" "$standin" "$work/peer" &
for i in $(seq 1 300); do [ -s "$work/peer/ready.ini" ] && break; sleep 0.1; done
[ -s "$work/peer/ready.ini" ] || fail "no stand-in"
port=$(sed -n 's/^port=//p' "$work/peer/ready.ini")
cert=$(sed -n 's/^cert=//p' "$work/peer/ready.ini")
password=$(sed -n 's/^password=//p' "$work/peer/ready.ini")
export ZOR_LOGIN="reader:$password:Sample Hospital"
run() { "$tool" "$@" --server "127.0.0.1:$port" --ca "$cert" --study CUR > "$work/out" 2>&1; }

run history || fail "history"
[ "$(grep '^study' "$work/out" | cut -f1)" = "study P2
study P1
study COLD" ] || fail "not newest first"
grep -q "^  order O7	" "$work/out" || fail "no order"

run note-add --prior P1 --type 2 --text "Größe 3 cm" || fail "note-add"
run history || fail "history after the note"
note=$(sed -n 's/^  note \([^	]*\)	type 2	.*/\1/p' "$work/out")
[ -n "$note" ] || fail "the note is not listed"
grep -q "Größe 3 cm" "$work/out" || fail "the note's text is not read back"
run note-hide --prior P1 --note "$note" || fail "note-hide"
run order-detach --prior P1 --order O7 || fail "order-detach"
run history || fail "history after the edits"
grep -q "^  order O7" "$work/out" && fail "the order is still attached"
run online --prior COLD || fail "online"
run online --prior NONE && fail "an unknown prior"

grep -q "Command=SaveNote" "$work/peer/requests.log" || fail "no SaveNote in the log"
grep -q "Command=DetachOrders" "$work/peer/requests.log" || fail "no DetachOrders in the log"
grep -q "Command=TransferStudy" "$work/peer/requests.log" || fail "no TransferStudy in the log"
"$tool" history --server "127.0.0.1:$port" --ca "$cert" --study CUR --remote > "$work/all" 2>&1
run history; cat "$work/out" >> "$work/all"
grep -q -i "jsessionid\|$password" "$work/all" && fail "a secret printed"
"$tool" history > /dev/null 2>&1; [ $? -eq 2 ] || fail "usage"
echo "all passed"
