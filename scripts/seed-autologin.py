#!/usr/bin/env python3
"""Writes a fresh per-user registry (HKEY_CURRENT_USER) holding only an auto-login record, as the
client stores it after a sign-in with "remember password": the profile value AutoLogin/Info under
Software\\Corvane\\BazaroCRM, 96 bytes encrypted with 16-round TEA in plain CBC under the fixed
auto-login key. scripts/run.sh points the client at this folder for its run, so that a login page
opened with "autologin=1" signs the demo agent in by itself.

    seed-autologin.py CONFIG_DIR BOSS WORKER PASSWORD

CONFIG_DIR is the registry's folder ($XDG_CONFIG_HOME/lanyx); it must not hold a registry yet.
"""
import os
import random
import struct
import sys
import time

KEY = b"wertyumbvcxzqal#k58!*#%&^%$)((e"[:16]
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF
PROFILE = ("Software", "Corvane", "BazaroCRM")


def tea_encipher(block, key):
    y, z = struct.unpack(">II", block)
    k0, k1, k2, k3 = struct.unpack(">IIII", key)
    s = 0
    for _ in range(16):
        s = (s + DELTA) & MASK
        y = (y + ((((z << 4) & MASK) + k0) ^ (z + s) ^ ((z >> 5) + k1))) & MASK
        z = (z + ((((y << 4) & MASK) + k2) ^ (y + s) ^ ((y >> 5) + k3))) & MASK
    return struct.pack(">II", y, z)


def record(boss, worker, password):
    units = password[:32].encode("utf-16-le")
    body = struct.pack("<II", boss, worker) + units.ljust(66, b"\0") + bytes(6)
    return body + struct.pack("<qII", int(time.time()), random.getrandbits(31), 0)


def cbc_encrypt(data):
    rnd = random.SystemRandom()
    # Header byte with the padding length 6 in its low bits, 6 padding and 2 salt bytes, the
    # record, 7 zero bytes: 112 bytes in 14 blocks.
    plain = bytes([(rnd.getrandbits(8) & 0xFE) | 6]) + rnd.randbytes(8) + data + bytes(7)
    assert len(plain) == 112
    out, prev = b"", bytes(8)
    for i in range(0, len(plain), 8):
        prev = tea_encipher(bytes(a ^ b for a, b in zip(plain[i:i + 8], prev)), KEY)
        out += prev
    return out


def quoted(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    folder, boss, worker, password = argv[1], int(argv[2]), int(argv[3]), argv[4]
    if not (0 < boss <= MASK and 0 < worker <= 0xFFFF and 0 < len(password) <= 32):
        sys.stderr.write("seed-autologin: boss 1-4294967295, worker 1-65535, password 1-32 characters\n")
        return 2
    hive = os.path.join(folder, "HKEY_CURRENT_USER.hive")
    if os.path.exists(hive):
        sys.stderr.write("seed-autologin: %s exists; not replacing it\n" % hive)
        return 1
    lines = ["LanyxRegistry 1", "key"]
    path = PROFILE + ("AutoLogin",)
    for depth in range(1, len(path) + 1):
        lines.append("key " + " ".join(quoted(n) for n in path[:depth]))
    lines.append('value "Info" 3 hex:' + cbc_encrypt(record(boss, worker, password)).hex())
    lines.append("end")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    tmp = hive + ".seed"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(tmp, 0o600)
    os.replace(tmp, hive)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
