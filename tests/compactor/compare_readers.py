#!/usr/bin/python3
"""Compacts sample PST files with pst_compact and compares what three independent readers read from each
copy with what they read from its source: pypff (libpff's Python binding), pffexport (pff-tools) and
readpst (pst-utils, -D -j 0 -S). Each sample is compacted twice: with no red message, and with some red
messages (every third message and every message of the fullest folder). Without red messages every reader
must read the same folders, messages, subjects, bodies and attachment bytes from the copy; with them the red
messages must be gone and everything else the same, and each folder's stored counts must match what it
holds wherever they matched in the source. pstsdk-sample1.pst is also copied with its header's bidNextB set
to 0, 1, 3 (every reader must read the copy as it reads the sample) and near 2^64 (pst_compact must refuse
it and write nothing).

usage: compare_readers.py PST_COMPACT SAMPLES_DIR WORK_DIR [--readers pypff,pffexport,readpst] [SAMPLE...]
Prints one line per sample and case; exits 1 when anything differs.
"""
import collections
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

import pypff

REFUSED = {"pstsdk-sample2-ansi.pst", "aspose-mbox-not-pst.pst", "aspose-bad-header-crc.pst"}
# libpff refuses this file's header B-tree references and readpst reads nothing from it either; the copy
# has sound ones, so what pypff reads from the copy is compared with the facts libpff read from a copy of
# the source with only those references mended (EXPECTED/<name>.brefs-fixed.json).
BLIND = {"aspose-bref-mismatch.pst"}
# The sample copied with other next block ids in its header: the copy of each must read as the sample does,
# or be refused with nothing written when its ids would pass 2^64 - 4.
NEXT_IDS_SAMPLE = "pstsdk-sample1.pst"
NEXT_IDS = ((0, True), (1, True), (3, True), (2**64 - 64, False), (2**64 - 4, False))
PROP_CONTENT_COUNT = 0x3602
PROP_UNREAD_COUNT = 0x3603


def sha(data):
    return hashlib.sha256(data or b"").hexdigest()


def safe(call, default=None):
    try:
        return call()
    except Exception:  # a value libpff cannot read is compared as absent on both sides
        return default


def record_integer(item, entry_type):
    for s in range(safe(lambda: item.number_of_record_sets, 0)):
        record_set = item.get_record_set(s)
        for e in range(record_set.number_of_entries):
            entry = record_set.get_entry(e)
            if entry.entry_type == entry_type and entry.value_type == 0x0003:
                return safe(lambda: entry.get_data_as_integer())
    return None


def message_facts(message, depth=0):
    """A message's subject, class, bodies and attachments; an embedded message is described the same way,
    since libpff gives the size and bytes of its stored properties, which the copy lays out anew."""
    attachments = []
    for a in range(safe(lambda: message.number_of_attachments, 0)):
        attachment = message.get_attachment(a)
        embedded = safe(lambda: attachment.get_sub_item(0)) if safe(lambda: attachment.number_of_sub_items, 0) else None
        if embedded is not None and depth < 8:
            attachments.append(("embedded", message_facts(embedded, depth + 1)))
            continue
        size = safe(lambda: attachment.get_size(), 0) or 0
        data = safe(lambda: attachment.read_buffer(size)) if size else b""
        if data[2:4] == b"\xec\xbc":
            # An embedded message that libpff gives as its raw property heap (bSig 0xEC, bClientSig 0xBC):
            # its layout is the copy's own; the other readers and the project's reader compare its content.
            attachments.append(("embedded message properties",))
            continue
        attachments.append((size, sha(data)))
    return {
        "subject": safe(lambda: message.subject),
        "class": safe(lambda: message.message_class),
        "plain": sha(safe(lambda: message.plain_text_body)),
        "html": sha(safe(lambda: message.html_body)),
        "rtf": sha(safe(lambda: message.rtf_body)),
        "attachments": attachments,
    }


def pypff_snapshot(path):
    """{folder path: {"identifier", "stored" (content and unread counts), "messages": {identifier: facts}}}"""
    out = {}
    pst = pypff.file()
    pst.open(path)
    try:
        root = pst.get_root_folder()
        stack = [((), root)]
        while stack:
            names, folder = stack.pop()
            messages = {}
            for i in range(safe(lambda: folder.number_of_sub_messages, 0)):
                message = safe(lambda: folder.get_sub_message(i))
                if message is None:
                    continue
                messages[message.identifier] = message_facts(message)
            out[names] = {
                "identifier": folder.identifier,
                "stored": (record_integer(folder, PROP_CONTENT_COUNT), record_integer(folder, PROP_UNREAD_COUNT)),
                "messages": messages,
            }
            for i in range(safe(lambda: folder.number_of_sub_folders, 0)):
                sub = safe(lambda: folder.get_sub_folder(i))
                if sub is not None:
                    stack.append((names + ((safe(lambda: sub.name) or ""),), sub))
    finally:
        pst.close()
    return out


def digest_dir(path):
    h = hashlib.sha256()
    for dirpath, dirnames, filenames in sorted(os.walk(path)):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            h.update(os.path.relpath(full, path).encode() + b"\0")
            with open(full, "rb") as f:
                h.update(sha(f.read()).encode())
    return h.hexdigest()


def subject_of_pff_message(path):
    try:
        with open(os.path.join(path, "OutlookHeaders.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("Subject:"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return None


def pffexport_snapshot(path, work):
    """{folder dir: Counter(message digests)}"""
    target = os.path.join(work, "pff")
    shutil.rmtree(target + ".export", ignore_errors=True)
    subprocess.run(["pffexport", "-q", "-t", target, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False, timeout=600)
    out = collections.defaultdict(collections.Counter)
    top = target + ".export"
    for dirpath, dirnames, filenames in os.walk(top):
        for name in list(dirnames):
            if re.fullmatch(r"(Message|Appointment|Contact|Meeting|Task|Note|Item|Activity|Document|"
                            r"DistributionList|Email)\d{5}", name):
                full = os.path.join(dirpath, name)
                out[os.path.relpath(dirpath, top)][digest_dir(full)] += 1
                dirnames.remove(name)
    shutil.rmtree(top, ignore_errors=True)
    return out


BOUNDARY = re.compile(rb"--boundary-LibPST-iamunique-\d+_-_-")
# readpst writes a calendar item's UID from the id of its first data block, which the copy gives anew.
UID = re.compile(rb"UID:0x[0-9a-f]+")
# ... and its DTSTAMP from the clock, which moves between the source's run and the copy's.
DTSTAMP = re.compile(rb"DTSTAMP:\d{8}T\d{6}Z")


def readpst_snapshot(path, work):
    """{folder dir: Counter(message digests)}; a message's attachments are part of its digest."""
    target = os.path.join(work, "readpst")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    subprocess.run(["readpst", "-D", "-j", "0", "-S", "-q", "-o", target, path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=600)
    out = collections.defaultdict(collections.Counter)
    for dirpath, dirnames, filenames in os.walk(target):
        parts = collections.defaultdict(list)
        for name in filenames:
            number, _, rest = name.partition("-")
            with open(os.path.join(dirpath, name), "rb") as f:
                data = DTSTAMP.sub(b"DTSTAMP", UID.sub(b"UID", BOUNDARY.sub(b"BOUNDARY", f.read())))
            parts[number].append((rest, sha(data)))
        for number, files in parts.items():
            out[os.path.relpath(dirpath, target)][sha(repr(sorted(files)).encode())] += 1
    shutil.rmtree(target, ignore_errors=True)
    return out


def pick_red(snapshot):
    ids = []
    per_folder = {}
    for names, folder in sorted(snapshot.items()):
        per_folder[names] = sorted(folder["messages"])
        ids.extend(sorted(folder["messages"]))
    red = set(ids[::3])
    if per_folder:
        fullest = max(per_folder.items(), key=lambda item: len(item[1]))[1]
        red.update(fullest)
    return red


def compare_pypff(before, after, red, problems):
    for names, folder in before.items():
        copy = after.get(names)
        if copy is None:
            problems.append("pypff: folder %r missing" % (names,))
            continue
        expected = {k: v for k, v in folder["messages"].items() if k not in red}
        if copy["messages"] != expected:
            lost = sorted(set(expected) - set(copy["messages"]))
            extra = sorted(set(copy["messages"]) - set(expected))
            changed = sorted(k for k in expected if k in copy["messages"] and copy["messages"][k] != expected[k])
            problems.append("pypff: folder %r: lost %s, extra %s, changed %s" % (names, lost, extra, changed))
        # Stored counts: the content count follows the messages held wherever it did in the source.
        content_before, _ = folder["stored"]
        content_after, _ = copy["stored"]
        if content_before == len(folder["messages"]) and content_after != len(copy["messages"]):
            problems.append("pypff: folder %r stores %s messages but holds %d" %
                            (names, content_after, len(copy["messages"])))
    for names in after:
        if names not in before:
            problems.append("pypff: extra folder %r" % (names,))


def compare_counters(reader, before, after, red_count_by_dir, problems):
    for folder in sorted(set(before) | set(after)):
        b, a = before.get(folder, collections.Counter()), after.get(folder, collections.Counter())
        if a - b:
            problems.append("%s: %s: %d items read from the copy are not in the source" % (reader, folder, sum((a - b).values())))
        removed = sum((b - a).values())
        if removed > red_count_by_dir.get(folder, 0):
            problems.append("%s: %s: %d items lost, %d red" % (reader, folder, removed, red_count_by_dir.get(folder, 0)))


def compare_blind(pst_compact, samples_dir, name, work):
    """The copy of a source the readers refuse, read by pypff, against the facts of the mended source."""
    stem = os.path.splitext(name)[0]
    with open(os.path.join(samples_dir, "EXPECTED", stem + ".brefs-fixed.json"), encoding="utf-8") as f:
        facts = json.load(f)
    copy = os.path.join(work, "copy.pst")
    if os.path.exists(copy):
        os.remove(copy)
    problems = []
    done = subprocess.run([pst_compact, os.path.join(samples_dir, name), copy], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=600)
    if done.returncode != 0:
        problems.append("pst_compact failed: " + done.stderr.decode(errors="replace").strip())
    else:
        after = pypff_snapshot(copy)
        read = {m: f["subject"] for folder in after.values() for m, f in folder["messages"].items()}
        expected = {m["identifier"]: m["subject"] for m in facts["messages"]}
        if read != expected:
            problems.append("pypff: messages %s, expected %s" % (sorted(read.items()), sorted(expected.items())))
        if len(after) != facts["totals"]["folders"] + 1:
            problems.append("pypff: %d folders, expected %d and the root" % (len(after) - 1, facts["totals"]["folders"]))
        os.remove(copy)
    print("%s, no red, pypff against the mended source's facts: %s" % (name, "ok" if not problems else "FAILED"))
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


def pst_crc(data):
    """The CRC of [MS-PST] (the CRC-32 table, started from 0, not inverted at the end)."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def with_bid_next_b(source, target, bid_next_b):
    """Copies a Unicode PST with its header's bidNextB replaced and both header CRCs made again."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    struct.pack_into("<Q", data, 516, bid_next_b)
    struct.pack_into("<I", data, 4, pst_crc(bytes(data[8:8 + 471])))
    struct.pack_into("<I", data, 524, pst_crc(bytes(data[8:8 + 516])))
    with open(target, "wb") as f:
        f.write(data)


def compare_next_ids(pst_compact, samples_dir, work, readers):
    """The sample with bidNextB 0, 1, 3 and near 2^64: each copy read by every reader as the sample reads, or
    refused with no file written."""
    sample = os.path.join(samples_dir, NEXT_IDS_SAMPLE)
    before = pypff_snapshot(sample) if "pypff" in readers else None
    pff_before = pffexport_snapshot(sample, work) if "pffexport" in readers else None
    readpst_before = readpst_snapshot(sample, work) if "readpst" in readers else None
    failures = 0
    for bid_next_b, copied in NEXT_IDS:
        problems = []
        edited = os.path.join(work, "next-ids.pst")
        copy = os.path.join(work, "copy.pst")
        if os.path.exists(copy):
            os.remove(copy)
        with_bid_next_b(sample, edited, bid_next_b)
        done = subprocess.run([pst_compact, edited, copy], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=600)
        stderr = done.stderr.decode(errors="replace").strip()
        if not copied:
            if done.returncode == 0 or "blockOrPageIdsRunOut" not in stderr:
                problems.append("not refused: exit %d, %s" % (done.returncode, stderr))
            if os.path.exists(copy):
                problems.append("a file was written")
        elif done.returncode != 0:
            problems.append("pst_compact failed: " + stderr)
        else:
            with open(copy, "rb") as f:
                header = f.read(564)
            if struct.unpack_from("<Q", header, 516)[0] < 8:
                problems.append("bidNextB of the copy is %d" % struct.unpack_from("<Q", header, 516)[0])
            if before is not None:
                compare_pypff(before, pypff_snapshot(copy), set(), problems)
            if pff_before is not None:
                compare_counters("pffexport", pff_before, pffexport_snapshot(copy, work), {}, problems)
            if readpst_before is not None:
                compare_counters("readpst", readpst_before, readpst_snapshot(copy, work), {}, problems)
        for path in (edited, copy):
            if os.path.exists(path):
                os.remove(path)
        print("%s with bidNextB %#x, %s: %s" % (NEXT_IDS_SAMPLE, bid_next_b,
                                                 "read as the sample" if copied else "refused",
                                                 "ok" if not problems else "FAILED"))
        for p in problems[:20]:
            print("  " + p)
        failures += bool(problems)
    return failures


def main(argv):
    readers = {"pypff", "pffexport", "readpst"}
    args = []
    i = 1
    while i < len(argv):
        if argv[i] == "--readers":
            readers = set(argv[i + 1].split(","))
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) < 3:
        print(__doc__)
        return 2
    pst_compact, samples_dir, work = args[0], args[1], args[2]
    samples = args[3:] or sorted(n for n in os.listdir(samples_dir) if n.endswith(".pst") and n not in REFUSED)
    os.makedirs(work, exist_ok=True)
    failures = 0
    for name in samples:
        source = os.path.join(samples_dir, name)
        if name in BLIND:
            failures += compare_blind(pst_compact, samples_dir, name, work)
            continue
        libpff = True
        before = pypff_snapshot(source)
        red_all = pick_red(before)
        pff_before = pffexport_snapshot(source, work) if "pffexport" in readers else None
        readpst_before = readpst_snapshot(source, work) if "readpst" in readers else None
        for case, red in (("no red", set()), ("red", red_all)):
            if case == "red" and not red:
                continue
            problems = []
            read = []  # what each reader read from the copy
            copy = os.path.join(work, "copy.pst")
            if os.path.exists(copy):
                os.remove(copy)
            command = [pst_compact, source, copy]
            if red:
                command += ["--red", ",".join(str(r) for r in sorted(red))]
            done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
            if done.returncode != 0:
                problems.append("pst_compact failed: " + done.stderr.decode(errors="replace").strip())
            else:
                # Red messages per folder, by the folder's path as the export tools name their folders.
                red_by_names = collections.Counter()
                for names, folder in before.items():
                    red_by_names[names] = sum(1 for m in folder["messages"] if m in red)
                red_by_dir = {}
                for names, count in red_by_names.items():
                    red_by_dir["/".join(names) or "."] = count
                info = subprocess.run(["pffinfo", copy], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
                if info.returncode != 0:
                    problems.append("pffinfo refuses the copy: " + info.stderr.decode(errors="replace").strip())
                if libpff and "pypff" in readers:
                    pypff_after = pypff_snapshot(copy)
                    compare_pypff(before, pypff_after, red, problems)
                    read.append("pypff %d folders, %d messages" %
                                (len(pypff_after), sum(len(f["messages"]) for f in pypff_after.values())))
                if pff_before is not None:
                    pff_after = pffexport_snapshot(copy, work)
                    compare_counters("pffexport", pff_before, pff_after, red_by_dir if red else {}, problems)
                    read.append("pffexport %d items" % sum(sum(c.values()) for c in pff_after.values()))
                if readpst_before is not None:
                    # readpst names its folders its own way: red messages may go from any folder, no more of
                    # them in all than there are red messages.
                    readpst_after = readpst_snapshot(copy, work)
                    compare_counters("readpst", readpst_before, readpst_after,
                                     {d: len(red) for d in readpst_before} if red else {}, problems)
                    lost = sum(sum((readpst_before[d] - readpst_after.get(d, collections.Counter())).values())
                               for d in readpst_before)
                    if lost > len(red):
                        problems.append("readpst: %d items lost, %d red" % (lost, len(red)))
                    read.append("readpst %d items" % sum(sum(c.values()) for c in readpst_after.values()))
            size_note = ""
            if os.path.exists(copy):
                size_note = " (%d -> %d bytes)" % (os.path.getsize(source), os.path.getsize(copy))
                os.remove(copy)
            status = "ok" if not problems else "FAILED"
            print("%s, %s%s: %s; %s" % (name, case, size_note, status, ", ".join(read)))
            for p in problems[:20]:
                print("  " + p)
            failures += bool(problems)
    if NEXT_IDS_SAMPLE in samples:
        failures += compare_next_ids(pst_compact, samples_dir, work, readers)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
