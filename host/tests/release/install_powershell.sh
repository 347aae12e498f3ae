#!/usr/bin/env bash
# Installs PowerShell as a .NET tool from NuGet into FOLDER, unless it is there already.
#   install_powershell.sh FOLDER VERSION
set -euo pipefail
folder=$1
version=$2
if [ -x "$folder/pwsh" ] && "$folder/pwsh" -NoProfile -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null |
  grep -qx "$version"; then
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "the .NET SDK (dotnet) is needed to install PowerShell $version from NuGet" >&2
  exit 1
fi
rm -rf "$folder"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
dotnet tool install PowerShell --version "$version" --tool-path "$folder"
"$folder/pwsh" -NoProfile -Command '$PSVersionTable.PSVersion.ToString()'
