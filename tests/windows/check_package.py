"""Checks the Windows package: a folder per machine, each with its own
module, header and host, so that a user cannot pick a module of the wrong
machine from the right folder.

usage: check_package.py Ortavex-VERSION-windows.zip
"""
import struct
import sys
import zipfile

# The machine field of the PE header, for each folder.
MACHINES = {"x86": 0x14C, "x64": 0x8664}
PER_MACHINE = ("Ortavex.dll", "ortavex.h", "ortavex-chart.exe")
AT_TOP = ("README.md", "LICENSE")


def pe_machine(data):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, offset + 4)[0]


def check(path):
    faults = []
    with zipfile.ZipFile(path) as package:
        names = [name for name in package.namelist() if not name.endswith("/")]
        roots = {name.split("/", 1)[0] for name in names}
        if len(roots) != 1:
            return [f"want one top folder, found {sorted(roots)}"]
        root = roots.pop()
        wanted = [f"{root}/{name}" for name in AT_TOP]
        wanted += [f"{root}/{folder}/{name}" for folder in MACHINES for name in PER_MACHINE]
        for name in sorted(set(wanted) - set(names)):
            faults.append(f"{name} is missing")
        for name in sorted(set(names) - set(wanted)):
            faults.append(f"{name} should not be there")
        for folder, machine in MACHINES.items():
            for program in ("Ortavex.dll", "ortavex-chart.exe"):
                name = f"{root}/{folder}/{program}"
                if name in names and pe_machine(package.read(name)) != machine:
                    faults.append(f"{name} is not built for {folder}")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(f"{sys.argv[1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
