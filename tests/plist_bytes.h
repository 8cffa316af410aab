// Property list files for the tests, as Python's plistlib writes them, or as
// a test puts them together byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "program.h"

// Writes the bytes of EXPRESSION: plistlib's dumps as d(value, B or X), a
// hand-made binary list as bp(objects) (header, objects, offset table and
// trailer; count or table replace what the trailer says), or as bpw(objects)
// with four-byte offsets and two-byte references; blowup() is a profile that
// refers to one large string from many places.
inline const std::string kPlistPrelude = R"(import datetime, plistlib, struct, sys
B, X = plistlib.FMT_BINARY, plistlib.FMT_XML
def d(value, form): return plistlib.dumps(value, fmt=form)
def bp(objects, top=0, count=None, table=None):
    body, offsets = b'bplist00', []
    for o in objects:
        offsets.append(len(body))
        body += o
    start = len(body)
    body += bytes(offsets)
    return body + bytes(6) + bytes([1, 1]) + struct.pack('>QQQ',
        len(objects) if count is None else count, top, start if table is None else table)
def bpw(objects, top=0):
    body, offsets = b'bplist00', []
    for o in objects:
        offsets.append(len(body))
        body += o
    start = len(body)
    body += b''.join(struct.pack('>I', o) for o in offsets)
    return body + bytes(6) + bytes([4, 2]) + struct.pack('>QQQ', len(objects), top, start)
def counted(marker, n):
    return bytes([marker | n]) if n < 15 else bytes([marker | 15, 0x12]) + struct.pack('>I', n)
def blowup(n=700, size=900000):
    # n values of the top dictionary refer to one dictionary whose n values
    # refer to one string of size bytes: n * n * size bytes built out.
    keys = [counted(0x50, len(b'k%d' % i)) + b'k%d' % i for i in range(n)]
    refs = lambda ids: b''.join(struct.pack('>H', i) for i in ids)
    inner = counted(0xD0, n) + refs(range(n)) + refs([n + 1] * n)
    top = counted(0xD0, n) + refs(range(n)) + refs([n] * n)
    return bpw(keys + [inner, counted(0x50, size) + b'x' * size, top], top=n + 2)
def nested(depth):
    value = {}
    for _ in range(depth): value = [value]
    return value
EVERY = {'a': [1, 'x', {'y': 2}], 'b': 1.5, 'c': datetime.datetime(2026, 1, 1), 'd': b'\0',
         'e': True, 'f': False, 'g': -1, 'h': 255, 'i': 65535, 'j': 4294967295,
         'k': 2**63 - 1, 'l': -2**63, 'm': 2**64 - 1, 'n': '\u00fc\u20ac\U0001F600',
         'o': '', 'p': {}}
PROFILE = {'Minimums': {'kern.sysv.shmmax': 134217728, 'kern.sysv.shmseg': 128},
           'EnforceAtBoot': False}
sys.stdout.buffer.write()";

// Why a reader refused a file, in the words of our own reader: a build that
// reads through Core Foundation has only Core Foundation's refusal.
inline std::string refusal(const std::string& ours) {
#ifdef SYSCTL_CORE_FOUNDATION_READER
    (void)ours;
    return "Core Foundation cannot read it";
#else
    return ours;
#endif
}

inline std::string plistBytes(const std::string& expression) {
    std::string bytes;
    const int status = runProgram({"python3", "-c", kPlistPrelude + expression + ")"}, &bytes);
    EXPECT_EQ(status, 0) << bytes;
    return bytes;
}
