A disk utility
