#!/usr/bin/env bash
# Makes a throw-away PKI for loopback HTTPS tests in folder $1:
#   ca.pem                  the test CA (point SSL_CERT_FILE here)
#   server.pem/.key         a server certificate from that CA for IP 127.0.0.1 only
#   other_ca.pem            an unrelated CA, for "untrusted certificate" cases
#   other_server.pem/.key   a server certificate for IP 127.0.0.1 from the unrelated CA
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

make_ca() {  # name, subject
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() {  # name, issuing CA
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -out "$1.pem" -days 2 -extfile server.ext 2>/dev/null
}

make_ca ca "Ravelin Test CA"
make_ca other_ca "Unrelated Test CA"

# Wine's crypt32 matches the host against dNSName entries only, so the address is given as one too;
# OpenSSL checks an address against iPAddress entries, real Windows against either.
cat > server.ext <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:127.0.0.1
EOF
make_server server ca
make_server other_server other_ca
