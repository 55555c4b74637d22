# Linux: the portable POSIX parts, and Linux's own calls (read leases,
# unnamed new files, copy_file_range, the running program's path).
set(DARVELO_HOST_FAMILY posix)
set(DARVELO_HOST_FOLDERS posix linux)
