#!/bin/sh
# The guest's first process: mounts what a system needs, the host's share
# (9p, tag "share"), runs the share's run.sh with its output in the share's
# console.log, writes its exit status to the share's status file and powers off.
# There is no network but loopback.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -o remount,rw / 2>/dev/null
for module in 9p 9pnet_virtio virtio_blk loop dm_mod dm_log_writes dm_snapshot ext4 xfs btrfs vfat; do
  modprobe "$module" 2>/dev/null
done
ip link set lo up
hostname darvelo-vm
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576 share /share; then
  echo "darvelo-vm-init: the share could not be mounted" >/dev/console
  echo o >/proc/sysrq-trigger
  sleep 10
fi
cd /share || exit 1
echo "darvelo-vm-init: guest up, kernel $(uname -r), $(nproc) CPUs" >/dev/console
if [ -x /share/run.sh ]; then
  /share/run.sh >/share/console.log 2>&1 </dev/null
  echo $? >/share/status
else
  echo "no run.sh in the share" >/share/console.log
  echo 1 >/share/status
fi
sync
echo "darvelo-vm-init: done, status $(cat /share/status)" >/dev/console
cd /
umount /share 2>/dev/null
echo o >/proc/sysrq-trigger
sleep 30
