#!/bin/sh
# Signs one Windows program in place with an Authenticode signature:
#   sign-file.sh CERT_CHAIN_PEM KEY_PEM FILE
# Used by the build for the two programs and, through makensis, for the
# installer and its uninstaller. osslsigncode cannot write over its input.
set -eu
cert=$1 key=$2 file=$3
osslsigncode sign -certs "$cert" -key "$key" -n Velmorin -h sha256 \
  -in "$file" -out "$file.signing" >/dev/null
mv -f "$file.signing" "$file"
