#!/usr/bin/env bash
# Makes throw-away signing material for the tests in the folder $1 (EC P-256 keys):
#   anchor         the release anchor the test build of vintrel-codesign trusts
#   developer      "Developer ID Application" certificate of team TESTTEAM01, issued by the anchor
#   other-team     the same kind of certificate for team OTHERTEAM1
#   notary         the staple signer, issued by the anchor
#   foreign-anchor a second root that the tool does not trust
#   foreign        a developer certificate of team TESTTEAM01 issued by the foreign root
#   plain-signer   a code-signing certificate of team TESTTEAM01 issued by the anchor, not a
#                  "Developer ID Application" one
#   decoy          a self-signed certificate named like the developer's, to be carried beside a signer
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
days=3650
key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1.key" 2>/dev/null; }
root() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2/O=Vintrel Test" -days "$days" -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}
leaf() {  # name issuer subject extendedKeyUsage
  key "$1"
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$days" -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
root anchor "Vintrel Test Release Anchor"
leaf developer anchor "/CN=Developer ID Application: Vintrel Test (TESTTEAM01)/OU=TESTTEAM01/O=Vintrel Test" codeSigning
leaf other-team anchor "/CN=Developer ID Application: Someone Else (OTHERTEAM1)/OU=OTHERTEAM1/O=Someone Else" codeSigning
leaf notary anchor "/CN=Vintrel Test Notary/O=Vintrel Test" timeStamping
root foreign-anchor "Untrusted Test Root"
leaf foreign foreign-anchor "/CN=Developer ID Application: Vintrel Test (TESTTEAM01)/OU=TESTTEAM01/O=Vintrel Test" codeSigning
leaf plain-signer anchor "/CN=Vintrel Test Code Signing/OU=TESTTEAM01/O=Vintrel Test" codeSigning
root decoy "Developer ID Application: Vintrel Test (TESTTEAM01)"
chmod 600 ./*.key
