#!/usr/bin/env bash
# Signing after packing: the payload is a resource inside the image, so an Authenticode
# signature made afterwards covers it. A packed probe, signed with osslsigncode and a
# throwaway certificate made here with openssl, verifies; onefile-pack list and verify
# read it; one changed payload byte breaks the signature; a signed stub is refused, since
# packing would break its signature. The signed program stays in SCRATCH for
# signed_program_test, which runs it under Wine.
#   signing_test.sh WINDOWS_PACKER STUB PROBE WINE_RUN WINE_PREFIX SCRATCH
set -euo pipefail
packer=$1 stub=$2 probe=$3 wine_run=$4 prefix=$5 scratch=$6

fail() { echo "FAIL: $*" >&2; exit 1; }
pack() { "$wine_run" "$prefix" "$packer" "$@" </dev/null | tr -d '\r'; }
sign() { osslsigncode sign -certs cert.pem -key key.pem -n "onefile signing test" -in "$1" -out "$2" >sign.txt 2>&1 \
  || fail "osslsigncode did not sign $1: $(cat sign.txt)"; }
# The certificate is its own authority, for the signature and for a timestamp (there is none).
verify_signature() { osslsigncode verify -CAfile cert.pem -TSA-CAfile cert.pem -in "$1"; }

rm -rf "$scratch"
mkdir -p "$scratch/app"
cd "$scratch"
cp "$probe" app/probe.exe
echo "carried along" >app/data.txt

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=onefile throwaway signer" -addext "extendedKeyUsage=codeSigning" 2>openssl.txt \
  || fail "openssl made no certificate: $(cat openssl.txt)"
pack app --main probe.exe -o packed.exe --quiet
sign packed.exe signed.exe
verify_signature signed.exe >verify.txt 2>&1 || fail "the signed program does not verify: $(cat verify.txt)"

listed=$(pack list signed.exe) || fail "onefile-pack list refuses the signed program"
[ "$listed" = "$(pack list packed.exe)" ] || fail "list shows the signed program otherwise than the packed one: $listed"
pack verify signed.exe --quiet || fail "onefile-pack verify refuses the signed program"

# One byte in the middle of the payload, which list locates.
read -r payload_bytes payload_offset < <(sed -n 's/^payload: \([0-9]*\) bytes at file offset \([0-9]*\)$/\1 \2/p' <<<"$listed")
[ -n "${payload_offset:-}" ] || fail "list names no payload: $listed"
at=$((payload_offset + payload_bytes / 2))
byte=$(od -An -tu1 -j "$at" -N1 signed.exe | tr -d ' ')
cp signed.exe tampered.exe
printf "$(printf '\\%03o' $((byte ^ 0x20)))" | dd of=tampered.exe bs=1 seek="$at" conv=notrunc status=none
[ "$(cmp -l signed.exe tampered.exe | wc -l)" -eq 1 ] || fail "the changed copy differs in other than one byte"
if verify_signature tampered.exe >tampered.txt 2>&1; then
  fail "the signature still verifies after payload byte $at changed: $(cat tampered.txt)"
fi
grep -q "MISMATCH" tampered.txt || fail "the signature fails for another reason than the digest: $(cat tampered.txt)"

sign "$stub" signed-stub.exe
if pack app --main probe.exe -o from-signed-stub.exe --stub signed-stub.exe --quiet 2>refused.txt; then
  fail "a signed stub was packed into"
fi
grep -q "Authenticode" refused.txt || fail "the signed stub is refused for another reason: $(cat refused.txt)"
[ ! -e from-signed-stub.exe ] || fail "the refused pack left an output behind"
echo "signed: $(stat -c %s signed.exe) bytes; payload byte $at changed breaks the signature"
