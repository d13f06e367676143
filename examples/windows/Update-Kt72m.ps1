# Runs korvel-kt72m.exe for a software-distribution tool (Configuration
# Manager, Intune, PDQ Deploy...), which starts it as SYSTEM, and passes its
# exit code on. Deploy this script beside korvel-kt72m.exe.
#
# korvel takes no options. Its input here is an empty file, so it waits for
# no key; what it prints goes to C:\ProgramData\korvel\korvel-kt72m.txt, and
# its record to the Application event log (source korvel).
#
# In the deployment, count 0 as success, 1 and 2 as "nothing to do here",
# 3, 7, 8, 11 and 13 as "try again later", and every other code as a failure
# for someone to look at (docs/admins-guide.md, "Exit codes for a script").
param(
    [string]$Program = (Join-Path $PSScriptRoot 'korvel-kt72m.exe')
)
$ErrorActionPreference = 'Stop'
$folder = Join-Path $env:ProgramData 'korvel'
New-Item -ItemType Directory -Force -Path $folder | Out-Null
$output = Join-Path $folder 'korvel-kt72m.txt'
$noInput = New-TemporaryFile
try {
    $run = Start-Process -FilePath $Program -Wait -PassThru -NoNewWindow `
        -RedirectStandardInput $noInput.FullName -RedirectStandardOutput $output
    $code = $run.ExitCode
} finally {
    Remove-Item -LiteralPath $noInput.FullName -ErrorAction SilentlyContinue
}
exit $code
