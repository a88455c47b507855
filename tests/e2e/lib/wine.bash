# Sourced through the other files here: the private Wine environment
# (scripts/wine-env.sh) and Linux paths as Windows programs see them.
[[ -n ${_velmo_lib_wine:-} ]] && return 0
_velmo_lib_wine=1
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-env.sh"

# Windows path of a Linux path, through Wine's Z: drive.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
