# Windows: darvelo.exe and darvelo-cmd.exe on the console and the system's files.
set(DARVELO_HOST_FAMILY windows)
set(DARVELO_HOST_FOLDERS win32)
