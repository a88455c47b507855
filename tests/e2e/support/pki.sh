# Sourced by end-to-end scripts that need signatures or TLS: throw-away
# certificates made at test time in "$pki" (set by the caller), and a test
# root trusted inside the current Wine prefix only.

# make_ca NAME: a self-signed root $pki/NAME.pem with its key.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$pki/$1.key" -out "$pki/$1.pem" \
    -subj "/CN=Velmorin Test $1" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# make_leaf NAME CA SUBJECT EXTENSIONS: $pki/NAME.pem issued by CA, and
# $pki/NAME.chain.pem with the CA appended.
make_leaf() {
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.csr" -subj "$3" 2>/dev/null
  printf '%b\n' "$4" >"$pki/$1.ext"
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.pem" -CAkey "$pki/$2.key" -CAcreateserial -days 2 \
    -out "$pki/$1.pem" -extfile "$pki/$1.ext" 2>/dev/null
  cat "$pki/$1.pem" "$pki/$2.pem" >"$pki/$1.chain.pem"
}
codesign_ext='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'

# windows_path UNIX_PATH: the same file as Wine's Z: drive names it.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }

# trust_root NAME: the prefix in WINEPREFIX trusts $pki/NAME.pem as a root.
trust_root() {
  local der=$pki/$1.der
  openssl x509 -in "$pki/$1.pem" -outform DER -out "$der"
  python3 - "$der" "$pki/$1.trust.reg" <<'PY'
import hashlib, struct, sys
der = open(sys.argv[1], "rb").read()
thumb = hashlib.sha1(der).hexdigest().upper()
blob = struct.pack("<III", 0x20, 1, len(der)) + der
with open(sys.argv[2], "w") as f:
    f.write("Windows Registry Editor Version 5.00\r\n\r\n")
    f.write("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n" % thumb)
    f.write('"Blob"=hex:' + ",".join("%02x" % b for b in blob) + "\r\n")
PY
  "$WINE" reg import "$(windows_path "$pki/$1.trust.reg")" >/dev/null 2>&1
}
