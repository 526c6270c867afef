#!/usr/bin/env bash
# Checks the built JQ_FileSource.dll as a Windows host machine will meet it:
# exactly the six JQFS_ exports, and no DLL beyond those every Windows has (the
# C++ runtime, libgcc and the threads runtime are linked in).
set -euo pipefail
dll=${1:?usage: win32-check-dll.sh path/to/JQ_FileSource.dll}
dump=$(i686-w64-mingw32-objdump -p "$dll")

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk '/\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
expected="JQFS_CheckPluginType JQFS_Cleanup JQFS_CreateInstance JQFS_DestroyInstance JQFS_GetPlugin JQFS_Startup "
if [ "$exports" != "$expected" ]; then
  echo "JQ_FileSource.dll exports: $exports (expected: $expected)" >&2
  exit 1
fi

imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
for name in $imports; do
  case "$name" in
    KERNEL32.DLL | MSVCRT.DLL | WINMM.DLL | USER32.DLL | ADVAPI32.DLL) ;;
    *)
      echo "JQ_FileSource.dll needs $name, which a Windows machine does not have by itself" >&2
      exit 1
      ;;
  esac
done
echo "JQ_FileSource.dll: exports $exports; imports $imports"
