#!/usr/bin/env python3
"""The display texts the attribute mapping should give for a DICOM object, worked out from
dcm2json's output of it; and its SUV factors from the same numbers.

Usage: mapping_expected.py OBJECT.json
Prints one line per check: KEY (8 hex digits) TAB FRAME (or -) TAB TEXT; then
SUVbw/SUVbsa/SUVlbm TAB - TAB factor (repr) for the factors that come out above 0."""
import json
import math
import sys

# Keys the mapping section of the tests configures, and their functions.
CONFIGURED = {0x00080008: "map_isDocument", 0x00541001: "map_getSUVbw"}
KEYS = [0x00080008, 0x00080020, 0x00080021, 0x00080023, 0x00080031, 0x00080033, 0x00180010,
        0x3333001D, 0x00200020, 0x00200037, 0x00200062, 0x00280004, 0x00280009, 0x00280030,
        0x00280051, 0x00281050, 0x00281051, 0x00281056, 0x00282110, 0x00540220, 0x00541001,
        0x00541002, 0x00100010]
FRAMES = [None, 1, 2, 3, 5]
DATE_TIME = {0x00080020: 0x00080030, 0x00080021: 0x00080031, 0x00080022: 0x00080032,
             0x00080023: 0x00080033}


def number_text(v):
    if isinstance(v, bool):
        return str(int(v))
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() and abs(v) < 1e15 else repr(v)
    return str(v)


def value_text(element, vr=None):
    values = element.get("Value")
    if values is None or (vr or element.get("vr")) == "SQ":
        return ""
    parts = []
    for v in values:
        if element.get("vr") == "AT":
            parts.append("(%s,%s)" % (v[:4].upper(), v[4:].upper()))
        elif isinstance(v, dict):
            parts.append(v.get("Alphabetic", ""))
        else:
            parts.append(number_text(v))
    return "\\".join(parts)


def tag(key):
    return "%08X" % key


class Node:
    """An element: its tag, text and, for a sequence, its items (lists of elements)."""

    def __init__(self, key, element):
        self.tag = key
        self.text = value_text(element)
        self.items = []
        if element.get("vr") == "SQ":
            for item in element.get("Value", []):
                self.items.append([Node(int(k, 16), e) for k, e in item.items()])

    def find_value(self, key):
        if self.tag == key:
            return self.text
        if not self.items:
            return None
        for element in self.items[0]:
            found = element.find_value(key)
            if found is not None:
                return found
        return None

    def find_node(self, key):
        if self.tag == key or not self.items:
            return None
        for element in self.items[0]:
            if element.tag == key:
                return element
        return None


class Meta:
    def __init__(self, data):
        self.nodes = {int(k, 16): Node(int(k, 16), e) for k, e in data.items()}

    def plain(self, key):
        node = self.nodes.get(key)
        return node.text if node else ""

    def has(self, key):
        return key in self.nodes


def is_numeric(text):
    if text.count(".") > 1:
        return False
    digits = text.replace(".", "")
    if digits.startswith("-"):
        digits = digits[1:]
    return digits != "" and all(c in "0123456789" for c in digits)


def to_number(text):
    try:
        return float(text)
    except ValueError:
        return 0.0


def parse_time(text):
    head = text.split(".")[0]
    if len(head) != 6:
        return None
    fraction = float("0" + text[len(head):]) if "." in text else 0.0
    return int(head[0:2]), int(head[2:4]), int(head[4:6]), fraction


def map_date(m, key):
    text = m.plain(key)
    if not text:
        return ""
    head = text.split(".")[0]
    year = month = day = 0
    clock = [-1, -1, -1]
    fraction = 0.0
    if len(head) > 3:
        year = int(head[:4])
        fields = []
        at = 4
        while len(head) - at >= 2 and len(fields) < 5:
            fields.append(int(head[at:at + 2]))
            at += 2
        fields += [None] * (5 - len(fields))
        month = fields[0] or 0
        day = fields[1] or 0
        clock = [f if f is not None else -1 for f in fields[2:5]]
    if -1 in clock and DATE_TIME.get(key):
        time = m.plain(DATE_TIME[key])
        if time and is_numeric(time):
            parsed = parse_time(time)
            if parsed:
                clock = list(parsed[:3])
                fraction = parsed[3]
    out = "%04d/%02d/%02d" % (year, month, day)
    if -1 not in clock or fraction != 0:
        out += " %02d:%02d:%02d" % tuple(clock)
    return out


def map_time(m, key):
    parsed = parse_time(m.plain(key))
    if not parsed:
        return ""
    return "%02d:%02d:%02d" % parsed[:3]


def agent(m):
    text = m.plain(0x00180010)
    if not text or text.lower() in ("none", "no", "off") or text in ("N/A", "0"):
        return None
    return text


def shared_value(m, key):
    node = m.nodes.get(0x52009229)
    found = node.find_value(key) if node else None
    return found or ""


def shared_macro(m, macro, inner):
    node = m.nodes.get(0x52009229)
    inner_node = node.find_node(macro) if node else None
    found = inner_node.find_value(inner) if inner_node else None
    return found or ""


def pair(text):
    parts = text.split("\\")
    return to_number(parts[0]), to_number(parts[1]) if len(parts) > 1 else 0.0


def pixel_spacing(m, frame):
    sop = m.plain(0x00080016)
    if sop == "1.2.840.10008.5.1.4.1.1.13.1.3":
        per_frame = m.nodes.get(0x52009230)
        if per_frame and frame and 1 <= frame <= len(per_frame.items):
            for element in per_frame.items[frame - 1]:
                if element.tag == 0x00289110:
                    found = element.find_value(0x00280030)
                    if found:
                        return found
                    break
        return shared_macro(m, 0x00289110, 0x00280030) or "0\\0"
    if sop == "1.2.840.10008.5.1.4.1.1.1.2":
        ips, mag = m.plain(0x00181164), m.plain(0x00181114)
        if not ips or not mag or to_number(mag) <= 0:
            return "0\\0"
        a, b = pair(ips)
        return "%f\\%f" % (a / to_number(mag), b / to_number(mag))
    modality = m.plain(0x00080060)
    if modality.upper() == "MG":
        return "0\\0"
    ps, ips = m.plain(0x00280030), m.plain(0x00181164)
    if ps and not ips:
        return ps
    if ps:
        p, i = pair(ps), pair(ips)
        if abs(p[0] - i[0]) >= 1e-8 or abs(p[1] - i[1]) >= 1e-8:
            return ps
    if ips:
        return ips if modality in ("CR", "DX") and not m.has(0x00181114) else "0\\0"
    regions = m.nodes.get(0x00186011)
    if not regions:
        return "0\\0"
    fields = []
    for key in (0x00186012, 0x00186016, 0x00186018, 0x0018601A, 0x0018601C, 0x0018601E,
                0x00186024, 0x00186026, 0x0018602C, 0x0018602E, 0x00186044):
        slots = []
        for item in regions.items:
            text = ""
            for element in item:
                found = element.find_value(key)
                if found is not None:
                    text = found
                    break
            slots.append(text)
        fields.append("\\".join(slots))
    return ",".join(fields)


def frame_rate(m):
    out = m.plain(0x00082144)
    if out:
        return out
    pointer = m.plain(0x00280009)
    if pointer == "(0018,1063)":
        text = m.plain(0x00181063)
        if text and is_numeric(text) and to_number(text) != 0:
            out = "%f" % (1000 / to_number(text))
    elif pointer == "(0018,1065)":
        values = [v for v in m.plain(0x00181065).split("\\") if is_numeric(v)]
        total = sum(to_number(v) for v in values)
        if values and total != 0:
            out = "%f" % (len(values) * 1000 / total)
    return out or m.plain(0x00180040)


LOSSY = {"ISO_10918_1": "JPEG-Lossy", "ISO_14495_1": "JPEG-LS Near Lossless",
         "ISO_15444_1": "JP2K-Irreversable", "ISO_13818_2": "MPEG2"}


def lossy(m):
    if m.plain(0x00282110) != "01":
        return ""
    if m.has(0x00282114):
        methods = m.plain(0x00282114).split("\\")
    elif m.has(0x00020010):
        syntax = m.plain(0x00020010)[14:]
        methods = [{"1.2.4.50": "JPEG-Lossy", "1.2.4.51": "JPEG-Lossy",
                    "1.2.4.91": "JP2K-Irreversable"}.get(syntax, "Unknown")]
    else:
        methods = []
    ratios = m.plain(0x00282112).split("\\") if m.plain(0x00282112) else []
    parts = []
    for i in reversed(range(max(len(methods), len(ratios)))):
        name = LOSSY.get(methods[i], methods[i]) if i < len(methods) else ""
        parts.append(name + ":" + (ratios[i] if i < len(ratios) else ""))
    return ";".join(parts)


def code_item(item):
    value = scheme = ""
    for element in item:
        if element.tag == 0x00080100:
            value = element.text
        if element.tag == 0x00080102:
            scheme = element.text
            break
    return value + "\\" + scheme if value and scheme else ""


def view_code(m):
    view = m.nodes.get(0x00540220)
    if not view or not view.items:
        return ""
    code = code_item(view.items[0])
    if not code:
        return ""
    modifiers = []
    for element in view.items[0]:
        if element.tag == 0x00540222:
            modifiers = [c for c in (code_item(i) for i in element.items) if c]
            break
    if not modifiers:
        return code
    return code + "\\" + str(len(modifiers)) + "".join("\\" + c for c in modifiers)


def is_document(m, key):
    text = m.plain(key)
    if not text or ("DI Scanned Document" not in text and "DI SCAN DOC" not in text):
        return "N"
    p = text.find("DOC_")
    if p < 0:
        return "Y"
    after = text[p + 4:p + 4 + p + 5]
    return "Y" if any(c in after for c in "ABC") else "N"


def seconds_of(parsed):
    return parsed[0] * 3600 + parsed[1] * 60 + parsed[2]


def suv_bw_text(m, key):
    units = m.plain(key)
    if units == "GML":
        return "1"
    if units == "CNTS":
        return m.plain(0x70531000) or "0"
    if units != "BQML":
        return "0"
    weight = m.plain(0x00101030)
    if not weight or not is_numeric(weight) or to_number(weight) == 0:
        return "0"
    if m.plain(0x00541102) != "START":
        return "0"
    sequence = m.nodes.get(0x00540016)
    if not sequence:
        return "0"
    start, dose, half = (sequence.find_value(k) for k in (0x00181072, 0x00181074, 0x00181075))
    if start is None or dose is None or half is None:
        return "0"
    dose, half = to_number(dose), to_number(half)
    start = parse_time(start)
    series_text = m.plain(0x00080031)
    if dose == 0 or half == 0 or not start or not series_text or not is_numeric(series_text):
        return "0"
    series = parse_time(series_text)
    if not series:
        return "0"
    ms = lambda t: t[0] * 3600000 + t[1] * 60000 + t[2] * 1000 + t[3] * 1000
    d = ms(start) - ms(series)
    if d > 0:
        d -= 86400000
    decay = math.exp(math.log(2) * (d / 1000) / half)
    return "%e" % (to_number(weight) * 1000 / (dose * decay))


def mapped(m, key, frame):
    if key in CONFIGURED:
        return is_document(m, key) if CONFIGURED[key] == "map_isDocument" else suv_bw_text(m, key)
    if key in DATE_TIME or key in (0x00091039, 0x0009103B, 0x0009103D, 0x0009100D):
        return map_date(m, key)
    if key in DATE_TIME.values() or key == 0x00181072:
        return map_time(m, key)
    if key == 0x00280009:
        return frame_rate(m)
    if key == 0x00282110:
        return lossy(m)
    if key == 0x00280051:
        if not m.has(key):
            return ""
        text = m.plain(key)
        return "YES" if "ATTN" in text or "SCAT" in text else "NO"
    if key == 0x00280004:
        text = m.plain(key)
        pet = text.upper() == "MONOCHROME2" and m.plain(0x00080060).upper() == "PT"
        return "MONOCHROME1" if pet else text
    if key == 0x00541002:
        return m.plain(0x00541001)
    if key == 0x00180010:
        return "1" if agent(m) else "0"
    if key == 0x3333001D:
        return agent(m) or " "
    if key == 0x00280030:
        return pixel_spacing(m, frame)
    if key in (0x00281050, 0x00281051, 0x00281056):
        return shared_value(m, key) or m.plain(key)
    if key == 0x00200062:
        return shared_value(m, 0x00209072) or m.plain(key)
    if key == 0x00540220:
        return view_code(m)
    if key == 0x00200020:
        return shared_macro(m, 0x00209450, 0x00200020) or m.plain(key)
    if key == 0x00200037:
        return shared_macro(m, 0x00209116, 0x00200037)
    return m.plain(key)


def suv_factors(m):
    """The factors of the SUV measurement from the mapped series and patient values."""
    weight = to_number(m.plain(0x00101030))
    height = to_number(m.plain(0x00101020)) * 100
    sex = m.plain(0x00100040)[:1]
    sequence = m.nodes.get(0x00540016)
    if weight <= 0 or not sequence:
        return {}
    half, dose, start = (sequence.find_value(k) for k in (0x00181075, 0x00181074, 0x00181072))
    start = parse_time(start or "")
    series = parse_time(m.plain(0x00080031))
    if half is None or dose is None or not start or not series or not m.plain(0x00080021):
        return {}
    half, dose = to_number(half), to_number(dose) / 1e6
    lam = 0 if half == 0 else math.log(2) / half
    days = (seconds_of(start) - seconds_of(series)) / 86400.0
    days += -0.5 / 86400 if days < 0 else 0.5 / 86400
    t_as = math.trunc(days * 86400)
    decayed = math.exp(lam * 0) * math.exp(lam * t_as) * (dose - math.exp(lam * 0) * 0)
    if decayed == 0:
        return {}
    out = {"SUVbw": weight / decayed,
           "SUVbsa": 0.007184 * weight ** 0.425 * height ** 0.725 * 10 / decayed}
    lbm = -1
    if height and sex == "M":
        lbm = 1.1 * weight - 120 * (weight / height) ** 2
    if height and sex == "F":
        lbm = 1.07 * weight - 148 * (weight / height) ** 2
    out["SUVlbm"] = lbm / decayed
    return {k: v for k, v in out.items() if v > 0}


def main():
    with open(sys.argv[1]) as f:
        m = Meta(json.load(f))
    for key in KEYS:
        for frame in (FRAMES if key == 0x00280030 else [None]):
            print("%s\t%s\t%s" % (tag(key), "-" if frame is None else frame, mapped(m, key, frame)))
    for name, value in suv_factors(m).items():
        print("%s\t-\t%r" % (name, value))


if __name__ == "__main__":
    main()
