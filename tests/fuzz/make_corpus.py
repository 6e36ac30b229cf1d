#!/usr/bin/env python3
"""Writes the seed corpus of the profile fuzz target: profiles as people
and programs leave them, in every encoding the service reads. Each seed is
a run of empty names, the profile, then bytes from which the target takes
its requests (it reads those from the end)."""
import os

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")

product = ("[PRODUCTINFO]\r\n0x41=A\r\n0x42=3\r\n0xFC=0\r\n0xFD=1\r\nPRODUCTLINE=1\r\nSoundPath=0\r\n"
           "TunerModle=0\r\nTunerStyle=1\r\nTunerBrand=2\r\nTunerSystem=0\r\nSoundType=1\r\nRemote=1\r\n")
hand = ("; settings of the card\n\n[Other]\n  name  =  kept  \nodd line\n\n[PRODUCTINFO]\n"
        "0x41 = 0A\nRemark = \"two words\"\n\n[Tail]\nx=1")
seeds = {
    "windows_form": product.encode(),
    "hand_written": hand.encode(),
    "cr_only": product.replace("\r\n", "\r").encode(),
    "mixed_line_ends": b"[PRODUCTINFO]\r0x41=Z\n[Other]\r\nk=v\n\r\n",
    "utf16le": b"\xff\xfe" + (product + "[Caf\u00e9]\r\nk=\u20ac\r\n").encode("utf-16-le"),
    "utf16be": b"\xfe\xff" + hand.encode("utf-16-be"),
    "utf8_marked": b"\xef\xbb\xbf" + "[Caf\u00e9]\r\nk=\u00e9\u20ac\r\n[PRODUCTINFO]\r\n0x41=A\r\n".encode(),
    "duplicates": b"[A]\r\nk=1\r\nk=2\r\n[B]\r\nk=3\r\n[a]\r\nk=4\r\nj=5\r\n[]\r\n=6\r\n",
    "lead_in_and_nuls": b"x=1\r\n\x00data\x00\r\n[A]\r\nk=v\x00w\r\n[B\r\n=K=1\r\n[B]=1\r\n\x1a",
    "empty": b"",
}
names = b"\\A" * 18
controls = bytes((i * 37 + 11) % 256 for i in range(40))

os.makedirs(out, exist_ok=True)
for name, body in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(names + body + controls)
