@echo off
rem Sorts the uploads with darvelo.exe, its moves carried out by
rem darvelo-cmd.exe beside this file. Start it in the directory that holds
rem sort.dat, or name that directory with -C; its words go to darvelo.exe
rem (darvelo-sort TEST). From another batch file, start it with call.
setlocal
set "ComSpec=%~dp0darvelo-cmd.exe"
"%~dp0darvelo.exe" %*
if errorlevel 1 goto stopped
exit /b 0
:stopped
set status=%errorlevel%
echo darvelo-sort: darvelo.exe ended with exit status %status% 1>&2
exit /b %status%
