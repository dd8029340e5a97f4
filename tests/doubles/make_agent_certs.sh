#!/usr/bin/env bash
# Makes a fresh set of EC P-256 certificates for node agent tests in DIR:
#   ca.crt ca.key                    the CA that signs the agent and the client
#   agent.crt agent.key              the agent, SAN DNS:jorvainer-agent
#   agent-cn-only.crt/.key           the agent with only CN=jorvainer-agent
#   agent-wrong-name.crt/.key        the agent as DNS:other-agent
#   agent-expired.crt/.key           the agent, expired yesterday
#   agent-other-ca.crt/.key          the agent, signed by another CA
#   client.crt client.key            the client
#   client-mismatch.key              a key that does not belong to client.crt
#   ca-key-only.crt                  a "CA file" holding only a private key
#   ca-broken-first.crt              a broken certificate block, then ca.crt
#
#   tests/doubles/make_agent_certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)

# A CA: name, subject.
ca() {
  openssl req -x509 "${newkey[@]}" -keyout "$1.key" -out "$1.crt" -subj "/CN=$2" -days 2 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

# A leaf: name, subject, signing CA, days, extensions (may be empty).
leaf() {
  local ext
  ext=$(mktemp)
  printf '%s\n' "$5" >"$ext"
  openssl req -new "${newkey[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -CAcreateserial -days "$4" \
    -extfile "$ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$ext"
}

ca ca "Test Agent CA"
ca other-ca "Other CA"
server_ext="extendedKeyUsage=serverAuth"
leaf agent jorvainer-agent ca 2 "subjectAltName=DNS:jorvainer-agent
$server_ext"
leaf agent-cn-only jorvainer-agent ca 2 "$server_ext"
leaf agent-wrong-name other-agent ca 2 "subjectAltName=DNS:other-agent
$server_ext"
leaf agent-expired jorvainer-agent ca -1 "subjectAltName=DNS:jorvainer-agent
$server_ext"
leaf agent-other-ca jorvainer-agent other-ca 2 "subjectAltName=DNS:jorvainer-agent
$server_ext"
leaf client ostrel-api ca 2 "extendedKeyUsage=clientAuth"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out client-mismatch.key 2>/dev/null
cp client-mismatch.key ca-key-only.crt
{
  printf -- '-----BEGIN CERTIFICATE-----\nMIIB!!not*base64!!\n-----END CERTIFICATE-----\n'
  cat ca.crt
} >ca-broken-first.crt
rm -f ./*.srl
