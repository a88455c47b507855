# Signed installers: throw-away CAs and certificates made at test time under
# PKI (never committed, nothing outlives the build folder), Authenticode
# signing, and trust of a test root inside the current Wine prefix only.
#   PKI=dir; make_ca NAME; make_leaf NAME CA SUBJECT EXTENSIONS; sign CERT OUT IN
#   trust_root_in_prefix CA WORKDIR   (after wine_env_start)
# The tray program checks every certificate but the root for revocation and
# refuses what it cannot check: with crl_base=URL set, make_leaf names
# URL/CA.crl as the place of its CA's revocation list, and publish_crl writes
# that list (DER) for a server to serve, and as PKI/CA.crl.pem for
# osslsigncode verify -CRLfile.
#   crl_base=http://...; publish_crl CA FOLDER [REVOKED_LEAF...]

[[ -n ${_velmo_lib_signing:-} ]] && return 0
_velmo_lib_signing=1
source "$(dirname "${BASH_SOURCE[0]}")/wine.bash"

codesign_ext='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
serverauth_ext='subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth'

make_ca() { # NAME
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$PKI/$1.key" -out "$PKI/$1.pem" \
    -subj "/CN=Velmorin Test $1" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_leaf() { # NAME CA SUBJECT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$PKI/$1.key" -out "$PKI/$1.csr" -subj "$3" 2>/dev/null
  printf '%b\n' "$4" >"$PKI/$1.ext"
  [[ -n ${crl_base:-} ]] && printf 'crlDistributionPoints=URI:%s/%s.crl\n' "$crl_base" "$2" >>"$PKI/$1.ext"
  openssl x509 -req -in "$PKI/$1.csr" -CA "$PKI/$2.pem" -CAkey "$PKI/$2.key" -CAcreateserial -days 2 \
    -out "$PKI/$1.pem" -extfile "$PKI/$1.ext" 2>/dev/null
  cat "$PKI/$1.pem" "$PKI/$2.pem" >"$PKI/$1.chain.pem"
}

publish_crl() { # CA FOLDER [REVOKED_LEAF...]
  local ca=$1 folder=$2 leaf
  shift 2
  : >"$PKI/$ca.index"
  printf '01\n' >"$PKI/$ca.crlnumber"
  printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s\ncrlnumber=%s\ncertificate=%s\nprivate_key=%s\ndefault_md=sha256\ndefault_crl_days=2\n' \
    "$PKI/$ca.index" "$PKI/$ca.crlnumber" "$PKI/$ca.pem" "$PKI/$ca.key" >"$PKI/$ca.cnf"
  for leaf in "$@"; do
    openssl ca -config "$PKI/$ca.cnf" -revoke "$PKI/$leaf.pem" 2>/dev/null || return 1
  done
  mkdir -p "$folder"
  openssl ca -config "$PKI/$ca.cnf" -gencrl -out "$PKI/$ca.crl.pem" 2>/dev/null &&
    openssl crl -in "$PKI/$ca.crl.pem" -outform DER -out "$folder/$ca.crl"
}

sign() { # CERT OUT IN
  osslsigncode sign -certs "$PKI/$1.chain.pem" -key "$PKI/$1.key" -n Velmorin -h sha256 \
    -in "$3" -out "$2" >/dev/null
}

trust_root_in_prefix() { # CA WORKDIR
  local der=$2/$1.der reg=$2/$1-trust.reg
  openssl x509 -in "$PKI/$1.pem" -outform DER -out "$der"
  python3 - "$der" "$reg" <<'PY'
import hashlib, struct, sys
der = open(sys.argv[1], "rb").read()
thumb = hashlib.sha1(der).hexdigest().upper()
blob = struct.pack("<III", 0x20, 1, len(der)) + der
with open(sys.argv[2], "w") as f:
    f.write("Windows Registry Editor Version 5.00\r\n\r\n")
    f.write("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n" % thumb)
    f.write('"Blob"=hex:' + ",".join("%02x" % b for b in blob) + "\r\n")
PY
  "$WINE" reg import "$(windows_path "$reg")" >/dev/null 2>&1
}
