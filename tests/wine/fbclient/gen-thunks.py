#!/usr/bin/env python3
"""Writes the thunks of the Wine client bridge from the client's own interface header.

    gen-thunks.py IdlFbInterfaces.h OUT.h OUT.c IMaster IStatus ...

Every interface object of the client is a struct whose second pointer is its table of methods
(the header's VTable: a placeholder, a version, then one C function pointer per method, `this`
first). For each interface named on the command line (with the methods of its bases), OUT.h gets
the table as the Linux library fills it (System V calls) and as the Windows program reads it
(Windows x64 calls), and OUT.c a thunk per method that the Windows program calls: it unwraps the
objects passed in, calls the Linux method, copies the status across and wraps the object that
comes back (bridge.c); the methods that open a database hand their name and DPB to bridge.c
first, which treats them as the Windows client does. A method that takes or returns an interface
not named here gets a thunk that stops the program and names the method, so that nothing the
bridge does not carry passes unnoticed.

The thunks are made at build time from the header installed with the Linux client, so that they
always match the library they call.
"""

import re
import sys

CLASS = re.compile(r"^\tclass (I\w+)(?: : public (I\w+))?\s*$")
METHOD = re.compile(r"^\t\t\t(.+?)\s*\(CLOOP_CARG \*(\w+)\)\((.*)\) throw\(\);\s*$")
VERSION = re.compile(r"^\t\tstatic const unsigned VERSION = (\d+);")

# Methods that release the object when they succeed (the caller's reference goes with it).
RELEASING = {"commit", "rollback", "detach", "dropDatabase", "free", "close", "cancel",
             "disconnect"}
# Methods that open a database: the name and the DPB go through bridge_attach_begin, which treats
# them as the Windows client does.
OPENING = {("IProvider", "attachDatabase"), ("IProvider", "createDatabase")}
# Names of the header that are not plain C types.
NOT_C = {"dsc", "PerformanceInfo"}


class Param:
    def __init__(self, text):
        text = text.strip()
        m = re.match(r"^(.*?)(\w+)$", text)
        self.type = m.group(1).strip()
        self.name = m.group(2)
        base = re.sub(r"\bconst\b", "", self.type).replace("*", "").strip()
        self.base = base
        self.stars = self.type.count("*")


class Method:
    def __init__(self, ret, name, params):
        self.ret = Param(ret + " ret")
        self.name = name
        self.params = [Param(p) for p in params.split(",")][1:]  # without `self`


def parse(path):
    interfaces = {}  # name -> (base, [Method], version)
    current = None
    with open(path, encoding="utf-8") as header:
        for line in header:
            m = CLASS.match(line)
            if m:
                current = m.group(1)
                interfaces[current] = [m.group(2), [], 1]
                continue
            if current is None:
                continue
            m = METHOD.match(line)
            if m:
                interfaces[current][1].append(Method(m.group(1), m.group(2), m.group(3)))
                continue
            m = VERSION.match(line)
            if m:
                interfaces[current][2] = int(m.group(1))
    return interfaces


def main():
    header, out_h, out_c = sys.argv[1:4]
    wanted = sys.argv[4:]
    interfaces = parse(header)
    for name in wanted:
        if name not in interfaces:
            sys.exit(f"gen-thunks: no interface {name} in {header}")

    def ancestry(name):
        chain = []
        while name:
            chain.insert(0, name)
            name = interfaces[name][0]
        return chain

    def methods(name):
        return [(owner, m) for owner in ancestry(name) for m in interfaces[owner][1]]

    def kind(name):
        chain = ancestry(name)
        if "IReferenceCounted" in chain:
            return "BRIDGE_COUNTED"
        if "IDisposable" in chain:
            return "BRIDGE_DISPOSABLE"
        return "BRIDGE_SINGLE"

    def is_interface(p):
        return p.base in interfaces

    def carried(p):
        """True when the bridge passes this parameter or result across."""
        if p.base in NOT_C:
            return False
        if is_interface(p):
            return p.stars == 1 and p.base in wanted
        return True

    def c_type(p):
        if is_interface(p):
            return p.type.replace(p.base, "void")
        return p.type

    def signature(name, m, abi):
        params = ["void* self"] + [f"{c_type(p)} {p.name}" for p in m.params]
        return f"{c_type(m.ret)} ({abi}*{{}})({', '.join(params)})"

    h = ["/* Made by gen-thunks.py from the client's IdlFbInterfaces.h: do not edit. */",
         "#pragma once", "#include <stdint.h>", "#include <ibase.h>", '#include "bridge.h"', ""]
    h.append("enum bridge_interface {")
    for name in wanted:
        h.append(f"    BRIDGE_{name},")
    h.append("    BRIDGE_INTERFACES")
    h.append("};")
    h.append("")
    for name in wanted:
        for side, abi in (("lin", ""), ("win", "WINCALL ")):
            h.append(f"struct {side}_vt_{name} {{")
            h.append("    void* cloopDummy;")
            h.append("    uintptr_t version;")
            for owner, m in methods(name):
                h.append("    " + signature(name, m, abi).format(m.name) + ";")
            h.append("};")
        h.append("")
    h.append("extern const struct bridge_interface_info bridge_interfaces[BRIDGE_INTERFACES];")

    c = ["/* Made by gen-thunks.py from the client's IdlFbInterfaces.h: do not edit. */",
         "#include <stddef.h>", '#include "bridge_thunks.h"', ""]
    tables = []
    for index, name in enumerate(wanted):
        slots = []
        for owner, m in methods(name):
            thunk = f"thunk_{name}_{m.name}"
            slots.append(f"    .{m.name} = {thunk},")
            params = ["void* self"] + [f"{c_type(p)} {p.name}" for p in m.params]
            head = f"static {c_type(m.ret)} WINCALL {thunk}({', '.join(params)})"
            if not (carried(m.ret) and all(carried(p) for p in m.params)):
                c.append(head)
                c.append("{")
                c.append("    (void)self;")
                for p in m.params:
                    c.append(f"    (void){p.name};")
                c.append(f'    bridge_not_carried("{name}::{m.name}");')
                c.append("}")
                c.append("")
                continue
            c.append(head)
            c.append("{")
            c.append(f"    void* real = bridge_real(self);")
            c.append(f"    const struct lin_vt_{name}* vt = bridge_lin_vtable(real);")
            if owner == "IReferenceCounted" and m.name == "addRef":
                c.append("    vt->addRef(real);")
                c.append("    bridge_hold(self);")
                c.append("}")
                c.append("")
                continue
            if owner == "IReferenceCounted" and m.name == "release":
                c.append("    int count = vt->release(real);")
                c.append("    bridge_drop(self);")
                c.append("    return count;")
                c.append("}")
                c.append("")
                continue
            if owner == "IDisposable" and m.name == "dispose":
                c.append("    vt->dispose(real);")
                c.append("    bridge_forget(self);")
                c.append("}")
                c.append("")
                continue
            args = ["real"]
            out_status = None
            for i, p in enumerate(m.params):
                if p.base == "IStatus" and i == 0 and p.name == "status":
                    out_status = p.name
                    c.append(f"    struct bridge_status_call call;")
                    c.append(f"    void* status_real = bridge_status_begin(&call, {p.name});")
                    args.append("status_real")
                elif p.base == "IStatus":
                    c.append(f"    struct bridge_status_call {p.name}_in;")
                    c.append(f"    void* {p.name}_real = bridge_status_in(&{p.name}_in, {p.name});")
                    args.append(f"{p.name}_real")
                elif is_interface(p):
                    c.append(f'    void* {p.name}_real = bridge_unwrap({p.name}, "{name}::{m.name}");')
                    args.append(f"{p.name}_real")
                else:
                    args.append(p.name)
            opening = (name, m.name) in OPENING
            if opening:
                c.append("    struct bridge_attach attach;")
                c.append("    bridge_attach_begin(&attach, &fileName, &dpbLength, &dpb);")
            returns = m.ret.type != "void"
            call = f"vt->{m.name}({', '.join(args)});"
            c.append(f"    {c_type(m.ret)} result = {call}" if returns else f"    {call}")
            if opening:
                c.append("    bridge_attach_end(&attach);")
            for p in m.params:
                if p.base == "IStatus" and p.name != out_status:
                    c.append(f"    bridge_status_in_end(&{p.name}_in);")
            if out_status:
                c.append("    unsigned state = bridge_status_end(&call);")
                if m.name in RELEASING and kind(name) == "BRIDGE_COUNTED":
                    c.append("    if (!(state & BRIDGE_STATE_ERRORS)) bridge_drop(self);")
                else:
                    c.append("    (void)state;")
            if returns and is_interface(m.ret):
                c.append(f"    return bridge_wrap(result, BRIDGE_{m.ret.base});")
            elif returns:
                c.append("    return result;")
            c.append("}")
            c.append("")
        version = interfaces[name][2]
        c.append(f"static const struct win_vt_{name} win_vt_{name} = {{")
        c.append("    .cloopDummy = NULL,")
        c.append(f"    .version = {version},")
        c.extend(slots)
        c.append("};")
        c.append("")
        tables.append(f'    {{"{name}", {kind(name)}, &win_vt_{name}}},')
    c.append("const struct bridge_interface_info bridge_interfaces[BRIDGE_INTERFACES] = {")
    c.extend(tables)
    c.append("};")

    with open(out_h, "w", encoding="utf-8") as f:
        f.write("\n".join(h) + "\n")
    with open(out_c, "w", encoding="utf-8") as f:
        f.write("\n".join(c) + "\n")


if __name__ == "__main__":
    main()
