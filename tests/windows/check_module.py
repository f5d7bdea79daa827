"""Checks Ortavex.dll as a loader sees it.

usage: check_module.py Ortavex.dll VERSION x86|x64
"""
import sys

import pefile

# DLLs every Windows installation carries. Anything else (a compiler's
# runtime such as libgcc_s_dw2-1.dll) would have to ship beside the module.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}

# What each machine's module is: its machine type and optional-header format.
MACHINES = {
    "x86": ("IMAGE_FILE_MACHINE_I386", pefile.OPTIONAL_HEADER_MAGIC_PE, "a 32-bit x86 (PE32)"),
    "x64": ("IMAGE_FILE_MACHINE_AMD64", pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "an x64 (PE32+)"),
}


def check(path, version, machine):
    faults = []
    pe = pefile.PE(path)

    machine_type, magic, what = MACHINES[machine]
    if (pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE[machine_type]
            or pe.OPTIONAL_HEADER.Magic != magic):
        faults.append(f"not {what} image")
    if not pe.is_dll():
        faults.append("not a DLL")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        faults.append("link time stamp is set: builds are not reproducible")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        faults.append("no export table")
    else:
        name = pe.get_string_at_rva(exports.struct.Name).decode()
        if name != "Ortavex.dll":
            faults.append(f"export table names the module {name!r}")
        if exports.struct.Base != 1:
            faults.append(f"ordinal base is {exports.struct.Base}")
        if exports.struct.TimeDateStamp != 0:
            faults.append("export table carries a time stamp")
        table = sorted((e.ordinal, e.name.decode() if e.name else None, e.forwarder)
                       for e in exports.symbols)
        wanted = [(1, "Ortav_Close", None), (2, "Ortav_Volume", None)]
        if table != wanted:
            faults.append(f"exports are {table}, want {wanted}")

    imported = sorted(entry.dll.decode().lower()
                      for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    strays = [dll for dll in imported if dll not in SYSTEM_DLLS]
    if strays:
        faults.append(f"imports non-system DLLs: {strays}")
    functions = {imp.name.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                 for imp in entry.imports if imp.name}
    if "DisableThreadLibraryCalls" not in functions:
        faults.append("does not call DisableThreadLibraryCalls on attach")

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key in ("FileVersion", "ProductVersion"):
        if strings.get(key) != version:
            faults.append(f"{key} is {strings.get(key)!r}, want {version!r}")
    if not strings.get("FileDescription"):
        faults.append("no FileDescription")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if fixed is None:
        faults.append("no fixed version information")
    else:
        major, minor, patch = (int(part) for part in version.split("."))
        if (fixed.FileVersionMS, fixed.FileVersionLS) != (major << 16 | minor, patch << 16):
            faults.append("binary file version does not match")

    print(f"{path}: {machine}; imports {imported}; version {strings.get('FileVersion')}")
    return faults


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in MACHINES:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(sys.argv[1], sys.argv[2], sys.argv[3])
    for fault in faults:
        print(f"{sys.argv[1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
