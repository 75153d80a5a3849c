#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: make-seeds.py <output dir>.

Each target gets a directory <output dir>/<target> of small inputs that reach
its parser's main paths. Inputs made of several pieces use the records of
FuzzInput.h: a 16-bit little-endian length, then that many bytes.
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def record(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack("<H", len(data)) + data


def records(*pieces):
    return b"".join(record(p) for p in pieces)


def item(prefix, value):
    """Shortest short item holding value."""
    if value <= 0xFF:
        return bytes([prefix | 1, value])
    if value <= 0xFFFF:
        return bytes([prefix | 2]) + struct.pack("<H", value)
    return bytes([prefix | 3]) + struct.pack("<I", value)


def vendor_descriptor(input_bytes, output_bytes, feature_bytes=0, report_id=0):
    d = bytes.fromhex("0600FF0901A101")
    if report_id:
        d += item(0x84, report_id)
    for usage, count, main in ((2, input_bytes, 0x80), (3, output_bytes, 0x90),
                               (4, feature_bytes, 0xB0)):
        if count:
            d += item(0x08, usage) + bytes.fromhex("150026FF007508") + item(0x94, count) \
                + item(main, 2)
    return d + b"\xC0"


BOOT_KEYBOARD = bytes.fromhex(
    "05010906A101050719E029E715002501750195088102950175088101950575010508190129059102"
    "95017503910195067508150025650507190029658100C0")


def report_descriptor_seeds():
    long_item = b"\xFE\x02\x10\xAA\xBB"
    push_pop = bytes.fromhex("0600FF0901A101") + b"\xA4" + item(0x74, 16) + item(0x94, 3) \
        + item(0x80, 2) + b"\xB4" + item(0x74, 8) + item(0x94, 5) + item(0x90, 2) + b"\xC0"
    four_byte_usage = b"\x0B\x01\x00\x00\xFF\xA1\x01" + item(0x74, 8) + item(0x94, 7) \
        + item(0x80, 2) + b"\xC0"
    return {
        "vendor64": vendor_descriptor(64, 64),
        "vendor-numbered": vendor_descriptor(32, 16, 8, report_id=3),
        "boot-keyboard": BOOT_KEYBOARD,
        "two-collections": vendor_descriptor(8, 8, report_id=1) + vendor_descriptor(20, 0, report_id=2),
        "push-pop-long": push_pop + long_item,
        "four-byte-usage": four_byte_usage,
        "nested": bytes.fromhex("0600FF0901A101A10209027508953F8102C0C0"),
    }


# The device descriptor, then configuration 1: a boot keyboard (interface 0,
# no string) and a vendor interface with string 4.
DESCRIPTORS = bytes.fromhex(
    "12 01 00 02 00 00 00 40 09 12 01 5A 00 01 01 02 03 01"
    "09 02 42 00 02 01 00 A0 32"
    "09 04 00 00 01 03 01 01 00  09 21 11 01 00 01 22 3F 00  07 05 81 03 08 00 0A"
    "09 04 01 00 02 03 00 00 04  09 21 11 01 00 01 22 22 00  07 05 82 03 40 00 01"
    "07 05 02 03 40 00 01")


def sysfs_seeds():
    uevent = ("DRIVER=hid-generic\nHID_ID=0003:00001209:00005A01\nHID_NAME=Acme Widget\n"
              "HID_PHYS=usb-0000:00:14.0-1/input1\nHID_UNIQ=0001\n"
              "MODALIAS=hid:b0003g0001v00001209p00005A01\n")
    interface_uevent = ("DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=1209/5a01/100\n"
                        "TYPE=0/0/0\nINTERFACE=3/0/0\n"
                        "MODALIAS=usb:v1209p5A01d0100dc00dsc00dp00ic03isc00ip00in01\n")
    device_uevent = ("MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\n"
                     "DRIVER=usb\nPRODUCT=1209/5a01/100\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=002\n")
    # In the target's order of attributes; those past the end keep the fixture's.
    base = [uevent, vendor_descriptor(64, 64), DESCRIPTORS, "Acme\n", "Widget\n", "0001\n",
            "1209\n", "5a01\n", "0100\n", "1\n", " 2\n", "Kordalis IO\n", "01\n",
            interface_uevent, device_uevent]
    seeds = {"plain": records(*base)}
    utf8 = list(base)
    utf8[3] = "Kordalis \u00c9lectronique \u2013 \U0001F600\n"
    utf8[11] = b"Kordalis IO \xff\xfe\xc3(\xed\xa0\x80\n"
    seeds["utf8-and-broken"] = records(*utf8)
    bad_numbers = list(base)
    bad_numbers[0] = uevent.replace("HID_ID=0003:00001209:00005A01", "HID_ID=0003:1209:")
    bad_numbers[6] = "12g9\n"
    bad_numbers[8] = "100000000\n"
    bad_numbers[9] = "  \n"
    bad_numbers[10] = "99999999999\n"
    seeds["bad-numbers"] = records(*bad_numbers)
    short_descriptors = list(base)
    short_descriptors[2] = DESCRIPTORS[:18] + bytes.fromhex("09024200020100A032") + b"\x00\x04"
    short_descriptors[4] = "P" * 300 + "\n"
    seeds["short-descriptors-long-string"] = records(*short_descriptors)
    seeds["missing-strings"] = records(*(base[:3] + ["", "", ""] + base[6:11] + ["", "01"]
                                         + base[13:]))
    seeds["fixture-but-uevent"] = records(uevent.replace("HID_ID=0003:00001209:00005A01",
                                                         "HID_ID=0003:0000FFFF:00000000"))
    seeds["numbered-descriptor"] = records(uevent, vendor_descriptor(16, 16, 4, report_id=7))
    return seeds


def crc16(image, length):
    crc = 0xFFFF
    for i in range(length):
        byte = 0 if i in (1, 12, 13) else image[i]
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def ktf_image(file_type, body, length=None, size=None):
    total = 22 + len(body)
    header = bytearray(22)
    header[0] = file_type
    header[1] = 0xAA
    struct.pack_into("<I", header, 8, total if length is None else length)
    header[20:22] = struct.pack("<H", 180)
    image = bytearray(header) + body
    if length is None:
        struct.pack_into("<H", image, 12, crc16(image, total))
    return bytes(image[:size] if size is not None else image)


def ktf_seeds():
    return {
        "valid-language": ktf_image(5, bytes(range(40))),
        "valid-with-trailer": ktf_image(2, b"table" * 8) + b"trailing bytes",
        "length-past-end": ktf_image(5, b"abc", length=0xFFFFFFF0),
        "length-zero": ktf_image(3, b"abc", length=0),
        "too-short": ktf_image(5, b"")[:13],
        "empty": b"",
    }


def language_table_seeds():
    with open(os.path.join(ROOT, "res", "languagenames.json"), "rb") as f:
        shipped = f.read()
    small = {
        "flag-prefix": ":/flags/res/flags/",
        "ISO639-2": {
            "eng": {"FLAG": "100px-Flag_of_the_United_Kingdom.png", "ISO639-1": "en",
                    "eng": "English", "ger": "Englisch"},
            "ger": {"FLAG": "100px-Flag_of_Germany.png", "ISO639-1": "de", "eng": "German",
                    "ger": "Deutsch"},
        },
        "nosupport-google": "", "nosupport-bing": "ger", "nosupport-yandex": "eng,,x",
        "support-deepl": "eng,ger", "right-to-left": "ara,heb",
    }
    odd = {
        "flag-prefix": 7,
        "ISO639-2": {"eng": ["not", "an", "entry"], "ger": {"ISO639-1": {"deep": 1}},
                     "": {"eng": None}, "x": 3.5},
        "right-to-left": ["ara"], "support-deepl": {"eng": True},
    }
    return {
        "shipped": shipped,
        "small": json.dumps(small).encode(),
        "odd-types": json.dumps(odd).encode(),
        "array": b"[1, 2, {\"ISO639-2\": {}}]",
        "truncated": json.dumps(small).encode()[:90],
    }


def report(command, status=1, payload=b"", length=None, size=64):
    data = bytes([command, status, len(payload) if length is None else length]) + payload
    return data[:size]


def reply_seeds():
    def inputs(data_length, discard, *reports):
        return struct.pack("<HB", data_length, discard) + records(*reports)
    events = report(0xE0, 0, bytes([1, 0, 0, 1, 1, 0, 7, 0x34, 0x12]))
    return {
        "unsolicited": inputs(64, 1, events, report(0xE1, 0, b"chord"), report(0xEF, 0, b"dbg"),
                              report(0xF0, 0, bytes(61))),
        "replies": inputs(64, 1, report(0x00, 1, bytes(15)), report(0x21, 1, bytes(61)),
                          report(0x22, 1, b"x", length=255)),
        "lying-lengths": inputs(8, 0, report(0xE0, 0, bytes(5), length=255),
                                report(0xE1, 0, b"", length=200), report(0x05, 1, b"ab", length=9)),
        "tiny-reports": inputs(3, 1, b"\xE0\x00\x09", b"\x21\x01\x05") + record(b""),
        "largest-reports": inputs(258, 1, report(0xE0, 0, bytes(255), size=258),
                                  report(0x21, 1, bytes(255), size=258)),
        "full-queue": inputs(64, 0, *[report(0x21, 1, bytes([i])) for i in range(110)]),
    }


def file_header(total, marker=0xAA, file_type=5):
    header = bytearray(14)
    header[0] = file_type
    header[1] = marker
    struct.pack_into("<I", header, 8, total)
    return bytes(header)


def file_read_seeds():
    def inputs(maximum, file_type, index, bar, *replies):
        return struct.pack("<HBBB", maximum, file_type, index, bar) + records(*replies)
    first = b"\x00\x01\x3D" + file_header(150) + bytes(range(47))
    chunk = b"\x00\x01\x3D" + bytes(range(61))
    return {
        "whole-file": inputs(0, 5, 0, 1, first, chunk, chunk),
        "header-only": inputs(28, 5, 1, 0, b"\x00\x01\x14" + file_header(400) + bytes(6),
                              b"\x00\x01\x08" + bytes(8)),
        "no-marker": inputs(0, 5, 2, 0, b"\x00\x01\x3D" + file_header(100, marker=0) + bytes(47)),
        "short-chunks": inputs(0, 2, 0, 1, b"\x00\x01\x0E" + file_header(40),
                               *[b"\x00\x01\x01Z"] * 30),
        "length-beyond-capacity": inputs(0, 5, 0, 0, b"\x00\x01\x0E" + file_header(90),
                                         b"\x00\x01\xFF" + bytes(61)),
        "wrong-command": inputs(0, 5, 0, 0, b"\x21\x01\x3D" + file_header(150) + bytes(47),
                                b"\x23\x01\x3D" + bytes(61)),
        "type-out-of-range": inputs(0, 9, 0, 0, first),
        "length-at-bound": inputs(0, 5, 0, 0, b"\x00\x01\x3D" + file_header(16 << 20) + bytes(47),
                                  *[chunk] * 4),
        "length-past-bound": inputs(0, 5, 0, 1, b"\x00\x01\x3D" + file_header(0xFFFFFFF0)
                                    + bytes(47), *[chunk] * 4),
        "settings": inputs(0, 0, 0, 2, b"\x00\x01\x08\x00\x02\x00\x00\x0A\x00\x03\x00",
                           b"\x00\x01\x08\x01\x02\x00\x00\xFF\xFF\x00\x00",
                           b"\x00\x01\x00", b"\x00\x01\x02\x05\x00", b"\x00\x01\x00"),
        "system-info": inputs(0, 0, 0, 4, b"\x00\x01\x0F" + bytes([0, 12, 3, 0, 0x7B, 0, 5, 9])
                              + bytes(7), b"\x00\x01\x10" + bytes(16)),
        "delete": inputs(0, 5, 30, 6, b"\x00\x03\x00"),
        "events-between": inputs(0, 5, 0, 0, b"\xE0\x00\x03\x01\x00\x00", first,
                                 b"\xEF\x00\x02ab", chunk, chunk),
    }


def repository_seeds():
    def ok(body, extra=""):
        return ("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (len(body), extra)).encode() \
            + body
    def inputs(*pieces, bound=0):
        return bytes([bound]) + records(*pieces)
    listing = "24 English.ktf\n16 German.ktf\r\n\n   \nnosize.ktf\n-5 negative.ktf\n"
    return {
        "plain": inputs(listing, ok(b"QUJDREVGR0hJSktMTU5PUFFS"), ok(b"QUJD")),
        "chunked": inputs("8 a.ktf\n", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           b"4\r\nQUJD\r\n4\r\nREVG\r\n0\r\n\r\n"),
        "no-length": inputs("4 a.ktf\n4 b.ktf\n", b"HTTP/1.1 200 OK\r\n\r\nQUJDRA=="),
        "short-body": inputs("100 a.ktf\n", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nQUJD"),
        "errors": inputs("1 a.ktf\n2 b.ktf\n3 ../c.ktf\n", b"HTTP/1.1 404 Not Found\r\n\r\n",
                          b"HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
                          b"garbage"),
        "odd-names": inputs(b"9 a%2Fb?x#y.ktf\n9 \xc3\xa9t\xc3\xa9.ktf\n9 bad\xff.ktf\n", ok(b"x")),
        "huge-size": inputs("99999999999999999999 big.ktf\n2147483647 max.ktf\n", ok(b"")),
        "body-past-bound": inputs("300 a.ktf\n", ok(b"Q" * 300), bound=2),
        "length-past-bound": inputs("3 a.ktf\n", b"HTTP/1.1 200 OK\r\nContent-Length: "
                                     b"100000000000\r\n\r\nQUJD", bound=1),
        "list-past-bound": inputs("1 a.ktf\n" * 20, ok(b"x"), bound=1),
    }


def main():
    out = sys.argv[1]
    targets = {
        "report_descriptor": report_descriptor_seeds(),
        "sysfs_attributes": sysfs_seeds(),
        "ktf": ktf_seeds(),
        "language_table": language_table_seeds(),
        "reply_reports": reply_seeds(),
        "file_read": file_read_seeds(),
        "repository_client": repository_seeds(),
    }
    for target, seeds in targets.items():
        directory = os.path.join(out, target)
        os.makedirs(directory, exist_ok=True)
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())


if __name__ == "__main__":
    main()
