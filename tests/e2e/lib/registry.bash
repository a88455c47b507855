# Registry values and keys of the current prefix.
[[ -n ${_velmo_lib_registry:-} ]] && return 0
_velmo_lib_registry=1
source "$(dirname "${BASH_SOURCE[0]}")/wine.bash"

# reg_value KEY NAME: the value's data as reg query prints it, or nothing.
reg_value() {
  "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'
}
# reg_exported KEY NAME: the value as "reg export" writes it ("dword:...",
# "hex(b):..."): reg query cannot show a REG_QWORD.
reg_exported() {
  local file
  file=$(mktemp)
  "$WINE" reg export "$1" "$(windows_path "$file")" /y >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$file" 2>/dev/null | tr -d '\r' | sed -n "s/^\"$2\"=//p"
  rm -f "$file"
}
reg_key_exists() { "$WINE" reg query "$1" >/dev/null 2>&1; }
key_absent() { ! reg_key_exists "$1"; }
