#!/usr/bin/env bash
# velmosvc -config and -set against the prefix's real registry: every setting
# written with its table type and shown as stored and in effect; bad values
# refused with the reason and nothing stored (the key exported before and
# after is the same).
source "$(dirname "$0")/lib/velmosvc.bash"
source "$(dirname "$0")/lib/registry.bash"
trap wine_env_stop EXIT
wine_env_start service-config || { not_ok "wine environment"; exit 1; }

key='HKLM\Software\Velmorin'
"$WINE" reg delete "$key" /f >/dev/null 2>&1

# config_entry NAME: the lines -config prints under a setting's heading.
config_entry() { svc_body | sed -n "/^$1 (/,/^[A-Za-z]/p" | sed '1d;/^[A-Za-z]/d'; }

velmosvc -config
expect_eq "-config with nothing stored exits with 0" 0 "$svc_rc"
expect_eq "-config: an absent refresh rate is 500, from the default" \
  $'  stored:    (absent)\n  in effect: 500\n  from:      default' "$(config_entry RefreshRate)"
expect_eq "-config: absent pattern lists give every process" \
  $'  stored:    (absent)\n  in effect: "*"\n  from:      default' "$(config_entry Inclusions)"
expect_eq "-config lists every setting of the table, in its order" \
  "EnableDLM PriotizedAffinity ThreadCount RefreshRate ApplyNUMAFix Inclusions Exclusions LogFileMaxBytes OverrideThreadMasks OpenEveryThread PrioritizedGroupAffinity" \
  "$(svc_body | sed -n 's/^\([A-Za-z]*\) (REG_[A-Z]*)$/\1/p' | tr '\n' ' ' | sed 's/ $//')"

# NAME|VALUE|AS PRINTED|TYPE|AS EXPORTED
while IFS='|' read -r name value shown type exported; do
  velmosvc -set "$name" "$value"
  expect_eq "-set $name $value exits with 0" 0 "$svc_rc"
  expect_eq "-set $name $value says what it stored" "Stored $name = $shown ($type)." "$(svc_body)"
  expect_eq "-set $name $value is stored with the table's type" "$exported" "$(reg_exported "$key" "$name")"
  velmosvc -config
  stored_line=$(config_entry "$name" | head -n1)
  expect_eq "-config shows $name as stored" "  stored:    $shown" "$stored_line"
  # What a run that missed it saw, for the log.
  [[ $stored_line == "  stored:    $shown" ]] || { echo "# -config exited $svc_rc and said:"; sed 's/^/#   /' <<<"$svc_out"; }
done <<'EOF'
EnableDLM|1|1 (on)|REG_DWORD|dword:00000001
ApplyNUMAFix|0|0 (off)|REG_DWORD|dword:00000000
PriotizedAffinity|0x1|0x0000000000000001|REG_QWORD|hex(b):01,00,00,00,00,00,00,00
ThreadCount|3|3|REG_DWORD|dword:00000003
RefreshRate|250|250|REG_DWORD|dword:000000fa
Inclusions|game*.exe;render?.exe|"game*.exe;render?.exe"|REG_SZ|"game*.exe;render?.exe"
Exclusions|gamebar.exe|"gamebar.exe"|REG_SZ|"gamebar.exe"
LogFileMaxBytes|16777216|16777216|REG_DWORD|dword:01000000
OverrideThreadMasks|1|1 (on)|REG_DWORD|dword:00000001
OpenEveryThread|0|0 (off)|REG_DWORD|dword:00000000
PrioritizedGroupAffinity| 0 : 0x3 |"0:0000000000000003"|REG_SZ|"0:0000000000000003"
EOF
# The group pairs stand in for PriotizedAffinity: gone again for what follows.
"$WINE" reg delete "$key" /v PrioritizedGroupAffinity /f >/dev/null 2>&1

velmosvc -config
expect_eq "-config: a stored refresh rate is in effect as stored" \
  $'  stored:    250\n  in effect: 250\n  from:      stored' "$(config_entry RefreshRate)"

# Values the registry holds but the service does not use as they are.
"$WINE" reg add "$key" /v RefreshRate /t REG_DWORD /d 50 /f >/dev/null
"$WINE" reg add "$key" /v LogFileMaxBytes /t REG_DWORD /d 100 /f >/dev/null
"$WINE" reg add "$key" /v ThreadCount /t REG_SZ /d 1 /f >/dev/null
"$WINE" reg add "$key" /v PriotizedAffinity /t REG_QWORD /d 0x8000000000000000 /f >/dev/null
velmosvc -config
expect_eq "-config: a refresh rate below 100 gives way to the default" \
  $'  stored:    50\n  in effect: 500\n  from:      default, in place of the stored value' "$(config_entry RefreshRate)"
expect_eq "-config: a log cap below 4096 is raised" \
  $'  stored:    100\n  in effect: 4096\n  from:      stored, raised to the least it can be' "$(config_entry LogFileMaxBytes)"
expect_eq "-config: a thread count stored as text is read byte for byte, and says so" \
  $'  stored:    49, as REG_SZ\n  in effect: 49\n  from:      stored' "$(config_entry ThreadCount)"
check "-config: a mask of missing processors says the service does not begin" \
  grep -qE '^  in effect: none: it names no processor of this machine \(active mask 0x[0-9a-f]{16}\), so the service does not begin$' \
  <<<"$(config_entry PriotizedAffinity)"

# NAME|VALUE|WORDS OF THE REASON
bad_values() {
  cat <<'EOF'
EnableDLM|2|a flag is 0 (off) or 1 (on)
EnableDLM|yes|a flag is 0 (off) or 1 (on)
PriotizedAffinity|0|a mask names at least one processor
PriotizedAffinity|0x8000000000000000|names no processor of this machine
PriotizedAffinity|1ffffffffffffffff|a mask of 1 to 16 hexadecimal digits
PriotizedAffinity|xyz|a mask of 1 to 16 hexadecimal digits
ThreadCount|0|a whole number from 1 to 65535
ThreadCount|-4|a whole number from 1 to 65535
RefreshRate|99|a whole number from 100 to 60000
RefreshRate|60001|a whole number from 100 to 60000
LogFileMaxBytes|4095|a whole number from 4096 to 4294967295
LogFileMaxBytes|4294967296|a whole number from 4096 to 4294967295
OverrideThreadMasks|2|a flag is 0 (off) or 1 (on)
OpenEveryThread|on|a flag is 0 (off) or 1 (on)
PrioritizedGroupAffinity|ff|part 1 ("ff") is not GROUP:MASK
PrioritizedGroupAffinity|0:0|a list of GROUP:MASK pairs names at least one processor
PrioritizedGroupAffinity|1:ff|names no processor of this machine (0:
EOF
}

exported_key() {
  local file
  file=$(mktemp)
  "$WINE" reg export "$key" "$(windows_path "$file")" /y >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r'
  rm -f "$file"
}
before=$(exported_key)
while IFS='|' read -r name value reason; do
  velmosvc -set "$name" "$value"
  expect_eq "-set $name $value is refused with 87" 87 "$svc_rc"
  check "-set $name $value says why: $reason" grep -qF "Refused $name $value: " <<<"$(svc_body)"
  check "-set $name $value gives the reason" grep -qF "$reason" <<<"$(svc_body)"
done < <(bad_values)
velmosvc -set NoSuchSetting 1
expect_eq "-set of an unknown name is refused with 87" 87 "$svc_rc"
check "-set of an unknown name lists the settings" grep -qF "the settings are EnableDLM, PriotizedAffinity" <<<"$(svc_body)"
velmosvc -set ThreadCount
expect_eq "-set without a value is refused with 87" 87 "$svc_rc"
expect_eq "nothing refused was stored: the key is as it was" "$before" "$(exported_key)"
